#include "app/app_state.hpp"

#include <glib.h>

#include <cstdio>

#include "ai/providers.hpp"
#include "cleanup/global_cleanup.hpp"
#include "cleanup/watch.hpp"
#include "rules/exclusions.hpp"
#include "services/autostart.hpp"
#include "shell/i18n.hpp"
#include "shell/space.hpp"

namespace app {

std::vector<OpSlot> AppState::all_slots() const {
    return {overview_op, tree_scan_op,   cleanup_op, global_scan_op, duplicates_op,   search_op,
            archive_op,  compression_op, git_op,     cloud_op,       system_space_op, watch_op};
}

void App::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
    if (!desktop) return;
    // Emitting never fails for the caller, an operation thread most often:
    // whatever the desktop throws is written down and dropped.
    try {
        desktop->emit(event, payload);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Événement %s non envoyé : %s\n", event.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "Événement %s non envoyé\n", event.c_str());
    }
}

std::filesystem::path default_data_dir() {
    return std::filesystem::path(g_get_user_data_dir()) / APP_ID;
}

settings_manager::Schema settings_schema() {
    return settings_manager::Schema(
        {global_cleanup::settings_section(), watch::settings_section()});
}

std::shared_ptr<AppState> open_state(const std::filesystem::path& data_dir) {
    // Before the settings are read, as start-up does: the provider key of the
    // ".env" files, kept in memory (the environment itself is not changed).
    ai_advisor::load_env(data_dir);
    auto state = std::make_shared<AppState>();
    state->data_dir = data_dir;
    state->settings = std::make_shared<settings_manager::SettingsStore>(data_dir / "settings.json",
                                                                        settings_schema());
    auto loaded = state->settings->inspect();
    i18n::set(loaded.settings.language);
    // The running user's protected locations, with the stored exclusions
    // exactly as they are. Those of a damaged file that can still be read go
    // on protecting; when none can be, cleanups wait until the list is known
    // again.
    auto roots = risk_classifier::Roots::system();
    std::optional<std::filesystem::path> lost;
    if (loaded.exclusions_lost) {
        lost = state->settings->path();
        std::fprintf(stderr,
                     "Réglages illisibles, exclusions inconnues : nettoyages suspendus (%s)\n",
                     lost->c_str());
    }
    exclusions::install(roots, loaded.settings.exclusions, std::move(lost));
    state->protected_roots.replace(std::move(roots));
    state->history = std::make_shared<history_manager::History>(data_dir / "history.jsonl");
    state->disk_history =
        std::make_shared<history_manager::DiskHistory>(data_dir / "disk-history.jsonl");
    state->trash_moves = std::make_shared<restore::MoveLog>(data_dir / "trash-moves.jsonl");
    state->index_path = data_dir / "index.bin";
    state->ai_cache = std::make_shared<ai_advisor::AiCache>(data_dir / "ai-cache.json");
    state->watch_store = std::make_shared<watch::WatchStore>(data_dir);
    state->autostart_dir = autostart::folder();
    state->startup_journal = std::make_shared<startup_items::Journal>(data_dir / "startup.json");
    return state;
}

void stop_operations(AppState& state) {
    for (const auto& slot : state.all_slots()) op_cancel(slot);
    if (state.updater) state.updater->stop();
    state.threads.stop();
}

void sample_disk(history_manager::DiskHistory& disk_history, bool force) {
    auto space = platform::disk_space("/");
    if (!space) return;
    uint64_t used = space->total > space->available ? space->total - space->available : 0;
    (void)disk_history.record(used, space->total, force);
}

}  // namespace app
