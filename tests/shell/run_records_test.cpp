// What tells a file a run made from a later one on its freed inode.
#include "shell/run_records.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace run_records_test {

namespace {

using run_records::Identity;

TEST(RunRecords, AnIdentityIsTheSameFileOnlyByWhatItRecords) {
    const Identity born{1, 2, 100, std::nullopt, std::nullopt, std::nullopt};
    const Identity generation{1, 2, std::nullopt, 7, 500, 40};
    const Identity changed{1, 2, std::nullopt, std::nullopt, 500, 40};
    const Identity inode_only{1, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    struct Case {
        const char* what;
        Identity recorded, now;
        bool same;
    } cases[] = {
        {"the same birth", born, {1, 2, 100, 9, 1, 1}, true},
        {"another birth", born, {1, 2, 101, std::nullopt, std::nullopt, std::nullopt}, false},
        {"no birth now", born, {1, 2, std::nullopt, 7, 500, 40}, false},
        {"another inode", born, {1, 3, 100, std::nullopt, std::nullopt, std::nullopt}, false},
        {"another device", born, {4, 2, 100, std::nullopt, std::nullopt, std::nullopt}, false},
        {"the same generation, changed since", generation, {1, 2, std::nullopt, 7, 900, 99}, true},
        {"another generation", generation, {1, 2, std::nullopt, 8, 500, 40}, false},
        {"the same change time and size", changed, {1, 2, std::nullopt, 3, 500, 40}, true},
        {"another change time", changed, {1, 2, std::nullopt, std::nullopt, 501, 40}, false},
        {"another size", changed, {1, 2, std::nullopt, std::nullopt, 500, 41}, false},
        {"a change time without a size",
         {1, 2, std::nullopt, std::nullopt, 500, std::nullopt},
         changed,
         false},
        {"the inode alone", inode_only, changed, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_records::same_identity(c.recorded, c.now), c.same) << c.what;
    EXPECT_TRUE(run_records::tells(born));
    EXPECT_TRUE(run_records::tells(generation));
    EXPECT_TRUE(run_records::tells(changed));
    EXPECT_FALSE(run_records::tells(inode_only));
}

// A file's own identity is the file itself, until it is replaced at its
// name by another (which a rename onto the name makes, on another inode).
TEST(RunRecords, AFileIsStillTheFileItsIdentityDescribes) {
    test_support::TempDir tmp;
    test_support::write_file(tmp / "f", "made");
    file_io::Fd dir(::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir);
    struct stat st {};
    ASSERT_EQ(::lstat((tmp / "f").c_str(), &st), 0);
    const Identity id = run_records::identity_of(dir.get(), "f", st);
    EXPECT_TRUE(run_records::tells(id));
    EXPECT_TRUE(run_records::still_the_file(dir.get(), "f", st, id));
    test_support::write_file(tmp / "g", "made");
    ASSERT_EQ(::rename((tmp / "g").c_str(), (tmp / "f").c_str()), 0);
    ASSERT_EQ(::lstat((tmp / "f").c_str(), &st), 0);
    EXPECT_FALSE(run_records::still_the_file(dir.get(), "f", st, id));
}

// A record is removed only once settled: one too large for the sweep to
// read whole is never handed to it, and is kept aside whole under a name no
// sweep reads; one it reads goes once settled.
TEST(RunRecords, ARecordTooLargeToReadIsKeptAsideNeverRemoved) {
    test_support::TempDir tmp;
    file_io::Fd dir = run_records::open_folder(tmp / "records", true);
    ASSERT_TRUE(dir);
    const std::string large(100, 'x'), small = "small";
    test_support::write_file(tmp / "records/large.rec", large);
    test_support::write_file(tmp / "records/small.rec", small);
    std::vector<std::string> read;
    run_records::sweep(dir.get(), ".rec", 50, [&](std::string_view text) {
        read.emplace_back(text);
        return true;
    });
    EXPECT_EQ(read, std::vector<std::string>{small});
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "records"))
        names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("large.rec.unreadable-")) << names[0];
    EXPECT_EQ(test_support::read_file(tmp / "records" / names[0]), large);
}

}  // namespace

}  // namespace run_records_test
