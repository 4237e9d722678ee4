/*
 * Exercises the cache watch from its settings to its notifications. JSON text becomes settings and
 * goes back to text, a report is judged against a threshold, trimmed of paths and worded for the
 * user, and a store keeps the times of the last events in watch.json. The store tests work in
 * temporary folders, and their steps depend on order, since an update starts from the file the
 * step before it left. The last test runs a whole check over a fixture home, with the trash, the
 * disk and the clock replaced by fixed answers.
 */
#include "cleanup/watch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cleanup/home_fixture.hpp"
#include "shell/json_read.hpp"
#include "test_support.hpp"

namespace watch_test {

using watch::WatchSettings;

// The rows fix three rules. Missing fields take their defaults, unknown keys are ignored
// (`Enabled` is not `enabled`), and an array fills the fields by position, so [true,5] sets the
// first two and leaves 6 and false. A zero is kept as read, because limiting the range is the work
// of clamped().
TEST(WatchSettings, Reading) {
    struct Case {
        // An empty `settings` means the text must be refused; `in_error` is then a fragment of the
        // message, and it is not looked at for accepted rows.
        const char* text;
        std::optional<WatchSettings> settings;
        const char* in_error;
    } cases[] = {
        {"{}", WatchSettings{false, 1024, 6, false}, ""},
        {"[]", WatchSettings{}, ""},
        {"{\"intervalHours\":0,\"thresholdMib\":0}", WatchSettings{false, 0, 0, false}, ""},
        {"{\"autoClean\":true,\"Enabled\":true,\"x\":null}", WatchSettings{false, 1024, 6, true},
         ""},
        {"[true,5]", WatchSettings{true, 5, 6, false}, ""},
        {"[true,5,1,true]", WatchSettings{true, 5, 1, true}, ""},
        {"{\"thresholdMib\":4294967296}", WatchSettings{false, 4294967296u, 6, false}, ""},
        {"{\"enabled\":1}", std::nullopt, "for key `enabled` in struct WatchSettings"},
        {"{\"enabled\":null}", std::nullopt, "invalid type: null"},
        {"{\"intervalHours\":4294967296}", std::nullopt, "expected u32"},
        {"{\"thresholdMib\":-1}", std::nullopt, "expected u64"},
        {"{\"thresholdMib\":1024.0}", std::nullopt, "floating point"},
        {"[true,5,1,true,0]", std::nullopt, "invalid length 5"},
        {"true", std::nullopt, "expected struct WatchSettings"},
        {"{\"enabled\":true,\"enabled\":false}", std::nullopt, "duplicate field `enabled`"},
    };
    for (const auto& c : cases) {
        auto value = json_read::parse_strict(c.text);
        // An error of the strict parser and one of from_json end in the same expected, so a row
        // need not say which of the two steps refuses its text.
        auto got = value
                       ? watch::from_json(*value)
                       : std::expected<WatchSettings, std::string>(std::unexpected(value.error()));
        if (c.settings) {
            // ASSERT rather than EXPECT, because the next line dereferences the result, which must
            // hold a value.
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.settings) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_NE(got.error().find(c.in_error), std::string::npos)
                << c.text << " -> " << got.error();
        }
    }
}

