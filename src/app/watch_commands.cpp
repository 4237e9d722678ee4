// The background watch's commands: its status, a check now, and its
// settings with the start-at-login entry, the tray and the watch slot brought
// in line with them.
#include <cstdio>

#include "app/commands.hpp"
#include "app/tray.hpp"
#include "app/watch_run.hpp"
#include "cleanup/watch.hpp"
#include "services/autostart.hpp"
#include "shell/blocking_pool.hpp"

namespace app {

namespace {

using nlohmann::ordered_json;

// Stores `wanted` and the start-at-login entry that goes with it. An entry
// that cannot be written or removed fails the call with the system's text,
// and the stored `enabled` then says whether the entry is in place, so the
// settings never claim what the session will not do. A save that fails puts
// the entry back as it was.
std::expected<void, std::string> store_watch(AppState& state, const watch::WatchSettings& wanted) {
    auto before = watch::from_settings(state.settings->load());
    auto entry = autostart::set(wanted.enabled, state.autostart_dir, autostart::own_program());
    if (!entry) {
        auto in_place = wanted;
        in_place.enabled = before.enabled;
        if (autostart::present(state.autostart_dir) != before.enabled)
            in_place.enabled = !before.enabled;
        (void)state.settings->update(
            [&](settings_manager::Settings& s) { watch::into_settings(s, in_place); });
        return std::unexpected(entry.error());
    }
    auto saved = state.settings->update(
        [&](settings_manager::Settings& s) { watch::into_settings(s, wanted); });
    if (!saved) {
        if (before.enabled != wanted.enabled)
            (void)autostart::set(before.enabled, state.autostart_dir, autostart::own_program());
        return std::unexpected(saved.error());
    }
    return {};
}

}  // namespace

void wire_watch_commands(Dispatcher& d) {
    d.wire("watch_status", [](Call& c) -> Answer {
        auto store = c.state().settings;
        auto settings = shell::join([&]() -> std::expected<watch::WatchSettings, std::string> {
            return watch::from_settings(store->load());
        });
        if (!settings) return std::unexpected(settings.error());
        auto& state = c.state();
        ordered_json out = ordered_json::object();
        out["settings"] = watch::to_json(*settings);
        {
            std::lock_guard lock(state.last_watch_report.mu);
            out["report"] = state.last_watch_report.report
                                ? watch::to_json(*state.last_watch_report.report)
                                : ordered_json();
        }
        out["checking"] = state.watch_checking.load();
        return out;
    });

    d.wire("watch_check", [](Call& c) -> Answer {
        App app = c.app();
        auto report =
            shell::join([&]() -> std::expected<std::optional<watch::WatchReport>, std::string> {
                return run_watch(app, false);
            });
        if (!report) return std::unexpected(report.error());
        if (!*report) return ordered_json();
        return watch::to_json(**report);
    });

    d.wire("set_watch", args(arg::record("settings", &watch::from_json)),
           [](Call& c, watch::WatchSettings wanted) -> Answer {
               App app = c.app();
               auto& state = c.state();
               wanted = watch::clamped(wanted);
               auto stored = shell::join([&] { return store_watch(state, wanted); });
               if (!stored) return std::unexpected(stored.error());
               if (!wanted.enabled) {
                   op_cancel(state.watch_op);
                   remove_tray(app);
                   return ordered_json();
               }
               if (auto made = create_tray(app); !made) return std::unexpected(made.error());
               bool first;
               std::optional<watch::WatchReport> held;
               {
                   std::lock_guard lock(state.last_watch_report.mu);
                   held = state.last_watch_report.report;
                   first = !held;
               }
               update_tray(app, held);
               if (first) {
                   // A first report for the tray and the window without waiting
                   // for the scheduler.
                   auto started = state.threads.start([app] {
                       op_guard(
                           "Veille", [&] { (void)run_watch(app, false); },
                           [](const std::string&) {});
                   });
                   if (!started)
                       std::fprintf(stderr, "Vérification de la veille impossible : %s\n",
                                    started.error().c_str());
               }
               return ordered_json();
           });
}

}  // namespace app
