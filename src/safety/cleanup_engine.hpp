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

#include "safety/cleanup_policy.hpp"
#include "safety/risk_classifier.hpp"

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
};

// An object {"path", "fingerprint"} (other keys ignored) or the array
// [path, fingerprint].
std::expected<Item, std::string> item_from_json(const nlohmann::json& value);
std::expected<std::vector<Item>, std::string> items_from_json(const nlohmann::json& value);

// The totals of one item: allocated and logical bytes, files, folders,
// folders that could not be listed, files whose content is only online.
struct DirStats {
    uint64_t allocated = 0;
    uint64_t logical = 0;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t denied = 0;
    uint64_t cloudOnly = 0;
    bool operator==(const DirStats&) const = default;
};

// The size of one item about to be removed, from its path and own metadata;
// none when it cannot be measured.
using Measure = std::function<std::optional<DirStats>(const Path&, const struct stat&)>;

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

// The dry run of `items` with `action`: every item checked in request order,
// the ones inside another allowed item (or equal to an earlier one) refused
// as already included, the rest measured. Open files are asked about once,
// for the regular files only; when that question cannot be asked, each
// allowed file carries a warning instead of passing as closed.
Simulation simulate(const std::vector<Item>& items, Action action, const Roots& roots,
                    const Measure& measure,
                    const OpenLookup& open_lookup = cleanup_policy::check_open_files);

}  // namespace cleanup_engine
