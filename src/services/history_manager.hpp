// The action journal ("history.jsonl") and the disk-usage history
// ("disk-history.jsonl"): two append-only JSON Lines files in the data
// folder, and the journal's export as CSV or JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/line_journals.hpp"

namespace history_manager {

// How much of the journal is read. A record lists the items of one run (a
// large cleanup makes a line of megabytes): a longer line is skipped as one
// that does not parse, and only the newest part of a file too large is read.
inline constexpr file_io::LineBounds JOURNAL_BOUNDS{size_t{32} << 20, uint64_t{128} << 20};

// The journal: one JSON record per finished operation. Each append is one
// whole line written with a single write, in a shared round of the store's
// lock ("history.jsonl.lock", `store::open_shared`), so that the copies of
// the program appending at once never wait for each other and none appends
// in the middle of a rewrite; within this process one lock keeps every read
// and every append in turn, so readers never see half of one of ours.
class History {
  public:
    // `bounds`: how much is read (JOURNAL_BOUNDS; tests give less).
    explicit History(std::filesystem::path path, file_io::LineBounds bounds = JOURNAL_BOUNDS);

    const std::filesystem::path& path() const { return path_; }

    // Appends `record` stamped with the clock: "id" (Unix milliseconds) and
    // "dateUnix" (Unix seconds) replace keys of the same name. A value that
    // is not an object is written unchanged. The error is the system's text,
    // or the user's message for a record whose line would be longer than
    // the reader takes (`bounds.line`): such a line is never written, as it
    // would be skipped when read. A run's caller then keeps what the record
    // stands for elsewhere (the moves of a trash run stay in their log).
    // The store's lock held alone by another copy past its bound gives
    // `file_io::held_message`, the line written all the same.
    std::expected<void, std::string> append(nlohmann::json record);

    // `append` with the clock given as Unix milliseconds; a negative time
    // (before 1970) stamps 0 for both keys.
    std::expected<void, std::string> append_at(nlohmann::json record, int64_t unix_ms);

    // The records, newest first, at most `limit` (SIZE_MAX for all). Lines
    // that do not parse are skipped; a missing or unreadable file gives none.
    std::vector<nlohmann::json> list(size_t limit) const;

  private:
    std::filesystem::path path_;
    file_io::LineBounds bounds_;
    mutable std::mutex lock_;
};

// One disk-usage sample of the file system holding "/".
struct DiskSample {
    uint64_t dateUnix = 0;  // Unix seconds
    uint64_t used = 0;      // bytes in use
    uint64_t total = 0;     // size of the file system in bytes

    bool operator==(const DiskSample&) const = default;
};

// The sample with its fields in declaration order.
nlohmann::ordered_json to_json(const DiskSample& sample);

// The disk-usage history: at most one unforced sample an hour, each
// appended as the journal's records are (the store's lock shared,
// "disk-history.jsonl.lock").
class DiskHistory {
  public:
    explicit DiskHistory(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // Writes a sample stamped with the clock unless `force` is off and the
    // last sample is less than an hour old. Answers whether one was written;
    // the errors are the journal's append's.
    std::expected<bool, std::string> record(uint64_t used, uint64_t total, bool force);

    // `record` with the clock given as Unix seconds.
    std::expected<bool, std::string> record_at(uint64_t used, uint64_t total, bool force,
                                               uint64_t now_unix);

    // Every readable sample in file order (oldest first).
    std::vector<DiskSample> list() const;

  private:
    std::filesystem::path path_;
    mutable std::mutex lock_;
};

// The text of an export of `records` (newest first, as `History::list` gives
// them): CSV rows oldest to newest under a header in the current language,
// or a pretty-printed JSON array in the given order.
std::string export_records(const std::vector<nlohmann::json>& records, bool csv);

// One CSV field: empty for no value or null, a string's text, any other
// value as compact JSON; quoted when it holds a line break, a double quote,
// a comma or a semicolon.
std::string csv_field(const nlohmann::json* value);

// True when an export to `path` is written as CSV: its name ends in ".csv",
// whatever the case.
bool export_is_csv(std::string_view path);

}  // namespace history_manager
