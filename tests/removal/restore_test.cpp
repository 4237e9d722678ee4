#include "removal/restore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "shell/dates.hpp"
#include "shell/i18n.hpp"
#include "shell/run_records.hpp"
#include "test_support.hpp"

namespace restore_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::write_file;

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// When the information files of these tests say their items were deleted:
// an entry of that date lies within the window of its item.
uint64_t in_2024() {
    return static_cast<uint64_t>(dates::read_local_date_time("2024-01-01T00:00:00").value_or(0));
}

trash_manager::Item item_at(std::string original, int64_t deleted, std::string name = "n") {
    trash_manager::Item it;
    fs::path p(original);
    it.original_parent = p.parent_path().string();
    it.original_name = p.filename().string();
    it.deleted_unix = deleted;
    it.name = name;
    it.id = "/t/Trash/info/" + name + ".trashinfo";
    return it;
}

TEST(Restore, JournalGivesEachTrashedPathOnceNewestFirst) {
    auto records = json::parse(R"([
      {"kind":"trash","dateUnix":2000,"items":[
         {"path":"/h/a","outcome":"done","allocated":10,"trashedTo":"/t/Trash/files/a"},
         {"path":"/h/skipped","outcome":"skipped","allocated":0},
         {"path":"/h/b","outcome":"done","allocated":-5},
         {"path":7,"outcome":"done"}]},
      {"kind":"delete","dateUnix":1900,"items":[{"path":"/h/deleted","outcome":"done"}]},
      {"kind":"trash","dateUnix":-3,"items":[{"path":"/h/a","outcome":"done","allocated":99},
                                             {"path":"/h/c","outcome":"done","allocated":1}]},
      {"kind":"trash","items":"not a list"},
      "not a record"
    ])");
    auto list =
        restore::trashed(records.get<std::vector<json>>(), std::vector<trash_manager::Item>{});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(restore::to_json(list[0]).dump(),
              R"({"path":"/h/a","trashedTo":"/t/Trash/files/a","dateUnix":2000,"allocated":10,)"
              R"("status":"gone"})");
    EXPECT_EQ(list[1].path, "/h/b");
    EXPECT_EQ(list[1].allocated, 0u);
    EXPECT_FALSE(list[1].trashedTo);
    EXPECT_EQ(list[2].path, "/h/c");
    EXPECT_EQ(list[2].dateUnix, 0u);

    EXPECT_TRUE(restore::trashed({}, std::vector<trash_manager::Item>{}).empty());
}

TEST(Restore, StatusFromTrashAndOriginalPath) {
    test_support::TempDir tmp;
    std::string occupied = (tmp / "occupied").string(), empty = (tmp / "empty").string();
    fs::create_symlink("/dangling/target", occupied);  // a dangling link counts
    auto records = std::vector<json>{
        json{{"kind", "trash"},
             {"dateUnix", 1000},
             {"items", json::array({json{{"path", occupied}, {"outcome", "done"}},
                                    json{{"path", empty}, {"outcome", "done"}}})}}};
    struct Case {
        const char* name;
        trash_manager::Listing listing;
        restore::Status occupied, empty;
    } cases[] = {
        {"in trash wins over an occupied path",
         std::vector{item_at(occupied, 1000, "o"), item_at(empty, 1600, "e")},
         restore::Status::inTrash, restore::Status::inTrash},
        {"not in trash", std::vector<trash_manager::Item>{}, restore::Status::restored,
         restore::Status::gone},
        {"trash unreadable", std::unexpected("no"), restore::Status::restored,
         restore::Status::unknown},
        {"deleted outside the window", std::vector{item_at(empty, 1601, "e")},
         restore::Status::restored, restore::Status::gone},
    };
    for (const auto& c : cases) {
        auto list = restore::trashed(records, c.listing);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].status, c.occupied) << c.name;
        EXPECT_EQ(list[1].status, c.empty) << c.name;
    }
}

