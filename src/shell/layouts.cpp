#include "shell/layouts.hpp"

#include <glib.h>

#include "shell/paths.hpp"

namespace platform {

std::string_view os_name(Os os) {
    switch (os) {
        case Os::Macos:
            return "macos";
        case Os::Windows:
            return "windows";
        default:
            return "linux";
    }
}

Layout layout(const std::string& home, Os os) {
    switch (os) {
        case Os::Macos:
            return {paths::join(home, "Library/Caches"),
                    paths::join(home, "Library/Application Support")};
        case Os::Windows:
            return {paths::join(home, "AppData/Local"), paths::join(home, "AppData/Roaming")};
        default:
            break;
    }
    const char* mine = g_get_home_dir();
    const char* cache = g_get_user_cache_dir();
    const char* config = g_get_user_config_dir();
    if (mine && cache && config && *cache && *config && paths::same_path(home, mine)) {
        return {cache, config};
    }
    return {paths::join(home, ".cache"), paths::join(home, ".config")};
}

}  // namespace platform
