#include "shell/disk_kinds.hpp"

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

namespace disk_kinds_test {

namespace {

using namespace platform_support;

TEST(PlatformDisk, RotationalJudgesByTheLongestMountPoint) {
    TempDir t;
    // A miniature /sys: devices with their flags, and /sys/dev/block links.
    write(t / "devices/sda/queue/rotational", "1\n");
    fs::create_directories(t / "devices/sda/sda1");  // a partition: no queue of its own
    write(t / "devices/sdb/queue/rotational", "1\n");
    write(t / "devices/nvme0n1/queue/rotational", "0\n");
    fs::create_directories(t / "devices/md9");  // kind unknown
    // Virtual devices flag themselves rotational by the kernel's default.
    for (const char* name : {"vda", "xvdb", "nbd0", "zram0", "loop0"})
        write(t / "devices" / name / "queue/rotational", "1\n");
    fs::create_directories(t / "devices/vda/vda1");
    // Device-mapper volumes over a virtual partition and over a hard disk.
    write(t / "devices/dm-0/queue/rotational", "1\n");
    fs::create_directories(t / "devices/dm-0/slaves");
    fs::create_symlink("../../vda/vda1", t / "devices/dm-0/slaves/vda1");
    write(t / "devices/dm-1/queue/rotational", "1\n");
    fs::create_directories(t / "devices/dm-1/slaves");
    fs::create_symlink("../../sdb", t / "devices/dm-1/slaves/sdb");
    fs::create_directories(t / "block");
    struct Link {
        const char* number;
        const char* target;
    } links[] = {{"8:1", "sda/sda1"},   {"8:0", "sda"},     {"8:16", "sdb"},
                 {"259:0", "nvme0n1"},  {"9:9", "md9"},     {"254:0", "vda"},
                 {"254:1", "vda/vda1"}, {"202:16", "xvdb"}, {"43:0", "nbd0"},
                 {"251:0", "zram0"},    {"7:0", "loop0"},   {"253:0", "dm-0"},
                 {"253:1", "dm-1"}};
    for (const auto& l : links)
        fs::create_symlink(std::string("../devices/") + l.target, t / "block" / l.number);
    const std::string mountinfo =
        "27 1 259:0 / / rw,relatime - ext4 /dev/nvme0n1 rw\n"
        "30 27 8:1 / /home rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "31 27 8:16 / /mnt/with\\040space rw - ext4 /dev/sdb ro\n"
        "32 27 8:0 / /data rw - ext4 /dev/sda rw\n"
        "33 32 259:0 / /data rw - ext4 /dev/nvme0n1 rw\n"
        "34 27 9:9 / /md rw - ext4 /dev/md9 rw\n"
        "35 27 0:50 / /srv rw - tmpfs tmpfs rw\n"
        "40 27 254:1 / /vm rw - ext4 /dev/vda1 rw\n"
        "41 27 254:0 / /vmdisk rw - ext4 /dev/vda rw\n"
        "42 27 202:16 / /xen rw - ext4 /dev/xvdb rw\n"
        "43 27 43:0 / /net rw - ext4 /dev/nbd0 rw\n"
        "44 27 251:0 / /ram rw - ext4 /dev/zram0 rw\n"
        "45 27 7:0 / /img rw - squashfs /dev/loop0 ro\n"
        "46 27 253:0 / /lvm-vm rw - ext4 /dev/mapper/vg-vm rw\n"
        "47 27 253:1 / /lvm-hdd rw - ext4 /dev/mapper/vg-hdd rw\n";
    struct Case {
        std::string path;
        bool hard;
    } cases[] = {
        {"/home/user/file", true},    // partition judged by its disk
        {"/home", true},              // the mount point itself
        {"/home/./user", true},       // compared by components
        {"/homework/x", false},       // not under /home: the root's disk
        {"/var/log", false},          // solid-state root
        {"/mnt/with space/f", true},  // escaped mount point
        {"/data/x", false},           // same mount point twice: the later wins
        {"/md/x", false},             // undetermined kind
        {"/srv/x", false},            // no block device at all
        {"relative/path", false},     // no mount point leads it
        {"/vm/x", false},             // virtio partition: the flag is a default
        {"/vmdisk/x", false},         // virtio disk
        {"/xen/x", false},
        {"/net/x", false},
        {"/ram/x", false},
        {"/img/x", false},
        {"/lvm-vm/x", false},  // device-mapper over a virtio partition
        {"/lvm-hdd/x", true},  // device-mapper over a hard disk
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::rotational::judge(c.path, mountinfo, (t / "block").string()), c.hard)
            << c.path;
    }
}

// While a probe runs, the answer is 8 and no second probe starts: nothing
// clears the flag of the running one, even once every task of the pool the
// probes run on has ended.
TEST(PlatformDisk, IoThreadsAnswersAtOnceWhileAProbeRuns) {
    platform::rotational::PENDING = true;
    EXPECT_EQ(platform::io_threads("/"), 8);
    shell::BlockingPool::global().drain();
    EXPECT_TRUE(platform::rotational::PENDING.load()) << "a second probe ran";
    platform::rotational::PENDING = false;

    int n = platform::io_threads(fs::temp_directory_path().string());
    EXPECT_TRUE(n == 2 || n == 8) << n;
    EXPECT_TRUE(eventually([] { return !platform::rotational::PENDING.load(); }));
}

// The processors are those this process may run on, not the machine's: a
// process pinned to some counts those alone.
TEST(PlatformDisk, ProcessorsAreThoseTheProcessMayRunOn) {
    const unsigned all = platform::processors();
    ASSERT_GE(all, 1u);
    EXPECT_LE(all, std::thread::hardware_concurrency());
    for (int n : {1, 2, 3}) {
        unsigned seen = 0;
        if (!test_support::on_processors(n, [&] { seen = platform::processors(); })) continue;
        EXPECT_EQ(seen, static_cast<unsigned>(n));
    }
}

}  // namespace

}  // namespace disk_kinds_test
