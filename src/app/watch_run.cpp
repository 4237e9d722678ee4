/*
 * Runs one check of what could be cleaned and of the trash, then stores, shows and sends the
 * result. watch_scheduler wakes at intervals and calls run_watch when a check is due; such a
 * background run may go on to auto_clean or to a notification, while a run asked for by hand stops
 * at the report. The last report lives in the state under its own mutex: run_watch writes it,
 * forget_in_watch trims it and auto_clean refreshes its trash size. Tray updates and events are
 * sent after that lock is released.
 */
#include "app/watch_run.hpp"

#include <cstdio>

#include "app/cleanup_run.hpp"
#include "app/storage_commands.hpp"
#include "app/tray.hpp"
#include "removal/trash_manager.hpp"
#include "shell/battery.hpp"
#include "shell/dates.hpp"
#include "shell/json_order.hpp"

namespace app {

namespace {

constexpr uint64_t DAY = 86400;

// Gives 0 when `then` lies ahead of `now`, as after the clock was set back; a plain unsigned
// subtraction would wrap to a huge age and make a notification look overdue.
uint64_t since(uint64_t now, uint64_t then) {
    return now > then ? now - then : 0;
}

// Event payloads are free maps: keys sorted, nested ones too.
using json_order::sorted;

void emit_kind(const App& app, const char* kind) {
    nlohmann::json payload;
    payload["kind"] = kind;
    app.emit("watch", payload);
}

void emit_report(const App& app, const watch::WatchReport& report) {
    nlohmann::json payload;
    payload["kind"] = "report";
    payload["report"] = sorted(watch::to_json(report));
    app.emit("watch", payload);
}

// True only when the desktop accepted the notification. Callers store the notification time on
// that answer alone, so one that could not be shown is tried again at the next run instead of
// using up the day.
bool show(const App& app, const watch::Note& note) {
    if (!app.desktop) return false;
    auto shown = app.desktop->notify(note.first, note.second);
    if (!shown) std::fprintf(stderr, "Notification non affichée : %s\n", shown.error().c_str());
    return shown.has_value();
}

// Clears the busy flag however the check ends.
struct Busy {
    // Only lowered here: whoever builds a Busy has already raised the flag.
    std::atomic<bool>& flag;
    ~Busy() { flag.store(false); }
};

}  // namespace

std::optional<watch::WatchReport> run_watch(const App& app, bool background) {
    auto& state = *app.state;
    // Tests and raises the flag in one atomic step, so two callers cannot both start a check. The
    // one that loses returns before any event is sent.
    if (state.watch_checking.exchange(true)) return std::nullopt;
    std::optional<watch::WatchReport> checked;
    {
        // The block ends the busy state as soon as the check itself is over: cleaning and
        // notifying below run with the flag down, and a new check may start meanwhile.
        Busy busy{state.watch_checking};
        emit_kind(app, "started");
        uint64_t now = state.watch_probes.now ? state.watch_probes.now() : dates::now_unix();
        OpToken token = op_start(state.watch_op, now > 0 ? now : 1);
        checked = watch::check(*state.index, state.roots(), token, state.watch_probes);
    }
    if (!checked) {
        emit_kind(app, "cancelled");
        return std::nullopt;
    }
    watch::WatchReport report = std::move(*checked);
    const uint64_t at = report.checkedUnix;
    // The scheduler counts its interval from this time. A failed save does not fail the run; it is
    // put in the report before the report is stored, so the stored copy carries it too.
    if (auto saved = state.watch_store->update([&](watch::WatchState& s) { s.lastCheckUnix = at; });
        !saved)
        report.saveError = saved.error();
    {
        std::lock_guard lock(state.last_watch_report.mu);
        state.last_watch_report.report = report;
    }
    update_tray(app, report);

    // Read after the check, so a setting changed while it ran already counts.
    auto settings = watch::from_settings(state.settings->load());
    if (background && settings.enabled) {
        const uint64_t threshold = watch::threshold_bytes(settings);
        if (settings.autoClean && watch::over_threshold(report, threshold) &&
            !report.items.empty()) {
            report = auto_clean(app, report, threshold);
        } else {
            auto s = state.watch_store->get();
            if (watch::over_threshold(report, threshold) &&
                since(at, s.lastNotifiedUnix) > DAY - 1 && show(app, watch::notification(report)))
                (void)state.watch_store->update(
                    [&](watch::WatchState& w) { w.lastNotifiedUnix = at; });
        }
        // Read again because auto_clean may just have stored a trash notification at this report's
        // time: since() then gives 0, below DAY, and the trash is not announced twice in one run.
        auto s = state.watch_store->get();
        // An empty trash is never worth a notification, whatever the threshold.
        if (report.trashBytes && *report.trashBytes > 0 && *report.trashBytes >= threshold &&
            since(at, s.lastTrashNotifiedUnix) >= DAY &&
            show(app, watch::trash_notification(*report.trashBytes)))
            (void)state.watch_store->update(
                [&](watch::WatchState& w) { w.lastTrashNotifiedUnix = at; });
    }
    emit_report(app, report);
    return report;
}

watch::WatchReport auto_clean(const App& app, const watch::WatchReport& report,
                              uint64_t threshold) {
    auto& state = *app.state;
    std::vector<cleanup_execution::Request> requests;
    for (const auto& i : report.items) requests.push_back({i.path, i.fingerprint});
    // Nothing cancels an automatic cleaning once it has started.
    const OpToken token = op_always();
    state.auto_cleaning.store(true);
    // Lowers the flag on each way out, the early return when nothing moved included.
    Busy cleaning{state.auto_cleaning};
    auto hooks = removal_hooks(state, token, true);
    auto run = cleanup_execution::execute(requests, cleanup_policy::Action::trash, token, hooks);

    auto record = cleanup_execution::journal_record(run);
    record["auto"] = true;
    record["freedBytes"] = nullptr;
    // The trash moves are settled only once the history holds the record.
    if (state.history->append(record)) state.trash_moves->settle(record);
    // The attempt is in the history by now, but nothing changed on the disk, so the report stands
    // as it was and no notification is sent.
    if (run.done == 0) return report;

    (void)persist_index(state);
    sample_disk(*state.disk_history, true);
    // Comes before the report is read back below, so that `out` starts from the trimmed list. It
    // takes the report's lock itself and must therefore be called outside it.
    forget_in_watch(app, run);
    watch::WatchReport out;
    {
        std::lock_guard lock(state.last_watch_report.mu);
        out = state.last_watch_report.report.value_or(report);
        out.trashBytes = state.watch_probes.trash_bytes ? state.watch_probes.trash_bytes()
                                                        : trash_manager::own_trash::info().bytes;
        state.last_watch_report.report = out;
    }
    update_tray(app, out);
    const bool trash_over = out.trashBytes && *out.trashBytes >= threshold;
    const uint64_t at = out.checkedUnix;
    if (show(app, watch::auto_clean_notification(run.done, run.estimatedBytes, trash_over,
                                                 out.trashBytes)))
        (void)state.watch_store->update([&](watch::WatchState& w) {
            w.lastNotifiedUnix = at;
            if (trash_over) w.lastTrashNotifiedUnix = at;
        });
    app.emit("history-changed", nullptr);
    return out;
}

void forget_in_watch(const App& app, const cleanup_execution::Report& report) {
    auto& state = *app.state;
    std::vector<std::string> gone;
    // Items that were skipped or failed are still on the disk and stay in the report.
    for (const auto& r : report.items)
        if (r.outcome == cleanup_execution::Outcome::done) gone.push_back(r.path);
    watch::WatchReport copy;
    {
        std::lock_guard lock(state.last_watch_report.mu);
        if (!state.last_watch_report.report) return;
        watch::forget_paths(*state.last_watch_report.report, gone);
        copy = *state.last_watch_report.report;
    }
    update_tray(app, copy);
    emit_report(app, copy);
}

void watch_scheduler(const App& app, const SchedulerOptions& options) {
    auto& state = *app.state;
    if (!state.threads.sleep_for(options.first_wait_ms)) return;
    for (;;) {
        // Settings are read on each pass, so a change takes effect without restarting the thread.
        auto settings = watch::from_settings(state.settings->load());
        uint64_t last = state.watch_store->get().lastCheckUnix;
        uint64_t now = options.now ? options.now() : dates::now_unix();
        bool low = false;
        if (options.low_disk) {
            low = options.low_disk();
        } else if (auto disk = state.watch_probes.disk ? state.watch_probes.disk()
                                                       : storage_analyzer::disk_of("/")) {
            // The disk the checks report on, so that a test's disk is the
            // scheduler's too.
            low = watch::is_low(disk->totalBytes, disk->availableBytes);
        }
        // A due check met on battery is put off, not lost: the last check time is unchanged, so
        // the next pass, 300000 ms later by default, finds it due again.
        if (settings.enabled && watch::due(now, last, settings.intervalHours, low)) {
            bool battery = options.on_battery ? options.on_battery() : platform::on_battery();
            // A run that fails is written down; the next pass tries again.
            if (!battery)
                op_guard(
                    "Veille", [&] { (void)run_watch(app, true); }, [](const std::string&) {});
        }
        if (!state.threads.sleep_for(options.pass_wait_ms)) return;
    }
}

std::expected<void, std::string> start_watch_scheduler(const App& app, SchedulerOptions options) {
    // The app and the options are captured by value because the thread outlives this call.
    return app.state->threads.start([app, options = std::move(options)] {
        op_guard(
            "Veille", [&] { watch_scheduler(app, options); }, [](const std::string&) {});
    });
}

}  // namespace app
