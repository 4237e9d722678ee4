/*
 * Checks the figures for a file system's total and available bytes, read from the machine or from
 * a JSON table that stands in for it. The first test reads the real root, the second gives tables
 * straight to the lookup, and the third sets a table through the environment and follows it
 * through the public calls. That last one depends on order: the real total is read before the
 * table is set and compared again once it is gone.
 */
#include "shell/space.hpp"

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

namespace space_test {

namespace {

using namespace platform_support;

TEST(PlatformDisk, SpaceOfAFileSystem) {
    auto root = platform::disk_space("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_GT(root->total, 0u);
    EXPECT_LE(root->available, root->total);
    // A path that does not exist gives no value, not zeros.
    EXPECT_FALSE(platform::disk_space("/no/such/vontrel/path").has_value());
}

TEST(PlatformDisk, ATableOfFiguresGivesEachPathItsDeepestFolder) {
    // The last entry names its total first, so the figures must be found by key and not by
    // position.
    const std::string table =
        R"({"/": {"available": 5, "total": 50}, "/media/usb": {"available": 7, "total": 70},)"
        R"( "/media/usb/deep/er": {"total": 90, "available": 9}})";
    // "/media/usb/deep" lies above the entry "/media/usb/deep/er", not within it, so it falls back
    // to "/media/usb" and gets 70 and 7.
    struct Case {
        const char* path;
        uint64_t total, available;
    } cases[] = {
        {"/home/u", 50, 5},         {"/media/usb", 70, 7},
        {"/media/usb/deep", 70, 7}, {"/media/usb/deep/er/x", 90, 9},
        {"/media/usbkey", 50, 5},  // a longer name is another folder
        {"/media//usb/./a", 70, 7},
    };
    for (const auto& c : cases) {
        auto r = platform::space_in_table(table, c.path);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->has_value()) << c.path;
        EXPECT_EQ(std::pair((*r)->total, (*r)->available), std::pair(c.total, c.available))
            << c.path;
    }
    // A valid table without a folder above the path is a success holding no value, unlike the
    // malformed tables below, which are errors.
    auto outside =
        platform::space_in_table(R"({"/media/usb": {"available": 1, "total": 2}})", "/home");
    ASSERT_TRUE(outside);
    EXPECT_FALSE(outside->has_value());

    for (const char* bad :
         {"[]", "{\"/\": 5}", R"({"/": {"available": 1}})",
          R"({"/": {"available": -1, "total": 2}})", R"({"/": {"available": 3, "total": 2}})",
          R"({"/": {"available": 1, "total": 2, "free": 1}})", "{"})
        EXPECT_FALSE(platform::space_in_table(bad, "/")) << bad;
}

TEST(PlatformDisk, TheTestTableTakesOverEveryReadingWhileItIsSet) {
    TempDir t;
    fs::create_directories(t / "usb/sub");
    const std::string usb = (t / "usb").string();
    // Taken before the table exists, as the baseline for later checks; totals are compared because
    // available space can change while the test runs.
    const auto real_root = platform::disk_space("/");
    ASSERT_TRUE(real_root);
    {
        // The figures go in as available, then total.
        test_support::DiskSpace disks({{usb, 1000, 4000}});
        auto sub = platform::disk_space((t / "usb/sub").string());
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->available, 1000u);
        EXPECT_EQ(sub->total, 4000u);
        // Only existing paths are measured, and the rest of the machine as it is.
        EXPECT_FALSE(platform::disk_space((t / "usb/gone").string()));
        EXPECT_EQ(platform::disk_space("/")->total, real_root->total);

        // The new rows replace the old table, and "/" is now listed, so the root no longer shows
        // the machine's figures.
        disks.set({{"/", 20, 30}, {usb, 10, 40}});
        EXPECT_EQ(platform::disk_space(usb)->available, 10u);
        // The list of mounts must take its figures from the table too, not only the reading of a
        // single path.
        auto mounted = platform::mounted_file_systems();
        auto root = std::find_if(mounted.begin(), mounted.end(),
                                 [](const auto& m) { return m.mount_point == "/"; });
        ASSERT_NE(root, mounted.end());
        EXPECT_EQ(std::pair(root->total, root->available), std::pair(uint64_t(30), uint64_t(20)));

        // A table the test got wrong measures nothing rather than the host.
        std::ofstream(disks.file(), std::ios::trunc) << R"({"/": {"available": 1}})";
        EXPECT_FALSE(platform::disk_space(usb));
        EXPECT_FALSE(platform::disk_space("/"));
    }
    // The end of the block destroyed the table's holder, which must also take the variable away.
    EXPECT_EQ(::getenv(platform::DISK_SPACE_TABLE), nullptr);
    EXPECT_EQ(platform::disk_space("/")->total, real_root->total);
}

}  // namespace

}  // namespace space_test
