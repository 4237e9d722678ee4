// The programs running on the machine, by name.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace platform {

// Lower-cased names of every running process, each trailing ".exe" removed.
std::set<std::string> running_apps();
// The normalised form of one process name.
std::string app_name(std::string_view raw);

}  // namespace platform
