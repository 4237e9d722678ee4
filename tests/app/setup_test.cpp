#include "app/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.hpp"

namespace setup_test {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The former folder and the data folder as siblings under a temporary root.
struct Folders {
    TempDir root;
    fs::path data = root / "com.vontrel.desktop";
    fs::path former = root / "com.solbeck.desktop";
};

TEST(Migration, CopiesOnlyMissingRegularFilesOfTheTable) {
    struct Case {
        const char* name;
        std::function<void(Folders&)> arrange;
        uint64_t copied;
        std::function<void(Folders&)> check;
    };
    const Case cases[] = {
        {"no former folder: nothing, no data folder made", [](Folders&) {}, 0,
         [](Folders& f) { EXPECT_FALSE(fs::exists(f.data)); }},
        {"two files copied into a data folder that is created",
         [](Folders& f) {
             write_file(f.former / "history.jsonl", "h\n");
             write_file(f.former / ".env", "K=v\n");
             fs::permissions(f.former / ".env", fs::perms(0644));
         },
         2,
         [](Folders& f) {
             EXPECT_EQ(read_file(f.data / "history.jsonl"), "h\n");
             EXPECT_EQ(read_file(f.data / ".env"), "K=v\n");
             // A copy is private whatever the former file allowed.
             EXPECT_EQ(fs::status(f.data / ".env").permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a file in both keeps the data folder's version",
         [](Folders& f) {
             write_file(f.former / "settings.json", "old");
             write_file(f.data / "settings.json", "new");
             write_file(f.former / "index.bin", "idx");
         },
         1,
         [](Folders& f) {
             EXPECT_EQ(read_file(f.data / "settings.json"), "new");
             EXPECT_EQ(read_file(f.data / "index.bin"), "idx");
         }},
        {"a folder named like an entry and a name outside the table are not copied",
         [](Folders& f) {
             fs::create_directories(f.former / "ai-cache.json");
             write_file(f.former / "watch.json", "w");
         },
         0,
         [](Folders& f) {
             EXPECT_FALSE(fs::exists(f.data / "ai-cache.json"));
             EXPECT_FALSE(fs::exists(f.data / "watch.json"));
         }},
        {"a link in the former folder is not followed",
         [](Folders& f) {
             write_file(f.root / "elsewhere", "secret");
             fs::create_directories(f.former);
             fs::create_symlink(f.root / "elsewhere", f.former / "disk-history.jsonl");
         },
         0, [](Folders& f) { EXPECT_FALSE(fs::exists(f.data / "disk-history.jsonl")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folders f;
        c.arrange(f);
        EXPECT_EQ(app::migrate_previous_data(f.data), c.copied);
        c.check(f);
        // It runs at every start-up and never copies twice.
        EXPECT_EQ(app::migrate_previous_data(f.data), 0u);
    }
}

// The data folder the migration makes is private, as every other maker of
// it makes it, whatever the umask lets a new folder be; one already there
// is left as it is.
TEST(Migration, MakesThePrivateDataFolder) {
    struct Case {
        mode_t umask;
        std::optional<mode_t> was;  // the data folder's mode before, when there
        mode_t mode;
    };
    const Case cases[] = {
        {0, std::nullopt, 0700},   {002, std::nullopt, 0700}, {022, std::nullopt, 0700},
        {077, std::nullopt, 0700}, {0, 0755, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask);
        Folders f;
        write_file(f.former / "settings.json", "{}");
        if (c.was) {
            fs::create_directories(f.data);
            ASSERT_EQ(::chmod(f.data.c_str(), *c.was), 0);
        }
        {
            test_support::Umask umask(c.umask);
            EXPECT_EQ(app::migrate_previous_data(f.data), 1u);
        }
        struct stat st {};
        ASSERT_EQ(::stat(f.data.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    }
}

TEST(Migration, LineNamesTheCount) {
    EXPECT_EQ(app::migration_line(2), "Données de Solbeck reprises : 2 fichier(s).");
}

namespace {

std::shared_ptr<shell::RecordingDesktop> recorder() {
    return std::make_shared<shell::RecordingDesktop>();
}

int shown_events(const shell::RecordingDesktop& d) {
    int n = 0;
    for (const auto& e : d.events()) n += e.name == "window-shown";
    return n;
}

void enable_watch(const fs::path& data) {
    write_file(data / "settings.json", R"({"watch": {"enabled": true}})");
}

}  // namespace

TEST(Setup, AppReadyShowsOnceAndTheFallbackDoesNotShowAgain) {
    TempDir dir;
    auto desktop = recorder();
    auto set = app::setup(desktop, {dir / "data", {"vontrel", "--background"}, 200});
    ASSERT_TRUE(set);
    // The watch is off: "--background" is not even looked at.
    EXPECT_FALSE(set->background);
    EXPECT_FALSE(set->tray);
    app::app_ready(set->app);
    app::app_ready(set->app);
    // The fallback has had its turn once its thread has ended.
    ASSERT_TRUE(set->app.state->threads.wait(test_support::scaled_ms(10000)));
    EXPECT_EQ(desktop->shows(), 1);
    EXPECT_EQ(shown_events(*desktop), 1);
}

TEST(Setup, FallbackShowsWhenThePageNeverAnswers) {
    TempDir dir;
    auto desktop = recorder();
    auto set = app::setup(desktop, {dir / "data", {"vontrel"}, 50});
    ASSERT_TRUE(set);
    EXPECT_TRUE(desktop->wait_for("window-shown", "", test_support::scaled_ms(60000)));
    app::app_ready(set->app);
    EXPECT_EQ(desktop->shows(), 1);
}

TEST(Setup, BackgroundWithTheWatchStaysHidden) {
    TempDir dir;
    enable_watch(dir / "data");
    auto desktop = recorder();
    auto set = app::setup(desktop, {dir / "data", {"vontrel", "--background"}, 50});
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->tray);
    EXPECT_TRUE(set->background);
    EXPECT_TRUE(desktop->tray_present());
    app::app_ready(set->app);
    ASSERT_TRUE(set->app.state->threads.wait(test_support::scaled_ms(10000)));
    EXPECT_EQ(desktop->shows(), 0);
    EXPECT_EQ(desktop->hides(), 1);
    // The tray (or a menu's update check) still shows it.
    app::check_updates(set->app);
    EXPECT_EQ(desktop->shows(), 1);
    auto events = desktop->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "window-shown");
    EXPECT_EQ(events[1].name, "check-updates");
}

// A desktop whose tray cannot be made.
class NoTrayDesktop : public shell::RecordingDesktop {
  public:
    std::expected<void, std::string> set_tray(const shell::TrayModel&) override {
        return std::unexpected(std::string("no tray"));
    }
};

TEST(Setup, ATrayThatFailsStartsWithTheWindowInstead) {
    TempDir dir;
    enable_watch(dir / "data");
    auto desktop = std::make_shared<NoTrayDesktop>();
    auto set = app::setup(desktop, {dir / "data", {"vontrel", "--background"}, 5000});
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->tray);
    EXPECT_FALSE(set->background);
    app::app_ready(set->app);
    EXPECT_EQ(desktop->shows(), 1);
    // Without a tray a close ends the program even with the watch on.
    EXPECT_TRUE(app::close_requested(set->app, set->tray));
}

TEST(Setup, CloseHidesWhileTheWatchIsOn) {
    TempDir dir;
    enable_watch(dir / "data");
    auto desktop = recorder();
    auto set = app::setup(desktop, {dir / "data", {"vontrel"}, 5000});
    ASSERT_TRUE(set);
    EXPECT_FALSE(app::close_requested(set->app, true));
    EXPECT_EQ(desktop->hides(), 1);
    // The watch turned off later: the next close ends the program.
    write_file(dir / "data" / "settings.json", R"({"watch": {"enabled": false}})");
    EXPECT_TRUE(app::close_requested(set->app, true));
    EXPECT_EQ(desktop->hides(), 1);
}

// Data files grown beyond reason (sparse terabytes) do not stop the start:
// each reads as damaged, the window comes up, and cleanups wait since the
// exclusions cannot be known.
TEST(Setup, DataFilesLargerThanTheyCanBeDoNotStopTheStart) {
    TempDir dir;
    const fs::path data = dir / "data";
    for (const char* name :
         {"settings.json", "watch.json", "startup.json", "ai-cache.json", "history.jsonl",
          "disk-history.jsonl", "trash-moves.jsonl", "index.bin"})
        test_support::sparse_file(data / name, uint64_t{1} << 40, "{}");
    auto desktop = recorder();
    testing::internal::CaptureStderr();
    auto set = app::setup(desktop, {data, {"vontrel"}, 5000});
    ASSERT_TRUE(set);
    app::app_ready(set->app);
    ASSERT_TRUE(set->app.state->threads.wait(10000));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(desktop->shows(), 1);
    EXPECT_TRUE(set->app.state->settings->inspect().exclusions_lost);
    EXPECT_TRUE(set->app.state->history->list(SIZE_MAX).empty());
    EXPECT_EQ(set->app.state->watch_store->get().lastCheckUnix, 0u);
}

TEST(Setup, MigrationRunsBeforeTheSettingsAreRead) {
    TempDir dir;
    write_file(dir / "com.solbeck.desktop" / "settings.json", R"({"language": "en"})");
    auto set = app::setup(recorder(), {dir / "com.vontrel.desktop", {"vontrel"}, 5000});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->app.state->settings->load().language, "en");
    app::SHOW_WHEN_READY.store(false);
}

TEST(ExitStep, StopsEverySlotAndKillsThePreview) {
    TempDir dir;
    auto state = app::open_state(dir / "data");
    for (const auto& slot : state->all_slots()) slot->store(42);
    auto child = process::spawn({"sleep", "30"});
    ASSERT_TRUE(child);
    process::Child watched = *child;
    state->preview_child.child = std::move(*child);
    // An operation that runs until its slot is cleared, and a start-up task
    // that waits: both have ended when the exit step returns.
    std::atomic<bool> operation_ended{false}, task_woken{false};
    OpToken token{state->tree_scan_op, 42};
    ASSERT_TRUE(state->threads.start([&, token] {
        while (token.live()) std::this_thread::yield();
        operation_ended = true;
    }));
    ASSERT_TRUE(state->threads.start([&] { task_woken = !state->threads.sleep_for(60000); }));
    app::exit_step(*state, 30000);
    EXPECT_TRUE(operation_ended);
    EXPECT_TRUE(task_woken);
    for (const auto& slot : state->all_slots()) EXPECT_EQ(slot->load(), 0u);
    EXPECT_FALSE(state->preview_child.child.has_value());
    // Killed: it ends at once instead of sleeping on.
    EXPECT_TRUE(watched.wait_for(test_support::scaled_ms(60000)));
}

}  // namespace setup_test
