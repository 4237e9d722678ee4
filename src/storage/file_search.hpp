// The filtered file search. For now: the cleaning of the extensions a user
// types, shared with the custom rules of the global cleanup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace file_search {

// One typed extension, cleaned: white space trimmed at both ends, every
// leading "." removed, lower-cased (full Unicode). Nothing when that leaves
// the empty text. " .JPG", "jpg" and "..jpg" all give "jpg"; ". jpg" gives
// " jpg", which matches no extension.
std::optional<std::string> normalize_extension(std::string_view typed);

}  // namespace file_search
