// What every cleanup run of the program acts under: the protected roots in
// force and the held scan index of the application's state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "removal/cleanup_execution.hpp"

namespace app {

// The hooks of a run over `state` while `token` is live
// (cleanup_execution::policy_hooks). `extra_holder`, when given, is asked
// about every item the open-files question does not cover (a folder): a
// process it names refuses the item like an open file. `kept_in_request`:
// the kept copies of the duplicates among the items, none of which may go in
// the same run, nor any item that holds one.
cleanup_execution::Hooks removal_hooks(
    AppState& state, const OpToken& token,
    std::function<std::optional<std::string>(const std::string& path)> extra_holder = {},
    std::vector<std::string> kept_in_request = {});

}  // namespace app
