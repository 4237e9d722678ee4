// The pieces of the window's commands that tests reach directly.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

namespace app {

struct PlatformInfo {
    std::string os = "linux";
    std::string home;
    std::string separator = "/";
    std::string file_manager;
    // No application bundles are listed on this system (`list_apps` refuses).
    bool apps = false;
    bool snapshots = false;
    bool managed = false;
    // The program can look for updates: this build has an update feed and
    // its key.
    bool updates = false;
};

nlohmann::ordered_json to_json(const PlatformInfo& p);
PlatformInfo platform_info();

// The site's base address of this build, ending in "/".
std::string site_base_url();

// The address `open_site` opens, or "Page inconnue." for a page outside the
// table.
std::expected<std::string, std::string> site_address(std::string_view page,
                                                     const std::optional<std::string>& subject);

// Whether `path` may be opened as a preview: the refused extensions, the
// execute bits (following links), and only an absolute path to a regular
// file whose content type a viewer opens.
std::expected<void, std::string> preview_allowed(const std::string& path);

// Ends the previous preview, then opens `path` with "xdg-open" when allowed.
std::expected<void, std::string> quick_look(AppState& state, const std::string& path);

}  // namespace app
