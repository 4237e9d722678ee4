#include "shell/disk_kinds.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "shell/blocking_pool.hpp"
#include "shell/bounded_reads.hpp"
#include "shell/mountinfo.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"

namespace platform {

namespace {

// Whether a block device name is one whose "rotational" flag is the
// kernel's default for a queue rather than a report of real hardware:
// virtio-blk "vd*", xen "xvd*", network "nbd*", compressed RAM "zram*" and
// loop devices.
bool virtual_device_name(std::string_view name) {
    auto letters_after = [&](std::string_view prefix) {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
        for (char c : name.substr(prefix.size()))
            if (c < 'a' || c > 'z') return false;
        return true;
    };
    auto digits_after = [&](std::string_view prefix) {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
        for (char c : name.substr(prefix.size()))
            if (c < '0' || c > '9') return false;
        return true;
    };
    return letters_after("vd") || letters_after("xvd") || digits_after("nbd") ||
           digits_after("zram") || digits_after("loop");
}

// The folder of the disk that a resolved device folder belongs to: itself
// when it has a queue, else its parent (a partition).
std::optional<std::string> disk_folder(const std::string& dir) {
    struct stat st;
    if (::stat((dir + "/queue").c_str(), &st) == 0) return dir;
    auto slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    std::string parent = dir.substr(0, slash);
    if (::stat((parent + "/queue").c_str(), &st) == 0) return parent;
    return std::nullopt;
}

// The kind of the disk in folder `dir`: true for a hard disk, false for a
// solid-state one, nullopt when undetermined. A device-mapper or RAID device
// ("dm-*", "md*") built only on devices of undetermined kind is itself of
// undetermined kind.
std::optional<bool> disk_kind(const std::string& dir, int depth) {
    auto disk = disk_folder(dir);
    if (!disk) return std::nullopt;
    std::string name = disk->substr(disk->rfind('/') + 1);
    if (virtual_device_name(name)) return std::nullopt;
    if (depth < 8 && (name.starts_with("dm-") || name.starts_with("md"))) {
        std::error_code ec;
        bool any = false, all_undetermined = true;
        for (const auto& slave : std::filesystem::directory_iterator(*disk + "/slaves", ec)) {
            const auto real = paths::resolved(slave.path().string());
            if (!real) continue;
            any = true;
            if (disk_kind(*real, depth + 1)) all_undetermined = false;
        }
        if (any && all_undetermined) return std::nullopt;
    }
    auto flag = file_io::read_system_file(*disk + "/queue/rotational");
    if (!flag) return std::nullopt;
    return text::trim(*flag) == "1";
}

// The kind of a block device by its number; nullopt when the device is not
// known there or its kind is undetermined.
std::optional<bool> device_is_rotational(const std::string& sys_dev_block, unsigned major,
                                         unsigned minor) {
    std::string link = sys_dev_block + "/" + std::to_string(major) + ":" + std::to_string(minor);
    const auto real = paths::resolved(link);
    if (!real) return std::nullopt;
    return disk_kind(*real, 0);
}

bool probe(const std::string& path) {
    auto table = read_mount_table();
    if (!table) return false;
    return rotational::judge(path, *table, "/sys/dev/block");
}

}  // namespace

bool device_is_removable(const std::string& sys_dev_block, unsigned major, unsigned minor) {
    std::string link = sys_dev_block + "/" + std::to_string(major) + ":" + std::to_string(minor);
    const auto real = paths::resolved(link);
    if (!real) return false;
    auto disk = disk_folder(*real);
    if (!disk) return false;
    auto flag = file_io::read_system_file(*disk + "/removable");
    return flag && text::trim(*flag) == "1";
}

bool rotational::judge(const std::string& path, std::string_view mountinfo,
                       const std::string& sys_dev_block) {
    const Mount* best = nullptr;
    auto mounts = parse_mountinfo(mountinfo);
    for (const auto& m : mounts) {
        if (paths::is_under(path, m.point) && (!best || m.point.size() >= best->point.size()))
            best = &m;
    }
    if (!best) return false;
    auto flag = device_is_rotational(sys_dev_block, best->major, best->minor);
    if (!flag && best->source.starts_with("/dev/")) {
        // File systems such as btrfs report an anonymous device number; the
        // source names the real block device.
        struct stat st;
        if (::stat(best->source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            flag = device_is_rotational(sys_dev_block, ::major(st.st_rdev), ::minor(st.st_rdev));
        }
    }
    return flag.value_or(false);
}

int io_threads(const std::string& path) {
    if (rotational::PENDING.exchange(true)) return 8;
    auto answer = std::make_shared<std::promise<bool>>();
    auto reply = answer->get_future();
    try {
        // On the pool's own thread, which outlives this wait when the disk
        // is slow to answer.
        shell::BlockingPool::global().submit([path, answer] {
            bool hard = false;
            try {
                hard = probe(path);
            } catch (...) {
            }
            rotational::PENDING.store(false);
            answer->set_value(hard);
        });
    } catch (...) {
        rotational::PENDING.store(false);
        return 8;
    }
    if (reply.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return 8;
    return reply.get() ? 2 : 8;
}

unsigned processors() {
    // A mask of the kernel's largest size: machines with more processors
    // than a cpu_set_t holds still answer.
    constexpr int MOST = 8192;
    const size_t bytes = CPU_ALLOC_SIZE(MOST);
    std::vector<unsigned long> mask((bytes + sizeof(unsigned long) - 1) / sizeof(unsigned long));
    auto* set = reinterpret_cast<cpu_set_t*>(mask.data());
    if (::sched_getaffinity(0, bytes, set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT_S(bytes, set));
}

}  // namespace platform
