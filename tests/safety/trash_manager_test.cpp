/*
 * Exercises the trash from listing to emptying on folders built by hand. The information files in
 * "info" drive everything: each one yields an item, whose id leads to the stored copy in "files".
 * Sizes, purge and put back all start from such items or from a listing of them. Two rules run
 * through the tests: links are removed or refused but not followed, and an unknown result is
 * reported as unknown and not as zero. Anything that changes the two folders must keep them in
 * step, along with the "directorysizes" cache beside them.
 */
#include "safety/trash_manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A trash folder in the freedesktop.org layout, filled by hand.
struct FakeTrash {
    fs::path dir;
    // The path is written as given, so a caller that wants spaces has to pass them
    // percent-encoded. The date has no time zone.
    void add_info(const std::string& name, const std::string& path_field,
                  const std::string& date = "2024-03-01T10:20:30") const {
        write_file(dir / "info" / (name + ".trashinfo"),
                   "[Trash Info]\nPath=" + path_field + "\nDeletionDate=" + date + "\n");
    }
    // Writes both halves of a trashed file. Tests that need an orphan or a folder call add_info
    // alone and prepare "files" themselves.
    void add_file(const std::string& name, const std::string& original,
                  const std::string& content) const {
        write_file(dir / "files" / name, content);
        add_info(name, original);
    }
    // An empty topdir suits a home trash, where paths are absolute. For a volume, relative paths
    // are resolved against it.
    std::vector<trash_manager::TrashDir> dirs(const fs::path& topdir = {}) const {
        return {{dir, topdir}};
    }
};

TEST(TrashManager, ListingReadsInformationFiles) {
    test_support::TempDir tmp;
    FakeTrash home{tmp / "home-trash"};
    home.add_file("b.txt", "/home/u/b.txt", "b");
    home.add_file("a%20b", "/home/u/with%20space/a%20b", "ab");  // stored name kept as is
    // An empty path does not drop the item: it is listed with an empty original path, so it can
    // still be counted.
    home.add_info("nopath", "");
    write_file(home.dir / "info/stray.txt", "not an information file");
    // A pipe in place of an information file: listed without a path, and
    // the listing does not wait for a writer.
    ASSERT_EQ(::mkfifo((home.dir / "info/pipe.trashinfo").c_str(), 0600), 0);
    FakeTrash vol{tmp / "vol/.Trash-1000"};
    vol.add_file("rel", "docs/rel", "r");

    // The third folder does not exist and simply adds no items.
    auto listing =
        trash_manager::list({{home.dir, {}}, {vol.dir, tmp / "vol"}, {tmp / "none", {}}});
    ASSERT_TRUE(listing) << listing.error();
    // Four items from the home trash and one from the volume; "stray.txt" lacks the suffix and is
    // left out.
    ASSERT_EQ(listing->size(), 5u);
    const auto& l = *listing;
    EXPECT_EQ(l[0].name, "a%20b");
    // Only the original path is decoded. The name stays "a%20b", because it has to match the file
    // stored in "files".
    EXPECT_EQ(l[0].original_path(), "/home/u/with space/a b");
    EXPECT_EQ(l[1].original_path(), "/home/u/b.txt");
    EXPECT_EQ(l[1].id, (home.dir / "info/b.txt.trashinfo").string());
    struct tm tm {};
    // Years count from 1900 and months from 0, so 124 and 2 mean March 2024. The -1 lets mktime
    // work out daylight saving, as the deletion date is in local time.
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
    // Unlike a missing trash, which is just empty, this one exists but cannot be read; a partial
    // list would pass for a complete one.
    write_file(broken.dir / "info", "file, not folder");
    auto bad = trash_manager::list(broken.dirs());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find((broken.dir / "info").string()), std::string::npos);
}

// Works on the text alone: the ".trashinfo" suffix is dropped and "info" is swapped for its
// sibling "files". Only that last suffix goes, so "a.txt" keeps its extension. With no folder
// above the one holding the file, there is no sibling to point to and the result is empty.
TEST(TrashManager, StoredCopyOfAnIdentifier) {
    struct Case {
        std::string id;
        std::optional<std::string> stored;
    } cases[] = {
        {"/t/Trash/info/a.txt.trashinfo", "/t/Trash/files/a.txt"},
        {"/t/Trash/info/folder.trashinfo", "/t/Trash/files/folder"},
        {"/x.trashinfo", std::nullopt},
        {"x.trashinfo", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = trash_manager::stored_copy(c.id);
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.stored) << c.id;
    }
}

