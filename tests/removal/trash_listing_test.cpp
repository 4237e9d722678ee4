// The trash's items and strays as listed, counted and measured, and
// their purge and emptying.
#include "removal/trash_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "removal/put_back.hpp"
#include "removal/trash_batch.hpp"
#include "removal_support.hpp"
#include "test_support.hpp"
#include "trash_support.hpp"

namespace trash_listing_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using trash_support::FakeTrash;
using trash_support::present;
using trash_support::stat_of;

TEST(TrashManager, ListingReadsInformationFiles) {
    test_support::TempDir tmp;
    FakeTrash home{tmp / "home-trash"};
    home.add_file("b.txt", "/home/u/b.txt", "b");
    home.add_file("a%20b", "/home/u/with%20space/a%20b", "ab");  // stored name kept as is
    home.add_info("nopath", "");
    write_file(home.dir / "info/stray.txt", "not an information file");
    // A pipe in place of an information file: listed without a path, and
    // the listing does not wait for a writer.
    ASSERT_EQ(::mkfifo((home.dir / "info/pipe.trashinfo").c_str(), 0600), 0);
    FakeTrash vol{tmp / "vol/.Trash-1000"};
    vol.add_file("rel", "docs/rel", "r");

    auto listing =
        trash_manager::list({{home.dir, {}}, {vol.dir, tmp / "vol"}, {tmp / "none", {}}});
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 5u);
    const auto& l = *listing;
    EXPECT_EQ(l[0].name, "a%20b");
    EXPECT_EQ(l[0].original_path(), "/home/u/with space/a b");
    EXPECT_EQ(l[1].original_path(), "/home/u/b.txt");
    EXPECT_EQ(l[1].id, (home.dir / "info/b.txt.trashinfo").string());
    struct tm tm {};
    tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 1, tm.tm_hour = 10, tm.tm_min = 20,
    tm.tm_sec = 30, tm.tm_isdst = -1;
    EXPECT_EQ(l[1].deleted_unix, static_cast<int64_t>(::mktime(&tm)));
    EXPECT_EQ(l[2].name, "nopath");
    EXPECT_EQ(l[2].original_path(), "");
    EXPECT_EQ(l[3].name, "pipe");
    EXPECT_EQ(l[3].original_path(), "");
    EXPECT_EQ(l[4].original_path(), (tmp / "vol/docs/rel").string());

    // An "info" that is not a readable folder fails the whole listing.
    FakeTrash broken{tmp / "broken"};
    write_file(broken.dir / "info", "file, not folder");
    auto bad = trash_manager::list(broken.dirs());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find((broken.dir / "info").string()), std::string::npos);
}

TEST(TrashManager, InfoCountsFilesAndMeasuresFolders) {
    test_support::TempDir tmp;
    FakeTrash t{tmp / "Trash"};
    auto info = [&](const trash_manager::Measurer& measure) {
        auto dirs = t.dirs();
        return trash_manager::to_json(trash_manager::info_of(trash_manager::list(dirs),
                                                             trash_manager::strays(dirs), measure))
            .dump();
    };
    auto measure_fixed = [](const fs::path&) -> std::optional<uint64_t> { return 4096; };

    EXPECT_EQ(info(measure_fixed), R"({"bytes":0,"items":0})");

    t.add_file("f", "/h/f", std::string(1000, 'x'));
    write_file(t.dir / "files/folder/inner", "abc");
    t.add_info("folder", "/h/folder");
    std::vector<fs::path> measured;
    auto record = [&](const fs::path& p) -> std::optional<uint64_t> {
        measured.push_back(p);
        return 4096;
    };
    EXPECT_EQ(info(record), R"({"bytes":5096,"items":2})");
    ASSERT_EQ(measured.size(), 1u) << "only the folder is walked";
    EXPECT_EQ(measured[0], t.dir / "files/folder");

    // A folder that cannot be measured: the count stays exact, the size is
    // unknown.
    auto failing = [](const fs::path&) -> std::optional<uint64_t> { return std::nullopt; };
    EXPECT_EQ(info(failing), R"({"bytes":null,"items":2})");
    // An information file whose stored copy is gone stands for nothing.
    t.add_info("lost", "/h/lost");
    EXPECT_EQ(info(measure_fixed), R"({"bytes":5096,"items":2})");
    // Stored copies without an information file are in the trash all the same.
    write_file(t.dir / "files/stray.bin", std::string(300, 's'));
    write_file(t.dir / "files/stray folder/x", "x");
    EXPECT_EQ(info(measure_fixed), R"({"bytes":9492,"items":4})");

    EXPECT_EQ(
        trash_manager::to_json(trash_manager::info_of(std::unexpected("x"), {}, measure_fixed))
            .dump(),
        R"({"bytes":null,"items":null})");
    FakeTrash broken{tmp / "broken"};
    write_file(broken.dir / "files", "file, not folder");
    EXPECT_FALSE(trash_manager::strays(broken.dirs()));
}

