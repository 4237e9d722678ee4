#include "shell/overlays.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "shell/mount_ids.hpp"
#include "shell/mountinfo.hpp"
#include "shell/paths.hpp"
#include "shell/places.hpp"

namespace platform {

namespace {

// A folder as an overlay's options name it: overlayfs takes a backslash
// before any character as that character.
std::string overlay_unescaped(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out.push_back(s[i]);
    }
    return out;
}

// The folders an overlay stacks, from its super block's options as the
// table writes them (each value's octal escapes still in): "upperdir", then
// the lower folders of "lowerdir" (split at the colons overlayfs does not
// take as part of a name, up to the "::" after which only data-only folders
// come) or of each "lowerdir+". The data-only folders ("datadir+" too) are
// left out: no name of the overlay reaches their files. So are relative
// folders, which named a place only for the program that mounted it.
std::vector<std::string> layers_in(std::string_view options) {
    std::vector<std::string> upper, lower;
    size_t i = 0;
    while (i <= options.size()) {
        size_t end = options.find(',', i);
        if (end == std::string_view::npos) end = options.size();
        const std::string_view option = options.substr(i, end - i);
        i = end + 1;
        const size_t eq = option.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = option.substr(0, eq);
        const std::string value = unescape_mount_field(option.substr(eq + 1));
        if (key == "upperdir") {
            upper.push_back(overlay_unescaped(value));
        } else if (key == "lowerdir+") {
            lower.push_back(value);
        } else if (key == "lowerdir") {
            std::string one;
            for (size_t k = 0; k <= value.size(); ++k) {
                if (k < value.size() && value[k] == '\\' && k + 1 < value.size()) {
                    one.push_back(value[++k]);
                    continue;
                }
                if (k < value.size() && value[k] != ':') {
                    one.push_back(value[k]);
                    continue;
                }
                if (one.empty()) break;  // "::": the data-only folders follow
                lower.push_back(std::move(one));
                one.clear();
                if (k + 1 < value.size() && value[k + 1] == ':') break;
            }
        }
    }
    std::vector<std::string> out;
    for (auto* list : {&upper, &lower})
        for (auto& layer : *list)
            if (!layer.empty() && layer[0] == '/') out.push_back(std::move(layer));
    return out;
}

std::vector<Overlay> overlays_among(const std::vector<Mount>& mounts) {
    std::vector<Overlay> out;
    for (const auto& m : mounts) {
        if (m.type != "overlay") continue;
        out.push_back(Overlay{m.id, m.point, m.major, m.minor, m.root, layers_in(m.options)});
    }
    return out;
}

// What the names through overlays need of one mount table: each overlay file
// system (its mounts share its device) with its layers and where each lies
// in its own file system, found by every leading part of that place.
struct Stacks {
    std::shared_ptr<const std::vector<Mount>> table;
    struct Stack {
        unsigned major = 0, minor = 0;
        std::vector<std::string> layers;
        std::vector<const Mount*> mounts;
    };
    std::vector<Stack> stacks;
    std::map<std::pair<unsigned, unsigned>, size_t> by_device;
    // (device, a layer's place) -> (stack, layer) for each layer there.
    std::map<std::tuple<unsigned, unsigned, std::string>, std::vector<std::pair<size_t, size_t>>>
        by_place;
};

// The place of what stands at `path` (its folders resolved, its last
// component not followed) by the mount table `mounts`.
std::optional<FsPlace> resolved_place(const std::vector<Mount>& mounts, const std::string& path) {
    auto parts = paths::components(path);
    if (parts.empty() || parts[0] != "/") return std::nullopt;
    std::string real = "/";
    if (parts.size() > 1) {
        const std::string folder = paths::join_components(parts, parts.size() - 1);
        const auto resolved = paths::resolved(folder);
        if (!resolved) return std::nullopt;
        real = paths::join(*resolved, parts.back());
    }
    auto look = file_io::look_at(AT_FDCWD, real.c_str());
    if (!look || !look->mount_id) return std::nullopt;
    return place_among(mounts, *look->mount_id, real);
}

std::shared_ptr<const Stacks> stacks_of(std::shared_ptr<const std::vector<Mount>> table) {
    auto out = std::make_shared<Stacks>();
    out->table = table;
    for (const auto& m : *table) {
        if (m.type != "overlay") continue;
        auto [at, fresh] = out->by_device.try_emplace({m.major, m.minor}, out->stacks.size());
        if (fresh) out->stacks.push_back({m.major, m.minor, layers_in(m.options), {}});
        out->stacks[at->second].mounts.push_back(&m);
    }
    for (size_t s = 0; s < out->stacks.size(); ++s) {
        const auto& layers = out->stacks[s].layers;
        for (size_t l = 0; l < layers.size(); ++l)
            if (auto place = resolved_place(*table, layers[l]))
                out->by_place[{place->major, place->minor, paths::normal_form(place->path)}]
                    .push_back({s, l});
    }
    return out;
}

// The overlays of this process's mount table, made again only when the
// table was read again.
std::shared_ptr<const Stacks> own_stacks() {
    auto table = own_mounts();
    if (!table) return nullptr;
    static std::mutex lock;
    static std::shared_ptr<const Stacks> known;
    {
        std::lock_guard guard(lock);
        if (known && known->table == table) return known;
    }
    auto made = stacks_of(table);
    std::lock_guard guard(lock);
    known = made;
    return made;
}

// Something stands at `path`, a whiteout (how an overlay hides a lower
// file) aside.
bool stands(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return !(S_ISCHR(st.st_mode) && st.st_rdev == 0);
}

}  // namespace

std::vector<Overlay> overlays(std::string_view mountinfo) {
    return overlays_among(parse_mountinfo(mountinfo));
}

std::vector<std::string> overlay_names(const std::string& path) {
    auto known = own_stacks();
    if (!known || known->stacks.empty()) return {};
    const Stacks& st = *known;
    // Overlays stacked on overlays: each name found is looked at in turn, up
    // to a bound no real stack reaches.
    constexpr size_t MOST = 64;
    std::vector<std::string> out;
    std::set<std::string> met{paths::normal_form(path)};
    std::vector<std::string> todo{path};
    auto add = [&](std::string name) {
        if (out.size() >= MOST || !met.insert(paths::normal_form(name)).second || !stands(name))
            return;
        out.push_back(name);
        todo.push_back(std::move(name));
    };
    while (!todo.empty()) {
        const std::string at = std::move(todo.back());
        todo.pop_back();
        auto place = resolved_place(*st.table, at);
        if (!place) continue;
        // Seen on an overlay: the same place in each of its layers.
        if (auto found = st.by_device.find({place->major, place->minor});
            found != st.by_device.end()) {
            for (const auto& layer : st.stacks[found->second].layers)
                add(paths::normal_form(paths::join(layer, place->path)));
        }
        // Inside a layer: the same place seen on each mount of its overlay.
        auto parts = paths::components(place->path);
        for (size_t n = 1; n <= parts.size(); ++n) {
            auto found =
                st.by_place.find({place->major, place->minor, paths::join_components(parts, n)});
            if (found == st.by_place.end()) continue;
            for (const auto& [s, l] : found->second) {
                const std::string inside =
                    "/" + paths::relative_part(place->path, paths::join_components(parts, n))
                              .value_or("");
                for (const Mount* m : st.stacks[s].mounts) {
                    if (m->root_deleted || !paths::is_under(inside, m->root)) continue;
                    add(paths::normal_form(
                        paths::join(m->point, paths::relative_part(inside, m->root).value_or(""))));
                }
            }
        }
    }
    return out;
}

}  // namespace platform
