#include "app/cleanup_run.hpp"

#include <cstdint>
#include <utility>

#include "removal/restore.hpp"
#include "removal/trash_manager.hpp"

namespace app {

std::filesystem::path trash_records(const AppState& state) {
    return state.data_dir / "trash-ahead";
}

void settle_trash_records(const AppState& state) {
    const auto folder = trash_records(state);
    auto history = state.history;
    auto moves = state.trash_moves;
    // A record touches nothing outside the trash folders a run of ours uses.
    const auto trashes = trash_manager::trash_dirs();
    // Moves a killed run made that its log does not tell go into the log;
    // information files written for moves never made go.
    trash_manager::sweep_ahead(
        folder, trashes, [&](const std::vector<trash_manager::Moved>& moved) {
            return restore::write_down(*moves, history->list(SIZE_MAX), moved);
        });
    // Put-backs whose program ended before journalling them are finished.
    restore::sweep_put_backs(folder, trashes, [&](const restore::Trashed& entry, uint64_t since) {
        if (restore::journalled_put_back(history->list(SIZE_MAX), entry, since)) return true;
        return static_cast<bool>(history->append(restore::restore_record(entry)));
    });
}

cleanup_execution::Hooks removal_hooks(AppState& state, const OpToken& token, bool unattended,
                                       std::vector<std::string> kept_in_request) {
    auto hooks = cleanup_execution::policy_hooks(
        {state.protected_roots, state.index, unattended, std::move(kept_in_request)}, token);
    // Each move is recorded before it is made and written down in the log
    // as soon as it is (a run cut short still knows it); the lines of a
    // group reach the disk together, before the group's record goes.
    hooks.ahead_records = trash_records(state);
    hooks.settle_records = [&state] { settle_trash_records(state); };
    auto moves = state.trash_moves;
    hooks.record_move =
        [moves](const cleanup_execution::ItemResult& r) -> std::expected<void, std::string> {
        if (!r.trashedTo) return {};
        return moves->append(r.path, *r.trashedTo, r.allocated, false);
    };
    hooks.record_group = [moves] { return moves->sync(); };
    hooks.on_item = [](size_t, const cleanup_execution::ItemResult&) {};
    return hooks;
}

}  // namespace app
