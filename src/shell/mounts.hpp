// The mounted file systems, as the volumes' list shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/mountinfo.hpp"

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

// Whether the volume of the mount `m` keeps no trash, as the desktop's file
// managers (GIO) judge it: a system mount (its mount point, type or source
// one of the system's own, or a mount of a part of its file system), or one
// whose options, or the user-space options mount(8) keeps for it
// (`user_options`), say "x-gvfs-notrash".
bool keeps_no_trash(const Mount& m, std::string_view user_options);
// The same for the volume mounted at `point` in this process's mount table
// (the tests' when they give one), the last mount there, with the options
// mount(8) keeps in /run/mount/utab (not read when the tests give the
// table); also true for a point the table does not name, or when it cannot
// be read.
bool volume_keeps_no_trash(const std::string& point);
// The user-space options a utab text (KEY=value fields a line, its values
// escaped as the mount table's) gives the mount at `point`; empty when none.
std::string user_options(std::string_view utab, const std::string& point);

}  // namespace platform
