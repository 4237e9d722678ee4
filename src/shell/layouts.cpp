/*
 * Maps a system code to its name, and to the cache and configuration folders under a given home,
 * taking GLib's folders only when that home is the running user's own.
 */
#include "shell/layouts.hpp"

#include <glib.h>

#include "shell/enum_names.hpp"
#include "shell/paths.hpp"

namespace platform {

namespace {
constexpr auto OS_NAMES = enum_names::table<Os>(
    {{Os::Macos, "macos"}, {Os::Windows, "windows"}, {Os::Linux, "linux"}}, Os::Linux);
}  // namespace

std::string_view os_name(Os os) {
    return OS_NAMES.name(os);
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
    // GLib answers for the user running this process, and its folders may lie outside the home
    // (XDG_CACHE_HOME, XDG_CONFIG_HOME), so they count only when `home` is that user's.
    if (mine && cache && config && *cache && *config && paths::same_path(home, mine)) {
        return {cache, config};
    }
    return {paths::join(home, ".cache"), paths::join(home, ".config")};
}

}  // namespace platform
