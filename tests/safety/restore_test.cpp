/*
 * Follows a trashed file from the journal back to its original place. Journal records become a
 * list of trashed paths, each given a status from the trash listing and from what now stands at
 * the original path. One entry is then matched to a trash item by its stored copy or by path and
 * time, and put back on disk. The first tests use hand-made items and listings, while the restore
 * test builds a real trash folder. Messages are compared as text, so the language flag has to be
 * set before the calls that produce them.
 */
#include "safety/restore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::write_file;

// Builds an item in memory, with nothing on disk. The id follows the trash layout, so
// "/t/Trash/files/<name>" can be derived from it and compared with a recorded stored copy. Items
// in one list need different names, or they would share an id.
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

// The records arrive newest first, with broken ones mixed in. "/h/a" appears at 2000 and again at
// -3: the first is kept, so its size is 10 and not 99. The skipped item, the numeric path, the
// "delete" record, the "items" that is a string and the bare string each add nothing, and none of
// them stops the reading. That leaves a, b and c.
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
    // Converting to a vector of json keeps the malformed elements, so it is trashed itself that
    // has to cope with them.
    auto list =
        restore::trashed(records.get<std::vector<json>>(), std::vector<trash_manager::Item>{});
    ASSERT_EQ(list.size(), 3u);
    // The exact text is compared, so key order counts too. The status is "gone" because the
    // listing was readable but empty and nothing stands at "/h/a".
    EXPECT_EQ(restore::to_json(list[0]).dump(),
              R"({"path":"/h/a","trashedTo":"/t/Trash/files/a","dateUnix":2000,"allocated":10,)"
              R"("status":"gone"})");
    EXPECT_EQ(list[1].path, "/h/b");
    // The recorded -5 becomes 0; converted straight to unsigned it would wrap to a huge size.
    EXPECT_EQ(list[1].allocated, 0u);
    EXPECT_FALSE(list[1].trashedTo);
    EXPECT_EQ(list[2].path, "/h/c");
    EXPECT_EQ(list[2].dateUnix, 0u);

    EXPECT_TRUE(restore::trashed({}, std::vector<trash_manager::Item>{}).empty());
}

// The status is decided in order: a matching trash item wins, then an occupied original path means
// restored. With neither, a readable trash gives gone and an unreadable one gives unknown.
TEST(Restore, StatusFromTrashAndOriginalPath) {
    test_support::TempDir tmp;
    std::string occupied = (tmp / "occupied").string(), empty = (tmp / "empty").string();
    // A check that follows links would find nothing here and report the path as free.
    fs::create_symlink("/dangling/target", occupied);  // a dangling link counts
    auto records = std::vector<json>{
        json{{"kind", "trash"},
             {"dateUnix", 1000},
             {"items", json::array({json{{"path", occupied}, {"outcome", "done"}},
                                    json{{"path", empty}, {"outcome", "done"}}})}}};
    // The record is dated 1000. An item deleted at 1600 still matches and one at 1601 does not, so
    // the window is 600 seconds, limit included.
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
    // From the entry's time of 1000 the distances are 300, 100 and 100. "y" is at distance 0 but
    // has another original path, so it must not win. "/h/./x" counts as "/h/x".
    std::vector<trash_manager::Item> items = {
        item_at("/h/x", 1300, "x.1"), item_at("/h/./x", 900, "x.2"), item_at("/h/x", 1100, "x.3"),
        item_at("/h/y", 1000, "y")};
    auto found = restore::Trash::find(items, entry);
    ASSERT_EQ(found.found, restore::Trash::Found::Match);
    EXPECT_EQ(found.item->name, "x.2") << "equal distance: the first in list order";

    // The recorded copy outranks time: x.1 is chosen at distance 300 although x.2 is at 100.
    entry.trashedTo = "/t/Trash/files/x.1";
    EXPECT_EQ(restore::Trash::find(items, entry).item->name, "x.1");
    // A recorded place now holding another item does not count.
    entry.trashedTo = "/t/Trash/files/y";
    EXPECT_EQ(restore::Trash::find(items, entry).item->name, "x.2");

    entry.trashedTo.reset();
    // The nearest "/h/x" is now 3700 seconds away, outside the window, so a matching path alone is
    // not enough.
    entry.dateUnix = 5000;
    EXPECT_EQ(restore::Trash::find(items, entry).found, restore::Trash::Found::NoMatch);
    // Unreadable stays distinct from NoMatch, so that a failed reading is not taken for an emptied
    // trash.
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
    // The time 0 is far from the 2024 deletion date, so this entry can be matched only through its
    // recorded stored copy.
    restore::Trashed entry{original, (trash / "files/file.txt").string(), 0, 5,
                           restore::Status::inTrash};

    // This also creates "gone/deeper", which is why the whole "gone" tree is removed afterwards:
    // the next restore then has to recreate both folders.
    write_file(original, "someone else's");
    EXPECT_EQ(restore::restore(entry, dirs).error(),
              "An item with this name already exists at the original location: rename or move "
              "it first.");
    EXPECT_EQ(read_file(original), "someone else's");
    fs::remove_all(tmp / "gone");

    ASSERT_TRUE(restore::restore(entry, dirs));
    EXPECT_EQ(read_file(original), "content");
    // The size comes from the entry, not from the file: 5 is recorded although "content" is 7
    // bytes long.
    EXPECT_EQ(restore::restore_record(entry).dump(),
              R"({"done":1,"estimatedBytes":5,"items":[{"allocated":5,"outcome":"done","path":")" +
                  original + R"("}],"kind":"restore"})");

    // With the path free again, the refusal can only come from the trash, whose item left with the
    // successful restore.
    fs::remove(original);
    EXPECT_EQ(restore::restore(entry, dirs).error(),
              "This item is no longer in the Trash (it was probably emptied).");
    fs::remove_all(trash / "info");
    write_file(trash / "info", "a file where the folder should be");
    EXPECT_EQ(restore::restore(entry, dirs).error(), "The system Trash cannot be read.");
    i18n::ENGLISH = false;
}

// Repeated slashes, "." and a trailing slash make no difference. ".." is kept as a component,
// since what it leads to depends on links on disk. Case counts, and a relative path differs from
// an absolute one.
TEST(Restore, PathsCompareComponentWise) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {{"/a/b", "/a/b/", true},  {"/a//b", "/a/./b", true}, {"/a/b", "/a/B", false},
                 {"/a/../b", "/b", false}, {"/a/b", "/a/bc", false},  {"a/b", "/a/b", false}};
    for (const auto& c : cases)
        EXPECT_EQ(restore::same_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
