// The watch run, its tray, its commands and its scheduler over a fixture
// home, with the recording desktop.
#include "app/watch_run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "cleanup/home_fixture.hpp"
#include "services/autostart.hpp"
#include "test_support.hpp"

namespace watch_run_test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A whole application over a temporary home. Member order matters: make_state reads tmp and home,
// app takes desktop and state, and d takes app, so those must be declared first.
struct Watched {
    test_support::TempDir tmp;
    fs::path home = tmp / "home";
    std::shared_ptr<shell::RecordingDesktop> desktop = std::make_shared<shell::RecordingDesktop>();
    std::shared_ptr<app::AppState> state;
    app::App app;
    app::Dispatcher d;
    // Seconds on the test's own clock. It is constructed after state, so make_state may hand out a
    // probe that reads it but must not call that probe itself.
    std::atomic<uint64_t> now{1000000};

    Watched() : state(make_state()), app{desktop, state}, d(app) { app::wire_all(d); }
    // The exit step stops operations and background tasks while the members they use still exist,
    // since members are destroyed after this body has run.
    ~Watched() { app::exit_step(*state, 5000); }

    std::shared_ptr<app::AppState> make_state() {
        EXPECT_TRUE(home_fixture::build(home));
        auto s = app::open_state(tmp / "data");
        s->protected_roots.replace(risk_classifier::Roots::for_os(home.string(), 2));
        // Fixed probes keep the real machine out of the results: an empty Trash, a disk with 500
        // bytes free, which the notification text below repeats, and a clock that moves when a
        // test moves it.
        s->watch_probes.trash_bytes = [] { return std::optional<uint64_t>(0); };
        s->watch_probes.disk = [] { return std::optional(storage_analyzer::Disk{1000, 500, 500}); };
        s->watch_probes.now = [this] { return now.load(); };
        // The autostart entry goes under the temporary root too, so turning the watch on leaves
        // the session of whoever runs the tests alone.
        s->autostart_dir = tmp / "autostart";
        return s;
    }

    // Writes the settings straight to the store, so no tray, autostart entry or first check comes
    // with them as it does with the set_watch command. A failed ASSERT_TRUE leaves this helper,
    // not the test that called it.
    void set(const watch::WatchSettings& w) {
        ASSERT_TRUE(state->settings->update(
            [&](settings_manager::Settings& s) { watch::into_settings(s, w); }));
    }

    // Turns the callback into a plain return value by blocking until the answer arrives, from
    // whichever thread. The callback has to come exactly once: without it get() waits without
    // limit, and a second set_value would throw.
    app::Answer call(const std::string& name, const std::string& args) {
        std::promise<app::Answer> got;
        auto f = got.get_future();
        EXPECT_TRUE(d.invoke(name, json::parse(args), [&](app::Answer a) { got.set_value(a); }));
        return f.get();
    }

    // The "kind" of each recorded event with that name, in the order sent; a payload without one
    // gives an empty string, so it still counts in the size.
    std::vector<std::string> kinds(const std::string& event) const {
        std::vector<std::string> out;
        for (const auto& e : desktop->events())
            if (e.name == event) out.push_back(e.payload.value("kind", ""));
        return out;
    }
};

}  // namespace

TEST(WatchRun, ForegroundRunReportsAndNeverNotifies) {
    Watched w;
    // The values are enabled, the threshold in MiB and the interval in hours, then a last switch
    // that stays off in these tests.
    w.set({true, 0, 6, false});
    auto report = app::run_watch(w.app, false);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->items.empty());
    EXPECT_EQ(w.kinds("watch"), (std::vector<std::string>{"started", "report"}));
    EXPECT_EQ(w.state->watch_store->get().lastCheckUnix, 1000000u);
    EXPECT_TRUE(w.desktop->notifications().empty());
    EXPECT_FALSE(w.state->watch_checking.load());

    // A run while another checks answers nothing and says nothing.
    w.state->watch_checking = true;
    EXPECT_FALSE(app::run_watch(w.app, true));
    EXPECT_EQ(w.kinds("watch").size(), 2u);
    w.state->watch_checking = false;

    // A check superseded midway ends "cancelled" and keeps the last report.
    w.state->watch_probes.trash_bytes = [&] {
        // The probe is called from inside the check, so cancelling here always lands midway, with
        // no second thread and no timing involved.
        op_cancel(w.state->watch_op);
        return std::optional<uint64_t>(0);
    };
    // A different time makes the two checks distinguishable: had the cancelled one been stored,
    // the time and the report below would read 2000000 instead of 1000000.
    w.now = 2000000;
    EXPECT_FALSE(app::run_watch(w.app, false));
    EXPECT_EQ(w.kinds("watch").back(), "cancelled");
    EXPECT_EQ(w.state->watch_store->get().lastCheckUnix, 1000000u);
    // The lock is declared after w and so released before w's destructor runs the exit step.
    std::lock_guard lock(w.state->last_watch_report.mu);
    EXPECT_EQ(w.state->last_watch_report.report->checkedUnix, 1000000u);
}

