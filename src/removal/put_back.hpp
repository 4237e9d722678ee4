// The trash's side of putting an item back: the stored copy moved to its
// original path, never replacing what stands there, and its information file
// and "directorysizes" line removed. The folders made for the item and the
// record a sweep finishes a put-back cut short by are `put_back_record`'s;
// the journal of put-backs and the choice of the item are restore's.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "removal/trash_info.hpp"

namespace trash_manager {

// What a put-back took out of a trash folder: where the stored copy was,
// and the information file removed with it and its metadata (none when it
// was not removed).
struct TakenOut {
    std::filesystem::path stored;
    std::filesystem::path info;
    std::optional<struct stat> info_meta;
};

// Moves a listed item back to its original path. The original parent
// folder is reached without following links, and the move never replaces
// an entry that exists there (renameat2 with RENAME_NOREPLACE).
std::expected<TakenOut, std::string> put_back(const Item& item);

// The message when something already occupies an item's original path.
std::string occupied_message();

}  // namespace trash_manager
