// Whether the machine runs on its battery.
#pragma once

#include <string>

namespace platform {

// True when the machine has mains supplies and all of them are off line.
bool on_battery();
bool on_battery(const std::string& power_supply_dir);

}  // namespace platform
