// The items our cleanups moved to the trash, rebuilt from the action
// journal's "trash" records and matched against the trash, and putting one
// of them back where it was.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "safety/trash_manager.hpp"

namespace restore {

enum class Status { inTrash, restored, gone, unknown };
std::string_view status_name(Status status);

struct Trashed {
    std::string path;
    // Where the trash put the item (the stored copy under its "files"
    // folder), as the journal recorded it; none when it was not recorded.
    std::optional<std::string> trashedTo;
    uint64_t dateUnix = 0;
    uint64_t allocated = 0;
    Status status = Status::unknown;
};
nlohmann::ordered_json to_json(const Trashed& t);

// The deletion times of a trash item and a journal record must be this close
// for a match by original path.
inline constexpr int64_t MATCH_WINDOW_SECS = 600;

struct Trash {
    enum class Found { Match, NoMatch, Unreadable };
    struct Result {
        Found found = Found::NoMatch;
        std::optional<trash_manager::Item> item;
    };
    // The trash item of a journal entry: the one at the recorded stored copy
    // when it still holds the entry's original path; otherwise, among the
    // items of that original path deleted within the window of the entry's
    // date, the closest in time (the first in list order on a tie).
    static Result find(const trash_manager::Listing& listing, const Trashed& entry);
};

// Paths compared component by component: "." components and doubled or
// trailing separators make no difference; ".." is kept; no link resolved.
bool same_path(std::string_view a, std::string_view b);

// The journalled trashed items of `records` (newest first), each path once
// (its newest record), with its status against the listing.
std::vector<Trashed> trashed(const std::vector<nlohmann::json>& records,
                             const trash_manager::Listing& listing);

// Puts the entry back from the trash folders `dirs`. The message is the
// user-facing reason.
std::expected<void, std::string> restore(const Trashed& entry,
                                         const std::vector<trash_manager::TrashDir>& dirs);

// The journal record of a successful put-back.
nlohmann::json restore_record(const Trashed& entry);

// The message for a path that no journalled trash run moved.
std::string not_in_history_message();

}  // namespace restore
