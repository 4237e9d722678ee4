/*
 * Turns the journal's "trash" records into entries, works out where each item is now, and moves
 * one back on request. `trashed` builds the list and asks `Trash::find` to match each entry in the
 * listing it was given. `restore` asks again on a fresh listing, so it does not depend on a status
 * computed earlier. `restore_record` then describes the put-back in the journal's own format.
 */
#include "safety/restore.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "shell/i18n.hpp"
#include "safety/risk_classifier.hpp"
#include "shell/text.hpp"

namespace restore {

namespace fs = std::filesystem;

namespace {

// `lstat` looks at the entry itself, so a symbolic link whose target is missing still counts as
// occupying the path.
bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<uint64_t> non_negative(const nlohmann::json& v) {
    // The unsigned test comes first because `is_number_integer` is true for unsigned values too,
    // and one above the int64_t maximum would read as negative. Floats, strings and negative
    // numbers give none, which the callers turn into 0.
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

}  // namespace

std::string_view status_name(Status status) {
    switch (status) {
        case Status::inTrash:
            return "inTrash";
        case Status::restored:
            return "restored";
        case Status::gone:
            return "gone";
        case Status::unknown:
            break;
    }
    return "unknown";
}

nlohmann::ordered_json to_json(const Trashed& t) {
    nlohmann::ordered_json j;
    j["path"] = t.path;
    // The key is written even without a recorded copy, with null as its value.
    j["trashedTo"] = t.trashedTo ? nlohmann::ordered_json(*t.trashedTo) : nlohmann::ordered_json();
    j["dateUnix"] = t.dateUnix;
    j["allocated"] = t.allocated;
    j["status"] = status_name(t.status);
    return j;
}

bool same_path(std::string_view a, std::string_view b) {
    return risk_classifier::same_path(a, b);
}

Trash::Result Trash::find(const trash_manager::Listing& listing, const Trashed& entry) {
    if (!listing) return {Found::Unreadable, std::nullopt};
    if (entry.trashedTo) {
        // A recorded copy needs no date check, but it must still carry the entry's original path;
        // if not, the search by path and date below takes over.
        auto item = trash_manager::item_of_stored(*listing, *entry.trashedTo);
        if (item && same_path(item->original_path(), entry.path)) return {Found::Match, item};
    }
    const trash_manager::Item* best = nullptr;
    int64_t best_gap = 0;
    int64_t date = static_cast<int64_t>(entry.dateUnix);
    for (const auto& item : *listing) {
        if (item.original_path().empty() || !same_path(item.original_path(), entry.path)) continue;
        int64_t gap = std::llabs(item.deleted_unix - date);
        // A gap of exactly 600 seconds still passes. With an entry dated 10000, copies deleted at
        // 9900 and 10050 have gaps of 100 and 50, so the second wins, while one deleted at 10601
        // is out.
        if (gap > MATCH_WINDOW_SECS) continue;
        if (!best || gap < best_gap) {
            best = &item;
            best_gap = gap;
        }
    }
    if (!best) return {Found::NoMatch, std::nullopt};
    return {Found::Match, *best};
}

std::vector<Trashed> trashed(const std::vector<nlohmann::json>& records,
                             const trash_manager::Listing& listing) {
    std::vector<Trashed> out;
    std::set<std::string> seen;
    for (const auto& record : records) {
        if (!record.is_object()) continue;
        auto kind = record.find("kind");
        if (kind == record.end() || *kind != "trash") continue;
        uint64_t date = 0;
        if (auto d = record.find("dateUnix"); d != record.end())
            date = non_negative(*d).value_or(0);
        auto items = record.find("items");
        if (items == record.end() || !items->is_array()) continue;
        for (const auto& e : *items) {
            if (!e.is_object()) continue;
            auto outcome = e.find("outcome");
            auto path = e.find("path");
            if (outcome == e.end() || *outcome != "done" || path == e.end() || !path->is_string())
                continue;
            std::string p = path->get<std::string>();
            // A path is marked as seen only after its outcome proved to be "done", so a newer
            // failed attempt does not hide an older successful one. This compares exact strings,
            // unlike `same_path`: "/a" and "/a/" make two entries.
            if (!seen.insert(p).second) continue;
            Trashed t;
            t.path = p;
            if (auto to = e.find("trashedTo"); to != e.end() && to->is_string())
                t.trashedTo = to->get<std::string>();
            t.dateUnix = date;
            if (auto a = e.find("allocated"); a != e.end())
                t.allocated = non_negative(*a).value_or(0);
            out.push_back(std::move(t));
        }
    }
    for (auto& t : out) {
        // The trash is asked before the disk, so an item still there is inTrash even when a new
        // file has taken its old path. Without a listing, an existing path still gives restored,
        // but a missing one gives unknown, since gone needs a trash that could be read.
        auto found = Trash::find(listing, t);
        if (found.found == Trash::Found::Match)
            t.status = Status::inTrash;
        else if (exists_no_follow(t.path))
            t.status = Status::restored;
        else
            t.status = listing ? Status::gone : Status::unknown;
    }
    return out;
}

std::expected<void, std::string> restore(const Trashed& entry,
                                         const std::vector<trash_manager::TrashDir>& dirs) {
    // An occupied place is refused before the trash is listed or a folder is made.
    if (exists_no_follow(entry.path)) return std::unexpected(trash_manager::occupied_message());
    auto found = Trash::find(trash_manager::list(dirs), entry);
    if (found.found == Trash::Found::Unreadable)
        return std::unexpected(
            i18n::tr("La Corbeille du système est illisible.", "The system Trash cannot be read."));
    if (found.found == Trash::Found::NoMatch)
        return std::unexpected(
            i18n::tr("Cet élément n'est plus dans la Corbeille (elle a sans doute été vidée).",
                     "This item is no longer in the Trash (it was probably emptied)."));
    fs::path parent = fs::path(entry.path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        // A folder that already exists is no error here. This waits until the match is found, so
        // an item missing from the trash leaves no new folders behind.
        fs::create_directories(parent, ec);
        if (ec)
            return std::unexpected(
                text::subst(i18n::tr("Dossier d'origine impossible à recréer : {}",
                                     "Cannot recreate the original folder: {}"),
                            {ec.message()}));
    }
    return trash_manager::put_back(*found.item);
}

nlohmann::json restore_record(const Trashed& entry) {
    nlohmann::json item;
    item["path"] = entry.path;
    item["outcome"] = "done";
    item["allocated"] = entry.allocated;
    nlohmann::json record;
    // This kind makes `trashed` skip the record, although its item has the outcome "done" just
    // like a trashed one.
    record["kind"] = "restore";
    record["done"] = 1;
    record["estimatedBytes"] = entry.allocated;
    record["items"] = nlohmann::json::array({item});
    return record;
}

std::string not_in_history_message() {
    return i18n::tr("Élément inconnu de l'historique.", "This item is not in the history.");
}

}  // namespace restore
