// The lines of "directorysizes" beside other programs writing it.
#include "removal/directory_sizes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "removal/trash_listing.hpp"
#include "shell/file_io.hpp"
#include "shell/temporaries.hpp"
#include "test_support.hpp"
#include "trash_support.hpp"

namespace directory_sizes_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using trash_support::FakeTrash;
using trash_support::present;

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

}  // namespace

}  // namespace directory_sizes_test
