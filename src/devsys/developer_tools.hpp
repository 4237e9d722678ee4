// Developer tools and their leftovers. For now: the code editor Cursor's
// state databases that it set aside as corrupted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace developer_tools {

struct LegacyDb {
    std::string name;  // the file name alone
    uint64_t bytes = 0;
    uint64_t modifiedUnix = 0;  // 0 when unknown or before the epoch
};

// name, bytes, modifiedUnix.
nlohmann::ordered_json to_json(const LegacyDb& db);

// The regular files "state.vscdb.corrupted." followed by digits only in the
// Cursor global storage of that home's configuration folder, largest first
// (listing order among equal sizes). Empty when the folder cannot be read.
std::vector<LegacyDb> legacy_cursor_databases(const std::string& home);

}  // namespace developer_tools
