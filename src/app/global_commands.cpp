// The global cleanup's commands: the categories offered, the presets, and the
// global scan with its "global-scan" events.
#include "app/commands.hpp"
#include "cleanup/global_cleanup.hpp"

namespace app {

void wire_global_commands(Dispatcher& d) {
    d.wire("global_categories", [](Call&) -> Answer {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto* row : global_cleanup::categories())
            rows.push_back(global_cleanup::to_json(*row));
        return rows;
    });

    d.wire("global_preset", [](Call& c) -> Answer {
        auto mode = c.text("mode");
        if (!mode) return std::unexpected(mode.error());
        return global_cleanup::to_json(global_cleanup::GlobalConfig::preset(*mode));
    });
}

}  // namespace app
