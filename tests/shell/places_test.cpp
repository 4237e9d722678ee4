#include "shell/places.hpp"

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
#include "shell/process.hpp"
#include "test_support.hpp"

namespace places_test {

namespace {

using namespace platform_support;

// Where a path lies in its file system, by the mount it is seen on: a bind
// mount of a sub-folder, escaped roots and points, nested and stacked
// mounts, btrfs subvolumes (roots other than "/", one device for all).
TEST(PlatformDisk, PlacesInTheFileSystemFromTheTable) {
    const std::string mountinfo =
        "27 1 259:0 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "40 27 259:0 /home/u/dup/Z/sub /home/u/dup/B rw - ext4 /dev/nvme0n1p2 rw\n"
        "41 40 259:0 /tmp /home/u/dup/B rw - ext4 /dev/nvme0n1p2 rw\n"
        "42 27 8:17 / /media/u/MY\\040STICK rw - vfat /dev/sdb1 rw\n"
        "43 27 8:17 /photos\\0402024 /home/u/my\\040pics rw - vfat /dev/sdb1 rw\n"
        "50 27 0:45 /@ /srv rw - btrfs /dev/sda2 rw\n"
        "51 50 0:45 /@data /srv/data rw - btrfs /dev/sda2 rw\n"
        "52 27 0:45 / /mnt/top rw - btrfs /dev/sda2 rw\n"
        "53 27 259:0 /home/u/gone//deleted /mnt/old rw - ext4 /dev/nvme0n1p2 rw\n";
    using platform::FsPlace;
    struct Case {
        uint64_t mount;
        std::string path;
        std::optional<FsPlace> place;
    } cases[] = {
        {27, "/home/u/dup/Z/sub/x.bin", FsPlace{259, 0, "/home/u/dup/Z/sub/x.bin"}},
        {40, "/home/u/dup/B/x.bin", FsPlace{259, 0, "/home/u/dup/Z/sub/x.bin"}},
        {40, "/home/u/dup/B", FsPlace{259, 0, "/home/u/dup/Z/sub"}},
        {40, "/home/u/dup/B//deeper/", FsPlace{259, 0, "/home/u/dup/Z/sub/deeper"}},
        {41, "/home/u/dup/B/x.bin", FsPlace{259, 0, "/tmp/x.bin"}},  // on top of 40
        {42, "/media/u/MY STICK/a b", FsPlace{8, 17, "/a b"}},
        {42, "/media/u/MY STICK", FsPlace{8, 17, "/"}},
        {43, "/home/u/my pics/x.jpg", FsPlace{8, 17, "/photos 2024/x.jpg"}},
        {50, "/srv/www/index", FsPlace{0, 45, "/@/www/index"}},
        {51, "/srv/data/x", FsPlace{0, 45, "/@data/x"}},
        {52, "/mnt/top/@data/x", FsPlace{0, 45, "/@data/x"}},
        {53, "/mnt/old/x", std::nullopt},               // its root was removed
        {40, "/home/u/dup/Bee/x", std::nullopt},        // not below that mount's point
        {40, "/home/u/dup/B/../../etc", std::nullopt},  // not a place
        {40, "home/u/dup/B/x", std::nullopt},
        {99, "/home/u/x", std::nullopt},  // no such mount
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mount) + " " + c.path);
        auto place = platform::place_in(mountinfo, c.mount, c.path);
        ASSERT_EQ(place.has_value(), c.place.has_value()) << (place ? place->path : "none");
        if (c.place) {
            EXPECT_EQ(*place, *c.place) << place->path;
        }
    }
    // What holds what: the same device, component-wise.
    const FsPlace z{259, 0, "/home/u/dup/Z"};
    EXPECT_TRUE(
        platform::at_or_below(*platform::place_in(mountinfo, 40, "/home/u/dup/B/x.bin"), z));
    EXPECT_TRUE(platform::at_or_below(z, z));
    EXPECT_FALSE(platform::at_or_below(FsPlace{259, 0, "/home/u/dup/Zoo/x.bin"}, z));
    EXPECT_FALSE(platform::at_or_below(FsPlace{259, 1, "/home/u/dup/Z/x.bin"}, z));
    EXPECT_FALSE(platform::at_or_below(FsPlace{8, 0, "/home/u/dup/Z/x.bin"}, z));
    EXPECT_FALSE(platform::at_or_below(z, FsPlace{259, 0, "/home/u/dup/Z/sub"}));
}

// This process's table: an entry seen through a bind mount of a sub-folder
// has the place of the same entry under the folder bound, at once after the
// mount is made.
TEST(PlatformDisk, PlaceOfAnEntryThroughABindMountOfASubFolder) {
    TempDir t;
    const fs::path top = fs::canonical(t.path);
    write(top / "Z/sub/x.bin", "x");
    fs::create_directories(top / "B");
    auto before = platform::place_of((top / "B").string());
    ASSERT_TRUE(before.has_value());
    auto mount = removal_support::TestMount::bind(top / "Z/sub", top / "B");
    if (!mount) GTEST_SKIP() << mount.why();
    auto through = platform::place_of((top / "B/x.bin").string());
    auto direct = platform::place_of((top / "Z/sub/x.bin").string());
    auto folder = platform::place_of((top / "Z").string());
    ASSERT_TRUE(through && direct && folder);
    EXPECT_EQ(*through, *direct) << through->path << " " << direct->path;
    EXPECT_TRUE(platform::at_or_below(*through, *folder));
    EXPECT_EQ(*platform::place_of((top / "B").string()),
              *platform::place_of((top / "Z/sub").string()));
    EXPECT_FALSE(platform::at_or_below(*before, *folder));
    EXPECT_FALSE(platform::place_of((top / "B/none").string()).has_value());
}

}  // namespace

}  // namespace places_test
