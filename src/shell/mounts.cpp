/*
 * Builds the volumes' list from the mount table and decides which volumes keep no trash. The list
 * starts from freshly read table text, then asks each mount point for its space and flags and
 * sysfs for the disk behind it. The trash question instead goes through the shared table of
 * `own_mounts`, picks one mount and weighs its type, source, root and options, together with the
 * user-space options found in the utab text.
 */
#include "shell/mounts.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <gio/gunixmounts.h>

#include <cstdlib>

#include "shell/bounded_reads.hpp"
#include "shell/disk_kinds.hpp"
#include "shell/mountinfo.hpp"
#include "shell/paths.hpp"
#include "shell/space.hpp"
#include "shell/text.hpp"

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
    // An unreadable table and one without entries look the same to the caller.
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
        // A mount that cannot be queried stays in the list, with zero sizes and `read_only` false.
        if (::statvfs(m.point.c_str(), &vfs) == 0) {
            const auto space = space_of(m.point, vfs);
            f.total = space ? space->total : 0;
            f.available = space ? space->available : 0;
            f.read_only = (vfs.f_flag & ST_RDONLY) != 0;
        }
        f.removable = device_is_removable("/sys/dev/block", m.major, m.minor);
        // Such a number, 0:45 for example, has no disk behind it in sysfs, so the numbers of the
        // source's device node are tried instead. `st_rdev` names a disk only for a block device,
        // hence the check.
        if (!f.removable && m.major == 0 && m.source.starts_with("/dev/")) {
            // An anonymous device number (btrfs...): the source names the disk.
            struct stat st;
            if (::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
                f.removable =
                    device_is_removable("/sys/dev/block", ::major(st.st_rdev), ::minor(st.st_rdev));
        }
        // The moves come last because the queries above still read `m.point` and `m.source`.
        f.device = std::move(m.source);
        f.mount_point = std::move(m.point);
        f.fs_type = std::move(m.type);
        out.push_back(std::move(f));
    }
    return out;
}

namespace {

// The user-space options of mount(8), by mount point; a small file.
constexpr const char* UTAB = "/run/mount/utab";
// 1 << 20 is 1048576 bytes, the bound handed to the reader.
constexpr size_t UTAB_LIMIT = 1 << 20;

}  // namespace

bool keeps_no_trash(const Mount& m, std::string_view user_options) {
    if (g_unix_is_system_fs_type(m.type.c_str()) ||
        g_unix_is_system_device_path(m.source.c_str()) ||
        g_unix_is_mount_path_system_internal(m.point.c_str()))
        return true;
    // A mount of a folder inside its file system (a bind mount, a btrfs
    // subvolume) is not a volume of its own.
    if (m.root != "/") return true;
    constexpr std::string_view NO_TRASH = "x-gvfs-notrash";
    // The option is searched as text within the whole list, as in "rw,x-gvfs-notrash", without
    // splitting it at the commas.
    return m.options.find(NO_TRASH) != std::string::npos ||
           user_options.find(NO_TRASH) != std::string_view::npos;
}

// When several lines name the point, the last one wins, even if it has no OPTS and so empties the
// result.
std::string user_options(std::string_view utab, const std::string& point) {
    std::string found;
    for (auto line : text::split_lines(utab)) {
        std::string target, options;
        for (size_t at = 0; at < line.size();) {
            size_t end = line.find(' ', at);
            if (end == std::string_view::npos) end = line.size();
            const auto field = line.substr(at, end - at);
            // Values are decoded after the split at spaces, so an escaped space inside a path does
            // not cut it: "TARGET=/mnt/my\040disk" gives "/mnt/my disk".
            if (field.starts_with("TARGET=")) target = unescape_mount_field(field.substr(7));
            if (field.starts_with("OPTS=")) options = unescape_mount_field(field.substr(5));
            at = end + 1;
        }
        // Compared once the whole line is read, so TARGET and OPTS may come in either order.
        if (!target.empty() && paths::same_path(target, point)) found = std::move(options);
    }
    return found;
}

bool volume_keeps_no_trash(const std::string& point) {
    const auto table = own_mounts();
    // When in doubt the answer is that no trash is kept, here and for a point not found below.
    if (!table) return true;
    const Mount* mount = nullptr;
    for (const auto& m : *table)
        if (paths::same_path(m.point, point)) mount = &m;
    if (!mount) return true;
    std::string extra;
    if (std::getenv(MOUNT_TABLE) == nullptr) {
        // If the file cannot be read, `extra` stays empty and the mount's own fields decide alone.
        if (auto utab = file_io::read_regular(UTAB, UTAB_LIMIT)) extra = user_options(*utab, point);
    }
    return keeps_no_trash(*mount, extra);
}

}  // namespace platform
