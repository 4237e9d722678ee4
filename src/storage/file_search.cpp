#include "storage/file_search.hpp"

#include <glib.h>

#include "shell/text.hpp"

namespace file_search {

std::optional<std::string> normalize_extension(std::string_view typed) {
    std::string_view s = text::trim(typed);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::string valid = text::lossy_utf8(s);
    gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    if (!lower) return text::lower_ascii(valid);
    std::string out = lower;
    g_free(lower);
    return out;
}

}  // namespace file_search