TEST(WatchSettings, WrittenInDeclaredOrder) {
    // The text is compared whole, which fixes the order of the keys as well as the defaults.
    EXPECT_EQ(watch::to_json(WatchSettings{}).dump(),
              "{\"enabled\":false,\"thresholdMib\":1024,\"intervalHours\":6,\"autoClean\":false}");
    // The largest values of the two integer fields, 2^64-1 and 2^32-1: a trip through a double or
    // a signed type would change them, and the comparison after reading back would show it.
    WatchSettings s{true, 18446744073709551615u, 4294967295u, true};
    auto back = watch::from_json(nlohmann::json::parse(watch::to_json(s).dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

// ---- The report, the state file and the texts ----

namespace fs = std::filesystem;
using test_support::TempDir;
using watch::WatchItem;
using watch::WatchReport;
using watch::WatchState;

TEST(WatchReport, WrittenWithNullsForWhatIsUnknown) {
    // `disk` and `trashBytes` are left unset here and must appear as null, not be dropped, so a
    // reader finds the same keys in each report.
    WatchReport r;
    r.checkedUnix = 7;
    r.items = {{"/h/.cache/a", "1:2:3:4", "a", 10, "user_caches"}};
    r.totalBytes = 10;
    EXPECT_EQ(
        watch::to_json(r).dump(),
        R"({"checkedUnix":7,"items":[{"path":"/h/.cache/a","fingerprint":"1:2:3:4","name":"a",)"
        R"("allocated":10,"category":"user_caches"}],"totalBytes":10,"disk":null,)"
        R"("lowDisk":false,"trashBytes":null})");
    // The same report with both optionals filled: null gives way to an object for the disk and to
    // a plain number for the trash.
    r.disk = storage_analyzer::Disk{100, 60, 40};
    r.trashBytes = 5;
    auto j = watch::to_json(r);
    EXPECT_EQ(j["disk"].dump(), R"({"totalBytes":100,"usedBytes":60,"availableBytes":40})");
    EXPECT_EQ(j["trashBytes"], 5);
}

// Low means strictly less than a tenth: of 1000, 100 is not low and 99 is. A disk of size 0 with 0
// free is not low either.
TEST(WatchReport, ThresholdLowDiskAndForgetting) {
    EXPECT_FALSE(watch::is_low(1000, 100));  // exactly a tenth is not low
    EXPECT_TRUE(watch::is_low(1000, 99));
    EXPECT_FALSE(watch::is_low(0, 0));
    // On a normal disk the total must reach the threshold, and equality counts. On a low disk 100
    // MiB (104857600 bytes) is enough even though the threshold here is 2^40, and one byte less is
    // not.
    struct Case {
        uint64_t total;
        bool low;
        uint64_t threshold;
        bool over;
    } cases[] = {
        {1024, false, 1024, true},
        {1023, false, 1024, false},
        {104857600, true, uint64_t(1) << 40, true},
        {104857599, true, uint64_t(1) << 40, false},
        {104857600, false, uint64_t(1) << 40, false},
    };
    for (const auto& c : cases) {
        WatchReport r;
        r.totalBytes = c.total;
        r.lowDisk = c.low;
        EXPECT_EQ(watch::over_threshold(r, c.threshold), c.over) << c.total << " " << c.low;
    }
    WatchReport r;
    // Removing "/a" and "/c" takes 5 and 2 off the total of 10 and leaves 3. "/a/b" stays although
    // it lies below "/a", as paths are matched whole and not as prefixes.
    r.items = {{"/a", "", "a", 5, "x"}, {"/a/b", "", "b", 3, "x"}, {"/c", "", "c", 2, "x"}};
    r.totalBytes = 10;
    // False reports that nothing was removed; the items and the total are then still those set
    // above, which the next call relies on.
    EXPECT_FALSE(watch::forget_paths(r, {"/a/"}));  // exact texts only
    EXPECT_TRUE(watch::forget_paths(r, {"/a", "/c"}));
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].path, "/a/b");
    EXPECT_EQ(r.totalBytes, 3u);
}

// The threshold is held within 100 to 102400 MiB and the interval within 1 to 24 hours. Values on
// a bound pass unchanged, those just outside move to the bound, and the two flags are left alone.
TEST(WatchSettings, Clamped) {
    struct Case {
        uint64_t mib;
        uint32_t hours;
        uint64_t want_mib;
        uint32_t want_hours;
    } cases[] = {{0, 0, 100, 1},
                 {100, 1, 100, 1},
                 {101, 24, 101, 24},
                 {102400, 25, 102400, 24},
                 {102401, 7, 102400, 7}};
    for (const auto& c : cases) {
        auto s = watch::clamped({true, c.mib, c.hours, true});
        EXPECT_EQ(s, (WatchSettings{true, c.want_mib, c.want_hours, true})) << c.mib;
    }
}

TEST(WatchStore, ReadsWritesAndSetsDamagedFilesAside) {
    struct Case {
        // No value means that no file is written at all, which is a normal first start; an empty
        // string is an existing empty file, which counts as damaged.
        std::optional<std::string> file;
        WatchState state;
        bool set_aside;
    } cases[] = {
        {std::nullopt, {}, false},
        {R"({"lastCheckUnix":5})", {5, 0, 0}, false},
        {R"([1,2,3])", {1, 2, 3}, false},
        {R"({"lastCheckUnix":5,"other":1})", {5, 0, 0}, false},
        {R"({"lastCheckUnix":5} x)", {}, true},
        {R"({"lastCheckUnix":-5})", {}, true},
        {R"({"lastCheckUnix":5)", {}, true},
        {"", {}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.file) test_support::write_file(dir / "watch.json", *c.file);
        // The constructor does the reading and the setting aside, so the folder can be inspected
        // before any update.
        watch::WatchStore store(dir.path());
        EXPECT_EQ(store.get(), c.state) << c.file.value_or("(none)");
        size_t aside = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("watch.json.unreadable-")) {
                ++aside;
                // The copy must hold the damaged bytes unchanged. Dereferencing `c.file` is sound
                // here, since the row without a file starts in an empty folder and has nothing to
                // set aside.
                EXPECT_EQ(test_support::read_file(e.path()), *c.file);
            }
        EXPECT_EQ(aside, c.set_aside ? 1u : 0u) << c.file.value_or("(none)");
        // Runs for damaged rows too: after a bad file the store must still be able to write a good
        // one.
        store.update([](WatchState& s) { s.lastCheckUnix = 42; });
        // The fields the update does not touch come from what was read, so [1,2,3] becomes 42, 2,
        // 3, while a damaged file gives 42, 0, 0.
        WatchState want = c.state;
        want.lastCheckUnix = 42;
        EXPECT_EQ(store.get(), want);
        EXPECT_EQ(test_support::read_file(dir / "watch.json"), watch::to_text(want));
        // Looks for leftovers of the write: once update returns, no name beginning with
        // watch.json.tmp may remain in the folder.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_FALSE(e.path().filename().string().starts_with("watch.json.tmp"))
                << "a temporary file is left: " << e.path();
    }
    EXPECT_EQ(watch::to_text({1, 2, 3}),
              R"({"lastCheckUnix":1,"lastNotifiedUnix":2,"lastTrashNotifiedUnix":3})");

    // A file larger than a state can be (a sparse terabyte) is damaged, found
    // so without reading it, and kept aside under a second name.
    TempDir dir;
    test_support::sparse_file(dir / "watch.json", uint64_t{1} << 40, R"({"lastCheckUnix":5})");
    // Captured so that whatever the store prints about the damaged file does not clutter the
    // test's output; the text itself is not checked.
    testing::internal::CaptureStderr();
    watch::WatchStore store(dir.path());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.get(), WatchState{});
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("watch.json.unreadable-"))
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    // The full size of 2^40 bytes shows that the file was kept whole, not cut down to a readable
    // part.
    EXPECT_EQ(fs::file_size(aside[0]), uint64_t{1} << 40);
    ASSERT_TRUE(store.update([](WatchState& s) { s.lastCheckUnix = 42; }));
    EXPECT_EQ(test_support::read_file(dir / "watch.json"), watch::to_text({42, 0, 0}));
}