TEST(WatchRun, BackgroundNotifiesOnceADay) {
    Watched w;
    test_support::English en;
    // An unknown Trash size, unlike a size of zero, is an empty optional; the run still succeeds
    // and the expected text says nothing about the Trash.
    w.state->watch_probes.trash_bytes = [] { return std::optional<uint64_t>(); };
    w.set({true, 0, 6, false});
    ASSERT_TRUE(app::run_watch(w.app, true));
    auto notes = w.desktop->notifications();
    ASSERT_EQ(notes.size(), 1u);
    // The amount in the title depends on the files of the fixture home, so the ending alone is
    // compared and the full title is printed on failure.
    EXPECT_TRUE(notes[0].first.ends_with(" can be freed")) << notes[0].first;
    EXPECT_EQ(notes[0].second,
              "App caches and old logs, recreated when needed. 500 bytes free. Open Vontrel to "
              "clean up.");
    EXPECT_EQ(w.state->watch_store->get().lastNotifiedUnix, 1000000u);

    // One second short of a day after the first notification: the check runs and reports, but
    // stays silent. At 86400 seconds exactly, below, a notification is due again.
    w.now = 1000000 + 86399;
    ASSERT_TRUE(app::run_watch(w.app, true));
    EXPECT_EQ(w.desktop->notifications().size(), 1u);
    // A notification that cannot be shown leaves its time as it was.
    w.now = 1000000 + 86400;
    // The run itself still succeeds when the desktop refuses the notification. Because the stored
    // time stays at 1000000, the next run at the same clock value tries again, and that success
    // stores 1086400.
    w.desktop->notify_error = "no daemon";
    ASSERT_TRUE(app::run_watch(w.app, true));
    EXPECT_EQ(w.state->watch_store->get().lastNotifiedUnix, 1000000u);
    w.desktop->notify_error.clear();
    ASSERT_TRUE(app::run_watch(w.app, true));
    EXPECT_EQ(w.desktop->notifications().size(), 2u);
    EXPECT_EQ(w.state->watch_store->get().lastNotifiedUnix, 1000000u + 86400);

    // Off, a background run notifies nothing.
    w.set({false, 0, 6, false});
    // Two days after the last notification at 1086400, so the daily limit no longer holds anything
    // back and the silence can come from the switched-off watch alone.
    w.now = 1000000 + 3 * 86400;
    ASSERT_TRUE(app::run_watch(w.app, true));
    EXPECT_EQ(w.desktop->notifications().size(), 2u);
}

TEST(WatchRun, ForgetInWatchTrimsTheHeldReport) {
    Watched w;
    cleanup_execution::Report cleaned;
    app::forget_in_watch(w.app, cleaned);  // no report held: nothing sent
    EXPECT_TRUE(w.kinds("watch").empty());
    // This local report keeps the values from before the trim; the state receives a copy, so the
    // expectations below can be worked out from the original.
    std::optional<watch::WatchReport> report = watch::WatchReport{};
    report->items = {{"/h/a", "f", "a", 5, "user_caches"}, {"/h/b", "f", "b", 3, "user_caches"}};
    report->totalBytes = 8;
    {
        // The inner scope gives the lock back before forget_in_watch works on the held report.
        std::lock_guard lock(w.state->last_watch_report.mu);
        w.state->last_watch_report.report = report;
    }
    // One item was cleaned and the other skipped. The skipped one is still on disk, so it has to
    // stay in the report: one item remains and the total goes from 8 to 8 - 5 = 3.
    cleaned.items = {{report->items[0].path, cleanup_execution::Outcome::done, {}, 1, {}, {}},
                     {report->items[1].path, cleanup_execution::Outcome::skipped, {}, 0, {}, {}}};
    app::forget_in_watch(w.app, cleaned);
    std::lock_guard lock(w.state->last_watch_report.mu);
    const auto& held = *w.state->last_watch_report.report;
    EXPECT_EQ(held.items.size(), report->items.size() - 1);
    EXPECT_EQ(held.totalBytes, report->totalBytes - report->items[0].allocated);
    // The page must learn of the trimmed report as well, so the last event has to carry the new
    // total and not the 8 from before.
    auto last = w.desktop->events().back();
    EXPECT_EQ(last.name, "watch");
    EXPECT_EQ(last.payload["report"]["totalBytes"], held.totalBytes);
}