TEST(TrashManager, PurgeRemovesEverythingButNeverFollowsLinks) {
    test_support::TempDir tmp;
    FakeTrash t{tmp / "Trash"};
    write_file(tmp / "outside/precious.txt", "keep");
    t.add_file("plain", "/h/plain", "p");
    write_file(t.dir / "files/dir/sub/x", "x");
    fs::create_directory_symlink(tmp / "outside", t.dir / "files/dir/sub/escape");
    t.add_info("dir", "/h/dir");
    fs::create_directory_symlink(tmp / "outside", t.dir / "files/toplink");
    t.add_info("toplink", "/h/toplink");
    t.add_info("orphan", "/h/orphan");  // its stored copy is already gone
    // Stored copies without their information file, a link to a folder among them.
    write_file(t.dir / "files/stray.txt", "s");
    write_file(t.dir / "files/stray dir/sub/y", "y");
    fs::create_directory_symlink(tmp / "outside", t.dir / "files/stray dir/escape");
    fs::create_directory_symlink(tmp / "outside", t.dir / "files/straylink");
    write_file(t.dir / "directorysizes",
               "3 1700000000 dir\n9 1700000000 other%20one\n2 1700000000 stray%20dir\n");

    auto emptied = trash_manager::empty(t.dirs());
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_EQ(*emptied, 6u) << "every stored copy; the orphan information file counts nothing";
    EXPECT_TRUE(fs::is_empty(t.dir / "files"));
    EXPECT_TRUE(fs::is_empty(t.dir / "info"));
    EXPECT_EQ(read_file(tmp / "outside/precious.txt"), "keep");
    EXPECT_EQ(read_file(t.dir / "directorysizes"), "9 1700000000 other%20one\n");

    auto again = trash_manager::empty(t.dirs());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

TEST(TrashManager, PurgeThroughALinkedFilesFolderRemovesNothing) {
    test_support::TempDir tmp;
    FakeTrash t{tmp / "Trash"};
    t.add_file("ok", "/h/ok", "o");
    auto listing = trash_manager::list(t.dirs());
    ASSERT_TRUE(listing);
    // "files" replaced by a link to another folder: nothing is removed
    // through it, the failure names it, the information file stays.
    fs::rename(t.dir / "files", tmp / "files-real");
    fs::create_directory_symlink(tmp / "files-real", t.dir / "files");
    auto r = trash_manager::purge(*listing);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find((t.dir / "files").string()), std::string::npos) << r.error();
    EXPECT_TRUE(present(tmp / "files-real/ok"));
    EXPECT_TRUE(present(t.dir / "info/ok.trashinfo"));
}

TEST(TrashManager, DotAndDotDotAreNeverItems) {
    test_support::TempDir tmp;
    FakeTrash t{tmp / "vol/.Trash-1000"};
    t.add_file("real", "/h/real", "r");
    // Information files whose stem is "." or "..": the files folder itself
    // and the trash folder.
    t.add_info(".", "/h/dot");
    t.add_info("..", "/h/dotdot");
    write_file(tmp / "vol/beside.txt", "kept");

    auto listing = trash_manager::list(t.dirs());
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ(listing->at(0).name, "real");
    auto fixed = [](const fs::path&) -> std::optional<uint64_t> { return 1u << 30; };
    EXPECT_EQ(trash_manager::to_json(
                  trash_manager::info_of(listing, trash_manager::strays(t.dirs()), fixed))
                  .dump(),
              R"({"bytes":1,"items":1})");

    auto emptied = trash_manager::empty(t.dirs());
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_EQ(*emptied, 1u);
    auto again = trash_manager::empty(t.dirs());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(read_file(tmp / "vol/beside.txt"), "kept");
    EXPECT_TRUE(present(t.dir / "files"));

    // Nor does a listed item that names one get acted on.
    trash_manager::Item dot;
    dot.id = (t.dir / "info/...trashinfo").string();
    dot.name = "..";
    dot.original_parent = (tmp / "restored").string();
    dot.original_name = "x";
    EXPECT_FALSE(trash_manager::purge({dot}));
    EXPECT_FALSE(trash_manager::put_back(dot));
    EXPECT_TRUE(present(t.dir / "files"));
    EXPECT_FALSE(present(tmp / "restored"));
}

