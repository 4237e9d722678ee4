#include "removal/trash_manager.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>

#include "removal_support.hpp"
#include "shell/i18n.hpp"
#include "shell/temporaries.hpp"
#include "test_support.hpp"

namespace trash_manager_test {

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
    void add_info(const std::string& name, const std::string& path_field,
                  const std::string& date = "2024-03-01T10:20:30") const {
        write_file(dir / "info" / (name + ".trashinfo"),
                   "[Trash Info]\nPath=" + path_field + "\nDeletionDate=" + date + "\n");
    }
    void add_file(const std::string& name, const std::string& original,
                  const std::string& content) const {
        write_file(dir / "files" / name, content);
        add_info(name, original);
    }
    std::vector<trash_manager::TrashDir> dirs(const fs::path& topdir = {}) const {
        return {{dir, topdir}};
    }
};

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

// The Path field is percent-decoded; a malformed escape or a NUL byte leaves
// the item without an original place rather than with a wrong one ("/etc"
// for "/etc%00/../home/u/x").
TEST(TrashManager, OriginalPlaceOfAnEscapedPath) {
    struct Case {
        std::string field;
        std::string original;
    } cases[] = {
        {"/home/u/a%20b%25", "/home/u/a b%"},
        {"/home/u/%c3%A9t%C3%a9", "/home/u/\u00e9t\u00e9"},
        {"/home/u/x%2Fy", "/home/u/x/y"},
        {"/etc%00/../home/u/x", ""},
        {std::string("/etc") + '\0' + "/../home/u/x", ""},
        {"/home/u/a%zz", ""},
        {"/home/u/100%", ""},
        {"/home/u/a%4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        test_support::TempDir tmp;
        FakeTrash bin{tmp / "trash"};
        bin.add_file("x", c.field, "x");
        auto listing = trash_manager::list(bin.dirs());
        ASSERT_TRUE(listing) << listing.error();
        ASSERT_EQ(listing->size(), 1u);
        EXPECT_EQ((*listing)[0].original_path(), c.original);
    }
}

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

TEST(TrashManager, PutBackNeverReplacesAndNeverFollowsLinks) {
    test_support::TempDir tmp;
    i18n::ENGLISH = true;
    FakeTrash t{tmp / "Trash"};
    fs::create_directories(tmp / "home");
    std::string original = (tmp / "home/doc.txt").string();
    t.add_file("doc.txt", original, "trashed");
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
    EXPECT_FALSE(present(tmp / "home-real/doc.txt"));
    fs::remove(tmp / "home");
    fs::rename(tmp / "home-real", tmp / "home");

    write_file(t.dir / "directorysizes", "7 1 doc.txt\n");
    auto taken = trash_manager::put_back(item);
    ASSERT_TRUE(taken);
    // What left the trash, for the index: the copy's place and its
    // information file, measured before it went.
    EXPECT_EQ(taken->stored, t.dir / "files/doc.txt");
    EXPECT_EQ(taken->info, t.dir / "info/doc.txt.trashinfo");
    ASSERT_TRUE(taken->info_meta);
    EXPECT_GT(taken->info_meta->st_size, 0);
    EXPECT_EQ(read_file(original), "trashed");
    EXPECT_FALSE(present(t.dir / "files/doc.txt"));
    EXPECT_FALSE(present(t.dir / "info/doc.txt.trashinfo"));
    EXPECT_EQ(read_file(t.dir / "directorysizes"), "");
    i18n::ENGLISH = false;
}

// Two programs purging items of one trash at once each take their items'
// lines out of "directorysizes": none comes back with the other's write, the
// lines of other items stay, and the temporary file a killed writer left
// beside it goes with the next write.
TEST(TrashManager, FolderSizesKeepEveryPurgeAndNoKilledWritersFile) {
    test_support::TempDir tmp;
    FakeTrash t{tmp / "Trash"};
    constexpr int EACH = 15;
    std::string sizes = "9 1700000000 kept%20folder\n";
    for (int i = 0; i < 2 * EACH; ++i) {
        const std::string name = "d" + std::to_string(i);
        write_file(t.dir / "files" / name / "inner", "x");
        t.add_info(name, "/h/" + name);
        sizes += "1 1700000000 " + name + "\n";
    }
    write_file(t.dir / "directorysizes", sizes);
    const std::string leftover = file_io::temporary_name(".directorysizes");
    write_file(t.dir / leftover, "cut short");
    auto listing = trash_manager::list(t.dirs());
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), size_t{2 * EACH});
    auto purge_half = [&](int half) {
        for (int i = half; i < 2 * EACH; i += 2)
            EXPECT_TRUE(trash_manager::purge(std::vector{listing->at(static_cast<size_t>(i))}));
    };
    std::thread first(purge_half, 0), second(purge_half, 1);
    first.join();
    second.join();
    EXPECT_EQ(read_file(t.dir / "directorysizes"), "9 1700000000 kept%20folder\n");
    EXPECT_TRUE(fs::is_empty(t.dir / "files"));
    EXPECT_FALSE(present(t.dir / leftover)) << "the killed writer's temporary file";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"directorysizes", "files", "info"}));
}

