#include "app/app_state.hpp"

#include <glib.h>

#include "shell/i18n.hpp"
#include "shell/platform.hpp"

namespace app {

std::vector<OpSlot> AppState::all_slots() const {
    return {overview_op, tree_scan_op,   cleanup_op, global_scan_op, duplicates_op,   search_op,
            archive_op,  compression_op, git_op,     cloud_op,       system_space_op, watch_op};
}

void App::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
    if (desktop) desktop->emit(event, payload);
}

std::filesystem::path default_data_dir() {
    return std::filesystem::path(g_get_user_data_dir()) / APP_ID;
}

std::shared_ptr<AppState> open_state(const std::filesystem::path& data_dir) {
    auto state = std::make_shared<AppState>();
    state->data_dir = data_dir;
    state->settings = std::make_shared<settings_manager::SettingsStore>(data_dir / "settings.json");
    auto settings = state->settings->load();
    i18n::set(settings.language);
    // The running user's protected locations, with the stored exclusions
    // exactly as they are.
    auto roots = risk_classifier::Roots::system();
    roots.exclusions.assign(settings.exclusions.begin(), settings.exclusions.end());
    state->protected_roots.replace(std::move(roots));
    state->history = std::make_shared<history_manager::History>(data_dir / "history.jsonl");
    state->disk_history =
        std::make_shared<history_manager::DiskHistory>(data_dir / "disk-history.jsonl");
    state->trash_moves = std::make_shared<restore::MoveLog>(data_dir / "trash-moves.jsonl");
    state->index_path = data_dir / "index.bin";
    return state;
}

void stop_operations(AppState& state) {
    for (const auto& slot : state.all_slots()) op_cancel(slot);
}

void sample_disk(history_manager::DiskHistory& disk_history, bool force) {
    auto space = platform::disk_space("/");
    if (!space) return;
    uint64_t used = space->total > space->available ? space->total - space->available : 0;
    (void)disk_history.record(used, space->total, force);
}

}  // namespace app
