// Start-up and shutdown of the program, apart from the window itself: the
// data taken over from the former application, the setup step that builds
// the one application state, the single show of the window, the close
// decision and the exit step. The window build calls these; they never touch
// GTK.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "shell/desktop.hpp"

namespace app {

// The folder name of the former application, a sibling of the data folder.
inline constexpr const char* FORMER_APP_ID = "com.solbeck.desktop";

// The files taken over from the former application, in this order.
inline constexpr const char* MIGRATED_FILES[] = {
    "history.jsonl", "index.bin", "disk-history.jsonl", "settings.json", "ai-cache.json", ".env"};

// Copies each file of the table that is a regular file in the former folder
// and missing in `data_dir` (created with its parents when the former folder
// exists). Answers the number of files copied; never fails.
uint64_t migrate_previous_data(const std::filesystem::path& data_dir);

// The standard-error line for `count` copied files.
std::string migration_line(uint64_t count);

// True while the window waits for its one show (by `app_ready` or the
// fallback). Each of them swaps it to false and shows only when it was true.
extern std::atomic<bool> SHOW_WHEN_READY;

// Shows, restores and focuses window "main", then emits "window-shown".
void show_main(const App& app);
void hide_main(const App& app);
// Shows the window, then emits "check-updates".
void check_updates(const App& app);

// The `app_ready` command's effect: the first show, unless already done or
// the program started hidden.
void app_ready(const App& app);

// Whether the watch is enabled in the settings as stored now.
bool watch_enabled(const AppState& state);

struct SetupOptions {
    std::filesystem::path data_dir;  // the per-user data folder
    std::vector<std::string> args;   // the process arguments, program path included
    int show_fallback_ms = 3000;     // the fallback show after start-up
};

// What the setup step decided, for the caller and for tests.
struct Setup {
    App app;
    bool tray = false;        // the tray was created
    bool background = false;  // the window stays hidden ("--background" with the watch on)
};

// The setup step: migration (with its standard-error line), settings and
// language, the application state, the tray and "--background" when the
// watch is enabled, and the single show of the window. The window starts the
// watch scheduler right after it (`start_watch_scheduler`). A tray that cannot
// be created is reported on standard error and the program starts without
// it, window shown. The show fallback and the index restore run on threads
// of the state (`state->threads`); a thread that cannot be created fails
// the step.
std::expected<Setup, std::string> setup(std::shared_ptr<shell::Desktop> desktop,
                                        const SetupOptions& options);

// The close request of window "main": true when the close goes ahead; false
// when the watch is enabled and the tray exists, in which case the window
// was hidden instead. Without a tray a hidden window could not be reopened,
// so the close goes ahead.
bool close_requested(const App& app, bool tray);

// The exit step: every operation slot to 0, the preview process that a file
// preview started killed (not waited for), then the operation threads joined
// as they stop, for `join_ms` at most (a stopped operation finishes its
// current item first).
void exit_step(AppState& state, int join_ms = 5000);

// SIGTERM (sent at a logout) and SIGINT end the program as its cancels end
// an operation: the programs take them off the signal handler (a thread of
// their own, or the main loop), then run the exit step, waiting this long
// for the operations to finish their current item and write their report
// and journal record. A second signal meanwhile ends the program at once.
inline constexpr int SIGNAL_JOIN_MS = 30000;

// The standard-error line of a stop signal taken ("SIGTERM", "SIGINT").
std::string stop_signal_line(int signo);

}  // namespace app