TEST(Restore, FindPrefersTheRecordedStoredCopyThenTheClosestTime) {
    restore::Trashed entry{"/h/x", std::nullopt, 1000, 0, restore::Status::unknown};
    std::vector<trash_manager::Item> items = {
        item_at("/h/x", 1300, "x.1"), item_at("/h/./x", 900, "x.2"), item_at("/h/x", 1100, "x.3"),
        item_at("/h/y", 1000, "y")};
    auto found = restore::Trash::find(items, entry);
    ASSERT_EQ(found.found, restore::Trash::Found::Match);
    EXPECT_EQ(found.item->name, "x.2") << "equal distance: the first in list order";

    entry.trashedTo = "/t/Trash/files/x.1";
    EXPECT_EQ(restore::Trash::find(items, entry).item->name, "x.1");
    // The recorded stored copy is the entry's however long before its
    // record the run moved it (a run of an hour), but an item trashed there
    // later than the record allows, once the trash was emptied, is another
    // program's.
    for (auto [date, verdict] : {std::pair{uint64_t{1900}, restore::Trash::Found::Match},
                                 std::pair{uint64_t{1901}, restore::Trash::Found::Match},
                                 std::pair{uint64_t{5000}, restore::Trash::Found::Match},
                                 std::pair{uint64_t{700}, restore::Trash::Found::Match},
                                 std::pair{uint64_t{699}, restore::Trash::Found::NoMatch}}) {
        entry.dateUnix = date;
        EXPECT_EQ(restore::Trash::find(items, entry).found, verdict) << date;
    }
    entry.dateUnix = 1000;
    // A recorded place now holding another item, or none, is no match: an
    // item of the same path that someone else trashed is never taken for
    // the one the run trashed.
    for (const char* gone : {"/t/Trash/files/y", "/t/Trash/files/emptied"}) {
        entry.trashedTo = gone;
        EXPECT_EQ(restore::Trash::find(items, entry).found, restore::Trash::Found::NoMatch) << gone;
        auto listed = restore::trashed(
            {json{{"kind", "trash"},
                  {"dateUnix", 1000},
                  {"items", json::array({json{
                                {"path", "/h/x"}, {"outcome", "done"}, {"trashedTo", gone}}})}}},
            items);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].status, restore::Status::gone) << gone;
    }

    entry.trashedTo.reset();
    entry.dateUnix = 5000;
    EXPECT_EQ(restore::Trash::find(items, entry).found, restore::Trash::Found::NoMatch);
    EXPECT_EQ(restore::Trash::find(std::unexpected("x"), entry).found,
              restore::Trash::Found::Unreadable);
}

TEST(Restore, RestorePutsBackRecreatingFoldersAndRefusesOccupiedPaths) {
    test_support::TempDir tmp;
    i18n::ENGLISH = true;
    fs::path trash = tmp / "Trash";
    std::string original = (tmp / "gone/deeper/file.txt").string();
    write_file(trash / "files/file.txt", "content");
    write_file(trash / "info/file.txt.trashinfo",
               "[Trash Info]\nPath=" + original + "\nDeletionDate=2024-01-01T00:00:00\n");
    std::vector<trash_manager::TrashDir> dirs = {{trash, {}}};
    restore::Trashed entry{original, (trash / "files/file.txt").string(), in_2024(), 5,
                           restore::Status::inTrash};

    write_file(original, "someone else's");
    EXPECT_EQ(restore::restore(entry, dirs).error(),
              "An item with this name already exists at the original location: rename or move "
              "it first.");
    EXPECT_EQ(read_file(original), "someone else's");
    fs::remove_all(tmp / "gone");

    ASSERT_TRUE(restore::restore(entry, dirs));
    EXPECT_EQ(read_file(original), "content");
    EXPECT_EQ(restore::restore_record(entry).dump(),
              R"({"done":1,"estimatedBytes":5,"items":[{"allocated":5,"outcome":"done","path":")" +
                  original + R"("}],"kind":"restore"})");

    fs::remove(original);
    EXPECT_EQ(restore::restore(entry, dirs).error(),
              "This item is no longer in the Trash (it was probably emptied).");

    // Missing folders are never created through a link on the way.
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "link");
    std::string through = (tmp / "link/sub/file.txt").string();
    write_file(trash / "files/again.txt", "again");
    write_file(trash / "info/again.txt.trashinfo",
               "[Trash Info]\nPath=" + through + "\nDeletionDate=2024-01-01T00:00:00\n");
    restore::Trashed linked{through, (trash / "files/again.txt").string(), in_2024(), 1,
                            restore::Status::inTrash};
    auto refused = restore::restore(linked, dirs);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Cannot recreate the original folder: "))
        << refused.error();
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
    EXPECT_EQ(read_file(trash / "files/again.txt"), "again");
    fs::remove_all(trash / "info");
    write_file(trash / "info", "a file where the folder should be");
    EXPECT_EQ(restore::restore(entry, dirs).error(), "The system Trash cannot be read.");
    i18n::ENGLISH = false;
}

