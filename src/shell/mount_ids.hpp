// What the kernel says of one entry and where it lies among the mounts:
// statx's fields and mount id, the root of a mount, and whether a folder
// belongs to one of the kernel's pseudo file systems.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>

namespace file_io {

// The stat record of what statx answered (the fields both have).
struct stat stat_of(const struct statx& sx);

// What the kernel says of one entry, a final link not followed: its stat
// fields and where it sits among the mounts.
struct Look {
    struct stat st {};
    std::optional<uint64_t> mount_id;  // when the kernel reports one
    bool mount_root = false;           // the root of a mount (a bind mount included)
};

// The kernel's id of the mount the open file `fd` lies on (statx's mount id,
// which also tells a bind mount of the same file system apart); none when it
// cannot be asked or the kernel reports none.
std::optional<uint64_t> mount_id_of(int fd);

// `look_at(dir, name)`: the entry `name` of the folder `dir`; an empty name
// looks at `dir` itself. Never triggers an automount. The errno on failure.
std::expected<Look, int> look_at(int dir, const char* name);

// True when `entry`, found inside the folder `top` describes, lies on
// another mount: the root of a mount, another device or another mount id.
// Device numbers alone cannot see a bind mount of the same file system;
// the mount id and the mount-root flag can.
bool other_mount(const Look& entry, const Look& top);

// True when the folder open at `fd` belongs to one of the kernel's pseudo
// file systems (proc, sysfs, cgroup, debugfs, tracefs, devpts...): their
// entries describe the running system, not stored data, and reading some of
// them blocks or has effects. A folder whose file system cannot be asked
// counts as pseudo.
bool pseudo_file_system(int fd);

}  // namespace file_io