// The badge of a 32 × 32 icon: a dot of radius 5 in a ring out to 7, centred
// at (22, 22); a tiny icon is clipped at its edges; a short buffer is left.
TEST(WatchTray, TheBadgeIsADotInARingInTheBottomRightCorner) {
    // Four bytes a pixel, all set to 9, a value found in neither badge colour, so a pixel the
    // badge left alone can be recognised.
    const std::vector<uint8_t> plain(32 * 32 * 4, 9);
    const auto badged = app::badged_icon(plain, 32, 32);
    ASSERT_EQ(badged.size(), plain.size());
    auto at = [&](const std::vector<uint8_t>& px, int w, int x, int y) {
        // Rows follow each other without padding: pixel (22, 22) of a 32-wide icon starts at byte
        // 4 * (22 * 32 + 22) = 2904.
        const size_t i = 4 * (static_cast<size_t>(y) * w + x);
        return std::vector<int>(px.begin() + i, px.begin() + i + 4);
    };
    const std::vector<int> dot{42, 197, 164, 255}, ring{6, 32, 34, 255}, none{9, 9, 9, 9};
    EXPECT_EQ(at(badged, 32, 22, 22), dot);
    // Both edges are inclusive. Along this row x = 27 is 5 from the centre and still dot, x = 28
    // is 6 away and ring, and x = 30 is 8 away and plain; below the centre, y = 29 is exactly 7
    // away and ring.
    EXPECT_EQ(at(badged, 32, 27, 22), dot);
    EXPECT_EQ(at(badged, 32, 22, 17), dot);
    EXPECT_EQ(at(badged, 32, 28, 22), ring);
    EXPECT_EQ(at(badged, 32, 22, 29), ring);
    EXPECT_EQ(at(badged, 32, 30, 22), none);
    EXPECT_EQ(at(badged, 32, 0, 0), none);
    size_t dots = 0, rings = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            dots += at(badged, 32, x, y) == dot;
            rings += at(badged, 32, x, y) == ring;
        }
    // 81 whole-number offsets satisfy dx² + dy² <= 25 and 149 satisfy <= 49, which leaves 68 for
    // the ring. The counts catch a stray or missing pixel that the samples above would miss; the
    // badge reaches 22 + 7 = 29, so nothing is clipped at this size.
    EXPECT_EQ(dots, 81u);
    EXPECT_EQ(dots + rings, 149u);

    const std::vector<uint8_t> tiny(4 * 4 * 4, 9);
    const auto small = app::badged_icon(tiny, 4, 4);
    EXPECT_EQ(at(small, 4, 0, 0), dot);
    EXPECT_EQ(at(small, 4, 2, 0), ring);
    EXPECT_EQ(at(small, 4, 3, 3), none);

    // Ten bytes where 32 × 32 needs 4096: the buffer must come back unchanged, not be written past
    // its end.
    const std::vector<uint8_t> short_buffer(10, 9);
    EXPECT_EQ(app::badged_icon(short_buffer, 32, 32), short_buffer);
}