TEST(TrashManager, TrashFoldersOfTheHomeAndOfVolumes) {
    test_support::TempDir tmp;
    uid_t uid = ::getuid();
    std::string id = std::to_string(uid);
    // Folders made here belong to us: named for another user, they have the
    // wrong owner.
    std::string other = std::to_string(uid == 65534 ? 65533 : 65534);
    auto sticky = [](const fs::path& p, mode_t mode = 01777) {
        fs::create_directories(p);
        ::chmod(p.c_str(), mode);
    };
    fs::path good = tmp / "good";
    sticky(good / ".Trash");
    fs::create_directories(good / ".Trash" / id);
    fs::create_directories(good / (".Trash-" + id));
    fs::create_directories(tmp / "elsewhere" / id);
    sticky(tmp / "sticky-elsewhere");
    fs::create_directories(tmp / "sticky-elsewhere" / id);

    struct Case {
        const char* name;
        std::function<void(const fs::path& top)> make;
    } rejected[] = {
        {"shared folder without the sticky bit",
         [&](const fs::path& top) {
             sticky(top / ".Trash", 0777);
             fs::create_directories(top / ".Trash" / id);
         }},
        {"shared folder that is a link",
         [&](const fs::path& top) {
             fs::create_directories(top);
             fs::create_directory_symlink(tmp / "sticky-elsewhere", top / ".Trash");
         }},
        {"user folder of the shared one that is a link",
         [&](const fs::path& top) {
             sticky(top / ".Trash");
             fs::create_directory_symlink(tmp / "elsewhere", top / ".Trash" / id);
         }},
        {"user folder of the shared one owned by someone else",
         [&](const fs::path& top) {
             sticky(top / ".Trash");
             fs::create_directories(top / ".Trash" / id);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown((top / ".Trash" / id).c_str(), 65534, 65534), 0);
             }
         }},
        {"own trash that is a link",
         [&](const fs::path& top) {
             fs::create_directories(top);
             fs::create_directory_symlink(tmp / "elsewhere", top / (".Trash-" + id));
         }},
    };
    std::vector<fs::path> tops = {good};
    for (size_t i = 0; i < std::size(rejected); ++i) {
        tops.push_back(tmp / ("bad" + std::to_string(i)));
        rejected[i].make(tops.back());
    }
    tops.push_back(good);
    // The folders of another user's id, all ours, are refused for that id.
    fs::create_directories(good / ".Trash" / other);
    fs::create_directories(good / (".Trash-" + other));

    auto dirs = trash_manager::trash_dirs(tmp / "data", uid, tops);
    std::vector<fs::path> found;
    for (const auto& d : dirs) found.push_back(d.dir);
    // Without root the wrong-owner case cannot be staged: its folder is ours.
    std::vector<fs::path> expected = {tmp / "data/Trash", good / ".Trash" / id,
                                      good / (".Trash-" + id)};
    if (::geteuid() != 0) expected.push_back(tops[4] / ".Trash" / id);
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(dirs[0].topdir.empty()) << "the home trash, even before it exists";
    EXPECT_EQ(dirs[2].topdir, good);

    uid_t other_uid = static_cast<uid_t>(std::stoul(other));
    auto theirs = trash_manager::trash_dirs(tmp / "data", other_uid, {good});
    ASSERT_EQ(theirs.size(), 1u) << theirs.back().dir;
    EXPECT_EQ(theirs[0].dir, tmp / "data/Trash");
}