// A damaged file is kept aside once, however many starts (every command of
// vontrel-ipc is one) find it before the next write replaces it; damaged
// again after that write, it is kept once more.
TEST(WatchStore, ADamagedFileIsKeptAsideOnceUntilItIsReplaced) {
    TempDir dir;
    auto aside = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("watch.json.unreadable-"))
                out.push_back(e.path());
        return out;
    };
    test_support::write_file(dir / "watch.json", "{broken");
    testing::internal::CaptureStderr();
    // Each turn builds a new store, as a new process would. None of them writes, so watch.json
    // stays damaged and is met again by the next one; seven starts must still leave one copy.
    for (int start = 0; start < 7; ++start) {
        watch::WatchStore store(dir.path());
        EXPECT_EQ(store.get(), WatchState{});
    }
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(aside().size(), 1u);
    EXPECT_EQ(test_support::read_file(aside()[0]), "{broken");
    {
        // The first write since the damage: it puts a valid watch.json in place, so damage found
        // later is a new case.
        watch::WatchStore store(dir.path());
        ASSERT_TRUE(store.update([](WatchState& s) { s.lastCheckUnix = 42; }));
    }
    // Written under another name and renamed over the target, so that watch.json becomes a
    // different file instead of the store's own file with new bytes.
    test_support::write_file(dir / "watch.json.new", "{broken again");
    fs::rename(dir / "watch.json.new", dir / "watch.json");
    testing::internal::CaptureStderr();
    // The store lives for one turn only; its constructor is the whole of the step.
    for (int start = 0; start < 3; ++start) watch::WatchStore store(dir.path());
    testing::internal::GetCapturedStderr();
    // One copy of "{broken" and one of "{broken again": the three starts after the second damage
    // add a single file between them.
    EXPECT_EQ(aside().size(), 2u);
}

