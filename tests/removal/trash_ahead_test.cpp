// The records of the moves a batch writes ahead, and their sweep once the
// batch was killed: what it takes away of what the batch made, what it
// leaves of anyone else's, a record whose volume is away, and a move
// whose entry is in the trash without its information file.
#include "removal/trash_ahead.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "removal/trash_manager.hpp"
#include "removal_support.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"
#include "trash_support.hpp"

namespace trash_ahead_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using trash_support::names_in;
using trash_support::present;
using trash_support::stat_of;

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
