/*
 * Turns a path and a mount id into a device and a path within that file system, so entries reached
 * through different mounts can be compared; `place_of` asks the system for id and table, while
 * `place_in` is given both.
 */
#include "shell/places.hpp"

#include <fcntl.h>

#include "shell/mount_ids.hpp"
#include "shell/paths.hpp"

namespace platform {

namespace {

// The place of `path` seen on the mount `m`.
std::optional<FsPlace> place_on(const Mount& m, std::string_view path) {
    if (m.root_deleted || m.root.empty() || m.root[0] != '/') return std::nullopt;
    if (path.empty() || path[0] != '/' || paths::has_dot_component(path)) return std::nullopt;
    std::string below;
    // `relative_part` gives none for the mount point itself, so that case is let through first
    // with `below` empty.
    if (!paths::same_path(path, m.point)) {
        auto rel = paths::relative_part(path, m.point);
        if (!rel) return std::nullopt;
        below = std::move(*rel);
    }
    // Root "/@home" mounted at "/home" turns "/home/ana/x" into "/@home/ana/x"; "/home" itself
    // gives "/@home".
    return FsPlace{m.major, m.minor, paths::join(paths::normal_form(m.root), below)};
}

}  // namespace

std::optional<FsPlace> place_among(const std::vector<Mount>& mounts, uint64_t mount_id,
                                   std::string_view path) {
    // Matched by id, not by point, since mounts stacked on one point share its path.
    for (const auto& m : mounts)
        if (m.id == mount_id) return place_on(m, path);
    return std::nullopt;
}

bool at_or_below(const FsPlace& inner, const FsPlace& outer) {
    // Compared by component, so "/a/bc" is not below "/a/b".
    return inner.major == outer.major && inner.minor == outer.minor &&
           paths::is_under(inner.path, outer.path);
}

std::optional<FsPlace> place_in(std::string_view mountinfo, uint64_t mount_id,
                                std::string_view path) {
    return place_among(parse_mountinfo(mountinfo), mount_id, path);
}

std::optional<FsPlace> place_of(const std::string& path) {
    // The mount first: a mount made since is then in the table read after.
    auto look = file_io::look_at(AT_FDCWD, path.c_str());
    if (!look || !look->mount_id) return std::nullopt;
    auto mounts = own_mounts();
    if (!mounts) return std::nullopt;
    return place_among(*mounts, *look->mount_id, path);
}

}  // namespace platform
