// An item one of our trash runs moved, as the journal lists it, and what
// has become of it: still in the trash, back at its path, or gone.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace restore
