#include "removal/cleanup_engine.hpp"

#include <algorithm>
#include <unordered_map>

#include "removal/nesting.hpp"
#include "shell/json_read.hpp"
#include "shell/op_slot.hpp"
#include "shell/paths.hpp"
#include "storage/storage_analyzer.hpp"

namespace cleanup_policy {

// The kept copy of a duplicate, as a cleanup request names it.
template <class V, json_fields::Self<Kept> S>
void fields(V& v, S& k) {
    v("path", k.path);
    v("fingerprint", k.fingerprint);
}
constexpr std::string_view record_name(const Kept*) {
    return "struct Kept";
}

}  // namespace cleanup_policy

namespace cleanup_engine {

namespace rc = risk_classifier;

template <class V, json_fields::Self<Item> S>
void fields(V& v, S& item) {
    v("path", item.path);
    v("fingerprint", item.fingerprint);
    v("keep", item.keep);
}
constexpr std::string_view record_name(const Item*) {
    return "struct Item";
}

std::expected<Item, std::string> item_from_json(const nlohmann::json& value) {
    if (!value.is_array()) return json_read::record_of<Item>("struct Item")(value);
    if (value.size() != 2)
        return std::unexpected("invalid length " + std::to_string(value.size()) +
                               ", expected struct Item with 2 elements");
    auto path = json_read::read_string(value[0]);
    if (!path) return std::unexpected(path.error());
    auto fingerprint = json_read::read_string(value[1]);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    return Item{std::move(*path), std::move(*fingerprint)};
}

std::expected<std::vector<Item>, std::string> items_from_json(const nlohmann::json& value) {
    return json_read::list_of(item_from_json)(value);
}

DirStats file_stats(const struct stat& st) {
    DirStats s;
    s.allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    s.logical = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    s.files = 1;
    return s;
}

std::optional<DirStats> measure(const Path& path, const struct stat& metadata,
                                const ScanIndex* index, const OpToken& cancel,
                                std::optional<bool>* walked) {
    if (walked) walked->reset();
    if (!S_ISDIR(metadata.st_mode)) return file_stats(metadata);
    if (index) {
        filesystem_scanner::DevIno key{static_cast<uint64_t>(metadata.st_dev),
                                       static_cast<uint64_t>(metadata.st_ino)};
        auto meta = storage_analyzer::meta_of(path);
        std::optional<int64_t> birth = meta ? meta->birth : std::nullopt;
        if (const DirStats* known = index->find_dir(path, key, birth)) return *known;
    }
    auto live = storage_analyzer::measure_size(path, cancel);
    if (!live) return std::nullopt;
    if (walked) *walked = live->repository;
    DirStats stats;
    stats.allocated = live->bytes;
    return stats;
}

nlohmann::ordered_json to_json(const SimulatedItem& item) {
    nlohmann::ordered_json j;
    j["path"] = item.path;
    j["allowed"] = item.allowed;
    j["refusal"] = item.refusal ? nlohmann::ordered_json(*item.refusal) : nullptr;
    j["risk"] = item.risk ? rc::to_json(*item.risk) : nlohmann::ordered_json(nullptr);
    j["isDir"] = item.isDir;
    j["allocated"] = item.allocated ? nlohmann::ordered_json(*item.allocated) : nullptr;
    j["files"] = item.files ? nlohmann::ordered_json(*item.files) : nullptr;
    j["warnings"] = item.warnings;
    return j;
}

nlohmann::ordered_json to_json(const Simulation& s) {
    nlohmann::ordered_json j;
    j["action"] = cleanup_policy::action_name(s.action);
    auto& items = j["items"] = nlohmann::ordered_json::array();
    for (const auto& item : s.items) items.push_back(to_json(item));
    j["allowed"] = s.allowed;
    j["refused"] = s.refused;
    j["allowedBytes"] = s.allowedBytes;
    j["allowedFiles"] = s.allowedFiles;
    return j;
}

bool repository_inside(const Path& folder) {
    return storage_analyzer::repository_below(folder) == storage_analyzer::Repository::inside;
}

Simulation simulate(const std::vector<Item>& items, Action action, const Roots& roots,
                    const Measure& measure, const OpenLookup& open_lookup,
                    const RepositoryLookup& repository) {
    Simulation sim;
    sim.action = action;

    // One question about open files for the whole request, its answer found
    // again by each path's components.
    std::vector<std::string> paths;
    paths.reserve(items.size());
    for (const auto& item : items) paths.push_back(item.path);
    auto open = open_lookup(paths);
    std::unordered_map<std::string, std::string> open_by;
    if (open)
        for (const auto& [path, name] : *open) open_by.try_emplace(paths::normal_form(path), name);

    std::vector<std::expected<cleanup_policy::Checked, std::string>> checks;
    checks.reserve(items.size());
    // The protected places as they stand, and where the items' folders
    // lead, read once for every item.
    protected_places::Reading places(roots);
    paths::Resolver folders;
    for (const auto& item : items) {
        std::optional<std::string> holder;
        if (open) {
            if (auto exact = open->find(item.path); exact != open->end())
                holder = exact->second;
            else if (auto found = open_by.find(paths::normal_form(item.path));
                     found != open_by.end())
                holder = found->second;
        }
        checks.push_back(cleanup_policy::check(item.path, item.fingerprint, action, roots, holder,
                                               places, folders));
    }
    // No copy of a duplicate without its kept copy.
    cleanup_policy::KeptCopies kept(cleanup_policy::kept_copies(items));
    for (size_t i = 0; i < items.size(); ++i) {
        if (!checks[i]) continue;
        if (auto refusal = cleanup_policy::check_kept(*checks[i], items[i].keep, kept))
            checks[i] = std::unexpected(std::move(*refusal));
    }

    // The passed items by their paths: what an item lies inside, or names
    // again, is found by its own leading components.
    nesting::Index passed;
    for (size_t i = 0; i < items.size(); ++i)
        if (checks[i]) passed.add(items[i].path, i);
    // What the totals already count, by device and inode.
    nesting::OncePerFile totals;

    for (size_t i = 0; i < items.size(); ++i) {
        SimulatedItem out;
        out.path = items[i].path;
        const auto& checked = checks[i];
        if (!checked) {
            out.refusal = checked.error();
        } else {
            // Already covered by another passed item: the first one it lies
            // inside, else an earlier one naming the same path (so a path sent
            // twice, in any spelling, is counted once).
            std::optional<size_t> enclosing = passed.first_above(out.path);
            if (!enclosing)
                if (auto same = passed.first_at(out.path); same && *same < i) enclosing = same;
            if (enclosing) {
                out.refusal = nesting::included_message(items[*enclosing].path);
            } else {
                out.allowed = true;
                out.risk = checked->risk;
                out.isDir = checked->is_dir();
                out.warnings = checked->warnings;
                if (!open && S_ISREG(checked->metadata.st_mode))
                    out.warnings.push_back(cleanup_policy::unchecked_warning(open.error()));
                auto stats = measure(checked->path, checked->metadata);
                if (out.isDir) {
                    // A repository further down is lost with the folder as
                    // surely as one of its own.
                    const std::string git = cleanup_policy::repository_warning();
                    auto& w = out.warnings;
                    if (std::find(w.begin(), w.end(), git) == w.end() && repository(checked->path))
                        w.insert(std::find(w.begin(), w.end(), cleanup_policy::folder_warning()),
                                 git);
                }
                if (stats) {
                    out.allocated = stats->allocated;
                    if (stats->files != 0) out.files = stats->files;
                    // Two names of one file free its space once.
                    totals.add(checked->metadata, stats->allocated, stats->files);
                }
            }
        }
        if (out.allowed)
            ++sim.allowed;
        else
            ++sim.refused;
        sim.items.push_back(std::move(out));
    }
    sim.allowedBytes = totals.bytes();
    sim.allowedFiles = totals.files();
    return sim;
}

Simulation simulate(const std::vector<Item>& items, Action action, const ScanIndex* index,
                    const Roots& roots, const OpenLookup& open_lookup) {
    // A folder walked to be measured tells at once whether a repository lies
    // below it; one the index answers is looked through for one.
    std::optional<bool> walked;
    return simulate(
        items, action, roots,
        [index, &walked](const Path& p, const struct stat& st) {
            return measure(p, st, index, op_always(), &walked);
        },
        open_lookup,
        [&walked](const Path& folder) {
            if (walked) return *walked;
            return repository_inside(folder);
        });
}

}  // namespace cleanup_engine
