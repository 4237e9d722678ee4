// The shell's update commands over the program's updater, and the check
// that comes before a restart. The window's bridge and vontrel-ipc call
// these; they are not commands of the page's table.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "app/commands.hpp"

namespace app {

inline constexpr std::string_view UPDATE_CHECK = "plugin:updater|check";
inline constexpr std::string_view UPDATE_INSTALL = "plugin:updater|download_and_install";

// "plugin:updater|check": the release record, null when nothing newer is
// offered, or the message (the build has no feed: today's message).
Answer check_update(const AppState& state);

// "plugin:updater|download_and_install" with its arguments ({rid, ...}):
// downloads, verifies and installs on the calling thread, each progress
// message handed to `on_message`. Stopped by the exit step.
Answer install_update(const AppState& state, const nlohmann::json& args,
                      const updater::OnMessage& on_message);

// Runs one of the two commands above on a thread of the state (the network
// never holds the caller) and answers through `reply`. False, and nothing
// done, for any other name.
bool run_update_command(const App& app, std::string_view name, const nlohmann::json& args,
                        updater::OnMessage on_message, std::function<void(Answer)> reply);

// Why the program may not restart now (a cleanup is running, or the watch
// is cleaning on its own), or none.
std::optional<std::string> restart_refusal(const AppState& state);

}  // namespace app
