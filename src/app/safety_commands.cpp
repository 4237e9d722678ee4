// The safety commands: the dry run of a cleanup and the user's exclusions.
#include <ftw.h>

#include <mutex>
#include <set>
#include <shared_mutex>

#include "app/commands.hpp"
#include "safety/cleanup_engine.hpp"
#include "safety/exclusions.hpp"
#include "shell/blocking_pool.hpp"

namespace app {

namespace {

using nlohmann::ordered_json;

// The allocated bytes of a folder and everything below it on its device,
// links not followed, a file with several links counted once.
std::optional<uint64_t> walk_allocated(const std::string& root) {
    static std::mutex walk_lock;  // the walk's callback has no context of its own
    static uint64_t total;
    static std::set<std::pair<dev_t, ino_t>>* seen;
    std::lock_guard lock(walk_lock);
    std::set<std::pair<dev_t, ino_t>> linked;
    total = 0;
    seen = &linked;
    auto add = [](const char*, const struct stat* st, int flag, struct FTW*) -> int {
        if (flag == FTW_NS) return 0;
        if (!S_ISDIR(st->st_mode) && st->st_nlink > 1 &&
            !seen->insert({st->st_dev, st->st_ino}).second)
            return 0;
        total += static_cast<uint64_t>(st->st_blocks) * 512;
        return 0;
    };
    if (::nftw(root.c_str(), add, 64, FTW_PHYS | FTW_MOUNT) != 0) return std::nullopt;
    return total;
}

std::optional<cleanup_engine::DirStats> measure_item(const cleanup_engine::Path& path,
                                                     const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return cleanup_engine::file_stats(st);
    auto bytes = walk_allocated(path.native());
    if (!bytes) return std::nullopt;
    cleanup_engine::DirStats stats;
    stats.allocated = *bytes;
    return stats;
}

}  // namespace

void wire_safety_commands(Dispatcher& d) {
    d.wire("simulate_cleanup", [](Call& c) -> Answer {
        auto items = c.record<std::vector<cleanup_engine::Item>>(
            "items", [](const nlohmann::json& v) { return cleanup_engine::items_from_json(v); });
        if (!items) return std::unexpected(items.error());
        auto action = c.record<cleanup_policy::Action>(
            "action", [](const nlohmann::json& v) { return cleanup_policy::action_from_json(v); });
        if (!action) return std::unexpected(action.error());
        auto roots = c.state().roots();
        return shell::join([&]() -> std::expected<ordered_json, std::string> {
            auto sim = cleanup_engine::simulate(*items, *action, roots, measure_item);
            return cleanup_engine::to_json(sim);
        });
    });

    d.wire("set_exclusions", [](Call& c) -> Answer {
        auto paths = c.texts("paths");
        if (!paths) return std::unexpected(paths.error());
        auto store = c.state().settings;
        auto& roots = c.state().protected_roots;
        auto done = shell::join([&] { return exclusions::set(*store, roots, std::move(*paths)); });
        if (!done) return std::unexpected(done.error());
        return ordered_json(nullptr);
    });
}

}  // namespace app
