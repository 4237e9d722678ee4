// The items our cleanups moved to the trash, rebuilt from the action
// journal's "trash" records and matched against the trash, and putting one
// of them back where it was.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "removal/put_back_record.hpp"
#include "removal/trash_manager.hpp"
#include "removal/trashed.hpp"
#include "shell/run_records.hpp"

namespace restore {

// The deletion times of a trash item and a journal record must be this close
// for a match by original path.
inline constexpr int64_t MATCH_WINDOW_SECS = 600;

struct Trash {
    enum class Found { Match, NoMatch, Unreadable };
    struct Result {
        Found found = Found::NoMatch;
        std::optional<trash_manager::Item> item;
    };
    // The trash item of a journal entry: an item of the entry's original
    // path deleted within the window of the entry's date. The one at the
    // recorded stored copy when the entry has one (or none: an item trashed
    // at that name by another program after an emptying is not the entry's);
    // otherwise the closest in time (the first in list order on a tie).
    static Result find(const trash_manager::Listing& listing, const Trashed& entry);

    // The listing looked up by stored copy and by original path, so that
    // many entries are matched in one pass over it. It refers to `listing`,
    // which must outlive it.
    class Index {
      public:
        explicit Index(const trash_manager::Listing& listing);
        Result find(const Trashed& entry) const;

      private:
        const trash_manager::Listing& listing_;
        std::unordered_map<std::string, size_t> by_stored_;
        std::unordered_map<std::string, std::vector<size_t>> by_original_;
    };
};

// The journalled trashed items of `records` (newest first), each stored
// copy once (its newest record: a path and where it was stored; a path
// whose record names no stored copy once), with its status against the
// listing.
std::vector<Trashed> trashed(const std::vector<nlohmann::json>& records,
                             const trash_manager::Listing& listing);

// The items a trash run has moved so far, kept in a file of their own
// ("trash-moves.jsonl") until the run's record reaches the journal: so what
// a run moved before it was cut short (a crash, a kill) is still listed and
// can be put back. Each line is a "trash" record of the journal's form with
// one item, so the journal's readers read it as they read the journal.
// Several programs may share the data folder: the log is a store of theirs
// (`store`), appended in a shared round and rewritten in an exclusive one,
// so one never rewrites the log over a line another has just appended.
class MoveLog {
  public:
    explicit MoveLog(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // Records one item moved to `trashed_to`, stamped with the clock, and
    // flushes it to the disk before it returns. The error is the system's text.
    // Without `durable`, the line is written (a process killed after the
    // call keeps it) but brought to the disk only by the next `sync`, so
    // that a run syncs the moves of many items at once. A line that cannot
    // be written whole is not written at all.
    std::expected<void, std::string> append(const std::string& path, const std::string& trashed_to,
                                            uint64_t allocated, bool durable = true);
    // The same, stamped with `unix_ms` (the time of the move).
    std::expected<void, std::string> append_at(const std::string& path,
                                               const std::string& trashed_to, uint64_t allocated,
                                               int64_t unix_ms, bool durable = true);
    // Brings the lines appended without `durable` to the disk; the error is
    // the system's text.
    std::expected<void, std::string> sync();

    // Drops the lines of the moves that a run's journal record lists as done
    // (same path and stored copy): the record now speaks for them. A log
    // larger than its bound is first kept aside whole, as only its newest
    // part was read.
    void settle(const nlohmann::json& record);

    // The logged moves as journal records, newest first.
    std::vector<nlohmann::json> records() const;

  private:
    std::filesystem::path path_;
    mutable std::mutex lock_;
    bool unsynced_ = false;       // lines written since the last sync
    bool unsynced_file_ = false;  // and the file itself made meanwhile
};

// The journal's records (newest first) with the logged moves merged in by
// date, newest first; on equal dates the journal's record comes first.
std::vector<nlohmann::json> with_logged(std::vector<nlohmann::json> journal,
                                        std::vector<nlohmann::json> logged);

// Writes down, durably and with the time of each move, the moves a sweep of
// the batches' records found (trash_manager::sweep_ahead) that neither the
// journal's records (`journal`, newest first) nor the log tell yet, by
// stored copy. False when one could not be written.
bool write_down(MoveLog& log, const std::vector<nlohmann::json>& journal,
                const std::vector<trash_manager::Moved>& moved);

// Whether the journal's records (newest first) hold the put-back of
// `entry` made at or after `since` (Unix seconds).
bool journalled_put_back(const std::vector<nlohmann::json>& journal, const Trashed& entry,
                         uint64_t since);

// What a put-back took out of the trash, and its record, held until the
// put-back is journalled.
struct Restored {
    trash_manager::TakenOut taken;
    PutBack record;
};

// Puts the entry back from the trash folders `dirs` (only those: pass the
// validated ones of trash_manager::trash_dirs). Missing parent folders are
// created first, from "/" down, never through a link, and never the entry's
// own path, whatever form it is written in; a put-back that fails removes
// those it made (when still empty). The message is the user-facing
// reason. Success tells what left the trash. With `records`, the put-back
// is recorded there before anything moves (see PutBack); the caller calls
// `done` once it is journalled.
std::expected<Restored, std::string> restore(const Trashed& entry,
                                             const std::vector<trash_manager::TrashDir>& dirs,
                                             const std::optional<std::filesystem::path>& records);
// The same, unrecorded.
std::expected<trash_manager::TakenOut, std::string> restore(
    const Trashed& entry, const std::vector<trash_manager::TrashDir>& dirs);

// The journal record of a successful put-back.
nlohmann::json restore_record(const Trashed& entry);

// The message for a path that no journalled trash run moved.
std::string not_in_history_message();

}  // namespace restore
