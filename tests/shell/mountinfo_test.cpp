#include "shell/mountinfo.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform_support.hpp"
#include "removal_support.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/mounts.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace mountinfo_test {

namespace {

using namespace platform_support;

TEST(PlatformDisk, MountPointsOfTheTableDecoded) {
    const std::string mountinfo =
        "27 1 259:0 / / rw,relatime - ext4 /dev/nvme0n1 rw\n"
        "31 27 8:16 / /mnt/with\\040space rw - ext4 /dev/sdb ro\n"
        "36 27 259:0 /home/u/.ssh /home/u/junk/tab\\011and\\134slash rw - ext4 /dev/nvme0n1 rw\n"
        "37 27 259:0 /x /home/u/caf\\351 rw - ext4 /dev/nvme0n1 rw\n"
        "not a line of the table\n";
    EXPECT_EQ(platform::mount_points(mountinfo),
              (std::vector<std::string>{"/", "/mnt/with space", "/home/u/junk/tab\tand\\slash",
                                        "/home/u/caf\xe9"}));
    auto own = platform::mount_points();
    ASSERT_TRUE(own.has_value());
    EXPECT_NE(std::find(own->begin(), own->end(), "/"), own->end());
}

// The mount table is kept between two reads, and read again at each change:
// a mount made or undone in between shows at once.
TEST(PlatformDisk, MountPointsFollowEveryChangeOfTheTable) {
    TempDir t;
    const fs::path target = fs::canonical(t.path) / "target";
    fs::create_directories(target);
    fs::create_directories(t / "source");
    auto holds = [&] {
        auto points = platform::mount_points();
        return points &&
               std::find(points->begin(), points->end(), target.string()) != points->end();
    };
    ASSERT_FALSE(holds());
    ASSERT_FALSE(holds());  // the kept table
    {
        auto mount = removal_support::TestMount::bind(t / "source", target);
        if (!mount) GTEST_SKIP() << mount.why();
        EXPECT_TRUE(holds());
        EXPECT_TRUE(holds());
        mount.undo();
        EXPECT_FALSE(holds());
    }
}

// While a test gives its mount table, every reading of the table is that
// one: the machine's other mounts are not seen, and a table that cannot be
// read is no table. Once it goes, the kernel's table is read again: its
// "/proc" is back and the test's volume gone. Another program may mount or
// unmount meanwhile, so no two readings of the kernel's are compared.
TEST(PlatformDisk, TheTestMountTableTakesOverEveryReadingWhileItIsSet) {
    TempDir t;
    const std::string vol = (t / "my vol").string();
    fs::create_directories(vol);
    std::string escaped;
    for (char c : vol) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    const auto real = platform::mount_points();
    ASSERT_TRUE(real);
    ASSERT_NE(std::find(real->begin(), real->end(), "/proc"), real->end());
    {
        test_support::MountTable table(
            "27 1 259:0 / / rw - ext4 /dev/nvme0n1p2 rw\n"
            "31 27 7:3 / " +
            escaped + " rw,relatime - ext4 /dev/loop3 rw\n");
        EXPECT_EQ(platform::mount_points(), (std::vector<std::string>{"/", vol}));
        auto entries = platform::mount_table();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].mount_point, vol);
        EXPECT_EQ(entries[1].device, "/dev/loop3");
        EXPECT_EQ(entries[1].fs_type, "ext4");
        auto mounted = platform::mounted_file_systems();
        ASSERT_EQ(mounted.size(), 2u);
        EXPECT_EQ(mounted[1].mount_point, vol);
        EXPECT_GT(mounted[1].total, 0u) << "the folder's own figures";

        fs::remove(table.file());
        EXPECT_FALSE(platform::mount_points());
        EXPECT_TRUE(platform::mount_table().empty());
        EXPECT_TRUE(platform::mounted_file_systems().empty());
    }
    EXPECT_EQ(::getenv(platform::MOUNT_TABLE), nullptr);
    const auto points = platform::mount_points();
    ASSERT_TRUE(points);
    std::vector<std::string> listed;
    for (const auto& m : platform::mount_table()) listed.push_back(m.mount_point);
    for (const auto& seen : {*points, listed}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), "/proc"), seen.end());
        EXPECT_EQ(std::find(seen.begin(), seen.end(), vol), seen.end());
    }

    // The lines of the kernel's table kept for a test: those of its points.
    const std::string root = test_support::MountTable::lines_of({"/proc", "/nowhere"});
    EXPECT_EQ(platform::mount_points(root), (std::vector<std::string>{"/proc"})) << root;
}

}  // namespace

}  // namespace mountinfo_test