TEST(WatchTray, MenuTextsAndAttention) {
    // An empty total stands for no report at all, and trash is then not used. The cases sit on the
    // limits: a total one byte under 50 MiB offers nothing to clean, a Trash of exactly 50 MiB is
    // offered with its size, and a total equal to the 1 GiB threshold already asks for attention.
    struct Case {
        bool english;
        std::optional<uint64_t> total;
        std::optional<uint64_t> trash;
        std::vector<std::string> labels;  // info, clean, empty-trash
        bool clean_on, trash_on, attention;
    } cases[] = {
        {true,
         std::nullopt,
         std::nullopt,
         {"Watch on · first check coming up", "Clean up…", "Empty the Trash…"},
         false,
         false,
         false},
        {false,
         std::nullopt,
         std::nullopt,
         {"Veille active · première vérification à venir", "Nettoyer…", "Vider la Corbeille…"},
         false,
         false,
         false},
        {true,
         52428799,
         52428800,
         {"Nothing to clean up right now", "Clean up…", "Empty the Trash (50 MiB)…"},
         false,
         true,
         false},
        {false,
         1073741824,
         10,
         {"1 Gio récupérables sans risque", "Nettoyer 1 Gio…", "Vider la Corbeille…"},
         true,
         false,
         true},
    };
    for (const auto& c : cases) {
        test_support::English lang(c.english);
        std::optional<watch::WatchReport> report;
        if (c.total) {
            report.emplace();
            report->totalBytes = *c.total;
            report->trashBytes = c.trash;
        }
        auto m = app::tray_model(report, 1073741824);
        ASSERT_EQ(m.entries.size(), 9u);
        std::vector<std::string> ids;
        for (const auto& e : m.entries) ids.push_back(e.id);
        // Positions matter to the checks below, which index the entries directly; the two with an
        // empty id, at 3 and 7, count as well.
        EXPECT_EQ(ids, (std::vector<std::string>{"info", "clean", "empty-trash", "", "check",
                                                 "open", "tray-check-updates", "", "quit"}));
        EXPECT_EQ(m.entries[0].label, c.labels[0]);
        EXPECT_EQ(m.entries[1].label, c.labels[1]);
        EXPECT_EQ(m.entries[2].label, c.labels[2]);
        EXPECT_FALSE(m.entries[0].enabled);
        EXPECT_EQ(m.entries[1].enabled, c.clean_on);
        EXPECT_EQ(m.entries[2].enabled, c.trash_on);
        EXPECT_EQ(m.attention, c.attention);
        EXPECT_EQ(m.tooltip, "Vontrel · " + c.labels[0]);
        EXPECT_EQ(m.entries[8].label, c.english ? "Quit Vontrel" : "Quitter Vontrel");
        EXPECT_EQ(m.entries[4].label, c.english ? "Check now" : "Vérifier maintenant");
    }
}

TEST(WatchCommands, SetWatchStoresClampedSettingsAndTheTray) {
    Watched w;
    // Both numbers are out of range on purpose: the threshold of 0 is raised to 100 MiB and the 25
    // hours are cut to 24, and the call still succeeds.
    auto on =
        w.call("set_watch", R"({"settings":{"enabled":true,"thresholdMib":0,"intervalHours":25}})");
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(w.desktop->tray_present());
    EXPECT_TRUE(autostart::present(w.state->autostart_dir));
    EXPECT_EQ(watch::from_settings(w.state->settings->load()),
              (watch::WatchSettings{true, 100, 24, false}));
    // With no report yet a first check runs on its own.
    ASSERT_TRUE(w.desktop->wait_for("watch", "report", test_support::scaled_ms(60000)));
    // The report event is sent from a background task that may not have finished yet; once the
    // threads have ended, "checking" can be relied on to read false.
    ASSERT_TRUE(w.state->threads.wait(test_support::scaled_ms(60000)));
    auto status = w.call("watch_status", "{}");
    ASSERT_TRUE(status);
    EXPECT_FALSE((*status)["report"].is_null());
    EXPECT_EQ((*status)["checking"], false);
    EXPECT_EQ((*status)["settings"]["thresholdMib"], 100);

    auto off = w.call("set_watch", R"({"settings":{"enabled":false}})");
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(w.desktop->tray_present());
    EXPECT_FALSE(autostart::present(w.state->autostart_dir));
    // A number is not accepted as a boolean: the call fails instead of reading 1 as true.
    EXPECT_FALSE(w.call("set_watch", R"({"settings":{"enabled":1}})"));
}