// An information file left without its stored copy (an emptying that
// removed the copy first and was cut short, or another tool's) stands for
// an item that is gone: its put-back says so, recorded or not, and leaves
// nothing behind.
TEST(Restore, AnInformationFileWithoutItsCopyIsGone) {
    test_support::TempDir tmp;
    test_support::English english;
    const fs::path trash = tmp / "Trash", records = tmp / "records";
    const std::string original = (tmp / "home/f.txt").string();
    fs::create_directories(trash / "files");
    write_file(trash / "info/f.txt.trashinfo",
               "[Trash Info]\nPath=" + original + "\nDeletionDate=2024-01-01T00:00:00\n");
    restore::Trashed entry{original, (trash / "files/f.txt").string(), in_2024(), 7,
                           restore::Status::inTrash};
    for (const std::optional<fs::path>& recorded :
         {std::optional<fs::path>(), std::optional(records)}) {
        SCOPED_TRACE(recorded ? "recorded" : "unrecorded");
        auto back = restore::restore(entry, {{trash, {}}}, recorded);
        ASSERT_FALSE(back);
        EXPECT_EQ(back.error(), "This item is no longer in the Trash (it was probably emptied).");
        EXPECT_FALSE(present(original));
        EXPECT_TRUE(!present(records) || fs::is_empty(records));
    }
}

// However its path is written ("/a/old/", "/a//old"), a put-back makes
// only the folders above the item, never the item's own path.
TEST(Restore, APutBackNeverMakesTheItemsOwnPath) {
    test_support::TempDir tmp;
    i18n::ENGLISH = true;
    fs::path trash = tmp / "Trash";
    const std::string original = (tmp / "gone/old").string();
    for (const std::string& written : {original + "/", (tmp / "gone//old").string() + "//"}) {
        SCOPED_TRACE(written);
        fs::remove_all(tmp / "gone");
        write_file(trash / "files/old/inner.txt", "inner");
        write_file(trash / "info/old.trashinfo",
                   "[Trash Info]\nPath=" + original + "\nDeletionDate=2024-01-01T00:00:00\n");
        restore::Trashed entry{written, (trash / "files/old").string(), in_2024(), 5,
                               restore::Status::inTrash};
        auto back = restore::restore(entry, {{trash, {}}});
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(read_file(original + "/inner.txt"), "inner");
        EXPECT_FALSE(fs::exists(trash / "files/old"));
    }
    i18n::ENGLISH = false;
}

