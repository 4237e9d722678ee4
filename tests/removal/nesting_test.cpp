// The nesting index the dry run and the cleanup share, and their sum of each
// file once.
#include "removal/nesting.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nesting_test {

namespace {

constexpr std::optional<size_t> none = std::nullopt;

// Components, not characters: a sibling with a common prefix holds nothing;
// a place spelt otherwise counts as the same, spelt exactly alike only for
// `first_at`; the first in request order wins, whatever the order of `add`.
TEST(Nesting, TheFirstItemAboveOrAtAPlace) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, size_t>> added;
        std::string asked;
        std::optional<size_t> above, at, holding;
    };
    const Case cases[] = {
        {"nothing added", {}, "/a/b", none, none, none},
        {"inside", {{"/a/b", 0}}, "/a/b/c", 0, none, 0},
        {"inside two, the first", {{"/x", 0}, {"/a/b", 2}, {"/a", 1}}, "/a/b/c", 1, none, 1},
        {"sibling with a common prefix", {{"/a/b", 0}}, "/a/bc", none, none, none},
        {"inside a sibling with a common prefix", {{"/a/b", 0}}, "/a/bc/d", none, none, none},
        {"a sibling's prefix above", {{"/a/bc", 0}}, "/a/b", none, none, none},
        {"the same, spelt alike", {{"/a/b", 0}}, "/a/b", none, 0, none},
        {"the same, spelt otherwise", {{"/a/b/", 0}}, "/a//./b", none, 0, 0},
        {"spelt alike first, then otherwise", {{"/a/b", 0}, {"/a/b/", 1}}, "/a/b", none, 0, 1},
        {"added in reverse order", {{"/a/b/", 3}, {"/a/b", 1}}, "/a/b", none, 1, 3},
        {"reverse order, asked as the later", {{"/a/b/", 3}, {"/a/b", 1}}, "/a/b/", none, 1, 1},
        {"three spellings", {{"/a/b", 2}, {"/a//b", 4}, {"/a/b/", 0}}, "/a/b/", none, 0, 2},
        {"above beats a later one at the place", {{"/a/b/", 5}, {"/a", 3}}, "/a/b", 3, 5, 3},
        {"spelt otherwise before the one above", {{"/a/b/", 1}, {"/a", 3}}, "/a/b", 3, 1, 1},
        {"the root", {{"/", 0}}, "/a", 0, none, 0},
        {"the root itself", {{"/", 0}}, "/", none, 0, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nesting::Index index;
        for (const auto& [path, position] : c.added) index.add(path, position);
        EXPECT_EQ(index.empty(), c.added.empty());
        EXPECT_EQ(index.first_above(c.asked), c.above);
        EXPECT_EQ(index.first_at(c.asked), c.at);
        EXPECT_EQ(index.first_holding(c.asked), c.holding);
    }
}

// A file counts once by its device and inode: a hard link adds nothing, the
// same inode number on another device is another file.
TEST(Nesting, EachFileCountsOnce) {
    struct Met {
        dev_t dev;
        ino_t ino;
        uint64_t bytes, files;
        bool added;
    };
    const Met met[] = {
        {1, 10, 4096, 1, true},   // a file
        {1, 10, 4096, 1, false},  // its hard link
        {2, 10, 8192, 1, true},   // the same inode number, another device
        {1, 11, 100, 3, true},    // a folder of three files
        {2, 10, 8192, 1, false},  // the second device's file again
    };
    nesting::OncePerFile totals;
    for (size_t i = 0; i < std::size(met); ++i) {
        SCOPED_TRACE(i);
        struct stat st {};
        st.st_dev = met[i].dev;
        st.st_ino = met[i].ino;
        EXPECT_EQ(totals.add(st, met[i].bytes, met[i].files), met[i].added);
    }
    EXPECT_EQ(totals.bytes(), 4096u + 8192u + 100u);
    EXPECT_EQ(totals.files(), 1u + 1u + 3u);
}

}  // namespace

}  // namespace nesting_test
