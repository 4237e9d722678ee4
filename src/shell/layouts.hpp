// The user's cache and configuration folders on each system.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class Os { Macos = 0, Windows = 1, Linux = 2 };
inline constexpr Os THIS_OS = Os::Linux;
// "macos", "windows", "linux".
std::string_view os_name(Os os);

struct Layout {
    std::string cache;
    std::string config;
};

// The user's cache and configuration folders for `os`. Any code other than
// macOS and Windows counts as Linux.
Layout layout(const std::string& home, Os os);

}  // namespace platform
