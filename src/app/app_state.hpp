// The one application state of the running program: operation slots, shared
// in-memory data and the stores of the per-user data folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>

#include "ai/ai_cache.hpp"
#include "cleanup/watch.hpp"
#include "devsys/startup_items.hpp"
#include "removal/restore.hpp"
#include "removal/restore_points.hpp"
#include "rules/risk_classifier.hpp"
#include "services/history_manager.hpp"
#include "services/settings_manager.hpp"
#include "services/updater.hpp"
#include "shell/desktop.hpp"
#include "shell/identity.hpp"
#include "shell/op_slot.hpp"
#include "shell/process.hpp"
#include "storage/filesystem_scanner.hpp"

namespace app {

// The name of the per-user data folder under the desktop's data home.
inline constexpr const char* APP_ID = identity::APP_ID;

struct AppState {
    OpSlot overview_op = make_slot();
    OpSlot tree_scan_op = make_slot();
    OpSlot cleanup_op = make_slot();
    OpSlot global_scan_op = make_slot();
    OpSlot duplicates_op = make_slot();
    OpSlot search_op = make_slot();
    OpSlot archive_op = make_slot();
    OpSlot compression_op = make_slot();
    OpSlot git_op = make_slot();
    OpSlot cloud_op = make_slot();
    OpSlot system_space_op = make_slot();
    // The protected locations and the user's exclusions, behind their
    // reader-writer lock; read through `roots()`.
    risk_classifier::SharedRoots protected_roots;
    std::shared_ptr<history_manager::History> history;
    std::shared_ptr<settings_manager::SettingsStore> settings;
    std::shared_ptr<history_manager::DiskHistory> disk_history;
    // The items trash runs moved that their journal record does not tell yet.
    std::shared_ptr<restore::MoveLog> trash_moves;
    // The AI answer cache over "ai-cache.json", read on first use.
    std::shared_ptr<ai_advisor::AiCache> ai_cache;
    std::filesystem::path index_path;
    // The journal of the startup items switched here ("startup.json").
    std::shared_ptr<startup_items::Journal> startup_journal;
    // The scan index held in memory, behind its reader-writer lock.
    std::shared_ptr<filesystem_scanner::IndexHolder> index =
        std::make_shared<filesystem_scanner::IndexHolder>();
    OpSlot watch_op = make_slot();
    std::atomic<bool> watch_checking{false};
    // True while the watch cleans on its own: no restart until it is done.
    std::atomic<bool> auto_cleaning{false};
    std::atomic<bool> tray_attention{false};
    // When the watch last checked and notified ("watch.json").
    std::shared_ptr<watch::WatchStore> watch_store;
    // The report of the last watch check, in memory only.
    struct LastWatchReport {
        std::mutex mu;
        std::optional<watch::WatchReport> report;
    } last_watch_report;
    // Whether the tray exists; its lock orders the tray's updates.
    struct TrayMenu {
        std::mutex mu;
        bool present = false;
    } tray_menu;
    // What a watch check reads besides the scan (the trash, the disk, the
    // clock) and the folder of the start-at-login entry; tests replace them.
    watch::Probes watch_probes = watch::system_probes();
    std::filesystem::path autostart_dir;

    // The preview program that `quick_look` started last; ended at exit.
    struct PreviewChild {
        std::mutex mu;
        std::optional<process::Child> child;
    } preview_child;

    // Where every file above lives.
    std::filesystem::path data_dir;

    // Where the restore-point tools and the elevation helper are found.
    restore_points::System restore_tools = restore_points::System::this_machine();
    // The program's updater, given by the program that has one (the window,
    // a test build of vontrel-ipc); none elsewhere.
    std::shared_ptr<updater::Updater> updater;

    // A copy of the protected roots, taken under the read lock.
    risk_classifier::Roots roots() const { return protected_roots.copy(); }

    // Every slot, for the exit step that stops all long operations.
    std::vector<OpSlot> all_slots() const;

    // The threads of the long operations and start-up tasks; the last
    // member, so they are joined before anything they use goes.
    OpThreads threads;
};

// The application handle: the desktop seam and the one state. Commands and
// operation threads reach the window, the tray and the events through it.
struct App {
    std::shared_ptr<shell::Desktop> desktop;
    std::shared_ptr<AppState> state;

    // Sends an event to the page; a failure to emit is ignored.
    void emit(const std::string& event, const nlohmann::ordered_json& payload) const;
};

// The per-user data folder: the desktop's data home joined with APP_ID.
std::filesystem::path default_data_dir();

// How the settings are read and written, with the sections of the features
// (the global cleanup's configuration, the watch's settings).
settings_manager::Schema settings_schema();

// Creates the state on a data folder: the AI provider key of the ".env"
// files, the stores, the index path and the process language from the
// stored settings. Nothing is created on disk.
std::shared_ptr<AppState> open_state(const std::filesystem::path& data_dir);

// Stores 0 in every operation slot and ends the start-up tasks' waits.
void stop_operations(AppState& state);

// Records a disk-usage sample of the file system that holds "/", forced or
// subject to the one-hour rule. Failures are silent.
void sample_disk(history_manager::DiskHistory& disk_history, bool force);

}  // namespace app
