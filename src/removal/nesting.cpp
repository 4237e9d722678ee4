/*
 * Finds the lowest request position that covers a path, and totals space once per file. `add`
 * files each path under its normal form, and the lookups build the same kind of key from a path,
 * so spelling matters only where the two entries kept per place are compared. Items may be added
 * in any order of position.
 */
#include "removal/nesting.hpp"

#include <vector>

#include "shell/i18n.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"

namespace nesting {

void Index::add(std::string_view path, size_t position) {
    Entry entry{position, std::string(path)};
    auto [at, added] = places_.try_emplace(paths::normal_form(path), Place{entry, std::nullopt});
    if (added) return;
    Place& place = at->second;
    // With "/a" added at 5 and then "/a/" at 2, `first` becomes 2 and the old 5 moves to
    // `first_other`. Adding "/a" at 3 afterwards lowers `first_other` to 3.
    if (position < place.first.position) {
        // The first item spelt otherwise than the new first one is the old
        // first when their spellings differ; else it stays as it was.
        if (place.first.spelling != entry.spelling) place.first_other = std::move(place.first);
        place.first = std::move(entry);
    } else if (place.first.spelling != entry.spelling &&
               (!place.first_other || position < place.first_other->position)) {
        place.first_other = std::move(entry);
    }
}

std::optional<size_t> Index::first_from(std::string_view path, bool same_place) const {
    if (places_.empty()) return std::nullopt;
    const auto parts = paths::components(path);
    std::optional<size_t> first;
    // For "/a/b" the keys tried are "/", "/a" and, only when `same_place` is set, "/a/b" itself.
    for (size_t count = 1; count <= parts.size(); ++count) {
        const bool own = count == parts.size();
        if (own && !same_place) break;
        auto found = places_.find(paths::join_components(parts, count));
        if (found == places_.end()) continue;
        const Place& place = found->second;
        // A folder above is spelt otherwise whatever its spelling: only the
        // item's own place can hold it written exactly as it is.
        const Entry* entry = &place.first;
        // Without this, an item already in the index would be found as its own holder. A null
        // entry means that every item at this place is spelt exactly as `path`.
        if (own && place.first.spelling == path)
            entry = place.first_other ? &*place.first_other : nullptr;
        // The walk goes on after a match because a deeper folder may stand earlier in the request
        // than a higher one.
        if (entry && (!first || entry->position < *first)) first = entry->position;
    }
    return first;
}

std::optional<size_t> Index::first_above(std::string_view path) const {
    return first_from(path, false);
}

std::optional<size_t> Index::first_at(std::string_view path) const {
    if (places_.empty()) return std::nullopt;
    auto found = places_.find(paths::normal_form(path));
    if (found == places_.end()) return std::nullopt;
    return found->second.first.position;
}

std::optional<size_t> Index::first_holding(std::string_view path) const {
    return first_from(path, true);
}

std::string included_message(const std::string& enclosing) {
    return text::subst(i18n::tr("Déjà inclus dans {}.", "Already included in {}."),
                       {text::shown(enclosing)});
}

bool OncePerFile::add(const struct stat& metadata, uint64_t bytes, uint64_t files) {
    // The totals keep what the first call for a file gave; a later call's figures are ignored even
    // if they differ.
    if (!seen_.insert({metadata.st_dev, metadata.st_ino}).second) return false;
    bytes_ += bytes;
    files_ += files;
    return true;
}

}  // namespace nesting
