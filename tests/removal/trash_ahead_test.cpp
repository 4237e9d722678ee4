// The sweep of the records a killed batch left: a move whose entry is in
// the trash without its information file.
#include "removal/trash_ahead.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "removal/trash_manager.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace trash_ahead_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A batch killed after its move, its entry in the trash and the move's
// information file gone (it could not be written again): the sweep writes
// the move down and the file again, from the record's text, so that the
// item is listed where it was moved from. While the file cannot be written,
// the record stays and the move is written down all the same; once it can,
// the record goes. An entry of that name that is not the one recorded gets
// no information file.
TEST(TrashAhead, AMoveLeftWithoutItsInformationFileGetsItAgain) {
    enum class Then { writable, full_then_writable, another_entry };
    struct Case {
        const char* name;
        Then then;
    } cases[] = {
        {"its folder writable", Then::writable},
        {"its folder full, then writable", Then::full_then_writable},
        {"another entry at the stored name", Then::another_entry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        trash_manager::Owner owner{tmp / "data", ::getuid()};
        const fs::path bin = tmp / "data/Trash", records = tmp / "state/trash-ahead";
        const fs::path f = tmp / "home/doc";
        write_file(f, "the only copy");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            trash_manager::Batch batch(owner);
            batch.record_in(records);
            auto m = batch.prepare(f, stat_of(f), 4096);
            if (!m) ::_exit(2);
            batch.sync();
            if (!batch.commit(*m, stat_of(f))) ::_exit(3);
            ::unlink((bin / "info/doc.trashinfo").c_str());
            ::_exit(0);  // no destructor runs, as when the process is killed
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(names_in(bin / "files"), std::vector<std::string>{"doc"});
        ASSERT_TRUE(names_in(bin / "info").empty());
        if (c.then == Then::another_entry) {
            fs::remove(bin / "files/doc");
            write_file(bin / "files/doc", "another file");
        }
        std::optional<test_support::ImmutableFolder> full;
        if (c.then == Then::full_then_writable && !full.emplace(bin / "info"))
            GTEST_SKIP() << "this file system keeps no immutable flag for the test to set";
        std::vector<trash_manager::Moved> written;
        auto sweep = [&] {
            trash_manager::sweep_ahead(records,
                                       trash_manager::trash_dirs(owner.data_home, ::getuid(), {}),
                                       [&](const std::vector<trash_manager::Moved>& m) {
                                           written.insert(written.end(), m.begin(), m.end());
                                           return true;
                                       });
        };
        sweep();
        if (c.then == Then::another_entry) {
            EXPECT_TRUE(written.empty());
            EXPECT_TRUE(names_in(bin / "info").empty());
            EXPECT_EQ(read_file(bin / "files/doc"), "another file");
            EXPECT_TRUE(names_in(records).empty());
            continue;
        }
        ASSERT_EQ(written.size(), 1u) << "the move is written down";
        EXPECT_EQ(written[0].original, f.string());
        EXPECT_EQ(written[0].stored, (bin / "files/doc").string());
        EXPECT_EQ(written[0].allocated, 4096u);
        if (c.then == Then::full_then_writable) {
            EXPECT_TRUE(names_in(bin / "info").empty());
            EXPECT_EQ(names_in(records).size(), 1u) << "the record stays";
            ASSERT_TRUE(full->lift());
            sweep();
        }
        auto listing = trash_manager::list({{bin, {}}});
        ASSERT_TRUE(listing) << listing.error();
        ASSERT_EQ(listing->size(), 1u);
        EXPECT_EQ(listing->at(0).name, "doc");
        EXPECT_EQ(listing->at(0).original_path(), f.string());
        EXPECT_EQ(read_file(bin / "files/doc"), "the only copy");
        EXPECT_TRUE(names_in(records).empty());
    }
}

// What a running batch wrote ahead is known by its trash folder as the batch
// named it, ".." kept: a data home reached through a link and ".." is
// another place than the folder its text folds to. An emptying spares the
// information file the batch made in its own trash, named so, and purges the
// same name in the other folder, whose copy is long gone.
TEST(TrashAhead, AFolderNamedThroughDotDotIsNotTheOneItsTextFoldsTo) {
    struct Case {
        const char* name;
        bool own;  // the batch's own trash emptied, as the batch names it
    } cases[] = {{"the batch's own trash", true}, {"the folder its text folds to", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir tmp;
        fs::create_directories(tmp / "elsewhere/sub");
        fs::create_directories(tmp / "home");
        fs::create_symlink(tmp / "elsewhere/sub", tmp / "home/link");
        // Through the link, ".." is "elsewhere": the batch's trash is
        // elsewhere/data/Trash, and home/data/Trash another folder.
        trash_manager::Owner owner{tmp / "home/link/../data", ::getuid()};
        const fs::path own = owner.data_home / "Trash", folded = tmp / "home/data/Trash";
        const fs::path records = tmp / "state/trash-ahead", f = tmp / "files/doc";
        write_file(f, "the only copy");
        fs::create_directories(folded / "files");
        write_file(folded / "info/doc.trashinfo",
                   "[Trash Info]\nPath=/old/doc\nDeletionDate=2020-01-01T00:00:00\n");

        trash_manager::Batch batch(owner);
        batch.record_in(records);
        auto move = batch.prepare(f, stat_of(f));
        ASSERT_TRUE(move) << move.error();
        batch.sync();
        ASSERT_EQ(names_in(tmp / "elsewhere/data/Trash/info"),
                  std::vector<std::string>{"doc.trashinfo"});

        const fs::path emptied = c.own ? own : folded;
        auto done = trash_manager::empty({{emptied, {}}}, records);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(*done, 0u) << "no copy was in the trash";
        EXPECT_EQ(names_in(tmp / "elsewhere/data/Trash/info"),
                  std::vector<std::string>{"doc.trashinfo"})
            << "what the batch wrote ahead stays";
        if (!c.own) {
            EXPECT_TRUE(names_in(folded / "info").empty()) << "the other folder is emptied";
        }

        auto moved = batch.commit(*move, stat_of(f));
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(read_file(tmp / "elsewhere/data/Trash/files/doc"), "the only copy");
    }
}

}  // namespace

}  // namespace trash_ahead_test
