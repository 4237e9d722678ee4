#include "rules/protected_places.hpp"

#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rules/sandboxes.hpp"
#include "shell/mountinfo.hpp"
#include "shell/overlays.hpp"
#include "shell/paths.hpp"
#include "shell/places.hpp"
#include "shell/trash_folders.hpp"

namespace protected_places {

namespace rc = risk_classifier;

namespace {

using DevIno = std::pair<dev_t, ino_t>;
// A place in a file system: its device as the mount table gives it, and
// its path from that file system's root.
using Key = std::tuple<unsigned, unsigned, std::string>;

Key key_of(const platform::FsPlace& place, std::string_view path) {
    return {place.major, place.minor, paths::normal_form(path)};
}

template <class Map, class K>
const std::vector<size_t>* find(const Map& map, const K& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// One protected place of the roots.
struct Entry {
    std::string named;    // the roots' name for it, under which what lies there is classified
    std::string shown;    // the name a refusal gives it
    bool at = false;      // what is this place or lies in it is judged under its name
    bool inside = false;  // a folder holding it is refused
    std::optional<std::string> real;  // where it resolves, when it exists
    std::optional<platform::FsPlace> place;
};

}  // namespace

struct Reading::Index {
    std::vector<Entry> entries;
    std::map<DevIno, std::vector<size_t>> by_id;
    std::map<Key, std::vector<size_t>> by_place;
    // The folders strictly above each place that a folder may not hold, by
    // identity and by place, read when a folder is first judged.
    bool above_read = false;
    std::map<DevIno, std::vector<size_t>> above_id;
    std::map<Key, std::vector<size_t>> above_place;
    // The folders above the items judged, by their path (links followed).
    std::unordered_map<std::string, std::optional<DevIno>> folders;
    // Where the home and the volumes lie in their file systems: what lies
    // there is theirs, whatever other names it has.
    std::optional<platform::FsPlace> home_place;
    std::vector<platform::FsPlace> volume_places;
    // Each mount point and the place its mount shows there, read when an
    // item is first found outside the home and the volumes; none when the
    // mount table cannot be read.
    bool mounts_read = false;
    std::optional<std::vector<std::pair<std::string, platform::FsPlace>>> mounts;
    size_t reads = 0;

    std::optional<DevIno> folder(const std::string& path) {
        auto [it, fresh] = folders.try_emplace(path);
        if (fresh) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                it->second = DevIno{st.st_dev, st.st_ino};
        }
        return it->second;
    }

    void add(const std::string& named, const std::string& shown, bool at, bool inside) {
        if (named.empty() || named[0] != '/' || named.find('\0') != std::string::npos) return;
        struct stat st {};
        // A place that does not exist protects nothing.
        if (::stat(named.c_str(), &st) != 0) return;
        const size_t k = entries.size();
        Entry e{named, shown, at, inside, paths::resolved(named), std::nullopt};
        if (e.real) e.place = platform::place_of(*e.real);
        if (at) {
            by_id[DevIno{st.st_dev, st.st_ino}].push_back(k);
            if (e.place) by_place[key_of(*e.place, e.place->path)].push_back(k);
        }
        entries.push_back(std::move(e));
    }

    bool theirs(const platform::FsPlace& here) const {
        if (home_place && platform::at_or_below(here, *home_place)) return true;
        for (const auto& v : volume_places)
            if (platform::at_or_below(here, v)) return true;
        return false;
    }

    void read_mounts() {
        mounts_read = true;
        ++reads;
        auto table = platform::own_mounts();
        if (!table) return;
        mounts.emplace();
        // A point mounted over shows only its last mount: the table's later line.
        std::unordered_map<std::string, const platform::Mount*> last;
        for (const auto& m : *table) last[m.point] = &m;
        for (const auto& [point, m] : last)
            if (auto shown = platform::place_among(*table, m->id, point))
                mounts->emplace_back(point, *shown);
    }

