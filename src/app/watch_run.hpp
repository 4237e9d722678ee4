// One run of the background watch (check, report, tray, and for a scheduled
// run the automatic cleaning or the notifications), the scheduler that
// starts the scheduled runs, and the watch report kept in line with every
// cleanup.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "cleanup/watch.hpp"
#include "removal/cleanup_execution.hpp"

namespace app {

// One watch run. Only one check runs at a time: a call while another checks
// answers nothing at once. Sends "watch" "started", then "report" with the
// report or "cancelled" when the watch slot changed during the check. A
// `background` run (the scheduler's) cleans the caches on its own when the
// settings allow it and the report is over the threshold, else notifies
// (once a day at most for the caches, once a day for the trash).
std::optional<watch::WatchReport> run_watch(const App& app, bool background);

// Moves the report's items to the trash through the cleanup run (each item
// checked again just before it is moved; a folder that a running program
// works in, runs from, maps a file of or holds a file of open is skipped), journals it, and when
// anything moved notifies and answers the report with a fresh trash size.
watch::WatchReport auto_clean(const App& app, const watch::WatchReport& report, uint64_t threshold);

// Drops what a cleanup moved or deleted from the last watch report, then
// refreshes the tray and sends the trimmed report.
void forget_in_watch(const App& app, const cleanup_execution::Report& report);

// The scheduler's timing and readings; the defaults are the program's.
struct SchedulerOptions {
    int first_wait_ms = 120000;
    int pass_wait_ms = 300000;
    std::function<uint64_t()> now;     // Unix seconds; none: the clock
    std::function<bool()> on_battery;  // none: the machine's power supplies
    std::function<bool()> low_disk;    // none: the watch probes' disk (that of "/")
};

// The scheduler's thread body: passes until the exit step ends its waits.
void watch_scheduler(const App& app, const SchedulerOptions& options);
// Starts it on a thread of the state.
std::expected<void, std::string> start_watch_scheduler(const App& app,
                                                       SchedulerOptions options = {});

}  // namespace app