// A put-back that does not complete removes the folders it made for its
// item, deepest first, and only those: one that was there before stays,
// and so does every folder of a put-back that completed. (Here the stored
// copy went between the listing and the rename, as when another program
// empties the trash meanwhile.)
TEST(Restore, APutBackThatFailsRemovesTheFoldersItMade) {
    struct Case {
        const char* name;
        bool copy_there;  // the stored copy is there to go back
        bool top_there;   // "pp" was there before, holding a file
    } cases[] = {
        {"the stored copy went meanwhile", false, false},
        {"the stored copy went, a folder above was there", false, true},
        {"put back", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        const fs::path trash = tmp / "Trash";
        const fs::path original = tmp / "home/pp/a/b/f.txt";
        fs::create_directories(tmp / "home");
        if (c.top_there) write_file(tmp / "home/pp/other", "other");
        fs::create_directories(trash / "files");
        if (c.copy_there) write_file(trash / "files/f.txt", "content");
        write_file(trash / "info/f.txt.trashinfo", "[Trash Info]\nPath=" + original.string() +
                                                       "\nDeletionDate=2024-01-01T00:00:00\n");
        restore::Trashed entry{original.string(), (trash / "files/f.txt").string(), in_2024(), 7,
                               restore::Status::inTrash};
        auto back = restore::restore(entry, {{trash, {}}});
        EXPECT_EQ(static_cast<bool>(back), c.copy_there);
        EXPECT_EQ(present(tmp / "home/pp/a/b"), c.copy_there) << "a folder it made is left";
        EXPECT_EQ(present(tmp / "home/pp"), c.copy_there || c.top_there);
        if (c.copy_there) {
            EXPECT_EQ(read_file(original), "content");
        }
        if (c.top_there) {
            EXPECT_EQ(read_file(tmp / "home/pp/other"), "other");
        }
        EXPECT_TRUE(present(tmp / "home"));
    }
}

TEST(Restore, AJournalledPutBackIsKnownByPathAndTime) {
    restore::Trashed entry{"/h/a", std::nullopt, 0, 0, restore::Status::inTrash};
    auto journal = std::vector<json>{
        json{{"kind", "restore"},
             {"dateUnix", 2000},
             {"items", json::array({json{{"path", "/h/a"}, {"outcome", "done"}}})}},
        json{{"kind", "trash"},
             {"dateUnix", 3000},
             {"items", json::array({json{{"path", "/h/a"}, {"outcome", "done"}}})}}};
    EXPECT_TRUE(restore::journalled_put_back(journal, entry, 2000));
    EXPECT_FALSE(restore::journalled_put_back(journal, entry, 2500)) << "an earlier put-back";
    entry.path = "/h/b";
    EXPECT_FALSE(restore::journalled_put_back(journal, entry, 1000));
}

TEST(Restore, ItemsOfAnotherUsersTrashFolderAreNeverPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    test_support::TempDir tmp;
    test_support::English english;
    // "$topdir/.Trash/$uid" made by someone else before us, with an item
    // for a path of ours in it.
    uid_t uid = ::getuid();
    fs::path top = tmp / "vol";
    fs::create_directories(top / ".Trash");
    ::chmod((top / ".Trash").c_str(), 01777);
    fs::path planted = top / ".Trash" / std::to_string(uid);
    write_file(planted / "files/.bashrc", "planted");
    write_file(planted / "info/.bashrc.trashinfo",
               "[Trash Info]\nPath=home/.bashrc\nDeletionDate=2024-01-01T00:00:00\n");
    std::string original = (top / "home/.bashrc").string();
    restore::Trashed entry{original, (planted / "files/.bashrc").string(), in_2024(), 0,
                           restore::Status::unknown};
    auto hand_to = [&](uid_t owner) {
        for (const auto& e : fs::recursive_directory_iterator(planted))
            ASSERT_EQ(::lchown(e.path().c_str(), owner, owner), 0);
        ASSERT_EQ(::lchown(planted.c_str(), owner, owner), 0);
    };

    hand_to(65534);
    auto dirs = trash_manager::trash_dirs(tmp / "data", uid, {top});
    for (const auto& d : dirs) EXPECT_NE(d.dir, planted);
    EXPECT_EQ(restore::restore(entry, dirs).error(),
              "This item is no longer in the Trash (it was probably emptied).");
    EXPECT_FALSE(fs::exists(top / "home"));

    // The same folder when it is the user's own.
    hand_to(uid);
    ASSERT_TRUE(restore::restore(entry, trash_manager::trash_dirs(tmp / "data", uid, {top})));
    EXPECT_EQ(read_file(original), "planted");
}

TEST(Restore, MoveLogKeepsWhatARunMovedUntilItsRecordTells) {
    test_support::TempDir tmp;
    restore::MoveLog log(tmp / "data/trash-moves.jsonl");
    EXPECT_TRUE(log.records().empty());
    ASSERT_TRUE(log.append("/h/a", "/t/files/a", 10));
    ASSERT_TRUE(log.append("/h/b", "/t/files/b", 20));
    ASSERT_TRUE(log.append("/h/other-run", "/t/files/c", 30));
    {
        // A line half written when the program was killed.
        std::ofstream out(log.path(), std::ios::app);
        out << R"({"kind":"trash","items":[{"path":"/h/cut)";
    }
    struct stat st {};
    ASSERT_EQ(::stat(log.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto logged = log.records();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0]["items"][0]["path"], "/h/other-run") << "newest first";
    auto as_listed = restore::trashed(logged, std::vector<trash_manager::Item>{});
    ASSERT_EQ(as_listed.size(), 3u);
    EXPECT_EQ(as_listed[2].path, "/h/a");
    EXPECT_EQ(as_listed[2].trashedTo, "/t/files/a");
    EXPECT_EQ(as_listed[2].allocated, 10u);
    EXPECT_GT(as_listed[2].dateUnix, 0u);

    // The run's own record: what it lists as done with the same stored
    // copy leaves the log; a skipped item or another copy does not count.
    auto record = json::parse(R"({"kind":"trash","items":[
        {"path":"/h/a","outcome":"done","trashedTo":"/t/files/a"},
        {"path":"/h/b","outcome":"done","trashedTo":"/t/files/b"},
        {"path":"/h/other-run","outcome":"done","trashedTo":"/t/files/c.2"},
        {"path":"/h/x","outcome":"skipped"}]})");
    log.settle(record);
    logged = log.records();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["items"][0]["path"], "/h/other-run");
    log.settle(json::parse(
        R"({"items":[{"path":"/h/other-run","outcome":"done","trashedTo":"/t/files/c"}]})"));
    EXPECT_FALSE(fs::exists(log.path())) << "nothing left to tell";

    // Merged into the journal by date, newest first; a journal record
    // wins a tie.
    auto at = [](uint64_t date, const char* tag) { return json{{"dateUnix", date}, {"tag", tag}}; };
    auto merged = restore::with_logged({at(50, "j50"), at(30, "j30"), at(10, "j10")},
                                       {at(60, "l60"), at(30, "l30"), at(20, "l20")});
    std::vector<std::string> order;
    for (const auto& r : merged) order.push_back(r["tag"]);
    EXPECT_EQ(order, (std::vector<std::string>{"l60", "j50", "j30", "l30", "l20", "j10"}));
}