    void read_above() {
        above_read = true;
        ++reads;
        std::unordered_map<std::string, std::optional<DevIno>> seen;
        for (size_t k = 0; k < entries.size(); ++k) {
            const Entry& e = entries[k];
            if (!e.inside || !e.real) continue;
            for (auto up = paths::parent(*e.real); up; up = paths::parent(*up)) {
                auto [it, fresh] = seen.try_emplace(*up);
                if (fresh) {
                    struct stat st {};
                    if (::stat(up->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                        it->second = DevIno{st.st_dev, st.st_ino};
                }
                if (it->second) above_id[*it->second].push_back(k);
            }
            if (!e.place) continue;
            for (auto up = paths::parent(e.place->path); up; up = paths::parent(*up))
                above_place[key_of(*e.place, *up)].push_back(k);
        }
    }
};

Reading::Reading(const Roots& roots) : index_(std::make_unique<Index>()) {
    Index& ix = *index_;
    ix.reads = 1;
    for (const auto& p : roots.sensitive) ix.add(p.native(), p.native(), true, true);
    for (const auto& p : sandboxes::sandboxed_sensitive(roots))
        ix.add(p.native(), p.native(), true, true);
    for (size_t i = 0; i < roots.exclusions.size(); ++i) {
        const std::string& typed = roots.exclusions[i].native();
        ix.add(typed, typed, true, true);
        // Where it resolved when the list was set: what lies there is
        // classified as excluded under that name, and shown under the typed one.
        if (i < roots.exclusion_targets.size())
            ix.add(roots.exclusion_targets[i].native(), typed, true, true);
    }
    ix.add(roots.home.native(), roots.home.native(), true, true);
    for (const auto& p : roots.structural) ix.add(p.native(), p.native(), true, true);
    for (const auto* list : {&roots.personal, &roots.cloud})
        for (const auto& p : *list) ix.add(p.native(), p.native(), false, true);
    for (const auto& t : roots.trash.homes()) ix.add(t, t, true, true);
    auto place = [](const std::string& path) -> std::optional<platform::FsPlace> {
        auto real = paths::resolved(path);
        return real ? platform::place_of(*real) : std::nullopt;
    };
    ix.home_place = place(roots.home.native());
    for (const auto& v : roots.volumes)
        if (auto p = place(v.native())) ix.volume_places.push_back(std::move(*p));
}

Reading::Reading(Reading&&) noexcept = default;
Reading& Reading::operator=(Reading&&) noexcept = default;
Reading::~Reading() = default;

size_t Reading::reads() const {
    return index_ ? index_->reads : 0;
}

std::optional<Finding> judge(const std::string& item, const struct stat& item_st,
                             const Roots& roots, Reading& places) {
    Reading::Index& ix = *places.index_;
    // The item under one of its names: the one it was sent under, or one an
    // overlay gives it.
    auto judged = [&](const std::string& path, const struct stat& st) -> std::optional<Finding> {
        const auto here = platform::place_of(path);
        if (!here) return Finding{Why::place_unknown, {}, {}};
        // A volume's trash reached under another name (a bind mount of it, say)
        // still lies in that trash in its file system.
        if (platform::TrashFolders::named_in(here->path))
            return Finding{Why::is_protected, rc::trash_risk(), {}};

        const bool dir = S_ISDIR(st.st_mode);
        // The item under another of its names.
        auto called = [&](const std::string& as) -> std::optional<Finding> {
            if (paths::same_path(as, path))
                return std::nullopt;  // its own name: already classified
            rc::Risk risk = rc::classify(as, dir, roots);
            if (risk.level == rc::RiskLevel::protege) return Finding{Why::is_protected, risk, {}};
            return std::nullopt;
        };
        // The item as the protected places `found` name it, followed by `rest`.
        auto as_named = [&](const std::vector<size_t>* found,
                            const std::string& rest) -> std::optional<Finding> {
            if (!found) return std::nullopt;
            for (size_t k : *found)
                if (auto f = called(paths::join(ix.entries[k].named, rest))) return f;
            return std::nullopt;
        };
        if (auto f = as_named(find(ix.by_id, DevIno{st.st_dev, st.st_ino}), "")) return f;
        for (auto up = paths::parent(path); up; up = paths::parent(*up)) {
            auto id = ix.folder(*up);
            if (!id) continue;
            if (auto f =
                    as_named(find(ix.by_id, *id), paths::relative_part(path, *up).value_or("")))
                return f;
        }
        for (std::optional<std::string> lead = here->path; lead; lead = paths::parent(*lead)) {
            if (auto f = as_named(find(ix.by_place, key_of(*here, *lead)),
                                  paths::relative_part(here->path, *lead).value_or("")))
                return f;
        }

        // Lying neither in the home nor in a volume in its file system, it is
        // what the other mounts of that file system name it: a folder from
        // outside the home (/etc, say) bound into it is still outside.
        if (!ix.theirs(*here)) {
            if (!ix.mounts_read) ix.read_mounts();
            if (!ix.mounts) return Finding{Why::place_unknown, {}, {}};
            for (const auto& [point, shown] : *ix.mounts) {
                if (shown.major != here->major || shown.minor != here->minor ||
                    !paths::is_under(here->path, shown.path))
                    continue;
                if (auto f = called(paths::join(
                        point, paths::relative_part(here->path, shown.path).value_or(""))))
                    return f;
            }
        }

        if (!dir) return std::nullopt;
        if (!ix.above_read) ix.read_above();
        // The first place in the roots' order, as the check by name has it.
        std::optional<size_t> first;
        for (const auto* found : {find(ix.above_id, DevIno{st.st_dev, st.st_ino}),
                                  find(ix.above_place, key_of(*here, here->path))}) {
            if (!found) continue;
            for (size_t k : *found)
                if (!first || k < *first) first = k;
        }
        if (first) return Finding{Why::holds_protected, {}, ix.entries[*first].shown};
        return std::nullopt;
    };
    if (auto f = judged(item, item_st)) return f;

    // Seen through an overlay, the item is also what stands at its place in
    // the overlay's layers (a protected folder as an upper or a lower one:
    // a removal on the overlay removes the upper file), and a file in a
    // layer is also what each mount of the overlay shows: it is judged
    // under each of those names. A name outside the home and the volumes
    // speaks only for an item that lies outside them in its own file system:
    // the home's files stay the home's wherever an overlay shows them.
    const auto names = platform::overlay_names(item);
    if (names.empty()) return std::nullopt;
    const auto own_place = platform::place_of(item);
    const bool ours = own_place && ix.theirs(*own_place);
    auto in_roots = [&](const std::string& name) {
        if (paths::is_under(name, roots.home.native())) return true;
        for (const auto& v : roots.volumes)
            if (paths::is_under(name, v.native())) return true;
        return false;
    };
    for (const auto& name : names) {
        if (ours && !in_roots(name)) continue;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) continue;
        rc::Risk risk = rc::classify(name, S_ISDIR(st.st_mode), roots);
        if (risk.level == rc::RiskLevel::protege) return Finding{Why::is_protected, risk, {}};
        if (auto f = judged(name, st)) return f;
    }
    return std::nullopt;
}

}  // namespace protected_places