TEST(WatchCommands, AnAutostartEntryThatCannotBeWrittenFailsTheCall) {
    Watched w;
    // A file where the autostart folder should be.
    test_support::write_file(w.state->autostart_dir, "not a folder");
    auto on = w.call("set_watch", R"({"settings":{"enabled":true,"thresholdMib":500}})");
    ASSERT_FALSE(on);
    EXPECT_NE(on.error().find("autostart"), std::string::npos) << on.error();
    auto stored = watch::from_settings(w.state->settings->load());
    EXPECT_FALSE(stored.enabled);  // what is in place: no entry, so no watch
    EXPECT_EQ(stored.thresholdMib, 500u);
    EXPECT_FALSE(w.desktop->tray_present());

    // An entry that cannot be removed: the watch stays on, as the session will.
    fs::remove(w.state->autostart_dir);
    // With the blocking file gone the folder can be created, so this call succeeds and leaves a
    // real entry for the next step to fail on.
    ASSERT_TRUE(w.call("set_watch", R"({"settings":{"enabled":true}})"));
    ASSERT_TRUE(w.state->threads.wait(test_support::scaled_ms(60000)));
    ::chmod(w.state->autostart_dir.c_str(), 0500);
    // Removing a file needs write permission on its folder, which mode 0500 withholds. The mode is
    // restored straight after the call so that the temporary tree can be deleted.
    auto off = w.call("set_watch", R"({"settings":{"enabled":false}})");
    ::chmod(w.state->autostart_dir.c_str(), 0700);
    // Root is not bound by folder permissions, so the removal would succeed there and the failure
    // is expected for other users alone.
    if (::geteuid() != 0) {
        ASSERT_FALSE(off);
        EXPECT_TRUE(watch::from_settings(w.state->settings->load()).enabled);
        EXPECT_TRUE(w.desktop->tray_present());
    }
}

TEST(WatchCommands, TheTrayFollowsTheLanguageAndItsItems) {
    Watched w;
    ASSERT_TRUE(w.call("set_language", R"({"choice":"en"})"));
    ASSERT_TRUE(w.call("set_watch", R"({"settings":{"enabled":true}})"));
    // The first check must be over before the checks below read the last event, or a late "watch"
    // event could take the place of the one the tray item sends.
    ASSERT_TRUE(w.state->threads.wait(test_support::scaled_ms(60000)));
    EXPECT_EQ(w.desktop->tray_model().entries[5].label, "Open Vontrel");
    ASSERT_TRUE(w.call("set_language", R"({"choice":"fr"})"));
    EXPECT_EQ(w.desktop->tray_model().entries[5].label, "Ouvrir Vontrel");
    bool quit = false;
    app::on_tray_item(w.app, "clean", [&] { quit = true; });
    EXPECT_EQ(w.desktop->events().back().name, "watch-open");
    app::on_tray_item(w.app, "empty-trash", [&] { quit = true; });
    EXPECT_EQ(w.desktop->events().back().name, "trash-open");
    // Each of the two items brings the window up once, in addition to sending its event; neither
    // calls the quit callback.
    EXPECT_EQ(w.desktop->shows(), 2);
    EXPECT_FALSE(quit);
    app::on_tray_item(w.app, "quit", [&] { quit = true; });
    EXPECT_TRUE(quit);
}

TEST(WatchScheduler, RunsOnScheduleOneAtATimeAndNotOnBattery) {
    Watched w;
    w.set({true, 102400, 1, false});
    std::atomic<bool> battery{true};
    std::atomic<int> overlaps{0}, runs{0};
    std::atomic<bool> inside{false};
    w.state->watch_probes.trash_bytes = [&] {
        // exchange returns the previous value, so true means another check is already inside the
        // probe. The sleep keeps each check there long enough for an overlap to show.
        if (inside.exchange(true)) ++overlaps;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        inside = false;
        ++runs;
        return std::optional<uint64_t>(0);
    };
    app::SchedulerOptions o;
    // With passes about 10 ms apart, the 300 ms pauses leave room for many of them, so an
    // unchanged count means the scheduler declined to run, not that it had no chance.
    o.first_wait_ms = 10;
    o.pass_wait_ms = 10;
    o.now = [&] { return w.now.load(); };
    o.on_battery = [&] { return battery.load(); };
    o.low_disk = [] { return false; };
    ASSERT_TRUE(app::start_watch_scheduler(w.app, o));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runs.load(), 0);  // due, but on battery
    battery = false;
    test_support::eventually([&] { return runs.load() > 0; });
    EXPECT_EQ(runs.load(), 1);
    // Not due again until an hour has passed on the clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runs.load(), 1);
    // Exactly the one-hour interval in seconds, which is already enough to be due.
    w.now += 3600;
    test_support::eventually([&] { return runs.load() >= 2; });
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(overlaps.load(), 0);
    // The counter rises inside the probe, before the check has stored its time, so seeing the
    // second run is not enough and the stored time needs a wait of its own.
    test_support::eventually(
        [&] { return w.state->watch_store->get().lastCheckUnix == w.now.load(); });
    EXPECT_EQ(w.state->watch_store->get().lastCheckUnix, w.now.load());
}

}  // namespace watch_run_test
