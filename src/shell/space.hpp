// The space of file systems, and the tests' own figures for it.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Space {
    uint64_t total = 0;      // blocks times fragment size
    uint64_t available = 0;  // blocks free for unprivileged users times fragment size
};

// The space of the file system holding `path`; none when it cannot be queried.
// When the variable DISK_SPACE_TABLE names a readable file, an existing path
// takes instead the figures that file's table gives it (read afresh at each
// call): that is how a test owns the disks' free space.
std::optional<Space> disk_space(const std::string& path);

inline constexpr const char* DISK_SPACE_TABLE = "VONTREL_TEST_DISK_SPACE";
// What a table of disk figures gives `path`: a JSON object whose keys are
// folders and whose values are {"available": N, "total": N}; the longest key
// at or above `path` (component-wise, as written) gives its figures. None
// when no key covers it; an error naming the fault when the text is not such
// a table (a test that writes a bad table then reads no disk at all).
std::expected<std::optional<Space>, std::string> space_in_table(std::string_view table,
                                                                std::string_view path);

// What the file system of `path`, as `fs` (a statvfs of `path`) describes
// it, counts as: the tests' table's figures for `path` when DISK_SPACE_TABLE
// names a table that covers it (none when that table is not one), else
// those of `fs`.
std::optional<Space> space_of(const std::string& path, const struct statvfs& fs);

}  // namespace platform
