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

namespace {

using namespace platform_support;

TEST(PlatformDisk, MountTableDecodesSourceAndType) {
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

}  // namespace
