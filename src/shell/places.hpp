// Where an entry lies in its file system itself, by the mount table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/mountinfo.hpp"

namespace platform {

// Where an entry lies in its file system itself, whatever mount path names
// it: the file system's device as the mount table gives it (every mount of
// one file system, a bind mount or a btrfs subvolume included, shows the
// same) and its path from that file system's root. Removing what stands at
// one place takes everything whose place lies at or below it
// (`at_or_below`), however either is reached.
struct FsPlace {
    unsigned major = 0, minor = 0;
    std::string path;
    bool operator==(const FsPlace&) const = default;
};
// `inner` lies at `outer` or below it: the same device, and the components
// of `outer`'s path lead those of `inner`'s.
bool at_or_below(const FsPlace& inner, const FsPlace& outer);
// The place, by the /proc/self/mountinfo text `mountinfo`, of the absolute
// path `path` (no "." or ".." component) seen on the mount whose id is
// `mount_id`: that mount's root within its file system (the table's fourth
// field, its octal escapes decoded) joined with the part of `path` below the
// mount's point. None when the table has no such mount, `path` is not its
// point or below it, or the mount's root was deleted.
std::optional<FsPlace> place_in(std::string_view mountinfo, uint64_t mount_id,
                                std::string_view path);
// The place of what stands at `path` now (its last component not followed),
// on the mount the kernel names for it (statx's mount id) and by this
// process's mount table as `mount_points` keeps it. `path` is absolute and
// its folders are no links (as `realpath` gives them). None when it cannot
// be told (nothing there, a kernel without mount ids...).
std::optional<FsPlace> place_of(const std::string& path);

// The same as `place_in`, by the lines of a table already read.
std::optional<FsPlace> place_among(const std::vector<Mount>& mounts, uint64_t mount_id,
                                   std::string_view path);

}  // namespace platform
