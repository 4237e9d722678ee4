#include "removal/restore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "removal/cleanup_execution.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/dates.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "shell/json_read.hpp"
#include "shell/line_journals.hpp"
#include "shell/locks.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/store.hpp"
#include "shell/syncs.hpp"
#include "shell/text.hpp"

namespace restore {

namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The outcome under which the cleanup's report writes an item that went.
std::string_view done_name() {
    return cleanup_execution::outcome_name(cleanup_execution::Outcome::done);
}

// Whether an item of a record went, as the report says.
bool went(const nlohmann::json& item) {
    auto outcome = item.find("outcome");
    return outcome != item.end() && outcome->is_string() &&
           outcome->get_ref<const std::string&>() == done_name();
}

uint64_t date_of(const nlohmann::json& record) {
    if (!record.is_object()) return 0;
    auto d = record.find("dateUnix");
    return d == record.end() ? 0 : json_read::read_unsigned<uint64_t>(*d).value_or(0);
}

// A moved item of a "trash" record: its path and stored copy.
std::optional<std::pair<std::string, std::string>> move_of(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    auto path = item.find("path"), to = item.find("trashedTo");
    if (!went(item) || path == item.end() || !path->is_string() || to == item.end() ||
        !to->is_string())
        return std::nullopt;
    return std::pair{path->get<std::string>(), to->get<std::string>()};
}

// A line of the move log is one move: two paths and a few numbers (a path
// escaped as JSON may take six bytes a byte). A longer line is damage, and
// so is a log larger than the moves of many interrupted runs.
constexpr file_io::LineBounds LOG_BOUNDS{size_t{256} << 10, uint64_t{16} << 20};

// The one move a line of the log tells, when it reads.
std::optional<std::pair<std::string, std::string>> logged_move(std::string_view line) {
    auto j = json_read::parse(line);
    if (!j || !j->is_object()) return std::nullopt;
    auto items = j->find("items");
    if (items == j->end() || !items->is_array() || items->size() != 1) return std::nullopt;
    return move_of((*items)[0]);
}

}  // namespace

Trash::Result Trash::find(const trash_manager::Listing& listing, const Trashed& entry) {
    return Index(listing).find(entry);
}

Trash::Index::Index(const trash_manager::Listing& listing) : listing_(listing) {
    if (!listing) return;
    for (size_t i = 0; i < listing->size(); ++i) {
        const auto& item = (*listing)[i];
        if (auto stored = trash_manager::stored_copy(item.id))
            by_stored_.emplace(paths::normal_form(stored->string()), i);
        std::string original = item.original_path();
        if (!original.empty()) by_original_[paths::normal_form(original)].push_back(i);
    }
}