// Two copies appending at once may leave an empty line in the log: it holds
// no move and is no damage. The log settles around it, nothing kept aside,
// and the moves on either side of it stay listed.
TEST(Restore, AnEmptyLineInTheMoveLogIsNoDamage) {
    struct Case {
        const char* name;
        const char* told;  // the stored copy of the move the run's record tells
        std::vector<std::string> left;
    } cases[] = {
        {"the record tells the last move", "/t/files/c", {"/h/b", "/h/a"}},
        {"the record tells another run's move", "/t/files/elsewhere", {"/h/c", "/h/b", "/h/a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        restore::MoveLog log(tmp / "data/trash-moves.jsonl");
        ASSERT_TRUE(log.append("/h/a", "/t/files/a", 10));
        {
            std::ofstream out(log.path(), std::ios::app);
            out << "\n";
        }
        ASSERT_TRUE(log.append("/h/b", "/t/files/b", 20));
        ASSERT_TRUE(log.append("/h/c", "/t/files/c", 30));
        log.settle(json{
            {"kind", "trash"},
            {"items",
             json::array({json{{"path", "/h/c"}, {"outcome", "done"}, {"trashedTo", c.told}}})}});
        std::vector<std::string> left;
        for (const auto& t : restore::trashed(log.records(), std::vector<trash_manager::Item>{}))
            left.push_back(t.path);
        EXPECT_EQ(left, c.left);
        for (const auto& e : fs::directory_iterator(tmp / "data"))
            EXPECT_TRUE(e.path().filename() == "trash-moves.jsonl" ||
                        e.path().filename() == "trash-moves.jsonl.lock")
                << "kept aside: " << e.path();
    }
}

// Two programs on one data folder each settle their own moves while the
// other appends: a rewrite never drops a line the other appended meanwhile.
// The moves a sweep finds go into the log with the time of the move, each
// once, and none the journal or the log already tells.
TEST(Restore, MovesFoundBySweepAreWrittenDownOnce) {
    test_support::TempDir tmp;
    restore::MoveLog log(tmp / "data/trash-moves.jsonl");
    ASSERT_TRUE(log.append("/h/logged", "/t/Trash/files/logged", 1));
    auto journal = std::vector<json>{
        json{{"kind", "trash"},
             {"dateUnix", 100},
             {"items", json::array({json{{"path", "/h/journalled"},
                                         {"outcome", "done"},
                                         {"trashedTo", "/t/Trash/files/journalled"}}})}}};
    std::vector<trash_manager::Moved> found = {
        {"/h/logged", "/t/Trash/files/logged", 1, 50},
        {"/h/journalled", "/t/Trash//files/journalled", 2, 60},
        {"/h/new", "/t/Trash/files/new", 3, 70}};
    for (int sweep = 0; sweep < 2; ++sweep) ASSERT_TRUE(restore::write_down(log, journal, found));
    auto records = log.records();
    ASSERT_EQ(records.size(), 2u);  // newest first
    EXPECT_EQ(records[1]["items"][0]["path"], "/h/logged");
    EXPECT_EQ(records[0]["items"][0]["path"], "/h/new");
    EXPECT_EQ(records[0]["items"][0]["trashedTo"], "/t/Trash/files/new");
    EXPECT_EQ(records[0]["items"][0]["allocated"], 3);
    EXPECT_EQ(records[0]["dateUnix"], 70);
}

// A stored name is given again once its copy left the trash (put back,
// emptied): an older line of that stored name never speaks for a move a
// sweep finds, only a line of the same path written at or after the move.
TEST(Restore, AMoveFoundBySweepIsToldOnlyByALineOfItsOwn) {
    struct Case {
        const char* name;
        const char* logged_path;
        int64_t logged_at;  // seconds
        bool written;       // the sweep's move gets a line of its own
    } cases[] = {
        {"another path's earlier move to that name", "/h/a/x", 1000, true},
        {"the same path's earlier move to that name", "/h/b/x", 1000, true},
        {"another path's line, even later", "/h/a/x", 3000, true},
        {"the move's own line", "/h/b/x", 2000, false},
        {"the move's own line, written a second later", "/h/b/x", 2001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        restore::MoveLog log(tmp / "data/trash-moves.jsonl");
        ASSERT_TRUE(log.append_at(c.logged_path, "/t/Trash/files/x", 1, c.logged_at * 1000));
        const std::vector<trash_manager::Moved> found = {{"/h/b/x", "/t/Trash/files/x", 2, 2000}};
        for (int sweep = 0; sweep < 2; ++sweep) ASSERT_TRUE(restore::write_down(log, {}, found));
        auto records = log.records();
        ASSERT_EQ(records.size(), c.written ? 2u : 1u);
        auto listed = restore::trashed(records, std::vector<trash_manager::Item>{});
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                                [](const restore::Trashed& t) { return t.path == "/h/b/x"; }),
                  1);
    }
}

// Each stored copy is a row of its own: a path trashed twice (a new file of
// that name in between) has two, each found in the trash by its own stored
// copy; a stored name given again to that path is its newest move's.
TEST(Restore, EachStoredCopyOfAPathIsARowOfItsOwn) {
    auto trash_run = [](uint64_t date, const char* to) {
        return json{
            {"kind", "trash"},
            {"dateUnix", date},
            {"items",
             json::array({json{{"path", "/h/doc"}, {"outcome", "done"}, {"trashedTo", to}}})}};
    };
    const std::vector<json> records = {trash_run(3000, "/t/Trash/files/doc.2"),
                                       trash_run(2000, "/t/Trash/files/doc"),
                                       trash_run(1000, "/t/Trash//files/doc")};
    struct Case {
        const char* name;
        std::vector<trash_manager::Item> listing;
        restore::Status newer, older;
    } cases[] = {
        {"both in the trash",
         {item_at("/h/doc", 2000, "doc"), item_at("/h/doc", 3000, "doc.2")},
         restore::Status::inTrash,
         restore::Status::inTrash},
        {"the newer put back",
         {item_at("/h/doc", 2000, "doc")},
         restore::Status::gone,
         restore::Status::inTrash},
        {"the older put back",
         {item_at("/h/doc", 3000, "doc.2")},
         restore::Status::inTrash,
         restore::Status::gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = restore::trashed(records, c.listing);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].trashedTo, "/t/Trash/files/doc.2");
        EXPECT_EQ(list[0].status, c.newer);
        EXPECT_EQ(list[1].trashedTo, "/t/Trash/files/doc");
        EXPECT_EQ(list[1].dateUnix, 2000u);
        EXPECT_EQ(list[1].status, c.older);
    }
}