// The trash folders of this process's mounts: those the mount table names
// (a test's own table here), an automount point never probed; the user's
// home trash first.
TEST(TrashManager, TrashFoldersOfTheMountedVolumes) {
    test_support::TempDir tmp;
    const std::string id = std::to_string(::getuid());
    const fs::path vol = tmp / "vol", automount = tmp / "auto", unlisted = tmp / "unlisted";
    for (const auto& top : {vol, automount, unlisted})
        fs::create_directories(top / (".Trash-" + id));
    test_support::MountTable mounts("31 27 7:3 / " + vol.string() +
                                    " rw - ext4 /dev/loop3 rw\n"
                                    "32 27 0:61 / " +
                                    automount.string() + " rw - autofs systemd-1 rw\n");
    auto dirs = trash_manager::trash_dirs();
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_TRUE(dirs[0].topdir.empty()) << "the home trash";
    EXPECT_EQ(dirs[1].dir, vol / (".Trash-" + id));
    EXPECT_EQ(dirs[1].topdir, vol);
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

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Whether a volume keeps a trash is read from the mount table this process
// sees (a test's own here, as it is for every other reading of it): the same
// volume takes the item into its own trash while the table shows it as
// mounted, and keeps none while the table shows it as a temporary file
// system, as a mount of a folder of its file system, or not at all.
TEST(TrashManager, TheMountTableTellsWhichVolumeKeepsATrash) {
    test_support::TempDir tmp;
    test_support::English english;
    test_support::LoopVolume vol(tmp / "backing", tmp / "vol",
                                 test_support::EXT2_WITHOUT_BIRTH_TIME, 8);
    if (!vol) GTEST_SKIP() << vol.why();
    const std::string line = test_support::MountTable::lines_of({vol.path()});
    ASSERT_NE(line.find(" - "), std::string::npos) << line;
    // The line with its type (after " - ") or its root (the fourth field)
    // replaced.
    const auto retyped = [&](const std::string& type) {
        const size_t at = line.find(" - ") + 3;
        return line.substr(0, at) + type + line.substr(line.find(' ', at));
    };
    const auto rooted = [&](const std::string& root) {
        size_t at = 0;
        for (int field = 0; field < 3; ++field) at = line.find(' ', at) + 1;
        return line.substr(0, at) + root + line.substr(line.find(' ', at));
    };
    // The home trash lies on another device.
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    const fs::path own = vol.path() / (".Trash-" + std::to_string(::getuid()));
    struct Case {
        const char* what;
        std::string table;
        bool trashed;
    } cases[] = {
        {"as mounted", line, true},
        {"as a tmpfs", retyped("tmpfs"), false},
        {"as a folder of its file system", rooted("/sub"), false},
        {"not in the table", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::MountTable mounts(c.table);
        const fs::path f = vol.path() / "home/f";
        write_file(f, c.what);
        auto moved = trash_manager::move_to_trash(f, stat_of(f), owner);
        if (c.trashed) {
            ASSERT_TRUE(moved) << moved.error();
            EXPECT_EQ(fs::path(moved->path).parent_path(), own / "files");
            EXPECT_EQ(read_file(moved->path), c.what);
        } else {
            ASSERT_FALSE(moved);
            EXPECT_EQ(moved.error(), trash_manager::no_trash_message());
            EXPECT_EQ(read_file(f), c.what);
        }
    }
}

TEST(TrashManager, MoveWritesTheInformationFileFirstUnderAFreeName) {
    test_support::TempDir tmp;
    test_support::English english;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    fs::path bin = tmp / "data/Trash";
    std::string a = (tmp / "home/a b%.txt").string();

    int64_t before = ::time(nullptr);
    write_file(a, "first");
    auto first = trash_manager::move_to_trash(a, stat_of(a), owner);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->path, (bin / "files/a b%.txt").string());
    EXPECT_EQ(read_file(first->path), "first");
    EXPECT_FALSE(present(a));
    auto info = read_file(bin / "info/a b%.txt.trashinfo");
    std::string escaped = (tmp / "home").string() + "/a%20b%25.txt";
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + escaped + "\nDeletionDate=")) << info;
    for (auto [dir, mode] : {std::pair{bin, 0700}, {bin / "files", 0700}, {bin / "info", 0700}})
        EXPECT_EQ(stat_of(dir).st_mode & 07777, static_cast<mode_t>(mode)) << dir;

    // A name taken by an information file, or by a stored copy left without
    // one, is passed over; a stale "directorysizes" line of the name used
    // is dropped.
    write_file(bin / "files/a b%.txt.2", "orphan");
    write_file(bin / "directorysizes", "9 1 a%20b%25.txt.3\n7 1 other\n");
    write_file(a, "second");
    auto second = trash_manager::move_to_trash(a, stat_of(a), owner);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->path, (bin / "files/a b%.txt.3").string());
    EXPECT_EQ(read_file(bin / "files/a b%.txt.2"), "orphan");
    EXPECT_FALSE(present(bin / "info/a b%.txt.2.trashinfo"));
    EXPECT_EQ(read_file(bin / "directorysizes"), "7 1 other\n");

    const int64_t after = ::time(nullptr);

    auto listing = trash_manager::list({{bin, {}}});
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 2u);
    for (const auto& item : *listing) {
        EXPECT_EQ(item.original_path(), a);
        // Local time, read back: within the moves, however long they took.
        EXPECT_GE(item.deleted_unix, before);
        EXPECT_LE(item.deleted_unix, after);
    }

    // Not the file that was examined: nothing moves, nothing is left behind.
    write_file(a, "third");
    write_file(tmp / "home/other", "other");
    auto replaced = trash_manager::move_to_trash(a, stat_of(tmp / "home/other"), owner);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), "Changed since the scan: refresh the list before deleting it.");
    EXPECT_EQ(read_file(a), "third");
    EXPECT_EQ(trash_manager::list({{bin, {}}})->size(), 2u);

    // A folder on the way that is a link is not followed.
    fs::create_directory_symlink(tmp / "home", tmp / "via");
    auto linked = trash_manager::move_to_trash(tmp / "via/a b%.txt", stat_of(a), owner);
    ASSERT_FALSE(linked);
    EXPECT_EQ(read_file(a), "third");

    // A name too long to take ".N.trashinfo" is shortened, never inside a
    // character.
    std::string long_name = std::string(232, 'x') + "\xc3\xa9\xc3\xa9.txt";
    write_file(tmp / "home" / long_name, "long");
    auto shortened = trash_manager::move_to_trash(tmp / "home" / long_name,
                                                  stat_of(tmp / "home" / long_name), owner);
    ASSERT_TRUE(shortened) << shortened.error();
    EXPECT_EQ(fs::path(shortened->path).filename().string(), std::string(232, 'x'));
}

// Moves made ready together: each information file reserves its own name
// (two entries of one name get two), all are on disk before any entry
// moves, and what is not moved leaves no information file: a move given
// up, an entry replaced since it was made ready, one whose stored name
// another file took meanwhile (it goes under the next free name), and
// every move of a batch that ends uncommitted.
TEST(TrashManager, BatchReservesEachNameAndLeavesNothingOfWhatDidNotMove) {
    test_support::TempDir tmp;
    test_support::English english;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    const fs::path bin = tmp / "data/Trash";
    auto infos = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(bin / "info"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const char* f : {"a/x.txt", "b/x.txt", "c/given-up", "d/replaced", "e/taken"})
        write_file(tmp / "home" / f, f);
    {
        trash_manager::Batch batch(owner);
        std::vector<size_t> moves;
        for (const char* f : {"a/x.txt", "b/x.txt", "c/given-up", "d/replaced", "e/taken"}) {
            auto m = batch.prepare(tmp / "home" / f, stat_of(tmp / "home" / f));
            ASSERT_TRUE(m) << m.error();
            moves.push_back(*m);
        }
        EXPECT_EQ(infos(), (std::vector<std::string>{"given-up.trashinfo", "replaced.trashinfo",
                                                     "taken.trashinfo", "x.txt.2.trashinfo",
                                                     "x.txt.trashinfo"}));
        batch.sync();
        batch.drop(moves[2]);
        const struct stat replaced = stat_of(tmp / "home/d/replaced");
        // Made before the old one goes, so that it cannot take its inode.
        write_file(tmp / "home/d/new", "another file");
        fs::rename(tmp / "home/d/new", tmp / "home/d/replaced");
        write_file(bin / "files/taken", "came meanwhile");
        auto a = batch.commit(moves[0], stat_of(tmp / "home/a/x.txt"));
        auto b = batch.commit(moves[1], stat_of(tmp / "home/b/x.txt"));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->path, (bin / "files/x.txt").string());
        EXPECT_EQ(b->path, (bin / "files/x.txt.2").string());
        auto d = batch.commit(moves[3], replaced);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), "Changed since the scan: refresh the list before deleting it.");
        auto e = batch.commit(moves[4], stat_of(tmp / "home/e/taken"));
        ASSERT_TRUE(e) << e.error();
        EXPECT_EQ(e->path, (bin / "files/taken.2").string());
        EXPECT_EQ(read_file(bin / "files/taken"), "came meanwhile");
        // Made ready, never committed: undone when the batch ends.
        write_file(tmp / "home/f/left", "left");
        ASSERT_TRUE(batch.prepare(tmp / "home/f/left", stat_of(tmp / "home/f/left")));
    }
    EXPECT_EQ(infos(), (std::vector<std::string>{"taken.2.trashinfo", "x.txt.2.trashinfo",
                                                 "x.txt.trashinfo"}));
    for (const char* f : {"c/given-up", "d/replaced", "f/left"})
        EXPECT_TRUE(present(tmp / "home" / f)) << f;
    auto listing = trash_manager::list({{bin, {}}});
    ASSERT_TRUE(listing);
    std::vector<std::string> from;
    for (const auto& item : *listing) from.push_back(item.original_path());
    EXPECT_EQ(from, (std::vector<std::string>{(tmp / "home/e/taken").string(),
                                              (tmp / "home/b/x.txt").string(),
                                              (tmp / "home/a/x.txt").string()}));
}

