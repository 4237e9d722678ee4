// The tray of the background watch: its menu in the current language, its
// texts and attention from the last watch report, and what its items do. The
// tray exists exactly while the watch is enabled; the desktop draws it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "cleanup/watch.hpp"
#include "shell/desktop.hpp"

namespace app {

// Below this nothing is offered for cleaning, and the trash is not worth
// emptying: 50 MiB.
inline constexpr uint64_t TRAY_MIN_BYTES = 52428800;

// The tray's menu for a report (none before the first check) and the user's
// threshold in bytes: nine entries ("info", "clean", "empty-trash", a
// separator, "check", "open", "tray-check-updates", a separator, "quit"), the
// tooltip and whether the report calls for attention.
shell::TrayModel tray_model(const std::optional<watch::WatchReport>& report, uint64_t threshold);

// The tray icon with its attention badge: a copy of the RGBA icon `rgba`
// (`width` × `height`, rows top to bottom) with a teal dot in a dark ring
// drawn in its bottom-right corner, sized from the smaller side. An icon
// whose buffer does not hold `width` × `height` pixels comes back unchanged.
std::vector<uint8_t> badged_icon(std::span<const uint8_t> rgba, int width, int height);

// Creates the tray from the held report; a tray that exists is refreshed.
// Fails with the desktop's message.
std::expected<void, std::string> create_tray(const App& app);
// Refreshes the tray, when it exists, from `report`. Never fails.
void update_tray(const App& app, const std::optional<watch::WatchReport>& report);
// Whether the tray exists now.
bool tray_present(const App& app);
// Removes the tray and clears its attention.
void remove_tray(const App& app);
// Builds the tray again in the current language, when it exists.
void rebuild_tray(const App& app);

// What a tray item does: "open" shows the window; "clean" and "empty-trash"
// show it and ask the page for its watch panel ("watch-open") or the trash
// ("trash-open"); "check" runs a watch check on a thread; the update entry
// shows the window and asks for an update check; "quit" calls `quit`.
void on_tray_item(const App& app, const std::string& id, const std::function<void()>& quit);

}  // namespace app
