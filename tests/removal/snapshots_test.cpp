// Local snapshots: the listing line reader, the answers of a Linux system
// where the macOS tools are absent, and a deletion driven through fake tools.
#include "removal/snapshots.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace snapshots_test {

namespace fs = std::filesystem;
using test_support::write_file;

// Surrounding blanks and a carriage return are dropped, and the ".local" ending is optional but
// stays in the name when present. The date part must have its exact shape: five or seven time
// digits, a letter in the day or a missing date reject the line.
TEST(Snapshots, ListingLines) {
    struct Case {
        const char* line;
        std::optional<snapshots::Snapshot> got;
    };
    // The readable date is derived from the id: 2024-01-15-101530 becomes 2024-01-15 10:15:30.
    const snapshots::Snapshot s{"com.apple.TimeMachine.2024-01-15-101530.local",
                                "2024-01-15 10:15:30", "2024-01-15-101530"};
    const std::vector<Case> cases = {
        {"  com.apple.TimeMachine.2024-01-15-101530.local \r", s},
        {"com.apple.TimeMachine.2024-01-15-101530",
         snapshots::Snapshot{"com.apple.TimeMachine.2024-01-15-101530", s.date, s.id}},
        {"Snapshots for disk /:", std::nullopt},
        {"com.apple.TimeMachine.2024-01-15-10153.local", std::nullopt},
        {"com.apple.TimeMachine.2024-01-15-1015300.local", std::nullopt},
        {"com.apple.TimeMachine.2024-01-1a-101530.local", std::nullopt},
        {"com.apple.TimeMachine.101530", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(snapshots::parse(c.line), c.got) << c.line;
}

TEST(Snapshots, LinuxAnswers) {
    test_support::English en;
    // Fixes the figures for "/" so that the available space can be compared exactly on any
    // machine.
    test_support::DiskSpace disks({{"/", 123456789, 999999999}});
    auto info = snapshots::info();
    auto j = snapshots::to_json(info);
    EXPECT_EQ(j["snapshots"], nlohmann::ordered_json::array());
    EXPECT_TRUE(j["containerFree"].is_null());
    EXPECT_TRUE(j["purgeable"].is_null());
    ASSERT_TRUE(j["available"].is_number_unsigned());
    EXPECT_EQ(j["available"], 123456789u);
    // An empty request and an id that is not present end in the same error.
    for (const auto& ids :
         {std::vector<std::string>{}, std::vector<std::string>{"2024-01-15-101530"}}) {
        auto done = snapshots::delete_snapshots(ids);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "These snapshots no longer exist.");
    }
}

TEST(Snapshots, PlainDeletionThenOneAdministratorRunForTheRest) {
    test_support::TempDir dir;
    // The state file holds one id per line and is shared by the fake tools: listing, deleting and
    // measuring free space all work on it, so a deletion shows up in the next measurement.
    const fs::path state = dir / "present", log = dir / "log";
    write_file(state, "2024-01-15-101530\n2024-01-16-090000\n");
    auto script = [&](const std::string& name, const std::string& body) {
        write_file(dir / name, "#!/bin/sh\n" + body);
        ::chmod((dir / name).c_str(), 0755);
        return (dir / name).string();
    };
    snapshots::Tools tools;
    // The listing prints what is present; a plain deletion works only for the
    // first snapshot; the administrator run records its statement and
    // removes the rest; the container's free space grows by 1000 bytes.
    tools.tmutil =
        script("tmutil",
               "if [ \"$1\" = listlocalsnapshots ]; then sed 's/^/com.apple.TimeMachine./;"
               "s/$/.local/' '" +
                   state.string() +
                   "'; exit 0; fi\n"
                   "[ \"$2\" = 2024-01-15-101530 ] || exit 1\n"
                   "sed -i '/'\"$2\"'/d' '" +
                   state.string() + "'\n");
    // Free space is 5000 minus 1000 per remaining line: two snapshots give 3000, none gives 5000.
    // Lines are counted by their newline, so each id in the state file needs one.
    tools.shell = script(
        "sh", "wc -l < '" + state.string() + "' | awk '{print \" \" 5000 - $1 * 1000 \" \"}'\n");
    // The statement is appended, so a second administrator run would leave another line in the log
    // and break the comparison at the end.
    tools.osascript = script("osascript", "printf '%s\\n' \"$2\" >> '" + log.string() + "'\n: > '" +
                                              state.string() + "'\n");
    auto first = snapshots::info(tools);
    EXPECT_EQ(first.containerFree, 3000u);
    ASSERT_EQ(first.snapshots.size(), 2u);

    test_support::English en;
    // Four ids are passed, but one is unknown and one is repeated, which leaves two real
    // deletions. 2024-01-15-101530 goes the plain way; the fake tmutil refuses 2024-01-16-090000,
    // which is left to the administrator run.
    auto done = snapshots::delete_snapshots(
        {"2024-01-16-090000", "2024-01-15-101530", "gone", "2024-01-16-090000"}, tools);
    ASSERT_TRUE(done) << done.error();
    // The unknown id and the duplicate count neither as deleted nor as failed. The freed bytes are
    // the difference in free space, 5000 - 3000 = 2000.
    EXPECT_EQ(snapshots::to_json(*done).dump(), R"({"deleted":2,"failed":0,"freedBytes":2000})");
    // The statement names only the snapshot that the plain deletion could not remove, and names it
    // once despite the duplicate.
    EXPECT_EQ(
        test_support::read_file(log),
        "do shell script \"" + tools.tmutil +
            " deletelocalsnapshots 2024-01-16-090000\" with administrator privileges with prompt "
            "\"Vontrel wants to delete local Time Machine snapshots.\"\n");
}

}  // namespace snapshots_test
