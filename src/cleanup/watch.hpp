// The background watch's settings record, its section of the settings file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/settings_manager.hpp"

namespace watch {

// The user's watch settings, stored under "watch" in the settings file. No
// range is enforced on reading: 0 is a valid threshold and interval.
struct WatchSettings {
    bool enabled = false;
    uint64_t thresholdMib = 1024;
    uint32_t intervalHours = 6;
    bool autoClean = false;

    bool operator==(const WatchSettings&) const = default;
};

// All four keys in declared order.
nlohmann::ordered_json to_json(const WatchSettings& settings);

// Read from an object or a positional array; errors name "struct WatchSettings".
std::expected<WatchSettings, std::string> from_json(const nlohmann::json& value);

// The settings' "watch" section.
settings_manager::Section settings_section();
// The watch settings the settings hold.
WatchSettings from_settings(const settings_manager::Settings& settings);
void into_settings(settings_manager::Settings& settings, const WatchSettings& watch);

}  // namespace watch