Trash::Result Trash::Index::find(const Trashed& entry) const {
    if (!listing_) return {Found::Unreadable, std::nullopt};
    const auto& items = *listing_;
    const int64_t date = static_cast<int64_t>(entry.dateUnix);
    auto gap_of = [&](const trash_manager::Item& item) {
        return std::llabs(item.deleted_unix - date);
    };
    if (entry.trashedTo) {
        // The stored copy the run recorded, or nothing: another item of the
        // same path (one another tool trashed after it) is never taken for
        // it, not even one trashed under that very name once the trash was
        // emptied, which its deletion time tells apart: a run's moves come
        // before its record, however long the run took, so an item trashed
        // there later than the record's date allows is another's.
        auto at = by_stored_.find(paths::normal_form(*entry.trashedTo));
        if (at != by_stored_.end() &&
            paths::same_path(items[at->second].original_path(), entry.path) &&
            items[at->second].deleted_unix - date <= MATCH_WINDOW_SECS)
            return {Found::Match, items[at->second]};
        return {Found::NoMatch, std::nullopt};
    }
    auto same = by_original_.find(paths::normal_form(entry.path));
    if (same == by_original_.end()) return {Found::NoMatch, std::nullopt};
    const trash_manager::Item* best = nullptr;
    int64_t best_gap = 0;
    for (size_t i : same->second) {  // in list order
        const auto& item = items[i];
        const int64_t gap = gap_of(item);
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
    std::set<std::pair<std::string, std::string>> seen;
    std::set<std::string> seen_paths;
    for (const auto& record : records) {
        if (!record.is_object()) continue;
        auto kind = record.find("kind");
        if (kind == record.end() || *kind != "trash") continue;
        uint64_t date = date_of(record);
        auto items = record.find("items");
        if (items == record.end() || !items->is_array()) continue;
        for (const auto& e : *items) {
            if (!e.is_object()) continue;
            auto path = e.find("path");
            if (!went(e) || path == e.end() || !path->is_string()) continue;
            Trashed t;
            t.path = path->get<std::string>();
            if (auto to = e.find("trashedTo"); to != e.end() && to->is_string())
                t.trashedTo = to->get<std::string>();
            // One row per stored copy: a path trashed again (a new file of
            // that name) is another copy under another stored name. A stored
            // name given again to the same path (after a put-back) is the
            // newest move's. A record that names no stored copy (of an
            // earlier version) tells no copy apart: its path once.
            const bool listed = seen_paths.count(t.path) > 0;
            if (t.trashedTo ? !seen.insert({t.path, paths::normal_form(*t.trashedTo)}).second
                            : listed)
                continue;
            seen_paths.insert(t.path);
            t.dateUnix = date;
            if (auto a = e.find("allocated"); a != e.end())
                t.allocated = json_read::read_unsigned<uint64_t>(*a).value_or(0);
            out.push_back(std::move(t));
        }
    }
    Trash::Index index(listing);
    for (auto& t : out) {
        auto found = index.find(t);
        if (found.found == Trash::Found::Match)
            t.status = Status::inTrash;
        else if (exists_no_follow(t.path))
            t.status = Status::restored;
        else
            t.status = listing ? Status::gone : Status::unknown;
    }
    return out;
}

std::expected<trash_manager::TakenOut, std::string> restore(
    const Trashed& entry, const std::vector<trash_manager::TrashDir>& dirs) {
    auto done = restore(entry, dirs, std::nullopt);
    if (!done) return std::unexpected(done.error());
    return std::move(done->taken);
}

std::expected<Restored, std::string> restore(const Trashed& entry,
                                             const std::vector<trash_manager::TrashDir>& dirs,
                                             const std::optional<fs::path>& records) {
    // The item's own path, whatever form it was given in ("/a/old/" is
    // "/a/old"): only the folders above it are ever made.
    const std::string target = paths::normal_form(entry.path);
    if (exists_no_follow(target)) return std::unexpected(trash_manager::occupied_message());
    // An information file whose stored copy is gone puts nothing back.
    auto found = Trash::find(trash_manager::with_copies(trash_manager::list(dirs)), entry);
    if (found.found == Trash::Found::Unreadable)
        return std::unexpected(
            i18n::tr("La Corbeille du système est illisible.", "The system Trash cannot be read."));
    if (found.found == Trash::Found::NoMatch)
        return std::unexpected(
            i18n::tr("Cet élément n'est plus dans la Corbeille (elle a sans doute été vidée).",
                     "This item is no longer in the Trash (it was probably emptied)."));
    Restored out;
    if (records) {
        auto held = PutBack::record(*records, *found.item, entry);
        if (!held) return std::unexpected(held.error());
        out.record = std::move(*held);
    }
    // Each folder made for the item is recorded before it is made: a
    // put-back that does not complete leaves none of them, even when its
    // program is killed (the sweep removes them).
    std::vector<MadeFolder> made;
    auto given_up = [&](std::string message) {
        unmake(made);
        // Not begun: the record has nothing to finish.
        out.record.done();
        return std::unexpected(std::move(message));
    };
    if (auto parent = paths::parent(target))
        if (auto mk = make_parents(*parent, made, out.record); !mk) return given_up(mk.error());
    auto taken = trash_manager::put_back(*found.item);
    if (!taken) return given_up(taken.error());
    out.taken = std::move(*taken);
    return out;
}

bool journalled_put_back(const std::vector<nlohmann::json>& journal, const Trashed& entry,
                         uint64_t since) {
    for (const auto& record : journal) {
        if (!record.is_object() || record.value("kind", "") != "restore") continue;
        if (date_of(record) + 1 < since) continue;
        auto items = record.find("items");
        if (items == record.end() || !items->is_array()) continue;
        for (const auto& item : *items)
            if (item.is_object() && item.value("path", "") == entry.path) return true;
    }
    return false;
}

nlohmann::json restore_record(const Trashed& entry) {
    nlohmann::json item;
    item["path"] = entry.path;
    item["outcome"] = done_name();
    item["allocated"] = entry.allocated;
    nlohmann::json record;
    record["kind"] = "restore";
    record["done"] = 1;
    record["estimatedBytes"] = entry.allocated;
    record["items"] = nlohmann::json::array({item});
    return record;
}

MoveLog::MoveLog(fs::path path) : path_(std::move(path)) {}

std::expected<void, std::string> MoveLog::append(const std::string& path,
                                                 const std::string& trashed_to, uint64_t allocated,
                                                 bool durable) {
    return append_at(path, trashed_to, allocated, dates::now_unix_ms(), durable);
}

std::expected<void, std::string> MoveLog::append_at(const std::string& path,
                                                    const std::string& trashed_to,
                                                    uint64_t allocated, int64_t unix_ms,
                                                    bool durable) {
    const auto ms = std::max<int64_t>(0, unix_ms);
    nlohmann::json item{{"path", path},
                        {"outcome", done_name()},
                        {"message", nullptr},
                        {"allocated", allocated},
                        {"trashedTo", trashed_to}};
    nlohmann::json record{{"kind", "trash"},
                          {"done", 1},
                          {"id", ms},
                          {"dateUnix", ms / 1000},
                          {"items", nlohmann::json::array({item})}};
    std::string line = json_order::compact(record) + "\n";
    auto fail = [](int err) { return std::unexpected(process::error_text(err)); };
    std::lock_guard guard(lock_);
    // Appends of several programs share the store's lock; a rewrite
    // (`settle`) holds it alone, so that it never drops a line another
    // program appended meanwhile.
    auto round = store::open_shared(path_);
    if (!round) return fail(round.error());
    // Without the lock (it cannot be made) the line is still appended: a
    // move not logged could not be put back after a crash. A lock another
    // copy of the program holds past its bound (that copy stopped) stops
    // the run all the same, saying so, once the line is written.
    bool created = false;
    if (int err = round->append(line, durable, &created); err != 0) return fail(err);
    if (!durable) {
        unsynced_ = true;
        unsynced_file_ = unsynced_file_ || created;
    }
    if (round->lock_error() == EWOULDBLOCK) return std::unexpected(file_io::held_message());
    return {};
}

std::expected<void, std::string> MoveLog::sync() {
    std::lock_guard guard(lock_);
    if (!unsynced_) return {};
    const int err = file_io::sync_path(path_, unsynced_file_);
    unsynced_ = false;
    unsynced_file_ = false;
    if (err != 0) return std::unexpected(process::error_text(err));
    return {};
}

void MoveLog::settle(const nlohmann::json& record) {
    if (!record.is_object() || !record.contains("items") || !record["items"].is_array()) return;
    std::set<std::pair<std::string, std::string>> told;
    for (const auto& item : record["items"])
        if (auto move = move_of(item)) told.insert(std::move(*move));
    if (told.empty()) return;
    std::lock_guard guard(lock_);
    // Without the lock the lines stay: the journal's record speaks for them
    // too, and its readers take each path once. The log is read here a line
    // at a time, its newest part only when it is too large.
    auto round = store::open(path_, {.read = false});
    if (!round) return;
    std::string kept;
    bool dropped = false, unread = false;
    auto read = file_io::read_lines(path_, LOG_BOUNDS, false, [&](std::string_view line) {
        // An empty line holds no move: two copies appending at once may
        // leave one. It is no damage, and the rewrite leaves it out.
        if (line.empty()) return true;
        auto move = logged_move(line);
        // A line that does not read (half written when the program was
        // stopped) is dropped with the moves the record tells.
        if (!move || told.count(*move)) {
            dropped = true;
            unread = unread || !move;
        } else {
            kept.append(line);
            kept.push_back('\n');
        }
        return true;
    });
    if (!read || !dropped) return;
    // A log too large was read in part, or holds a line that does not read:
    // the whole of it is kept aside before what was read is written back
    // (and not written over when it cannot be kept).
    if (read->cut || unread) round->mark_damaged();
    if (kept.empty())
        (void)round->remove();
    else
        (void)round->commit(kept, 0600);
}

std::vector<nlohmann::json> MoveLog::records() const {
    std::lock_guard guard(lock_);
    std::vector<nlohmann::json> out;
    // Newest first: the log is read from its end.
    (void)file_io::read_lines(path_, LOG_BOUNDS, true, [&](std::string_view line) {
        auto j = json_read::parse(line);
        if (j && j->is_object()) out.push_back(std::move(*j));
        return true;
    });
    return out;
}

std::vector<nlohmann::json> with_logged(std::vector<nlohmann::json> journal,
                                        std::vector<nlohmann::json> logged) {
    std::vector<nlohmann::json> out;
    out.reserve(journal.size() + logged.size());
    size_t j = 0, l = 0;
    while (j < journal.size() || l < logged.size()) {
        bool take_logged =
            j == journal.size() || (l < logged.size() && date_of(logged[l]) > date_of(journal[j]));
        out.push_back(std::move(take_logged ? logged[l++] : journal[j++]));
    }
    return out;
}

bool write_down(MoveLog& log, const std::vector<nlohmann::json>& journal,
                const std::vector<trash_manager::Moved>& moved) {
    // The moves already told, by the journal or the log: each by its stored
    // copy, its path and its date. A stored name is given again once its
    // copy left the trash (put back, emptied), so a line of that name tells
    // this move only when it names the same path and was written at or
    // after the move (a run writes its lines once the entry moved, its
    // record last).
    struct Told {
        std::string path;
        uint64_t date = 0;
    };
    std::multimap<std::string, Told> told;
    for (const auto& record : with_logged(journal, log.records())) {
        if (!record.is_object() || record.value("kind", "") != "trash") continue;
        auto items = record.find("items");
        if (items == record.end() || !items->is_array()) continue;
        for (const auto& item : *items)
            if (auto move = move_of(item))
                told.emplace(paths::normal_form(move->second),
                             Told{paths::normal_form(move->first), date_of(record)});
    }
    for (const auto& m : moved) {
        const std::string stored = paths::normal_form(m.stored);
        const Told mine{paths::normal_form(m.original),
                        static_cast<uint64_t>(std::max<int64_t>(0, m.deleted_unix))};
        auto [from, to] = told.equal_range(stored);
        if (std::any_of(from, to, [&](const auto& t) {
                return t.second.path == mine.path && t.second.date >= mine.date;
            }))
            continue;
        if (!log.append_at(m.original, m.stored, m.allocated, m.deleted_unix * 1000, true))
            return false;
        told.emplace(stored, mine);
    }
    return true;
}

std::string not_in_history_message() {
    return i18n::tr("Élément inconnu de l'historique.", "This item is not in the history.");
}

}  // namespace restore
