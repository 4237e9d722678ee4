#include "storage/file_search.hpp"

#include "shell/json_read.hpp"
#include "shell/text.hpp"

namespace file_search {

std::optional<std::string> normalize_extension(std::string_view typed) {
    std::string_view s = text::trim(typed);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    return text::lower_unicode(s);
}

namespace {

constexpr std::string_view SPEC_KEYS[] = {
    "location",      "kind",       "minSizeMib",   "maxSizeMib", "olderThanDays",
    "newerThanDays", "extensions", "nameContains", "sort",       "explanation"};

}  // namespace

nlohmann::ordered_json to_json(const SearchSpec& s) {
    nlohmann::ordered_json out;
    out["location"] = s.location;
    out["kind"] = s.kind;
    out["minSizeMib"] = s.minSizeMib;
    out["maxSizeMib"] = s.maxSizeMib;
    out["olderThanDays"] = s.olderThanDays;
    out["newerThanDays"] = s.newerThanDays;
    out["extensions"] = s.extensions;
    out["nameContains"] = s.nameContains;
    out["sort"] = s.sort;
    out["explanation"] = s.explanation;
    return out;
}

std::expected<SearchSpec, std::string> read_spec(const nlohmann::json& value) {
    SearchSpec s;
    json_read::Record r(value, "struct SearchSpec", SPEC_KEYS);
    r.field(0, s.location);
    r.field(1, s.kind);
    r.field(2, s.minSizeMib);
    r.field(3, s.maxSizeMib);
    r.field(4, s.olderThanDays);
    r.field(5, s.newerThanDays);
    r.field(6, s.extensions);
    r.field(7, s.nameContains);
    r.field(8, s.sort);
    r.field(9, s.explanation);
    return r.finish(std::move(s));
}

}  // namespace file_search