// A batch whose process ends without ending it (killed between writing its
// information files and its moves) leaves them behind; the sweep removes
// those its record names that are still the files written and whose entries
// never moved, and nothing of a batch still running or of anyone else.
TEST(TrashManager, TheSweepRemovesOnlyWhatAKilledBatchWroteAhead) {
    test_support::TempDir tmp;
    test_support::English english;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    const fs::path bin = tmp / "data/Trash";
    const fs::path records = tmp / "state/trash-ahead";
    auto names_in = [](const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const char* f : {"a", "b", "c", "d"}) write_file(tmp / "home" / f, f);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        trash_manager::Batch batch(owner);
        batch.record_in(records);
        std::vector<size_t> moves;
        for (const char* f : {"a", "b", "c"}) {
            auto m = batch.prepare(tmp / "home" / f, stat_of(tmp / "home" / f));
            if (!m) ::_exit(2);
            moves.push_back(*m);
        }
        batch.sync();
        if (!batch.commit(moves[0], stat_of(tmp / "home/a"))) ::_exit(3);
        ::_exit(0);  // no destructor runs, as when the process is killed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(names_in(bin / "info"),
              (std::vector<std::string>{"a.trashinfo", "b.trashinfo", "c.trashinfo"}));
    // Another tool's information file without its entry, and one put in
    // place of what the batch wrote for c: neither is the batch's.
    write_file(bin / "info/other.trashinfo", "[Trash Info]\nPath=/x\n");
    // Made before the old one goes, so that it cannot take its inode.
    write_file(tmp / "new.trashinfo", "[Trash Info]\nPath=/elsewhere\n");
    fs::rename(tmp / "new.trashinfo", bin / "info/c.trashinfo");
    std::vector<trash_manager::Moved> written;
    auto write_down = [&](const std::vector<trash_manager::Moved>& moved) {
        written.insert(written.end(), moved.begin(), moved.end());
        return true;
    };
    {
        trash_manager::Batch running(owner);
        running.record_in(records);
        ASSERT_TRUE(running.prepare(tmp / "home/d", stat_of(tmp / "home/d")));
        running.sync();
        trash_manager::sweep_ahead(
            records, trash_manager::trash_dirs(owner.data_home, ::getuid(), {}), write_down);
        // The one move the killed batch made is written down, once.
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].original, (tmp / "home/a").string());
        EXPECT_EQ(written[0].stored, (bin / "files/a").string());
        EXPECT_GT(written[0].deleted_unix, 0);
        EXPECT_EQ(names_in(bin / "info"),
                  (std::vector<std::string>{"a.trashinfo", "c.trashinfo", "d.trashinfo",
                                            "other.trashinfo"}));
        EXPECT_EQ(names_in(records).size(), 1u) << "the running batch's record stays";
    }
    EXPECT_EQ(names_in(bin / "info"),
              (std::vector<std::string>{"a.trashinfo", "c.trashinfo", "other.trashinfo"}));
    EXPECT_EQ(read_file(bin / "info/c.trashinfo"), "[Trash Info]\nPath=/elsewhere\n");
    EXPECT_EQ(names_in(bin / "files"), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(names_in(records).empty());
    for (const char* f : {"b", "c", "d"}) EXPECT_TRUE(present(tmp / "home" / f)) << f;
}

