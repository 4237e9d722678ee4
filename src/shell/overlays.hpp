// The overlay file systems of the mount table, and the other names a file
// has through them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One overlay file system of a mount table: the mount (its id and point),
// the overlay's device and the mount's root within it as the table gives
// them, and the folders it stacks whose files its names show: the upper one
// first, then the lower ones in order, their escapes undone (the data-only
// folders, whose files no name of the overlay reaches, and relative folders
// left out).
struct Overlay {
    uint64_t mount_id = 0;
    std::string point;
    unsigned major = 0, minor = 0;
    std::string root;
    std::vector<std::string> layers;
    bool operator==(const Overlay&) const = default;
};
// The overlays of a /proc/self/mountinfo text, in table order.
std::vector<Overlay> overlays(std::string_view mountinfo);

// The other names that one file or folder has through the overlays of this
// process's mount table (as `mount_points` keeps it), so that a file and
// its view in an overlay count as one copy: for `path` (absolute; its
// folders are resolved, its last component is not followed) seen on an
// overlay, what stands at the same place in each of the overlay's folders;
// for a `path` inside one of them, the same place seen on each mount of that
// overlay; and so on through overlays stacked on others. Only names where
// something stands count (a whiteout does not), in normal form, `path`
// itself left out. Empty when no overlay is mounted. A folder an overlay
// shows under another name (a redirect) is not followed.
std::vector<std::string> overlay_names(const std::string& path);

}  // namespace platform
