// The global cleanup's vocabulary: the table of cleanup categories, the
// configuration record with its custom rules, and the two preset
// configurations.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace global_cleanup {

// A message in both languages; `i18n::tr(m.fr, m.en)` picks one.
struct Message {
    std::string_view fr;
    std::string_view en;
};

// One row of the built-in category table.
struct Category {
    std::string_view id;
    Message label;
    Message description;
    Message consequence;
    bool deep;       // only the deep preset runs it
    bool preselect;  // handed to the interface as is
};

// The eight categories in their fixed order; every list derived from the table
// keeps this order. Immutable, readable from any thread.
std::span<const Category> category_table();

// The categories offered to the user: the table without "old_logs".
std::vector<const Category*> categories();

// A row for the interface: id, label, description, consequence, deep,
// preselect, the three texts in the current language.
nlohmann::ordered_json to_json(const Category& row);

// One rule of the user's own: files under `folder` with one of `extensions`
// (all when empty), at least `minAgeDays` old and `minSizeMib` MiB large.
struct CustomRule {
    std::string folder;
    std::vector<std::string> extensions;
    uint32_t minAgeDays = 0;
    uint64_t minSizeMib = 0;

    bool operator==(const CustomRule&) const = default;
};

// A global cleanup configuration. The defaults are the quick preset's values.
struct GlobalConfig {
    std::vector<std::string> categories{"user_caches"};
    uint32_t downloadAgeDays = 90;
    uint32_t logAgeDays = 30;
    uint64_t archiveMinMib = 100;
    uint32_t nodeModulesAgeDays = 180;
    std::vector<CustomRule> customRules;

    // "deep" (exactly) runs every offered category; any other mode only those
    // outside the deep set. The numbers are the defaults, no custom rules.
    static GlobalConfig preset(std::string_view mode);

    bool operator==(const GlobalConfig&) const = default;
};

// The ids of the table (all eight rows, table order, each once) that the
// configuration names; names the table does not have are ignored.
std::vector<std::string_view> selected_ids(const GlobalConfig& config);

// The rule's extensions cleaned for comparison with a file's extension, in
// order; entries that clean to nothing are dropped, repeats kept.
std::vector<std::string> rule_extensions(const CustomRule& rule);

// All keys in declared order, numbers as integers.
nlohmann::ordered_json to_json(const CustomRule& rule);
nlohmann::ordered_json to_json(const GlobalConfig& config);

// Read from an object or a positional array; errors name "struct CustomRule"
// and "struct GlobalConfig". A missing key keeps its default.
std::expected<CustomRule, std::string> rule_from_json(const nlohmann::json& value);
std::expected<GlobalConfig, std::string> from_json(const nlohmann::json& value);

}  // namespace global_cleanup
