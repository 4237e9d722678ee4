#include "app/cleanup_run.hpp"

#include <utility>

namespace app {

cleanup_execution::Hooks removal_hooks(
    AppState& state, const OpToken& token,
    std::function<std::optional<std::string>(const std::string& path)> extra_holder,
    std::vector<std::string> kept_in_request) {
    return cleanup_execution::policy_hooks(
        {state.protected_roots, state.index, std::move(extra_holder), std::move(kept_in_request)},
        token);
}

}  // namespace app