TEST(TrashManager, InfoCountsFilesAndMeasuresFolders) {
    test_support::TempDir tmp;
    FakeTrash t{tmp / "Trash"};
    auto measure_fixed = [](const fs::path&) -> std::optional<uint64_t> { return 4096; };

    // The trash folder does not exist yet: that is a known 0, not null.
    auto empty = trash_manager::info_of(trash_manager::list(t.dirs()), measure_fixed);
    EXPECT_EQ(trash_manager::to_json(empty).dump(), R"({"bytes":0,"items":0})");

    // The file counts for its own 1000 bytes and the folder for the 4096 given by the callback,
    // hence 5096. "inner" has no information file, so it adds nothing to the count.
    t.add_file("f", "/h/f", std::string(1000, 'x'));
    write_file(t.dir / "files/folder/inner", "abc");
    t.add_info("folder", "/h/folder");
    std::vector<fs::path> measured;
    auto record = [&](const fs::path& p) -> std::optional<uint64_t> {
        measured.push_back(p);
        return 4096;
    };
    auto info = trash_manager::info_of(trash_manager::list(t.dirs()), record);
    EXPECT_EQ(trash_manager::to_json(info).dump(), R"({"bytes":5096,"items":2})");
    ASSERT_EQ(measured.size(), 1u) << "only the folder is walked";
    EXPECT_EQ(measured[0], t.dir / "files/folder");

    // A folder that cannot be measured, or a stored copy that is missing:
    // the count stays exact, the size is unknown.
    auto failing = [](const fs::path&) -> std::optional<uint64_t> { return std::nullopt; };
    EXPECT_EQ(trash_manager::to_json(trash_manager::info_of(trash_manager::list(t.dirs()), failing))
                  .dump(),
              R"({"bytes":null,"items":2})");
    // The measuring callback works here, so the missing stored copy alone turns the total into
    // null, while the count rises to 3.
    t.add_info("lost", "/h/lost");
    EXPECT_EQ(
        trash_manager::to_json(trash_manager::info_of(trash_manager::list(t.dirs()), measure_fixed))
            .dump(),
        R"({"bytes":null,"items":3})");

    // Without a listing even the count is unknown, so both values are null.
    EXPECT_EQ(
        trash_manager::to_json(trash_manager::info_of(std::unexpected("x"), measure_fixed)).dump(),
        R"({"bytes":null,"items":null})");
}

TEST(TrashManager, PurgeRemovesEverythingButNeverFollowsLinks) {
    test_support::TempDir tmp;
    FakeTrash t{tmp / "Trash"};
    write_file(tmp / "outside/precious.txt", "keep");
    t.add_file("plain", "/h/plain", "p");
    write_file(t.dir / "files/dir/sub/x", "x");
    // One link is nested in a trashed folder and the other is itself a trashed item, since the two
    // are reached by different steps of the purge.
    fs::create_directory_symlink(tmp / "outside", t.dir / "files/dir/sub/escape");
    t.add_info("dir", "/h/dir");
    fs::create_directory_symlink(tmp / "outside", t.dir / "files/toplink");
    t.add_info("toplink", "/h/toplink");
    t.add_info("orphan", "/h/orphan");  // its stored copy is already gone
    // One line is for the purged folder and one for a name that is not purged: only the first may
    // go, and the other must keep its encoded form.
    write_file(t.dir / "directorysizes", "3 1700000000 dir\n9 1700000000 other%20one\n");

    auto emptied = trash_manager::empty(t.dirs());
    ASSERT_TRUE(emptied) << emptied.error();
    // Plain, dir, toplink and orphan: an item whose stored copy is already gone still counts, and
    // its information file is removed.
    EXPECT_EQ(*emptied, 4u);
    EXPECT_TRUE(fs::is_empty(t.dir / "files"));
    EXPECT_TRUE(fs::is_empty(t.dir / "info"));
    EXPECT_EQ(read_file(tmp / "outside/precious.txt"), "keep");
    EXPECT_EQ(read_file(t.dir / "directorysizes"), "9 1700000000 other%20one\n");

    // Emptying an empty trash succeeds with 0, so a repeated call is harmless.
    auto again = trash_manager::empty(t.dirs());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

TEST(TrashManager, PurgeThroughALinkedFilesFolderRemovesNothing) {
    test_support::TempDir tmp;
    FakeTrash t{tmp / "Trash"};
    t.add_file("ok", "/h/ok", "o");
    // Listed before the swap, so purge works from items that were valid when read, as when the
    // folder changes between the two calls.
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
    // The information file has to stay, or the stored copy would remain with no record of where it
    // came from.
    EXPECT_TRUE(present(t.dir / "info/ok.trashinfo"));
}

TEST(TrashManager, PutBackNeverReplacesAndNeverFollowsLinks) {
    test_support::TempDir tmp;
    i18n::ENGLISH = true;
    FakeTrash t{tmp / "Trash"};
    fs::create_directories(tmp / "home");
    std::string original = (tmp / "home/doc.txt").string();
    t.add_file("doc.txt", original, "trashed");
    // The same item serves all three attempts, so a refused put back must leave the trash as it
    // was for the next one to work.
    auto item = trash_manager::list(t.dirs())->at(0);

    // Something created meanwhile at the original path stays as it is.
    write_file(original, "new");
    auto r = trash_manager::put_back(item);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), trash_manager::occupied_message());
    EXPECT_EQ(read_file(original), "new");
    EXPECT_EQ(read_file(t.dir / "files/doc.txt"), "trashed");

    // An original folder replaced by a link is not followed.
    fs::remove(original);
    fs::rename(tmp / "home", tmp / "home-real");
    fs::create_directory_symlink(tmp / "home-real", tmp / "home");
    ASSERT_FALSE(trash_manager::put_back(item));
    // Had the link been followed, the file would have landed here.
    EXPECT_FALSE(present(tmp / "home-real/doc.txt"));
    fs::remove(tmp / "home");
    fs::rename(tmp / "home-real", tmp / "home");

    write_file(t.dir / "directorysizes", "7 1 doc.txt\n");
    // With the real folder back, the same item is accepted, and its stored copy, its information
    // file and its size line all go together.
    ASSERT_TRUE(trash_manager::put_back(item));
    EXPECT_EQ(read_file(original), "trashed");
    EXPECT_FALSE(present(t.dir / "files/doc.txt"));
    EXPECT_FALSE(present(t.dir / "info/doc.txt.trashinfo"));
    // The only line is removed but the file itself stays, empty.
    EXPECT_EQ(read_file(t.dir / "directorysizes"), "");
    i18n::ENGLISH = false;
}

