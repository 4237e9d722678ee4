/*
 * Checks how mount tables are read and how they decide whether a volume keeps a trash. The first
 * tests pass in their own text, in the form of the kernel's mountinfo or of the utab kept by
 * mount(8), or a `Mount` built by hand, so they need no real mount. The last one goes through the
 * whole path: it sets a table for the process and asks by mount point alone.
 */
#include "shell/mounts.hpp"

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
#include <cctype>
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

namespace mounts_test {

namespace {

using namespace platform_support;

TEST(PlatformDisk, MountTableDecodesSourceAndType) {
    // The first line has an optional field, "shared:1", that the others lack, so the type and
    // source cannot be found by counting from the left; they follow the lone dash. The octal \040
    // is a space and must be decoded in the source as well as in the mount point.
    const std::string mountinfo =
        "27 1 259:0 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "31 27 8:17 / /run/media/anna/MY\\040STICK rw - vfat /dev/sdb1 rw\n"
        "32 27 0:50 / /mnt/share rw - fuse.sshfs anna@host:/my\\040files rw\n";
    auto table = platform::mount_table(mountinfo);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].mount_point, "/");
    EXPECT_EQ(table[0].fs_type, "ext4");
    EXPECT_EQ(table[1].mount_point, "/run/media/anna/MY STICK");
    EXPECT_EQ(table[1].device, "/dev/sdb1");
    EXPECT_EQ(table[2].fs_type, "fuse.sshfs");
    EXPECT_EQ(table[2].device, "anna@host:/my files");
}

// Which volumes keep no trash, as the desktop's file managers judge them.
struct NoTrashCase {
    // Serves as the failure message and, reworked, as the name of the test, so it must stay unique
    // among the cases.
    const char* what;
    platform::Mount mount;
    const char* user_options;
    bool no_trash;
};
// The defaults describe a plain removable volume that does keep a trash, so a case needs to spell
// out only what sets it apart.
platform::Mount mount_at(std::string point, std::string type = "vfat",
                         std::string source = "/dev/sdb1", std::string root = "/",
                         std::string options = "rw") {
    platform::Mount m;
    m.point = std::move(point);
    m.type = std::move(type);
    m.source = std::move(source);
    m.root = std::move(root);
    m.options = std::move(options);
    return m;
}
class VolumeTrash : public ::testing::TestWithParam<NoTrashCase> {};
TEST_P(VolumeTrash, KeepsNoTrash) {
    const auto& c = GetParam();
    EXPECT_EQ(platform::keeps_no_trash(c.mount, c.user_options), c.no_trash) << c.what;
}
// The first two volumes keep a trash; each later one has a reason not to. Other values are left
// ordinary so that the reason alone decides: the mount below /proc is given as ext4, and the one
// with source "none" lies under /media.
INSTANTIATE_TEST_SUITE_P(
    Mounts, VolumeTrash,
    ::testing::Values(
        NoTrashCase{"a USB stick", mount_at("/media/ana/STICK"), "", false},
        NoTrashCase{"a disk mounted in /mnt's folder", mount_at("/mnt/data", "ext4"), "", false},
        NoTrashCase{"the root file system", mount_at("/", "ext4", "/dev/nvme0n1p2"), "", true},
        NoTrashCase{"/boot", mount_at("/boot", "ext4", "/dev/nvme0n1p1"), "", true},
        NoTrashCase{"/tmp as a mount point", mount_at("/tmp", "ext4"), "", true},
        NoTrashCase{"a tmpfs anywhere", mount_at("/srv/ram", "tmpfs", "tmpfs"), "", true},
        NoTrashCase{"a system source", mount_at("/media/x", "ext4", "none"), "", true},
        NoTrashCase{"below /proc", mount_at("/proc/fs/nfsd", "ext4"), "", true},
        NoTrashCase{"a folder of a file system",
                    mount_at("/media/ana/STICK", "vfat", "/dev/sdb1", "/photos"), "", true},
        NoTrashCase{"marked in its options",
                    mount_at("/media/ana/STICK", "vfat", "/dev/sdb1", "/", "rw,x-gvfs-notrash"), "",
                    true},
        NoTrashCase{"marked by mount(8)", mount_at("/media/ana/STICK"),
                    "x-gvfs-show,x-gvfs-notrash", true}),
    [](const auto& param_info) {
        std::string name;
        // GoogleTest accepts only letters, digits and underscores here, so "/boot" becomes
        // "_boot". The cast is needed because `isalnum` is undefined for negative values, which a
        // plain `char` may hold.
        for (char ch : std::string(param_info.param.what))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(PlatformDisk, UserOptionsOfAMountPoint) {
    const std::string utab =
        "ID=31 SRC=/dev/sdb1 TARGET=/media/ana/MY\\040STICK ROOT=/ "
        "OPTS=x-gvfs-notrash,x-gvfs-show\n"
        "ID=40 SRC=/dev/sdc1 TARGET=/media/ana/OTHER ROOT=/ OPTS=x-gvfs-show\n";
    // The target is stored with \040 for its space but asked for decoded, so the two match only
    // after decoding.
    EXPECT_EQ(platform::user_options(utab, "/media/ana/MY STICK"), "x-gvfs-notrash,x-gvfs-show");
    // A final slash in the question makes no difference.
    EXPECT_EQ(platform::user_options(utab, "/media/ana/OTHER/"), "x-gvfs-show");
    // A folder above two listed targets is not itself a mount point, so comparing by prefix would
    // be wrong.
    EXPECT_EQ(platform::user_options(utab, "/media/ana"), "");
    EXPECT_EQ(platform::user_options("", "/media/ana/OTHER"), "");
}

// The volumes of the mount table this process sees (a test's own): the last
// mount at a point decides, and a point it does not name keeps no trash.
TEST(PlatformDisk, AVolumeKeepsNoTrashByTheTableThisProcessSees) {
    // The table counts only while this object lives, so it must stay in scope for the calls below.
    test_support::MountTable mounts(
        "31 27 8:17 / /media/ana/STICK rw - vfat /dev/sdb1 rw\n"
        "32 27 8:33 / /media/ana/DISK rw - ext4 /dev/sdc1 rw\n"
        "33 32 0:61 / /media/ana/DISK rw - tmpfs tmpfs rw\n");
    EXPECT_FALSE(platform::volume_keeps_no_trash("/media/ana/STICK"));
    // Taken alone, the ext4 line would keep a trash; the tmpfs mounted over it later turns the
    // answer.
    EXPECT_TRUE(platform::volume_keeps_no_trash("/media/ana/DISK"));
    EXPECT_TRUE(platform::volume_keeps_no_trash("/media/ana/GONE"));
}

}  // namespace

}  // namespace mounts_test
