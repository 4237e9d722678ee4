// The mounted file systems, as the volumes' list shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One mounted file system: its source, mount point and type as the kernel's
// mount table gives them (the table's octal escapes, \040 for a space...,
// decoded), with its space and flags.
struct MountedFs {
    std::string device;  // the mount source: "/dev/sda1", "tmpfs"...
    std::string mount_point;
    std::string fs_type;
    uint64_t total = 0;  // as `disk_space` gives them; 0 when it cannot be queried
    uint64_t available = 0;
    bool removable = false;  // the disk that holds it reports itself removable
    bool read_only = false;
};

// The entries of a /proc/self/mountinfo text, in table order, without space
// or flags.
std::vector<MountedFs> mount_table(std::string_view mountinfo);
// Those of this process's mount table, read afresh; empty when it cannot be
// read.
std::vector<MountedFs> mount_table();
// This process's mounted file systems, read afresh, with their space and
// flags; empty when the table cannot be read.
std::vector<MountedFs> mounted_file_systems();

}  // namespace platform
