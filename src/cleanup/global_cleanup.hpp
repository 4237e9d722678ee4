// The global cleanup's vocabulary: the table of cleanup categories, the
// configuration record with its custom rules, and the two preset
// configurations.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/risk_classifier.hpp"
#include "services/settings_manager.hpp"
#include "shell/layouts.hpp"
#include "shell/op_slot.hpp"
#include "storage/filesystem_scanner.hpp"
#include "storage/storage_analyzer.hpp"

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

// What a category collects on `os`: the table's description names the places
// and file types of every system; a system that has its own text gets it.
Message description_for(const Category& row, platform::Os os);

// A row for the interface: id, label, description (for this system),
// consequence, deep, preselect, the three texts in the current language.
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

// The settings' "globalCleanup" section: null until the user saves a
// configuration of the custom mode.
settings_manager::Section settings_section();
// The configuration the settings hold, if any.
std::optional<GlobalConfig> from_settings(const settings_manager::Settings& settings);
void into_settings(settings_manager::Settings& settings, const std::optional<GlobalConfig>& config);

// ---- Collection: what each category proposes ----

namespace fs = std::filesystem;

// What one scan reads while it collects; built once per run.
struct Ctx {
    fs::path cache_base;   // the user's cache folder
    fs::path config_base;  // the user's configuration folder
    fs::path home;
    risk_classifier::Roots roots;
    GlobalConfig config;
    OpToken op;                     // the run goes on while it is live
    std::set<std::string> running;  // lower-cased names of running programs
    uint8_t os = 2;                 // 0 macOS, 1 Windows, 2 Linux
};

// The context of a run over `roots`: cache and configuration folders from
// the platform layout, the running programs read now.
Ctx make_ctx(const GlobalConfig& config, const risk_classifier::Roots& roots, const OpToken& op);

// One path a category proposes.
struct Collected {
    fs::path path;
    std::optional<std::string> note;  // in the current language
    bool recommended = false;
};

// The paths category `id` proposes ("custom" for the custom rules), in the
// order found. An id without rules gives nothing; never fails. Returns early
// with what it has once the context's operation stops.
std::vector<Collected> collect(const Ctx& ctx, std::string_view id);

// Whole days since the modification time; 0 for a time in the future or
// before the epoch.
uint64_t age_days(const struct stat& st);

// The paths whose own metadata (links not followed) can be read.
std::vector<fs::path> existing(const std::vector<fs::path>& paths);

// "The app is open: close it before cleaning its cache." when a program of
// that name (lower-cased) runs.
std::optional<std::string> running_note(const Ctx& ctx, std::string_view app);

// ---- The global scan ----

// One measured item: its row, the category that proposed it, its note and
// whether it may be pre-selected.
struct Candidate {
    storage_analyzer::Entry entry;
    std::string category;
    std::optional<std::string> note;
    bool recommended = false;
};

// The row's keys flattened, then category, note (null when none) and
// recommended. A plain object: its keys are written sorted.
nlohmann::json to_json(const Candidate& candidate);

// What the "global-scan" event carries.
struct Started {
    std::vector<std::string> categories;
};
struct CategoryDone {
    std::string id;
    std::vector<Candidate> candidates;  // largest first, at most CANDIDATE_CAP
    uint64_t totalBytes = 0;
    bool truncated = false;
};
struct Done {};
using GlobalEvent = std::variant<Started, CategoryDone, Done>;

// {"kind": "started" | "category" | "done", ...}, keys sorted.
nlohmann::json to_json(const GlobalEvent& event);

inline constexpr size_t CANDIDATE_CAP = 1000;

// A finished category: largest first (unmeasured ones last), at most
// CANDIDATE_CAP kept, and the sum of what was kept.
CategoryDone summarize(std::string id, std::vector<Candidate> candidates);

// The rows of `items` that still exist, measured in parallel on the calling
// thread's pool: folder sizes from the index where it has them, else walked.
// Nothing once `op` stops.
std::optional<std::vector<Candidate>> measure(const std::vector<Collected>& items,
                                              std::string_view category,
                                              filesystem_scanner::IndexHolder& index,
                                              const risk_classifier::Roots& roots,
                                              const OpToken& op);

// Runs the categories the configuration selects (table order, then "custom"
// when it has rules): "started", one "category" per id, then "done". A path
// under an exclusion is never proposed; a path already proposed, inside one
// already proposed, or holding one, is not proposed again. Ends without a
// further event once `op` stops.
void run(const GlobalConfig& config, filesystem_scanner::IndexHolder& index,
         const risk_classifier::Roots& roots, const OpToken& op,
         const std::function<void(const GlobalEvent&)>& emit);

}  // namespace global_cleanup
