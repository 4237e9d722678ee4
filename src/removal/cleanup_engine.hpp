// The items of a cleanup request and the dry run: which items a cleanup would
// act on, why the others would be refused, the warnings of the allowed ones
// and the space they hold. The dry run changes nothing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rules/cleanup_policy.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/op_slot.hpp"
#include "shell/open_files.hpp"
#include "storage/filesystem_scanner.hpp"

namespace cleanup_engine {

using cleanup_policy::Action;
using risk_classifier::Path;
using risk_classifier::Risk;
using risk_classifier::Roots;

// One entry of a cleanup request: the path as it was listed and the
// fingerprint taken then.
struct Item {
    std::string path;
    std::string fingerprint;
    // For a copy of a duplicate: the copy that must stay.
    std::optional<cleanup_policy::Kept> keep = std::nullopt;
};

// An object {"path", "fingerprint"} (other keys ignored; an optional "keep",
// null or an object {"path", "fingerprint"}, names the kept copy of a
// duplicate) or the array [path, fingerprint].
std::expected<Item, std::string> item_from_json(const nlohmann::json& value);
std::expected<std::vector<Item>, std::string> items_from_json(const nlohmann::json& value);

using filesystem_scanner::DirStats;
using filesystem_scanner::ScanIndex;

// The size of one item about to be removed, from its path and own metadata;
// none when it cannot be measured.
using Measure = std::function<std::optional<DirStats>(const Path&, const struct stat&)>;

// The size rule of the dry run and the cleanup. A folder the index measured
// (inside its root, known by device and inode) gives the index's totals; any
// other folder is walked now and gives only its allocated bytes (none when
// `cancel` stops being live meanwhile); anything else gives its own blocks,
// length and one file. When `walked` is given, a folder walked now tells
// there whether a git repository lies below it; it stays empty otherwise.
std::optional<DirStats> measure(const Path& path, const struct stat& metadata,
                                const ScanIndex* index, const OpToken& cancel = op_always(),
                                std::optional<bool>* walked = nullptr);

// The size of a non-folder: its allocated blocks, its length, one file.
DirStats file_stats(const struct stat& st);

// Asks which processes hold the given paths open; a message when the
// question could not be asked.
using OpenLookup =
    std::function<std::expected<platform::OpenFiles, std::string>(const std::vector<std::string>&)>;

struct SimulatedItem {
    std::string path;
    bool allowed = false;
    std::optional<std::string> refusal;
    std::optional<Risk> risk;
    bool isDir = false;
    std::optional<uint64_t> allocated;
    std::optional<uint64_t> files;
    std::vector<std::string> warnings;
};

struct Simulation {
    Action action = Action::trash;
    std::vector<SimulatedItem> items;
    uint64_t allowed = 0;
    uint64_t refused = 0;
    uint64_t allowedBytes = 0;
    uint64_t allowedFiles = 0;
};

nlohmann::ordered_json to_json(const SimulatedItem& item);
nlohmann::ordered_json to_json(const Simulation& simulation);

// Whether a git repository lies anywhere below an allowed folder; asked
// right after that folder was measured.
using RepositoryLookup = std::function<bool(const Path& folder)>;
// `storage_analyzer::repository_below`, found.
bool repository_inside(const Path& folder);

// The dry run of `items` with `action`: every item checked in request order,
// the ones inside another allowed item (or equal to an earlier one) refused
// as already included, the rest measured. Open files are asked about once,
// for the regular files only; when that question cannot be asked, each
// allowed file carries a warning instead of passing as closed. An allowed
// folder with a repository below it (`repository`) is warned of as one with
// a repository of its own is. Each device and inode counts once in the
// totals, however many items name it; each item keeps its own size. The work
// grows with the number of items, never with its square.
Simulation simulate(const std::vector<Item>& items, Action action, const Roots& roots,
                    const Measure& measure,
                    const OpenLookup& open_lookup = cleanup_policy::check_open_files,
                    const RepositoryLookup& repository = repository_inside);
// The same, sizes by `measure` with the held index (the caller holds its read
// lock for the whole run).
Simulation simulate(const std::vector<Item>& items, Action action, const ScanIndex* index,
                    const Roots& roots,
                    const OpenLookup& open_lookup = cleanup_policy::check_open_files);

}  // namespace cleanup_engine
