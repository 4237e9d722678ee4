// The filtered file search: files, folders or projects below one well-known
// location, by kind, size, age, extension and parts of the name, answered as
// at most 200 item rows in the chosen order. Also the cleaning of the
// extensions a user types, shared with the custom rules of the global
// cleanup.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/risk_classifier.hpp"
#include "shell/op_slot.hpp"
#include "shell/trash_folders.hpp"
#include "storage/filesystem_scanner.hpp"
#include "storage/storage_analyzer.hpp"

namespace file_search {

namespace fs = std::filesystem;
using risk_classifier::Roots;

inline constexpr size_t COLLECT_LIMIT = 2000;
inline constexpr size_t HIT_LIMIT = 200;

// One search request.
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

nlohmann::ordered_json to_json(const SearchSpec& spec);
// An object (or an array of the values in order) whose members may all be
// absent; unknown members are skipped, a wrong type refuses the request.
std::expected<SearchSpec, std::string> read_spec(const nlohmann::json& value);

struct SearchHit {
    storage_analyzer::Entry entry;
    int64_t activityUnix = 0;
    std::optional<std::string> note;
};

struct SearchResult {
    std::string root;
    std::vector<SearchHit> hits;
    bool truncated = false;
};

nlohmann::ordered_json to_json(const SearchHit& hit);
nlohmann::ordered_json to_json(const SearchResult& result);

// One typed extension, cleaned: white space trimmed at both ends, every
// leading "." removed, lower-cased (full Unicode). Nothing when that leaves
// the empty text. " .JPG", "jpg" and "..jpg" all give "jpg"; ". jpg" gives
// " jpg", which matches no extension.
std::optional<std::string> normalize_extension(std::string_view typed);
// Each entry cleaned, in order, the empty ones dropped.
std::vector<std::string> normalize_extensions(const std::vector<std::string>& typed);

// A standard user folder: the one the desktop names (`standard`) when the
// roots' home is the running user's own, else home joined with `fallback`.
fs::path location_path(const fs::path& home, std::string_view fallback,
                       const std::optional<fs::path>& standard);

// The folder a location key names, for the roots' system; `index_root` is
// the root of the scan index held, if any.
fs::path resolve_location(std::string_view location, const Roots& roots,
                          const std::optional<fs::path>& index_root);

// Whole days since `time` at `now` within the two bounds (0: no bound).
bool age_ok(uint64_t older_than, uint64_t newer_than, int64_t time, int64_t now);
// The name and extension filters of `spec` for the item at `path`.
bool name_ok(const SearchSpec& spec, const fs::path& path, bool is_file);

// The markers of a project, those that exist directly in the folder, in
// marker order (links followed).
std::vector<std::string> project_markers(int folder_fd);
// The newest modification time of the non-folder entries at most three
// names below the project folder.
int64_t project_activity(const fs::path& project);

// The search; nothing when `cancel` stopped being live before the walk
// ended. A trash folder (`platform::TrashFolders` of the roots' home) is
// neither reported nor entered. The caller holds the index's read lock
// throughout.
std::optional<SearchResult> run(const SearchSpec& spec, const filesystem_scanner::ScanIndex* index,
                                const Roots& roots, const OpToken& cancel);

}  // namespace file_search
