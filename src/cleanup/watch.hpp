// The background watch's settings record and the size text used by its
// notifications and by every message that shows a byte count.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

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

// A byte count for a person in the current language: "1023 bytes", "1.5 KiB",
// "1024 KiB", "16777216 TiB"; French writes "1,5 Kio" and "octets". One
// decimal at most, rounded half to even on the exact value, ".0" dropped.
std::string human(uint64_t bytes);

}  // namespace watch
