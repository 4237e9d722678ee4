// The safety commands: the dry run of a cleanup and the user's exclusions.
#include <shared_mutex>

#include "app/commands.hpp"
#include "safety/cleanup_engine.hpp"
#include "safety/exclusions.hpp"
#include "shell/blocking_pool.hpp"

namespace app {

namespace {

using nlohmann::ordered_json;

}  // namespace

void wire_safety_commands(Dispatcher& d) {
    d.wire("simulate_cleanup", [](Call& c) -> Answer {
        auto items = c.record<std::vector<cleanup_engine::Item>>(
            "items", [](const nlohmann::json& v) { return cleanup_engine::items_from_json(v); });
        if (!items) return std::unexpected(items.error());
        auto action = c.record<cleanup_policy::Action>(
            "action", [](const nlohmann::json& v) { return cleanup_policy::action_from_json(v); });
        if (!action) return std::unexpected(action.error());
        // The index stays as it is from the first check to the answer.
        return reading_index(
            c, [&](const cleanup_engine::ScanIndex* index, const auto& roots) -> Answer {
                return cleanup_engine::to_json(
                    cleanup_engine::simulate(*items, *action, index, roots));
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
