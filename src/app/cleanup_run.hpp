// What every cleanup run of the program acts under: the protected roots in
// force and the held scan index of the application's state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "removal/cleanup_execution.hpp"

namespace app {

// The hooks of a run over `state` while `token` is live
// (cleanup_execution::policy_hooks). `unattended`: a cleaning nobody watches
// (the watch's), which asks about folders too and leaves an item a process
// whose open files cannot be read may be using. `kept_in_request`: the kept
// copies of the duplicates among the items, none of which may go in the
// same run, nor any item that holds one. The moves to the trash are
// recorded as they go, and brought to the disk once per group of items.
cleanup_execution::Hooks removal_hooks(AppState& state, const OpToken& token, bool unattended,
                                       std::vector<std::string> kept_in_request = {});

// The records folder of the trash's moves and put-backs ("trash-ahead" in
// the data folder).
std::filesystem::path trash_records(const AppState& state);

// Settles what killed runs left there: moves written down in the log,
// information files of moves never made removed, put-backs finished and
// journalled. Before every run to the trash, listing and put-back.
void settle_trash_records(const AppState& state);

}  // namespace app