TEST(WatchStore, AFailedWriteKeepsTheStateInMemory) {
    TempDir dir;
    test_support::write_file(dir / "file", "");  // a file where the folder should be
    watch::WatchStore store(dir / "file");
    // The message below is compared word for word, so the language is fixed while the test runs.
    test_support::English en;
    testing::internal::CaptureStderr();
    // The change is applied in memory even though it cannot be saved, so a caller must look at the
    // result to learn that the file does not hold it.
    auto failed = store.update([](WatchState& s) { s.lastNotifiedUnix = 9; });
    testing::internal::GetCapturedStderr();
    // The caller is told, with the file and the system's reason.
    ASSERT_FALSE(failed);
    // The path goes through a regular file, for which the system's reason is "Not a directory".
    EXPECT_EQ(failed.error(), "The watch's state could not be saved (" +
                                  (dir / "file/watch.json").string() + "): Not a directory");
    EXPECT_EQ(store.get(), (WatchState{0, 9, 0}));
    // A data folder that does not exist yet is made.
    watch::WatchStore fresh(dir / "new");
    fresh.update([](WatchState& s) { s.lastCheckUnix = 3; });
    // Read through a new store, so the values come from the disk and not from the memory of
    // `fresh`.
    EXPECT_EQ(watch::WatchStore(dir / "new").get(), (WatchState{3, 0, 0}));
}

