/*
 * Decides whether one command call from a page may go ahead, and builds the error text when it may
 * not. `origin_of` reduces a page address to the lower-case form that `guard` compares with the
 * page's own origin. `guard` judges the caller before the command, and consults the table only for
 * names with the built-in prefix. Nothing here keeps state between calls.
 */
#include "webview/acl.hpp"

#include <algorithm>

#include "shell/text.hpp"
#include "webview/manifest.hpp"

namespace webview {

// Entries are compared whole, so each must be the full name as called. The size is part of the
// type and is repeated in the header: an added entry needs both counts raised. Too small a count
// does not compile; too large a one does, and leaves empty entries at the end, which match no
// built-in command.
const std::array<std::string_view, 99> ALLOWED_SHELL_COMMANDS = {
    // app
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:app|shell_version",
    // dialog
    "plugin:dialog|open",
    "plugin:dialog|save",
    // event
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // path
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // process
    "plugin:process|restart",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // updater
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    // webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window: queries only
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
};

// Only the prefix counts, so a built-in name absent from the table is still taken for a built-in
// one, and `guard` refuses it.
bool is_shell_command(std::string_view command) {
    return command.starts_with("plugin:");
}

std::string origin_of(std::string_view uri) {
    auto colon = uri.find("://");
    // Without a "://", or with nothing before it, there is no origin to give.
    if (colon == std::string_view::npos || colon == 0) return {};
    auto host_start = colon + 3;
    // The search starts past the "://", whose own slashes would otherwise end the origin at once.
    // When nothing follows the host, `end` is npos and the whole address is kept.
    auto end = uri.find_first_of("/?#", host_start);
    std::string out(uri.substr(0, end));
    return text::lower_ascii(out);
}

bool is_own_origin(std::string_view origin) {
    return origin == ORIGIN;
}

std::string not_allowed(std::string_view command) {
    return text::subst("Command {} not allowed by ACL", {command});
}

std::expected<void, std::string> guard(std::string_view command, std::string_view label,
                                       std::string_view origin) {
    // This comes first so that it binds the application's own commands too. Both refusals in this
    // function give the same text, so the caller cannot tell which check failed.
    if (label != MAIN_WINDOW || !is_own_origin(origin))
        return std::unexpected(not_allowed(command));
    // The application's own commands pass here without being looked up, so a new one needs no
    // table entry.
    if (!is_shell_command(command)) return {};
    if (std::find(ALLOWED_SHELL_COMMANDS.begin(), ALLOWED_SHELL_COMMANDS.end(), command) ==
        ALLOWED_SHELL_COMMANDS.end())
        return std::unexpected(not_allowed(command));
    return {};
}

}  // namespace webview