// Between the writing of a move's information file and the move, another
// program may empty the trash (the file then describes nothing it holds) or
// give its name to a file of its own. The entry never lands without its own
// information file: one removed is written again, and the record told, so
// that a kill right after the move still leaves it written down; a name
// taken sends the move to the next free one and leaves the other file as
// it is.
TEST(TrashManager, AMoveWhoseInformationFileWentMeanwhileKeepsOne) {
    const std::string other = "[Trash Info]\nPath=/elsewhere\nDeletionDate=2024-01-01T00:00:00\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path& info, const fs::path& tmp)> meanwhile;
        std::string stored;  // where the entry lands
        bool other_there;    // the other program's file is at the first name
    } cases[] = {
        {"removed by an emptying", [](const fs::path& info, const fs::path&) { fs::remove(info); },
         "f", false},
        {"removed, its name given to another file",
         [&](const fs::path& info, const fs::path& tmp) {
             // Made before the old one goes, so that it cannot take its inode.
             write_file(tmp / "new.trashinfo", other);
             fs::rename(tmp / "new.trashinfo", info);
         },
         "f.2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        trash_manager::Owner owner{tmp / "data", ::getuid()};
        const fs::path bin = tmp / "data/Trash", records = tmp / "state/trash-ahead";
        write_file(tmp / "home/f", "the entry");
        // The batch's process ends right after the move, without ending the
        // batch, as when it is killed: only its record tells the move.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            trash_manager::Batch batch(owner);
            batch.record_in(records);
            auto m = batch.prepare(tmp / "home/f", stat_of(tmp / "home/f"), 4096);
            if (!m) ::_exit(2);
            batch.sync();
            c.meanwhile(bin / "info/f.trashinfo", tmp.path());
            auto moved = batch.commit(*m, stat_of(tmp / "home/f"));
            ::_exit(moved && moved->path == (bin / "files" / c.stored).string() ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "not moved to " << c.stored;
        EXPECT_FALSE(present(tmp / "home/f"));
        EXPECT_EQ(read_file(bin / "files" / c.stored), "the entry");
        auto listing = trash_manager::list({{bin, {}}});
        ASSERT_TRUE(listing) << listing.error();
        std::vector<std::string> from;
        for (const auto& item : *listing)
            if (item.name == c.stored) from.push_back(item.original_path());
        EXPECT_EQ(from, std::vector<std::string>{(tmp / "home/f").string()})
            << "the entry is listed from its own information file";
        if (c.other_there) {
            EXPECT_EQ(read_file(bin / "info/f.trashinfo"), other);
        }
        std::vector<trash_manager::Moved> written;
        trash_manager::sweep_ahead(records,
                                   trash_manager::trash_dirs(owner.data_home, ::getuid(), {}),
                                   [&](const std::vector<trash_manager::Moved>& m) {
                                       written.insert(written.end(), m.begin(), m.end());
                                       return true;
                                   });
        ASSERT_EQ(written.size(), 1u) << "the move is written down from the record";
        EXPECT_EQ(written[0].stored, (bin / "files" / c.stored).string());
        EXPECT_EQ(written[0].original, (tmp / "home/f").string());
    }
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

// The record of a batch comes before anything it makes: a kill at any point
// of a move (here the batch's process ends at each step, its record not yet
// named, named but with no information file, with the file empty, made and
// full) leaves, once the sweep ran, no information file that describes
// nothing and no record. A record left at its temporary name goes too.
TEST(TrashManager, AKillAtAnyStepOfAMoveLeavesNothingOnceSwept) {
    test_support::TempDir tmp;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    const fs::path bin = tmp / "data/Trash", records = tmp / "state/trash-ahead";
    auto names_in = [](const fs::path& dir) {
        std::vector<std::string> names;
        if (fs::exists(dir))
            for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    write_file(tmp / "home/f1", "one");
    // The batch's own steps, then what a kill leaves at each: the file as
    // the record names it, with none, part or all of its text.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        trash_manager::Batch batch(owner);
        batch.record_in(records);
        auto m = batch.prepare(tmp / "home/f1", stat_of(tmp / "home/f1"), 4096);
        ::_exit(m ? 0 : 2);  // no destructor runs, as when the process is killed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(names_in(bin / "info"), (std::vector<std::string>{"f1.trashinfo"}));
    ASSERT_EQ(names_in(records).size(), 1u);
    const std::string text = read_file(bin / "info/f1.trashinfo");
    // The very file the batch made, kept under a second name.
    fs::create_hard_link(bin / "info/f1.trashinfo", tmp / "made-by-the-batch");
    const std::string record = read_file(records / names_in(records)[0]);
    // What the record holds once its move line is written, before the file
    // is made: the file may then be missing, empty or cut short.
    const std::string move_only = record.substr(0, record.find("\nmade ") + 1);
    ASSERT_NE(move_only, record) << record;
    struct Case {
        const char* name;
        std::string record;
        std::optional<std::string> info;  // none: not made; else a file holding this
        bool stays;                       // the information file is not ours
    } cases[] = {
        {"not made", move_only, std::nullopt, false},
        {"made empty", move_only, "", false},
        {"cut short", move_only, text.substr(0, 20), false},
        {"made whole (the batch's own file)", record, std::nullopt, false},
        {"whole, identity not written", move_only, text, false},
        {"another file of that name", move_only, "[Trash Info]\nPath=/elsewhere\n", true},
        {"another file where identity was written", record, text, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(records);
        fs::create_directories(records);
        ::chmod(records.c_str(), 0700);
        write_file(records / "r1.ahead", c.record);
        // A record its run never named.
        write_file(records / ".123-1-ab.tmp", "");
        fs::remove(bin / "info/f1.trashinfo");
        // Written to another name and renamed: another inode than the
        // record's "made" line names, as a file made again would be.
        if (c.info) {
            write_file(tmp / "made", *c.info);
            fs::rename(tmp / "made", bin / "info/f1.trashinfo");
        } else if (c.record == record) {
            fs::create_hard_link(tmp / "made-by-the-batch", bin / "info/f1.trashinfo");
        }
        std::vector<trash_manager::Moved> written;
        trash_manager::sweep_ahead(records,
                                   trash_manager::trash_dirs(owner.data_home, ::getuid(), {}),
                                   [&](const std::vector<trash_manager::Moved>& m) {
                                       written.insert(written.end(), m.begin(), m.end());
                                       return true;
                                   });
        EXPECT_TRUE(written.empty());
        EXPECT_EQ(present(bin / "info/f1.trashinfo"), c.stays);
        EXPECT_TRUE(names_in(records).empty());
        EXPECT_EQ(read_file(tmp / "home/f1"), "one");
    }
}

// Where no birth time is kept, a freed inode is given again: an information
// file the user (or another tool) makes at the name a killed batch wrote
// ahead, after removing that one, may be that very inode, and is not the
// batch's. The inode's generation, or without one the change time and size
// the batch left the file with (whole seconds here: a file of another size),
// tells them apart; a record of an earlier
// version, which knows the inode alone, is told by what the file holds.
// The batch's own file still goes.
TEST(TrashManager, WithoutABirthTimeTheirFileOnAFreedInodeStays) {
    test_support::TempDir tmp;
    test_support::LoopVolume vol(tmp / "backing", tmp / "vol",
                                 test_support::EXT2_WITHOUT_BIRTH_TIME, 8);
    if (!vol) GTEST_SKIP() << vol.why();
    const auto births = test_support::keeps_birth_time(vol.path());
    ASSERT_TRUE(births.has_value());
    if (*births) GTEST_SKIP() << "this ext2 keeps birth times";
    // The trash of a data folder on the volume: the home trash is there.
    trash_manager::Owner owner{vol.path() / "data", ::getuid()};
    const fs::path info = vol.path() / "data/Trash/info/f.trashinfo";
    const fs::path records = tmp / "state/trash-ahead";
    enum After { left, theirs_same_size, theirs_other_size };
    // How the record's made line is written: as now, without the
    // generation, or as the earlier versions wrote it.
    enum Line { whole, no_generation, earlier };
    struct Case {
        const char* what;
        After after;
        Line line;
        bool stays;
    } cases[] = {
        {"the batch's file", left, whole, false},
        {"theirs of the same size", theirs_same_size, whole, true},
        {"theirs of another size", theirs_other_size, whole, true},
        {"the batch's file, no generation known", left, no_generation, false},
        {"theirs of another size, no generation known", theirs_other_size, no_generation, true},
        {"the batch's file, an earlier record", left, earlier, false},
        {"theirs, an earlier record", theirs_same_size, earlier, true},
    };
    write_file(vol.path() / "home/f", "f");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            trash_manager::Batch batch(owner);
            batch.record_in(records);
            auto m = batch.prepare(vol.path() / "home/f", stat_of(vol.path() / "home/f"));
            ::_exit(m ? 0 : 2);  // no destructor runs, as when the process is killed
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::vector<fs::path> written;
        for (const auto& e : fs::directory_iterator(records)) written.push_back(e.path());
        ASSERT_EQ(written.size(), 1u);
        const std::string text = read_file(info);
        struct stat made {};
        ASSERT_EQ(::lstat(info.c_str(), &made), 0);
        std::string theirs = text;
        theirs.back() = 'X';
        if (c.after == theirs_other_size) theirs += "more";
        ino_t ino = made.st_ino;
        if (c.after != left) {
            fs::remove(info);
            write_file(info, theirs);
            struct stat now {};
            ASSERT_EQ(::lstat(info.c_str(), &now), 0);
            // The volume mostly gives the freed inode again at once; where
            // it gave another, the record names that one, as if it had.
            ino = now.st_ino;
        }
        // The made line's fields: "made TRASH NAME DEV INO BIRTH GENERATION
        // CTIME SIZE end".
        std::istringstream lines(read_file(written[0]));
        std::string record;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream in(line);
            std::vector<std::string> f;
            for (std::string w; in >> w;) f.push_back(w);
            if (!f.empty() && f[0] == "made") {
                ASSERT_EQ(f.size(), 10u) << line;
                EXPECT_EQ(f[5], "-1") << "no birth time here";
                f[4] = std::to_string(ino);
                if (c.line == no_generation) f[6] = "-1";
                if (c.line == earlier) f = {f[0], f[1], f[2], f[3], f[4], f[5], "end"};
                line.clear();
                for (const auto& w : f) line += (line.empty() ? "" : " ") + w;
            }
            record += line + "\n";
        }
        std::ofstream(written[0], std::ios::trunc) << record;
        trash_manager::sweep_ahead(
            records, trash_manager::trash_dirs(owner.data_home, ::getuid(), {}), nullptr);
        EXPECT_EQ(present(info), c.stays);
        if (c.stays) {
            EXPECT_EQ(read_file(info), theirs);
        }
        EXPECT_TRUE(fs::is_empty(records)) << "settled either way";
        EXPECT_EQ(read_file(vol.path() / "home/f"), "f");
        fs::remove(info);
    }
}

// A move whose record cannot be written is not made, nor any later one of
// the batch: the information file is never made. Here the process may not
// write beyond its first bytes, as on a full disk.
TEST(TrashManager, NoMoveIsMadeWithoutItsRecord) {
    test_support::TempDir tmp;
    test_support::English english;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    for (const char* f : {"a", "b"}) write_file(tmp / "home" / f, f);
    fs::create_directories(tmp / "data/Trash/info");
    fs::create_directories(tmp / "data/Trash/files");
    trash_manager::Batch batch(owner);
    batch.record_in(tmp / "state/trash-ahead");
    std::optional<test_support::FileSizeLimit> none(std::in_place, 0);
    ASSERT_TRUE(*none);
    auto a = batch.prepare(tmp / "home/a", stat_of(tmp / "home/a"));
    none.reset();
    auto b = batch.prepare(tmp / "home/b", stat_of(tmp / "home/b"));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Not moved: the record of this move could not be saved (File too large).");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), a.error());
    EXPECT_EQ(batch.record_error(), "File too large");
    EXPECT_TRUE(fs::is_empty(tmp / "data/Trash/info"));
    EXPECT_TRUE(batch.waiting().empty());
}

// A batch killed on a volume leaves its information files; a sweep made
// while that volume is away keeps their record, and the sweep once it is
// back removes them.
TEST(TrashManager, TheRecordOfAVolumeAwayIsKeptUntilItIsBack) {
    test_support::TempDir tmp;
    const fs::path store = tmp / "store", vol = tmp / "vol";
    fs::create_directories(store);
    fs::create_directories(vol);
    auto fs_mount = removal_support::TestMount::tmpfs(store, "4m");
    if (!fs_mount) GTEST_SKIP() << fs_mount.why();
    const fs::path records = tmp / "state/trash-ahead";
    trash_manager::Owner owner{vol / "data", ::getuid()};
    std::optional<removal_support::TestMount> bound = removal_support::TestMount::bind(store, vol);
    ASSERT_TRUE(*bound) << bound->why();
    for (int i = 0; i < 3; ++i) write_file(vol / "home" / ("f" + std::to_string(i)), "f");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        trash_manager::Batch batch(owner);
        batch.record_in(records);
        for (int i = 0; i < 3; ++i) {
            const fs::path f = vol / "home" / ("f" + std::to_string(i));
            if (!batch.prepare(f, stat_of(f))) ::_exit(2);
        }
        batch.sync();
        ::_exit(0);  // killed before any move
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const fs::path info = store / "data/Trash/info";
    ASSERT_EQ(std::distance(fs::directory_iterator(info), fs::directory_iterator()), 3);

    bound->undo();
    bound.reset();
    trash_manager::sweep_ahead(records, trash_manager::trash_dirs(owner.data_home, ::getuid(), {}),
                               nullptr);
    EXPECT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 1)
        << "the record of a trash that cannot be reached stays";
    bound.emplace(removal_support::TestMount::bind(store, vol));
    ASSERT_TRUE(*bound) << bound->why();
    trash_manager::sweep_ahead(records, trash_manager::trash_dirs(owner.data_home, ::getuid(), {}),
                               nullptr);
    EXPECT_TRUE(fs::is_empty(info));
    EXPECT_TRUE(fs::is_empty(records));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(present(vol / "home" / ("f" + std::to_string(i))));
}

// A move takes its name by trying it: it lists no trash folder and reads no
// information file of the items already there, however many there are. Their
// access times and that of the information folder stay two days back, where
// the test put them, which any read moves on a file system that records reads.
TEST(TrashManager, MoveFindsItsCopyWithoutReadingTheTrash) {
    test_support::TempDir tmp;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    fs::path info = tmp / "data/Trash/info";
    fs::create_directories(info);
    std::vector<fs::path> old;
    for (int i = 0; i < 100; ++i) {
        old.push_back(info / ("old" + std::to_string(i) + ".trashinfo"));
        write_file(old.back(), "[Trash Info]\nPath=/h/old\nDeletionDate=2024-01-01T00:00:00\n");
    }
    // new0 is trashed already: the first move of that name takes "new0.2".
    write_file(info / "new0.trashinfo",
               "[Trash Info]\nPath=/h/new0\nDeletionDate=2024-01-01T00:00:00\n");
    old.push_back(info / "new0.trashinfo");
    const fs::path probe = tmp / "probe";
    write_file(probe, "p");
    const struct timespec back = {::time(nullptr) - 2 * 86400, 0};
    auto set_back = [&](const fs::path& p) {
        const struct timespec times[2] = {back, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    auto read_since = [&](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_atim.tv_sec != back.tv_sec;
    };
    for (const auto& p : old) set_back(p);
    set_back(info);
    set_back(probe);
    (void)test_support::read_file(probe);
    if (!read_since(probe)) GTEST_SKIP() << "this file system does not record reads";

    std::vector<fs::path> items;
    for (int i = 0; i < 20; ++i) {
        items.push_back(tmp / "home" / ("new" + std::to_string(i)));
        write_file(items.back(), "n");
    }
    for (const auto& p : items) {
        auto moved = trash_manager::move_to_trash(p, stat_of(p), owner);
        ASSERT_TRUE(moved) << moved.error();
        const std::string stored = p.filename() == "new0" ? "new0.2" : p.filename().string();
        EXPECT_EQ(moved->path, (tmp / "data/Trash/files" / stored).string());
    }
    EXPECT_FALSE(read_since(info)) << "the information folder was listed";
    for (const auto& p : old) EXPECT_FALSE(read_since(p)) << p << " was read";
}

// Renames the two paths into each other's place, over and over, while it
// lives.
class Swapper {
  public:
    Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
                    ++swaps_;
            }
        });
    }
    ~Swapper() { stop(); }
    // Stops, leaving both paths as they were at the start.
    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        if (swaps_ % 2) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    }
    uint64_t swaps() const { return swaps_; }

  private:
    fs::path a_, b_;
    std::atomic<bool> stop_{false};
    uint64_t swaps_ = 0;
    std::thread thread_;
};

