// The application manifest built into the program: identity, the one window,
// the content security policy, the update feed, the icons and the package
// information.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "webview/identity.hpp"

namespace webview {

inline constexpr std::string_view PRODUCT_NAME = identity::PRODUCT_NAME;
inline constexpr std::string_view APP_VERSION = identity::VERSION;
inline constexpr std::string_view IDENTIFIER = identity::IDENTIFIER;
// The program's own name (the installed file's) and its windows' class.
inline constexpr std::string_view PROGRAM_NAME = identity::PACKAGE_NAME;
inline constexpr std::string_view WINDOW_CLASS = identity::PRODUCT_NAME;
inline constexpr std::string_view MAIN_WINDOW = "main";

// The scheme the page is served from, at host "localhost".
inline constexpr std::string_view SCHEME = "vontrel";
inline constexpr std::string_view ORIGIN = "vontrel://localhost";
inline constexpr std::string_view START_PAGE = "vontrel://localhost/index.html";

// The plain-HTTP form of the IPC endpoint in connect-src. Nothing on Linux
// uses it; it names a reserved domain that never resolves.
inline constexpr std::string_view HTTP_IPC_ORIGIN = "http://ipc.invalid";

struct WindowSettings {
    std::string_view label = MAIN_WINDOW;
    std::string_view title = PRODUCT_NAME;
    int width = 1320;
    int height = 850;
    int min_width = 980;
    int min_height = 650;
    bool visible = false;
    bool resizable = true;
    bool decorations = true;
    bool zoom_hotkeys = false;
};

inline constexpr WindowSettings MAIN_WINDOW_SETTINGS{};

// The policy of the page, before the script hashes are added.
std::string content_security_policy();

// The update endpoint with its placeholders, from the build settings; empty
// when the build names no update host.
std::string update_endpoint();
// The update public key of the build (may be empty).
std::string update_pubkey();

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}" replaced, as written or percent-encoded.
std::string expand_update_url(std::string_view endpoint, std::string_view version,
                              std::string_view target, std::string_view arch,
                              std::string_view bundle_type = "");

// The bundle's icon files, made by the build from icons/icon.svg for the
// installers and the desktop entry; the program never reads them.
inline constexpr std::array<std::string_view, 6> BUNDLE_ICONS = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};

// The 32 × 32 window icon, RGBA, row by row: the pixels of the bundle's
// "icons/32x32.png", built in (the tray uses it too).
inline constexpr int WINDOW_ICON_SIZE = 32;
const std::array<uint8_t, WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4>& window_icon_rgba();

// The name the desktop knows the icon by: the installed hicolor icons and the
// desktop entry's Icon carry it.
inline constexpr std::string_view ICON_NAME = IDENTIFIER;

struct PackageInfo {
    std::string_view name;
    std::string_view version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;  // the name in lower case
};

inline constexpr PackageInfo PACKAGE_INFO{PRODUCT_NAME, APP_VERSION, identity::AUTHORS,
                                          identity::DESCRIPTION, identity::PACKAGE_NAME};

}  // namespace webview