TEST(TrashManager, TrashFoldersOfTheHomeAndOfVolumes) {
    test_support::TempDir tmp;
    uid_t uid = ::getuid();
    std::string id = std::to_string(uid);
    fs::path good = tmp / "good", nosticky = tmp / "nosticky", linked = tmp / "linked";
    // The shared ".Trash" is accepted only with its sticky bit, set here by mode 01777; "nosticky"
    // differs just by having 0777. Without that bit, other users could rename or delete what lies
    // in it.
    fs::create_directories(good / ".Trash" / id);
    ::chmod((good / ".Trash").c_str(), 01777);
    fs::create_directories(good / (".Trash-" + id));
    fs::create_directories(nosticky / ".Trash" / id);
    ::chmod((nosticky / ".Trash").c_str(), 0777);
    fs::create_directories(tmp / "elsewhere");
    fs::create_directories(linked);
    // A per-user trash that is a link is left out, as it could lead to any folder.
    fs::create_directory_symlink(tmp / "elsewhere", linked / (".Trash-" + id));

    // "good" is passed twice but listed once. Its two trash folders plus the home one make 3; the
    // other two volumes add nothing.
    auto dirs = trash_manager::trash_dirs(tmp / "data", uid, {good, nosticky, linked, good});
    ASSERT_EQ(dirs.size(), 3u);
    EXPECT_EQ(dirs[0].dir, tmp / "data/Trash") << "the home trash, even before it exists";
    EXPECT_TRUE(dirs[0].topdir.empty());
    EXPECT_EQ(dirs[1].dir, good / ".Trash" / id);
    EXPECT_EQ(dirs[2].dir, good / (".Trash-" + id));
    EXPECT_EQ(dirs[2].topdir, good);
}

TEST(TrashManager, MeasuredAddsTheGrowthOfEachFileSystem) {
    test_support::TempDir tmp;
    // The callback stands for a purge and returns the number of items, which measured passes on
    // beside the space gained.
    auto ok = trash_manager::measured([] { return std::expected<uint64_t, std::string>(3); },
                                      {tmp.path()});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->items, 3u);
    // A failed purge comes back with its own message, unchanged, and no figures.
    auto failed = trash_manager::measured(
        [] { return std::expected<uint64_t, std::string>(std::unexpected("purge: refused")); },
        {tmp.path()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "purge: refused");

    // Space freed on the one file system is found; an unreadable one adds 0.
    write_file(tmp / "big", std::string(8 << 20, 'x'));
    ::sync();
    auto freed = trash_manager::measured(
        [&] {
            // Removing the file inside the callback places it between the two readings of free
            // space. The sync calls push pending changes to disk so that the readings reflect
            // them.
            fs::remove(tmp / "big");
            ::sync();
            return std::expected<uint64_t, std::string>(1);
        },
        {tmp.path(), "/nonexistent/volume"});
    ASSERT_TRUE(freed);
    // The file holds 8 MiB but only 4 MiB are required, since other programs may write to the same
    // file system meanwhile.
    EXPECT_GE(freed->freedBytes, 4u << 20);
}

}  // namespace