TEST(TrashManager, MoveNeverFollowsAParentFolderSwappedForALink) {
    test_support::TempDir tmp;
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    fs::path sub = tmp / "work/sub", link = tmp / "work/link", kept = tmp / "protected";
    fs::create_directories(sub);
    fs::create_directory_symlink(kept, link);
    if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "renameat2 RENAME_EXCHANGE is not supported here: " << errno;
    ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);

    constexpr int N = 200;
    for (int i = 0; i < N; ++i) write_file(kept / ("f" + std::to_string(i)), "protected");
    uint64_t moved = 0, swaps = 0;
    for (int run = 0; run < 5; ++run) {
        // Each run lists its items with the folder in place, then moves them
        // as a cleanup does: the item's path checked against its listing
        // (through whatever the path resolves to now), then moved.
        std::vector<struct stat> listed(N);
        for (int i = 0; i < N; ++i) {
            fs::path p = sub / ("f" + std::to_string(i));
            if (!present(p)) write_file(p, "work");
            listed[i] = stat_of(p);
        }
        Swapper swapper(sub, link);
        for (int i = 0; i < N; ++i) {
            fs::path p = sub / ("f" + std::to_string(i));
            struct stat now {};
            if (::lstat(p.c_str(), &now) != 0 || now.st_ino != listed[i].st_ino ||
                now.st_dev != listed[i].st_dev)
                continue;
            if (trash_manager::move_to_trash(p, now, owner)) ++moved;
        }
        swapper.stop();
        swaps += swapper.swaps();
    }
    ASSERT_GT(swaps, 0u);
    ASSERT_GT(moved, 0u) << "no move ran between the swaps";
    for (int i = 0; i < N; ++i)
        EXPECT_EQ(read_file(kept / ("f" + std::to_string(i))), "protected") << i;
    for (const auto& e : fs::directory_iterator(tmp / "data/Trash/files"))
        EXPECT_EQ(read_file(e.path()), "work") << e.path();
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

