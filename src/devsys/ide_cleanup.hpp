// The data that JetBrains products and the editors of the VS Code family
// keep version after version (caches, settings, logs, cached data of old
// builds, downloaded extension packages, replaced extensions), measured and
// judged folder by folder. Nothing here changes anything on disk: the rows
// go to the dry run and the cleanup like any other item.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/risk_classifier.hpp"
#include "storage/filesystem_scanner.hpp"
#include "storage/storage_analyzer.hpp"

namespace ide_cleanup {

namespace fs = std::filesystem;

// The numbers of a version text: its runs of ASCII digits, each read as a
// 64-bit number (0 when too large). Keys compare number by number, a proper
// beginning being smaller.
std::vector<uint64_t> version_key(std::string_view version);

// "IntelliJIdea2024.1" -> ("IntelliJIdea", "2024.1"): a non-empty prefix,
// then at least 6 bytes of digits and dots holding a dot.
std::optional<std::pair<std::string, std::string>> split_versioned(std::string_view name);

// One data folder as a finder sees it.
struct ItemDraft {
    fs::path path;
    std::string itemKind;  // cache, settings, logs, cachedData, vsix, extension
    std::string version;
    std::string status;  // current, old, uninstalled
    bool recommended = false;
    std::string note;
};

struct ProductDraft {
    std::optional<std::string> installedVersion;
    std::vector<ItemDraft> items;
    // The names of the processes that mean the product is open (lower case).
    std::set<std::string> programs;
};

// Product key (the name shown) to its draft.
using Drafts = std::map<std::string, ProductDraft>;

// ---- JetBrains ----

struct JetBrainsPlaces {
    std::vector<fs::path> install_roots;
    std::vector<std::pair<fs::path, std::string>> data_bases;  // folder, item kind
};

// Where the running system's products are installed and keep their data.
JetBrainsPlaces jetbrains_places(const risk_classifier::Roots& roots);
Drafts jetbrains(const risk_classifier::Roots& roots);
Drafts jetbrains(const JetBrainsPlaces& places);

// ---- The VS Code family ----

struct Editor {
    std::string name;                  // the product key
    std::string app;                   // the macOS application name
    std::string config_name;           // its folder in the user's configuration folder
    std::string extensions;            // its extensions folder, under home
    std::vector<std::string> install;  // "~/" stands for home
    std::set<std::string> programs;
};

// Cursor and VS Code.
const std::vector<Editor>& editors();
Drafts vscode_family(const risk_classifier::Roots& roots);
Drafts vscode_family(const risk_classifier::Roots& roots, const std::vector<Editor>& table);

// ---- The inventory ----

struct IdeItem {
    storage_analyzer::Entry entry;
    std::string itemKind, version, status;
    bool recommended = false;
    std::string note;
};

struct IdeProduct {
    std::string name;
    std::string family;  // jetbrains, vscode
    std::optional<std::string> installedVersion;
    std::vector<IdeItem> items;
    uint64_t reclaimable = 0;
    // The product is open now: none of its folders is proposed.
    bool running = false;
};

// The row's keys, then itemKind, version, status, recommended, note.
nlohmann::ordered_json to_json(const IdeItem& item);
// name, family, installedVersion, items, reclaimable, running.
nlohmann::ordered_json to_json(const IdeProduct& product);

// The products of both families with measured rows (sizes from `index` where
// it covers a folder), items newest version first then largest, products by
// reclaimable bytes, largest first. A product whose program is among
// `running` (lower-cased process names) has none of its folders
// recommended: removing an open editor's data under it is never proposed.
std::vector<IdeProduct> inventory(const Drafts& jetbrains, const Drafts& vscode,
                                  const filesystem_scanner::ScanIndex* index,
                                  const risk_classifier::Roots& roots,
                                  const std::set<std::string>& running);
// The same from the running system: both finders and its processes.
std::vector<IdeProduct> inventory(const filesystem_scanner::ScanIndex* index,
                                  const risk_classifier::Roots& roots);

}  // namespace ide_cleanup