// An emptying leaves the information files that the record of a batch still
// running names and whose entries have not moved yet; those of a batch whose
// process ended (killed) and every other item go.
TEST(TrashManager, AnEmptyLeavesWhatARunningBatchWroteAhead) {
    struct Case {
        const char* name;
        bool running;
    } cases[] = {{"batch running", true}, {"batch killed", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        trash_manager::Owner owner{tmp / "data", ::getuid()};
        const fs::path bin = tmp / "data/Trash", records = tmp / "state/trash-ahead";
        auto names_in = [](const fs::path& dir) {
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
            std::sort(names.begin(), names.end());
            return names;
        };
        for (const char* f : {"a", "b"}) write_file(tmp / "home" / f, f);
        FakeTrash trash{bin};
        trash.add_file("old", "/h/old", "old");
        trash.add_info("orphan", "/h/orphan");  // its copy gone long ago
        std::optional<trash_manager::Batch> batch;
        std::optional<size_t> b;
        auto steps = [&](trash_manager::Batch& run) {
            run.record_in(records);
            auto a = run.prepare(tmp / "home/a", stat_of(tmp / "home/a"));
            auto later = run.prepare(tmp / "home/b", stat_of(tmp / "home/b"));
            if (!a || !later) return false;
            run.sync();
            b = *later;
            return static_cast<bool>(run.commit(*a, stat_of(tmp / "home/a")));
        };
        if (c.running) {
            batch.emplace(owner);
            ASSERT_TRUE(steps(*batch));
        } else {
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                trash_manager::Batch run(owner);
                ::_exit(steps(run) ? 0 : 2);  // no destructor runs, as when killed
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        auto emptied = trash_manager::empty(trash.dirs(), records);
        ASSERT_TRUE(emptied) << emptied.error();
        EXPECT_EQ(*emptied, 2u) << "old and a";
        EXPECT_TRUE(fs::is_empty(bin / "files"));
        EXPECT_EQ(names_in(bin / "info"),
                  c.running ? std::vector<std::string>{"b.trashinfo"} : std::vector<std::string>{});
        if (!c.running) continue;
        auto moved = batch->commit(*b, stat_of(tmp / "home/b"));
        ASSERT_TRUE(moved) << moved.error();
        batch.reset();
        auto listing = trash_manager::list(trash.dirs());
        ASSERT_TRUE(listing);
        ASSERT_EQ(listing->size(), 1u);
        EXPECT_EQ(listing->at(0).original_path(), (tmp / "home/b").string());
        EXPECT_EQ(read_file(bin / "files/b"), "b");
    }
}

TEST(TrashManager, MeasuredAddsTheGrowthOfEachFileSystem) {
    test_support::TempDir tmp;
    auto ok = trash_manager::measured([] { return std::expected<uint64_t, std::string>(3); },
                                      {tmp.path()});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->items, 3u);
    auto failed = trash_manager::measured(
        [] { return std::expected<uint64_t, std::string>(std::unexpected("purge: refused")); },
        {tmp.path()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "purge: refused");

    // Space freed on the one file system is found; an unreadable one adds 0.
    // A file system of its own, so that no other test's writes are counted.
    const fs::path vol = tmp / "vol";
    fs::create_directories(vol);
    auto mount = removal_support::TestMount::tmpfs(vol, "16m");
    if (!mount) GTEST_SKIP() << mount.why();
    write_file(vol / "big", std::string(8 << 20, 'x'));
    auto freed = trash_manager::measured(
        [&] {
            fs::remove(vol / "big");
            return std::expected<uint64_t, std::string>(1);
        },
        {vol, "/nonexistent/volume"});
    ASSERT_TRUE(freed);
    EXPECT_GE(freed->freedBytes, 8u << 20);
    EXPECT_LE(freed->freedBytes, 9u << 20);
}

}  // namespace

}  // namespace trash_listing_test