// A data folder on a full volume holds the Trash: when its folders or an
// information file cannot be made for want of room, the item stays and its
// reason says that the Trash's folder has no room left, in either language.
TEST(TrashManager, AFullTrashFolderSaysItHasNoRoomLeft) {
    test_support::TempDir tmp;
    test_support::LoopVolume vol(tmp / "backing", tmp / "vol",
                                 test_support::EXT2_WITHOUT_BIRTH_TIME, 8);
    if (!vol) GTEST_SKIP() << vol.why();
    const trash_manager::Owner owner{vol.path() / "data", ::getuid()};
    const fs::path item = vol.path() / "home/f", trash = vol.path() / "data/Trash";
    write_file(item, "f");
    const struct {
        const char* what;
        bool folders_made;  // the Trash's folders there before the volume filled up
        bool english;
    } cases[] = {
        {"no Trash yet", false, true},
        {"no Trash yet, in French", false, false},
        {"the Trash there, no room for the information file", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::English language(c.english);
        fs::remove_all(owner.data_home);
        if (c.folders_made) {
            fs::create_directories(trash / "files");
            fs::create_directories(trash / "info");
        }
        // Filled to its last byte.
        {
            file_io::Fd filler(::open((vol.path() / "filler").c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_TRUE(filler);
            const std::string block(1 << 16, 'z');
            for (size_t size : {block.size(), size_t{4096}, size_t{1}})
                while (::write(filler.get(), block.data(), size) > 0) {
                }
            ASSERT_EQ(errno, ENOSPC);
        }
        auto moved = trash_manager::move_to_trash(item, stat_of(item), owner);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), c.english ? "The Trash's folder has no room left (" +
                                                 trash.string() + "): nothing was moved."
                                           : "Le dossier de la Corbeille n'a plus de place (" +
                                                 trash.string() + ") : rien n'a été déplacé.");
        EXPECT_TRUE(fs::exists(item));
        fs::remove(vol.path() / "filler");
    }
}

}  // namespace

