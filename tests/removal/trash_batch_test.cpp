// The moves of a batch beside other programs at work on the same trash.
#include "removal/trash_batch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "removal/trash_manager.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace trash_batch_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// What another program leaves at a name: written elsewhere, then renamed
// in, so that it is another inode than the one that had the name.
void put_in(const fs::path& at, const std::string& content) {
    const fs::path aside = at.string() + ".new";
    write_file(aside, content);
    fs::rename(aside, at);
}

const std::string OTHER_INFO =
    "[Trash Info]\nPath=/elsewhere/f\nDeletionDate=2024-01-01T00:00:00\n";

// Between the emptying of the trash and the end of a move made ready before
// it, another program trashes a file of the same name: its information
// file takes the name the batch's had. However the move is then given up
// (by the run, by the end of the batch, or because its entry changed or went
// meanwhile), that file and its copy stay; the batch's record goes.
TEST(TrashBatch, ADroppedMoveRemovesOnlyTheInformationFileItWrote) {
    enum class Drop { given_up, batch_ends, entry_changed, entry_gone };
    struct Case {
        const char* name;
        Drop drop;
    } cases[] = {
        {"given up", Drop::given_up},
        {"the batch ends", Drop::batch_ends},
        {"its entry changed", Drop::entry_changed},
        {"its entry gone", Drop::entry_gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        test_support::English english;
        trash_manager::Owner owner{tmp / "data", ::getuid()};
        const fs::path bin = tmp / "data/Trash", records = tmp / "state/trash-ahead";
        const fs::path f = tmp / "home/f40";
        write_file(f, "ours");
        {
            trash_manager::Batch batch(owner);
            batch.record_in(records);
            const struct stat seen = stat_of(f);
            auto move = batch.prepare(f, seen);
            ASSERT_TRUE(move) << move.error();
            batch.sync();
            ASSERT_TRUE(present(bin / "info/f40.trashinfo"));
            // The trash emptied, then another program's "f40" trashed.
            fs::remove(bin / "info/f40.trashinfo");
            put_in(bin / "info/f40.trashinfo", OTHER_INFO);
            write_file(bin / "files/f40", "theirs");
            switch (c.drop) {
                case Drop::given_up:
                    batch.drop(*move);
                    break;
                case Drop::batch_ends:
                    break;
                case Drop::entry_changed:
                    put_in(f, "changed");
                    EXPECT_FALSE(batch.commit(*move, seen));
                    break;
                case Drop::entry_gone:
                    fs::remove(f);
                    EXPECT_FALSE(batch.commit(*move, seen));
                    break;
            }
        }
        EXPECT_EQ(read_file(bin / "info/f40.trashinfo"), OTHER_INFO);
        EXPECT_EQ(read_file(bin / "files/f40"), "theirs");
        EXPECT_EQ(names_in(bin / "info"), std::vector<std::string>{"f40.trashinfo"});
        EXPECT_TRUE(names_in(records).empty());
    }
}

}  // namespace

}  // namespace trash_batch_test
