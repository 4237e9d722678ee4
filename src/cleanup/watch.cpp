#include "cleanup/watch.hpp"

#include <string_view>

#include "shell/json_read.hpp"

namespace watch {

namespace {

constexpr std::string_view SETTINGS_KEYS[] = {"enabled", "thresholdMib", "intervalHours",
                                              "autoClean"};

}  // namespace

nlohmann::ordered_json to_json(const WatchSettings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["enabled"] = settings.enabled;
    out["thresholdMib"] = settings.thresholdMib;
    out["intervalHours"] = settings.intervalHours;
    out["autoClean"] = settings.autoClean;
    return out;
}

std::expected<WatchSettings, std::string> from_json(const nlohmann::json& value) {
    WatchSettings settings;
    json_read::Record r(value, "struct WatchSettings", SETTINGS_KEYS);
    r.field(0, settings.enabled);
    r.field(1, settings.thresholdMib);
    r.field(2, settings.intervalHours);
    r.field(3, settings.autoClean);
    return r.finish(settings);
}

settings_manager::Section settings_section() {
    return settings_manager::section("watch", &from_json, &to_json, to_json(WatchSettings{}));
}

WatchSettings from_settings(const settings_manager::Settings& settings) {
    // The store has read the section already; a record built in code may
    // still hold null for the default.
    if (settings.watch.is_null()) return WatchSettings{};
    return from_json(nlohmann::json(settings.watch)).value_or(WatchSettings{});
}

void into_settings(settings_manager::Settings& settings, const WatchSettings& watch) {
    settings.watch = to_json(watch);
}

}  // namespace watch
