#include "shell/mounts.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "shell/disk_kinds.hpp"
#include "shell/mountinfo.hpp"
#include "shell/space.hpp"

namespace platform {

std::vector<MountedFs> mount_table(std::string_view mountinfo) {
    std::vector<MountedFs> out;
    for (auto& m : parse_mountinfo(mountinfo)) {
        MountedFs f;
        f.device = std::move(m.source);
        f.mount_point = std::move(m.point);
        f.fs_type = std::move(m.type);
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<MountedFs> mount_table() {
    auto table = read_mount_table();
    if (!table) return {};
    return mount_table(*table);
}

std::vector<MountedFs> mounted_file_systems() {
    std::vector<MountedFs> out;
    auto table = read_mount_table();
    if (!table) return out;
    for (auto& m : parse_mountinfo(*table)) {
        MountedFs f;
        struct statvfs vfs;
        if (::statvfs(m.point.c_str(), &vfs) == 0) {
            const auto space = space_of(m.point, vfs);
            f.total = space ? space->total : 0;
            f.available = space ? space->available : 0;
            f.read_only = (vfs.f_flag & ST_RDONLY) != 0;
        }
        f.removable = device_is_removable("/sys/dev/block", m.major, m.minor);
        if (!f.removable && m.major == 0 && m.source.starts_with("/dev/")) {
            // An anonymous device number (btrfs...): the source names the disk.
            struct stat st;
            if (::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
                f.removable =
                    device_is_removable("/sys/dev/block", ::major(st.st_rdev), ::minor(st.st_rdev));
        }
        f.device = std::move(m.source);
        f.mount_point = std::move(m.point);
        f.fs_type = std::move(m.type);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace platform