TEST(Restore, MoveLogsSharingAFolderKeepEachOthersLines) {
    test_support::TempDir tmp;
    const fs::path file = tmp / "data/trash-moves.jsonl";
    restore::MoveLog first(file), second(file);
    constexpr int MOVES = 150;
    std::atomic<int> ready{0};
    auto start_together = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread appender([&] {
        start_together();
        for (int i = 0; i < MOVES; ++i)
            ASSERT_TRUE(
                first.append("/h/kept/" + std::to_string(i), "/t/files/k" + std::to_string(i), 1));
    });
    std::thread settler([&] {
        start_together();
        for (int i = 0; i < MOVES; ++i) {
            const std::string path = "/h/told/" + std::to_string(i),
                              to = "/t/files/t" + std::to_string(i);
            ASSERT_TRUE(second.append(path, to, 1));
            second.settle(
                json{{"kind", "trash"},
                     {"items",
                      json::array({{{"path", path}, {"outcome", "done"}, {"trashedTo", to}}})}});
        }
    });
    appender.join();
    settler.join();
    std::set<std::string> logged;
    for (const auto& r : first.records()) logged.insert(r["items"][0]["path"].get<std::string>());
    EXPECT_EQ(logged.size(), static_cast<size_t>(MOVES));
    for (int i = 0; i < MOVES; ++i) EXPECT_TRUE(logged.count("/h/kept/" + std::to_string(i))) << i;
}

}  // namespace

}  // namespace restore_test
