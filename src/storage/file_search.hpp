// The filtered file search. For now: the cleaning of the extensions a user
// types, shared with the custom rules of the global cleanup.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace file_search {

// One typed extension, cleaned: white space trimmed at both ends, every
// leading "." removed, lower-cased (full Unicode). Nothing when that leaves
// the empty text. " .JPG", "jpg" and "..jpg" all give "jpg"; ". jpg" gives
// " jpg", which matches no extension.
std::optional<std::string> normalize_extension(std::string_view typed);

// One file-search request. Bounds of 0 mean no bound.
struct SearchSpec {
    std::string location;
    std::string kind;
    uint64_t minSizeMib = 0;
    uint64_t maxSizeMib = 0;
    uint64_t olderThanDays = 0;
    uint64_t newerThanDays = 0;
    std::vector<std::string> extensions;
    std::vector<std::string> nameContains;
    std::string sort;
    std::string explanation;
    bool operator==(const SearchSpec&) const = default;
};

// The ten members in declared order.
nlohmann::ordered_json to_json(const SearchSpec& spec);
// An object (or an array of the values in order) whose members may all be
// absent; unknown members are skipped, a wrong type refuses the request.
std::expected<SearchSpec, std::string> read_spec(const nlohmann::json& value);

}  // namespace file_search
