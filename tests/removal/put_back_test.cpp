// An item put back from the trash to its original place.
#include "removal/put_back.hpp"

#include <gtest/gtest.h>

#include <string>

#include "removal/trash_listing.hpp"
#include "shell/i18n.hpp"
#include "test_support.hpp"
#include "trash_support.hpp"

namespace put_back_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using trash_support::FakeTrash;
using trash_support::present;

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

}  // namespace

}  // namespace put_back_test
