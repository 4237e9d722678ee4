// The information files as the listing reads them: the Path field's
// percent coding, and where an item's stored copy lies.
#include "removal/trash_info.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "removal/trash_listing.hpp"
#include "test_support.hpp"
#include "trash_support.hpp"

namespace trash_info_test {

namespace {

namespace fs = std::filesystem;
using trash_support::FakeTrash;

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

}  // namespace

}  // namespace trash_info_test
