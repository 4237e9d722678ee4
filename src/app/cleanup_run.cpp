#include "app/cleanup_run.hpp"

#include <utility>

namespace app {

cleanup_execution::Hooks removal_hooks(AppState& state, const OpToken& token, bool unattended,
                                       std::vector<std::string> kept_in_request) {
    auto hooks = cleanup_execution::policy_hooks(
        {state.protected_roots, state.index, unattended, std::move(kept_in_request)}, token);
    // Each move is written down as it is made (a run cut short still knows
    // it), and the lines of a group reach the disk together.
    hooks.ahead_records = state.data_dir / "trash-ahead";
    auto moves = state.trash_moves;
    hooks.on_item = [moves](size_t, const cleanup_execution::ItemResult& r) {
        if (r.outcome == cleanup_execution::Outcome::done && r.trashedTo)
            (void)moves->append(r.path, *r.trashedTo, r.allocated, false);
    };
    hooks.on_group = [moves] { moves->sync(); };
    return hooks;
}

}  // namespace app
