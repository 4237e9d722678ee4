// This process's mount table: its text (the tests' own when they give one),
// its lines, and the copy of it kept between two changes, which is the only
// state kept here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// When the variable MOUNT_TABLE names a file, its text, in the form of
// /proc/self/mountinfo, stands for this process's mount table in every
// reading of it, here and by the places, overlays, mounts and disk kinds
// (read afresh at each call; a file that cannot be read is a table that
// cannot be read): that is how a test owns the mounts its program sees,
// another program's volumes left out.
inline constexpr const char* MOUNT_TABLE = "VONTREL_TEST_MOUNT_TABLE";

// One line of a /proc/self/mountinfo text, its octal escapes decoded but in
// the options.
struct Mount {
    uint64_t id = 0;
    std::string point;
    unsigned major = 0, minor = 0;
    std::string root;           // the mount's root within its file system
    bool root_deleted = false;  // that root was removed since
    std::string type;
    std::string source;
    std::string options;  // the super block's options, as the table writes them
};

// Undoes the octal escapes (\040 for a space...) of /proc mount tables.
std::string unescape_mount_field(std::string_view s);

// The lines of a /proc/self/mountinfo text, in table order; a line without a
// mount id or a device number is left out.
std::vector<Mount> parse_mountinfo(std::string_view text);

// This process's mount table as text, read afresh: the tests' when they give
// one; none when it cannot be read.
std::optional<std::string> read_mount_table();

// This process's mount table, parsed (the tests' when they give one); none
// when it cannot be read. It stays open: the kernel marks it for poll
// (POLLPRI) at every change of the mount namespace it was opened in, and only
// then, or once the process is in another namespace, is it read again, so a
// run over many items reads it once.
std::shared_ptr<const std::vector<Mount>> own_mounts();

// The mount points of a /proc/self/mountinfo text, in table order, their
// octal escapes (\040 for a space...) decoded.
std::vector<std::string> mount_points(std::string_view mountinfo);
// Those of this process's mount table; none when it cannot be read. The
// table is read again only once the kernel reports a change in it (a poll of
// the open table), so a run over many items reads it once.
std::optional<std::vector<std::string>> mount_points();

}  // namespace platform