// Two stores of one data folder, as in two processes: each update starts
// from what the other wrote, so neither loses the other's times, and a time
// this store holds is never lowered by an older file.
TEST(WatchStore, StoresOfOneFolderKeepEachOthersTimes) {
    TempDir dir;
    // Both are built before there is a file, so both begin with zeros and can learn the other's
    // times only when they update.
    watch::WatchStore first(dir.path()), second(dir.path());
    ASSERT_TRUE(first.update([](WatchState& s) { s.lastNotifiedUnix = 5; }));
    ASSERT_TRUE(second.update([](WatchState& s) { s.lastCheckUnix = 7; }));
    // The 5 was written by `first`; `second` took it from the file during its own update, before
    // writing 7 beside it.
    EXPECT_EQ(second.get(), (WatchState{7, 5, 0}));
    ASSERT_TRUE(first.update([](WatchState& s) { s.lastTrashNotifiedUnix = 9; }));
    EXPECT_EQ(first.get(), (WatchState{7, 5, 9}));
    EXPECT_EQ(watch::WatchStore(dir.path()).get(), (WatchState{7, 5, 9}));

    // An older file with 1 in each field. `second` holds 7, 5 and 0, the larger value of each
    // field wins, which gives 7, 5 and 1, and the update then raises the middle one to 11.
    test_support::write_file(dir / "watch.json", watch::to_text({1, 1, 1}));
    ASSERT_TRUE(second.update([](WatchState& s) { s.lastNotifiedUnix = 11; }));
    EXPECT_EQ(test_support::read_file(dir / "watch.json"), watch::to_text({7, 11, 1}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // A directory is listed in no set order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The lock file stays beside the state after the updates; no temporary or set-aside file may
    // be there.
    EXPECT_EQ(names, (std::vector<std::string>{"watch.json", "watch.json.lock"}));
}

TEST(WatchNotes, Texts) {
    WatchReport r;
    // 1536 MiB, which the texts must show as 1.5 GiB.
    r.totalBytes = 1536 * 1024 * 1024ull;
    {
        test_support::English en;
        auto [title, body] = watch::notification(r);
        EXPECT_EQ(title, "1.5 GiB can be freed");
        EXPECT_EQ(body,
                  "App caches and old logs, recreated when needed. Open Vontrel to clean up.");
        // A low disk changes both title and body. Of the disk's three numbers only the available
        // one appears in the text: 10 * 1048576 bytes, shown as 10 MiB.
        r.lowDisk = true;
        r.disk = storage_analyzer::Disk{100, 90, 10 * 1048576};
        std::tie(title, body) = watch::notification(r);
        EXPECT_EQ(title, "Disk almost full");
        EXPECT_EQ(body, "1.5 GiB of caches and logs can be safely freed. 10 MiB free.");
        EXPECT_EQ(watch::trash_notification(2048).first, "The Trash takes up 2 KiB");
        // With a trash size given, the body tells the user to empty the Trash; the call further
        // down, with false and no size, says instead that the files can be recovered from it.
        auto note = watch::auto_clean_notification(3, 1048576, true, 2 * 1048576);
        EXPECT_EQ(note.first, "1 MiB moved to the Trash");
        EXPECT_EQ(note.second,
                  "Scheduled cleanup: 3 cache(s) and old logs. The Trash takes up 2 MiB: empty it "
                  "from Vontrel to free the space.");
        EXPECT_EQ(watch::auto_clean_notification(1, 1024, false, std::nullopt).second,
                  "Scheduled cleanup: 1 cache(s) and old logs. Recoverable from the Trash.");
    }
    {
        // The helper with false selects French. The report is still the low-disk one of the block
        // above, so the same numbers are worded again, with a decimal comma and the units Gio and
        // Mio.
        test_support::English fr(false);
        auto [title, body] = watch::notification(r);
        EXPECT_EQ(title, "Disque presque plein");
        EXPECT_EQ(body,
                  "1,5 Gio de caches et de journaux peuvent être libérés sans risque. Il "
                  "reste 10 Mio de libre.");
        // Back to a report without disk data, so that the ordinary title is checked in French as
        // well.
        r.lowDisk = false;
        r.disk.reset();
        EXPECT_EQ(watch::notification(r).first, "1,5 Gio peuvent être libérés");
        EXPECT_EQ(watch::trash_notification(2048).second,
                  "Ce qu'elle contient occupe encore le disque. Ouvrez Vontrel pour la vider.");
        EXPECT_EQ(watch::auto_clean_notification(2, 1048576, false, std::nullopt).first,
                  "1 Mio placés dans la Corbeille");
    }
}

// The time passed must reach the interval: 21600 s is due for 6 hours and 21599 s is not. An
// interval of 0 counts as one hour, and a low disk brings 6 hours down to one, so both are due at
// 3600 s.
TEST(WatchSchedule, Due) {
    struct Case {
        // Both times are unsigned, so for a clock set back (now 100, last 5000) a bare subtraction
        // would wrap to a huge span and count as due; the last row guards against that.
        uint64_t now, last;
        uint32_t hours;
        bool low, due;
    } cases[] = {
        {21600, 0, 6, false, true},  {21599, 0, 6, false, false}, {3600, 0, 0, false, true},
        {3599, 0, 0, false, false},  {3600, 0, 6, true, true},    {3599, 0, 6, true, false},
        {100, 5000, 1, true, false},  // a clock set back: nothing passed
    };
    for (const auto& c : cases)
        EXPECT_EQ(watch::due(c.now, c.last, c.hours, c.low), c.due) << c.now << " " << c.last;
}

// The check over a fixture home: the recommended caches only, largest
// first, with the probes' trash, disk and clock.
TEST(WatchCheck, KeepsRecommendedCachesLargestFirst) {
    TempDir tmp;
    fs::path home = tmp / "home";
    ASSERT_TRUE(home_fixture::build(home));
    filesystem_scanner::IndexHolder index;
    auto roots = risk_classifier::Roots::for_os(home.string(), 2);
    // The probes stand in for the machine: without them the trash, the free space and the time
    // would differ from run to run. 50 free of 1000 is under a tenth, hence the low disk expected
    // below.
    watch::Probes probes;
    probes.trash_bytes = [] { return std::optional<uint64_t>(77); };
    probes.disk = [] { return std::optional(storage_analyzer::Disk{1000, 950, 50}); };
    probes.now = [] { return uint64_t{1234}; };
    auto report = watch::check(index, roots, op_always(), probes);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->checkedUnix, 1234u);
    EXPECT_EQ(report->trashBytes, 77u);
    EXPECT_TRUE(report->lowDisk);
    // Checked first, because the loop below would pass on an empty list without testing anything.
    ASSERT_FALSE(report->items.empty());
    uint64_t total = 0;
    for (size_t i = 0; i < report->items.size(); ++i) {
        const auto& item = report->items[i];
        total += item.allocated;
        EXPECT_GT(item.allocated, 0u);
        if (i > 0) {
            EXPECT_GE(report->items[i - 1].allocated, item.allocated);
        }
        EXPECT_TRUE(fs::path(item.path).lexically_relative(home).string().starts_with(".cache"))
            << item.path;
        // The fingerprint must match one taken afresh from the path, as the fixture has not
        // changed since the check.
        EXPECT_EQ(item.fingerprint, test_support::fingerprint_of(item.path));
    }
    EXPECT_EQ(report->totalBytes, total);

    // A slot that changed meanwhile gives nothing.
    auto slot = make_slot();
    // The token was made for 4 and the slot now holds 5, so the check counts as overtaken and
    // returns no report, although the roots and probes are those that worked above.
    slot->store(5);
    EXPECT_FALSE(watch::check(index, roots, OpToken{slot, 4}, probes));
}

}  // namespace watch_test
