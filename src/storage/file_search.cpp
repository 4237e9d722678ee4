#include "storage/file_search.hpp"

#include "shell/text.hpp"

namespace file_search {

std::optional<std::string> normalize_extension(std::string_view typed) {
    std::string_view s = text::trim(typed);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    return text::lower_unicode(s);
}

}  // namespace file_search