// The trash folder a record names is taken for one of ours only when it is
// one of the folders the program uses, by device and inode: the home trash
// of its data folder and the trash folders of the volumes' top folders,
// also when the record reaches them another way (through a link); a folder
// of the same look anywhere else is none of them, whatever its name.
TEST(TrashManager, OnlyTheProgramsOwnTrashFoldersAreOpenedForARecord) {
    test_support::TempDir tmp;
    const std::string uid = std::to_string(::getuid());
    const fs::path data = tmp / "data", top = tmp / "vol";
    for (const fs::path& d :
         {data / "Trash/info", top / (".Trash-" + uid) / "info", top / ".Trash" / uid / "info",
          tmp / "home/Projects" / (".Trash-" + uid) / "info", tmp / "other/Trash/info",
          tmp / "home/.git/info", tmp / "unshared/.Trash" / uid / "info"})
        fs::create_directories(d);
    ::chmod((top / ".Trash").c_str(), 01777);
    fs::create_directory_symlink(top, tmp / "link-to-vol");
    const auto trashes = trash_manager::trash_dirs(data, ::getuid(), {top, tmp / "unshared"});
    struct Case {
        const char* what;
        fs::path dir;
        int answer;  // 0: opened
    } cases[] = {
        {"the home trash", data / "Trash", 0},
        {"a volume's .Trash-UID", top / (".Trash-" + uid), 0},
        {"a volume's .Trash/UID", top / ".Trash" / uid, 0},
        {"a volume's trash through a link", tmp / "link-to-vol" / (".Trash-" + uid), 0},
        {"a .Trash-UID that is no volume's", tmp / "home/Projects" / (".Trash-" + uid),
         trash_manager::NOT_A_TRASH},
        {"the Trash of another data folder", tmp / "other/Trash", trash_manager::NOT_A_TRASH},
        {"a project's .git", tmp / "home/.git", trash_manager::NOT_A_TRASH},
        {"a .Trash/UID whose .Trash is not shared", tmp / "unshared/.Trash" / uid,
         trash_manager::NOT_A_TRASH},
        {"the folder above a trash", top, trash_manager::NOT_A_TRASH},
        {"a trash not made yet", tmp / "none/Trash", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = trash_manager::open_own_trash(c.dir, trashes);
        EXPECT_EQ(opened ? 0 : opened.error(), c.answer);
    }
}

}  // namespace trash_manager_test
