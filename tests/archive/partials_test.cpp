// The partials' names, their records, and what a sweep takes: only what an
// ended run recorded making, still the very entry it made.
#include "archive/partials.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "partials_support.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace partials_test {

namespace {

namespace fs = std::filesystem;
using partials_support::make_partial;
using test_support::read_file;
using test_support::write_file;

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

size_t records_in(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) n += e.path().extension() == ".record";
    return n;
}

file_io::Fd open_dir(const fs::path& p) {
    return file_io::Fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

TEST(Partials, OnlyWhatEndedRunsRecordedMakingGoes) {
    test_support::TempDir tmp;
    const fs::path usb = tmp / "usb", other = tmp / "other";
    const partials::Records records(tmp / "data/partials");
    fs::create_directories(usb);
    fs::create_directories(other);

    // Left by killed runs: a file, a folder with what it holds, the short
    // form of a long name, and one in another folder.
    const fs::path killed[] = {usb / ".a.zip.3.vontrel-partiel", usb / ".Photos.5.vontrel-partiel",
                               usb / ".7.vontrel-partiel"};
    ASSERT_TRUE(make_partial(records, usb, ".a.zip.3.vontrel-partiel", false));
    ASSERT_TRUE(make_partial(records, usb, ".Photos.5.vontrel-partiel", true));
    ASSERT_TRUE(make_partial(records, usb, ".7.vontrel-partiel", false));
    ASSERT_TRUE(make_partial(records, other, ".b.zip.2.vontrel-partiel", false));

    // The user's own files of that pattern, never recorded.
    std::vector<fs::path> kept = {usb / ".thesis.pdf.7.vontrel-partiel",
                                  usb / ".photos.3.vontrel-partiel/a.jpg"};
    for (const auto& p : kept) write_file(p, "mine");
    // A killed run's partial renamed by the user, and a file of theirs put
    // at its name: neither is the entry recorded there.
    ASSERT_TRUE(make_partial(records, usb, ".old.zip.4.vontrel-partiel", false));
    fs::rename(usb / ".old.zip.4.vontrel-partiel", usb / "old.zip");
    write_file(usb / ".old.zip.4.vontrel-partiel", "mine");
    kept.push_back(usb / "old.zip");
    kept.push_back(usb / ".old.zip.4.vontrel-partiel");
    // A recorded folder whose entry the user turned into a link.
    ASSERT_TRUE(make_partial(records, usb, ".link.8.vontrel-partiel", true));
    fs::rename(usb / ".link.8.vontrel-partiel", usb / "was-partial");
    fs::create_directory_symlink(usb / "was-partial", usb / ".link.8.vontrel-partiel");
    kept.push_back(usb / "was-partial/2020/a.jpg");
    kept.push_back(usb / ".link.8.vontrel-partiel");
    // Another owner's, though recorded.
    if (::geteuid() == 0) {
        ASSERT_TRUE(make_partial(records, usb, ".theirs.6.vontrel-partiel", false));
        ASSERT_EQ(::chown((usb / ".theirs.6.vontrel-partiel").c_str(), 4242, 4242), 0);
        kept.push_back(usb / ".theirs.6.vontrel-partiel");
    }

    // A live run's partial, in this process or another, while someone else
    // holds the folder's own lock: its record is held, so it stays.
    auto live = make_partial(records, usb, ".live.zip.9.vontrel-partiel", false);
    ASSERT_TRUE(live && live->recorded());
    auto folder = open_dir(usb), locked = open_dir(usb);
    ASSERT_EQ(::flock(locked.get(), LOCK_EX), 0);

    // Records that someone else could have written are never believed.
    fs::permissions(records.folder(), fs::perms::all);
    partials::sweep(records, folder.get());
    for (const auto& p : killed) EXPECT_TRUE(present(p)) << p;
    fs::permissions(records.folder(), fs::perms::owner_all);

    partials::sweep(records, folder.get());
    for (const auto& p : killed) EXPECT_FALSE(present(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(present(p)) << p;
    EXPECT_EQ(read_file(usb / ".thesis.pdf.7.vontrel-partiel"), "mine");
    EXPECT_TRUE(present(usb / ".live.zip.9.vontrel-partiel"));
    EXPECT_TRUE(present(other / ".b.zip.2.vontrel-partiel")) << "another folder's";
    // Left: the live run's record and the other folder's.
    EXPECT_EQ(records_in(records.folder()), 2u);

    // The live run ends: once its partial has its final name, the record
    // goes with the claim; killed, the next sweep takes its partial.
    fs::rename(usb / ".live.zip.9.vontrel-partiel", usb / "live.zip");
    live.reset();
    EXPECT_EQ(records_in(records.folder()), 1u);
    live = make_partial(records, usb, ".live2.zip.9.vontrel-partiel", false);
    live.reset();
    EXPECT_EQ(records_in(records.folder()), 2u);
    partials::sweep(records, folder.get());
    EXPECT_FALSE(present(usb / ".live2.zip.9.vontrel-partiel"));
    EXPECT_EQ(read_file(usb / "live.zip"), "part");
    partials::sweep(records, open_dir(other).get());
    EXPECT_FALSE(present(other / ".b.zip.2.vontrel-partiel"));
    EXPECT_EQ(records_in(records.folder()), 0u);
}

// A run killed while it makes its partial, at each step: what it made goes,
// and never what stands at the partial's name without being recorded.
TEST(Partials, ARunKilledWhileItMakesItsPartial) {
    enum Step { created, described, placed };
    struct Case {
        Step step;
        bool dir;
        bool theirs_at_name;  // the user's file already has the partial's name
    } cases[] = {
        {created, false, false},   {created, true, false},  {created, false, true},
        {described, false, false}, {described, true, true}, {placed, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << (c.dir ? " folder" : " file")
                                        << (c.theirs_at_name ? ", theirs at the name" : ""));
        test_support::TempDir tmp;
        const fs::path usb = tmp / "usb";
        const partials::Records records(tmp / "data/partials");
        const std::string name = ".a.zip.3.vontrel-partiel";
        fs::create_directories(usb);
        if (c.theirs_at_name) write_file(usb / name, "mine");
        // The run, in a process of its own that ends without a word.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            file_io::Fd at(::open(usb.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            auto* claim = new partials::Claim(records, at.get(), name);
            const char* staging = claim->staging().c_str();
            if (c.dir ? ::mkdirat(at.get(), staging, 0700) != 0
                      : ::openat(at.get(), staging, O_WRONLY | O_CREAT | O_EXCL, 0600) < 0)
                ::_exit(1);
            struct stat st {};
            ::fstatat(at.get(), staging, &st, AT_SYMLINK_NOFOLLOW);
            if (c.step >= described) claim->made(st);
            if (c.step >= placed && claim->place() != 0) ::_exit(1);
            ::_exit(claim->recorded() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<std::string> before;
        for (const auto& e : fs::directory_iterator(usb)) before.push_back(e.path().filename());
        ASSERT_EQ(before.size(), 1u + c.theirs_at_name) << "the run made its partial";

        partials::sweep(records, open_dir(usb).get());
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(usb)) left.push_back(e.path().filename());
        EXPECT_EQ(left,
                  c.theirs_at_name ? std::vector<std::string>{name} : std::vector<std::string>{});
        if (c.theirs_at_name) {
            EXPECT_EQ(read_file(usb / name), "mine");
        }
        EXPECT_EQ(records_in(records.folder()), 0u);
    }
}

TEST(Partials, ARecordThatCannotBeWrittenLeavesThePartialToItsRun) {
    test_support::TempDir tmp;
    write_file(tmp / "data", "a file where the data folder should be");
    const partials::Records records(tmp / "data/partials");
    fs::create_directories(tmp / "usb");
    auto claim = make_partial(records, tmp / "usb", ".a.zip.1.vontrel-partiel", false);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim->recorded());
    claim.reset();
    partials::sweep(records, open_dir(tmp / "usb").get());
    EXPECT_TRUE(present(tmp / "usb/.a.zip.1.vontrel-partiel"));
}

namespace {

// The one record of `records`, whose keys `drop` leaves out.
void rewrite_record(const partials::Records& records, const std::vector<std::string>& drop) {
    for (const auto& e : fs::directory_iterator(records.folder())) {
        if (e.path().extension() != ".record") continue;
        auto r = nlohmann::json::parse(read_file(e.path()));
        for (const auto& key : drop) r.erase(key);
        std::ofstream(e.path(), std::ios::trunc) << r.dump();
    }
}

}  // namespace

// Where no birth time is kept, a freed inode is given again: a file the user
// makes at the name of a killed run's partial after removing it may be that
// very inode, and is not the partial. The inode's generation, or where the
// file system tells none the change time and size the run left, tells them
// apart; a record that knows none of them (of an earlier version) proves
// nothing. The killed run's partial itself still goes.
TEST(Partials, WithoutABirthTimeTheUsersFileOnAFreedInodeStays) {
    test_support::TempDir tmp;
    test_support::LoopVolume vol(tmp / "backing", tmp / "vol",
                                 test_support::EXT2_WITHOUT_BIRTH_TIME, 8);
    if (!vol) GTEST_SKIP() << vol.why();
    const auto births = test_support::keeps_birth_time(vol.path());
    ASSERT_TRUE(births.has_value());
    if (*births) GTEST_SKIP() << "this ext2 keeps birth times";
    enum After { left, theirs_same_size, theirs_other_size };
    struct Case {
        const char* what;
        bool dir;
        After after;
        std::vector<std::string> dropped;  // what the record does not know
        bool gone;
    } cases[] = {
        {"a file left", false, left, {}, true},
        {"a folder left", true, left, {}, true},
        {"theirs of the same size", false, theirs_same_size, {}, false},
        {"theirs of another size", false, theirs_other_size, {}, false},
        {"their folder", true, theirs_same_size, {}, false},
        {"a file left, no generation known", false, left, {"generation"}, true},
        {"a folder left, no generation known", true, left, {"generation"}, true},
        {"theirs of another size, no generation known",
         false,
         theirs_other_size,
         {"generation"},
         false},
        {"a file left, only its inode known", false, left, {"generation", "ctime", "size"}, false},
    };
    const std::string name = ".a.zip.3.vontrel-partiel";
    const fs::path at = vol.path() / name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const partials::Records records(tmp / "data/partials");
        // The run, killed: its record stays, free.
        ASSERT_TRUE(make_partial(records, vol.path(), name, c.dir));
        ASSERT_EQ(records_in(records.folder()), 1u);
        struct stat partial {};
        ASSERT_EQ(::lstat(at.c_str(), &partial), 0);
        if (!c.dropped.empty()) rewrite_record(records, c.dropped);
        if (c.after != left) {
            fs::remove_all(at);
            if (c.dir)
                fs::create_directory(at);
            else
                write_file(at, c.after == theirs_same_size ? "mine" : "mine, longer");
            struct stat theirs {};
            ASSERT_EQ(::lstat(at.c_str(), &theirs), 0);
            ASSERT_EQ(theirs.st_ino, partial.st_ino) << "the volume gave the freed inode again";
        }
        partials::sweep(records, open_dir(vol.path()).get());
        EXPECT_EQ(!present(at), c.gone);
        if (c.after != left && !c.dir) {
            EXPECT_EQ(read_file(at), c.after == theirs_same_size ? "mine" : "mine, longer");
        }
        EXPECT_EQ(records_in(records.folder()), 0u) << "settled either way";
        fs::remove_all(at);
        fs::remove_all(records.folder());
    }
}

// Where no birth time is kept, the inode a live run's partial frees may be
// given to the file or folder the user makes at its name. The run that then
// notes what it left and ends takes that for its partial neither then nor
// for a later sweep, whether the file system tells the inode's generation or
// not (an ext2 inode whose generation is 0 tells none). A partial it leaves
// there, its run killed once it was written, still goes: without a
// generation, by the change time and size the run left it with.
TEST(Partials, WhatALiveRunNotesOfItsPartialIsItsOwn) {
    test_support::TempDir tmp;
    test_support::LoopVolume vol(tmp / "backing", tmp / "vol",
                                 test_support::EXT2_WITHOUT_BIRTH_TIME, 8);
    if (!vol) GTEST_SKIP() << vol.why();
    const auto births = test_support::keeps_birth_time(vol.path());
    ASSERT_TRUE(births.has_value());
    if (*births) GTEST_SKIP() << "this ext2 keeps birth times";
    const auto tells_none = [](int fd) {
        long zero = 0;
        return ::ioctl(fd, FS_IOC_SETVERSION, &zero) == 0;
    };
    struct Case {
        const char* what;
        bool dir;
        bool generation;  // the partial's inode tells one
        bool theirs;      // the user's own is made at its name
    } cases[] = {
        {"their file", false, true, true},
        {"their file, no generation told", false, false, true},
        {"their folder", true, true, true},
        {"their folder, no generation told", true, false, true},
        {"a file left, no generation told", false, false, false},
        {"a folder left, no generation told", true, false, false},
    };
    const std::string name = ".a.zip.3.vontrel-partiel";
    const fs::path at = vol.path() / name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const partials::Records records(tmp / "data/partials");
        auto claim = make_partial(records, vol.path(), name, c.dir,
                                  c.generation ? std::function<bool(int)>() : tells_none);
        ASSERT_TRUE(claim && claim->recorded());
        const fs::path mine = c.dir ? at / "notes.txt" : at;
        if (c.theirs) {
            fs::remove_all(at);
            write_file(mine, "mine");
        }
        claim->written();
        claim.reset();
        EXPECT_EQ(records_in(records.folder()), c.theirs ? 0u : 1u);
        partials::sweep(records, open_dir(vol.path()).get());
        if (c.theirs) {
            EXPECT_EQ(read_file(mine), "mine");
        } else {
            EXPECT_FALSE(present(at));
        }
        EXPECT_EQ(records_in(records.folder()), 0u);
        fs::remove_all(at);
        fs::remove_all(records.folder());
    }
}

TEST(Partials, Names) {
    EXPECT_EQ(partials::name_for("a.zip", 3), ".a.zip.3.vontrel-partiel");
    EXPECT_EQ(partials::name_for(std::string(240, 'n'), 3), ".3.vontrel-partiel");
    for (auto [name, ours] : {std::pair{".a.zip.3.vontrel-partiel", true},
                              {".3.vontrel-partiel", true},
                              {"..3.vontrel-partiel", false},
                              {".a.vontrel-partiel", false},
                              {"a.3.vontrel-partiel", false},
                              {".b.9x.vontrel-partiel", false},
                              {".a.3.vontrel-partiel.txt", false}})
        EXPECT_EQ(partials::is_partial_name(name), ours) << name;
}

}  // namespace partials_test
