/*
 * Checks the operating-system services of the platform namespace: disk space and mounts, file
 * identity, volumes, shells, running programs, the desktop and the trash. Readers that accept a
 * text or a folder are fed tables and miniature /sys or /proc trees built in a temporary folder,
 * so the expected answers do not depend on the machine; others are asked about real files, mounts
 * and child processes. The helpers at the top change state shared by the whole process
 * (environment, language) and put it back at the end of their scope, so the inner blocks in the
 * tests matter. Tests that need a mount or root skip themselves where that is refused.
 */
#include "shell/platform.hpp"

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

#include "removal_support.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of the test's own, removed with its content at the end of the scope. Locals are
// destroyed in reverse order, so it is declared first and outlives the mounts and programs that
// use it.
struct TempDir {
    fs::path path;
    TempDir() {
        // The six X are overwritten in place with the chosen name, hence a string of its own and
        // its writable buffer.
        std::string tmpl = (fs::temp_directory_path() / "vontrel-platform-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // A destructor must not throw, so a failure to remove something is put in ec and dropped.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
};

// Creates the missing parent folders, then replaces the content. An existing file is truncated in
// place and keeps its inode, which the fingerprint test builds on. The stream is a temporary,
// closed at the end of its statement, so the bytes are in the file when the function returns.
void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty text; this lets a test poll for a file that
// another program has yet to write.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets or removes an environment variable for the life of the object.
class EnvVar {
  public:
    // A null value removes the variable. The old value is copied before the change because the
    // text getenv points to may be altered by setenv.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // An empty old_ means the variable did not exist, so it is removed again rather than set to an
    // empty text.
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Not copied: the name must live as long as the object. The tests here pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Switches the language flag of the whole process and restores the former value at the end of the
// scope, so a failed assertion that leaves a test early does not change the language of the next
// one.
class Language {
  public:
    explicit Language(bool english) : old_(i18n::ENGLISH.load()) { i18n::ENGLISH = english; }
    ~Language() { i18n::ENGLISH = old_; }

  private:
    bool old_;
};

using test_support::eventually;

// Finds a program the way a shell does, in the order of the folders in PATH, and gives an empty
// path when none has it. With "/usr/bin:/bin" the first pass cuts 0 to 8, the second 9 to 13, and
// i = 14 ends the loop.
fs::path on_path(const std::string& program) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    size_t i = 0;
    // The bound is inclusive so that an empty last field still gets its pass; an empty field gives
    // a candidate relative to the working folder.
    while (i <= path.size()) {
        size_t end = path.find(':', i);
        if (end == std::string::npos) end = path.size();
        fs::path candidate = fs::path(path.substr(i, end - i)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        i = end + 1;
    }
    return {};
}

// ---- File systems and disks ----

TEST(PlatformDisk, SpaceOfAFileSystem) {
    // The host's figures are unknown, so only what holds on any machine is checked: a total above
    // zero and no more available than that total.
    auto root = platform::disk_space("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_GT(root->total, 0u);
    EXPECT_LE(root->available, root->total);
    EXPECT_FALSE(platform::disk_space("/no/such/vontrel/path").has_value());
}

// The figures for a path come from the deepest folder of the table that leads it, compared by
// components. "/media/usb/deep" lies above the entry "/media/usb/deep/er", so it falls back to
// "/media/usb" and its 70 and 7, while "/media/usb/deep/er/x" gets 90 and 9.
TEST(PlatformDisk, ATableOfFiguresGivesEachPathItsDeepestFolder) {
    const std::string table =
        R"({"/": {"available": 5, "total": 50}, "/media/usb": {"available": 7, "total": 70},)"
        R"( "/media/usb/deep/er": {"total": 90, "available": 9}})";
    // The total comes first here, whereas the table names its figures in either order; they are
    // matched by key.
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
        // The answer has two layers: an error for a table that is not well formed, and inside a
        // success an optional that is empty when no folder of the table leads the path.
        auto r = platform::space_in_table(table, c.path);
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->has_value()) << c.path;
        EXPECT_EQ(std::pair((*r)->total, (*r)->available), std::pair(c.total, c.available))
            << c.path;
    }
    // Without an entry for "/" a path can lie outside every folder listed. That is a success
    // without a value, not an error.
    auto outside =
        platform::space_in_table(R"({"/media/usb": {"available": 1, "total": 2}})", "/home");
    ASSERT_TRUE(outside);
    EXPECT_FALSE(outside->has_value());

    // Refused in turn: a list instead of an object, a bare number as an entry, a missing total, a
    // negative figure, more available than the total, an unknown key, and a text cut short.
    for (const char* bad :
         {"[]", "{\"/\": 5}", R"({"/": {"available": 1}})",
          R"({"/": {"available": -1, "total": 2}})", R"({"/": {"available": 3, "total": 2}})",
          R"({"/": {"available": 1, "total": 2, "free": 1}})", "{"})
        EXPECT_FALSE(platform::space_in_table(bad, "/")) << bad;
}

// The inner block bounds the life of the table, so the last two checks see the process after the
// table is gone.
TEST(PlatformDisk, TheTestTableTakesOverEveryReadingWhileItIsSet) {
    TempDir t;
    fs::create_directories(t / "usb/sub");
    const std::string usb = (t / "usb").string();
    // Read before the table is set, to compare with later. Only totals are compared, since the
    // available space of a live machine moves between two readings.
    const auto real_root = platform::disk_space("/");
    ASSERT_TRUE(real_root);
    {
        // A figure is written as folder, available, total: 1000 of 4000 for this folder.
        test_support::DiskSpace disks({{usb, 1000, 4000}});
        // The sub-folder has no entry of its own and takes the figures of usb above it.
        auto sub = platform::disk_space((t / "usb/sub").string());
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->available, 1000u);
        EXPECT_EQ(sub->total, 4000u);
        // Only existing paths are measured, and the rest of the machine as it is.
        EXPECT_FALSE(platform::disk_space((t / "usb/gone").string()));
        // The table has no entry that leads "/", so the real total shows through.
        EXPECT_EQ(platform::disk_space("/")->total, real_root->total);

        // Replaces the table while it is in use; the next reading must follow, with nothing
        // remembered from the first table.
        disks.set({{"/", 20, 30}, {usb, 10, 40}});
        EXPECT_EQ(platform::disk_space(usb)->available, 10u);
        // The list of mounted file systems takes its figures from the same table: the entry {"/",
        // 20, 30} must come back as total 30 and available 20.
        auto mounted = platform::mounted_file_systems();
        auto root = std::find_if(mounted.begin(), mounted.end(),
                                 [](const auto& m) { return m.mount_point == "/"; });
        ASSERT_NE(root, mounted.end());
        EXPECT_EQ(std::pair(root->total, root->available), std::pair(uint64_t(30), uint64_t(20)));

        // A table the test got wrong measures nothing rather than the host.
        std::ofstream(disks.file(), std::ios::trunc) << R"({"/": {"available": 1}})";
        // The file now lacks a total for "/". Both readings fail, though the real "/" could have
        // been measured, so a mistake in a test's table cannot pass unnoticed as a host figure.
        EXPECT_FALSE(platform::disk_space(usb));
        EXPECT_FALSE(platform::disk_space("/"));
    }
    // The table is announced through an environment variable; once that is gone, the real figures
    // are back.
    EXPECT_EQ(::getenv(platform::DISK_SPACE_TABLE), nullptr);
    EXPECT_EQ(platform::disk_space("/")->total, real_root->total);
}

// Candidates are tried in order, links are followed, and folders, missing paths and dangling links
// are passed over. When none is left the bare name is returned, which leaves the search to PATH.
// The tool is written without execute permission and still taken: being a regular file is what
// counts.
TEST(PlatformDisk, ExecutableTakesTheFirstRegularCandidate) {
    TempDir t;
    write(t / "tool", "x");
    fs::create_symlink(t / "tool", t / "link");
    fs::create_directory(t / "folder");
    fs::create_symlink(t / "missing", t / "dangling");
    // Gives the full path as text, the form in which both candidates and results are compared.
    auto p = [&](const char* n) { return (t / n).string(); };
    struct Case {
        std::vector<std::string> candidates;
        std::string expected;
    } cases[] = {
        {{}, "prog"},
        {{p("missing"), p("dangling")}, "prog"},
        {{p("folder"), p("tool")}, p("tool")},
        {{p("missing"), p("link"), p("tool")}, p("link")},
        {{p("tool"), p("link")}, p("tool")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::executable("prog", c.candidates), c.expected);
    }
}

// The verdict goes from the path to the longest mount point that leads it, from there to the
// device number, through the link of that number to the device folder, and to the rotational flag
// found there. For "/home/user/file" that is "/home", 8:1, sda/sda1, which has no flag of its own,
// then sda with the flag 1: a hard disk.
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
    // A partition of a virtual disk: the virtual kind has to be recognised on the parent, not on
    // the partition's own name alone.
    fs::create_directories(t / "devices/vda/vda1");
    // Device-mapper volumes over a virtual partition and over a hard disk.
    write(t / "devices/dm-0/queue/rotational", "1\n");
    // A device-mapper volume lists what it lies on under "slaves". Both volumes have the flag 1,
    // so the flag alone could not tell them apart; the device beneath decides.
    fs::create_directories(t / "devices/dm-0/slaves");
    // A relative link is resolved from the folder that holds it: two steps up from dm-0/slaves is
    // "devices", then vda/vda1.
    fs::create_symlink("../../vda/vda1", t / "devices/dm-0/slaves/vda1");
    write(t / "devices/dm-1/queue/rotational", "1\n");
    fs::create_directories(t / "devices/dm-1/slaves");
    fs::create_symlink("../../sdb", t / "devices/dm-1/slaves/sdb");
    fs::create_directories(t / "block");
    // The number is the major and minor pair, the same text as the third field of a mount line;
    // that is how a mount finds its device.
    struct Link {
        const char* number;
        const char* target;
    } links[] = {{"8:1", "sda/sda1"},   {"8:0", "sda"},     {"8:16", "sdb"},
                 {"259:0", "nvme0n1"},  {"9:9", "md9"},     {"254:0", "vda"},
                 {"254:1", "vda/vda1"}, {"202:16", "xvdb"}, {"43:0", "nbd0"},
                 {"251:0", "zram0"},    {"7:0", "loop0"},   {"253:0", "dm-0"},
                 {"253:1", "dm-1"}};
    // Links into the device tree, as in the real /sys. The parent folder of the resolved target is
    // what leads from a partition to its disk.
    for (const auto& l : links)
        fs::create_symlink(std::string("../devices/") + l.target, t / "block" / l.number);
    // The table of the miniature machine. "/data" stands in it twice, first on the hard disk 8:0
    // and then on the solid-state 259:0 mounted over it; "/srv" has a number without any link
    // under "block".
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
    // Only a disk known to be rotational gives true. Whatever stays undetermined gives false, the
    // same answer as for a solid-state disk.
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
        // Both the table and the folder of device links are handed in, so the disks of the host
        // play no part in the verdict.
        EXPECT_EQ(platform::rotational::judge(c.path, mountinfo, (t / "block").string()), c.hard)
            << c.path;
    }
}

// The table writes special bytes as a backslash and three octal digits: \040 is a space, \011 a
// tab, \134 a backslash and \351 the byte E9. That last one is not valid UTF-8 by itself and must
// come back as the raw byte, or the path would name nothing. A line that does not parse is left
// out without spoiling the others.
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
    // Without an argument the table of this process is read; it can be missing, hence the
    // optional, and "/" is the one point sure to be in it.
    auto own = platform::mount_points();
    ASSERT_TRUE(own.has_value());
    EXPECT_NE(std::find(own->begin(), own->end(), "/"), own->end());
}

// The mount table is kept between two reads, and read again at each change:
// a mount made or undone in between shows at once.
TEST(PlatformDisk, MountPointsFollowEveryChangeOfTheTable) {
    TempDir t;
    // The mount table shows resolved paths, so the target is resolved first; a temporary folder
    // reached through a link would never match otherwise.
    const fs::path target = fs::canonical(t.path) / "target";
    fs::create_directories(target);
    fs::create_directories(t / "source");
    // Asks afresh at each call and looks for the exact text of the target, so it shows what the
    // kept table answers at that moment.
    auto holds = [&] {
        auto points = platform::mount_points();
        return points &&
               std::find(points->begin(), points->end(), target.string()) != points->end();
    };
    ASSERT_FALSE(holds());
    ASSERT_FALSE(holds());  // the kept table
    {
        // Binding needs a right the test may not have; a refusal skips the test with the reason
        // instead of failing it.
        auto mount = removal_support::TestMount::bind(t / "source", target);
        if (!mount) GTEST_SKIP() << mount.why();
        EXPECT_TRUE(holds());
        // The first call after a change reads the table anew, the second is answered with no
        // change in between; both must agree.
        EXPECT_TRUE(holds());
        // Undone by hand, inside the block, so that the disappearance can be checked at once.
        mount.undo();
        EXPECT_FALSE(holds());
    }
}

// Where a path lies in its file system, by the mount it is seen on: a bind
// mount of a sub-folder, escaped roots and points, nested and stacked
// mounts, btrfs subvolumes (roots other than "/", one device for all).
TEST(PlatformDisk, PlacesInTheFileSystemFromTheTable) {
    // The fields used are the mount's number, the device, the root (the folder of the file system
    // that is shown) and the mount point. The place is the device with the root followed by what
    // the path has after the mount point. For mount 40, "/home/u/dup/B/x.bin" leaves "/x.bin"
    // after the point, and the root "/home/u/dup/Z/sub" makes it "/home/u/dup/Z/sub/x.bin". The
    // kernel adds "//deleted" to a root that has been removed, which leaves no place to name.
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
    // The caller says which mount the path is seen on. Mounts 40 and 41 share one mount point, so
    // the path alone could not choose between their roots: the same x.bin is under Z/sub by 40 and
    // under /tmp by 41.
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
        // Adds the mount and the path to the message of a failure inside the loop.
        SCOPED_TRACE(std::to_string(c.mount) + " " + c.path);
        auto place = platform::place_in(mountinfo, c.mount, c.path);
        // Both must have a value or both have none; this has to stop the test before the optionals
        // are dereferenced below.
        ASSERT_EQ(place.has_value(), c.place.has_value()) << (place ? place->path : "none");
        if (c.place) {
            EXPECT_EQ(*place, *c.place) << place->path;
        }
    }
    // What holds what: the same device, component-wise.
    const FsPlace z{259, 0, "/home/u/dup/Z"};
    // The second argument is the folder that may hold the first. Seen through the bind mount, the
    // path has no Z in it, yet its place lies below Z.
    EXPECT_TRUE(
        platform::at_or_below(*platform::place_in(mountinfo, 40, "/home/u/dup/B/x.bin"), z));
    EXPECT_TRUE(platform::at_or_below(z, z));
    // "Zoo" begins with the text "Z" but is another component.
    EXPECT_FALSE(platform::at_or_below(FsPlace{259, 0, "/home/u/dup/Zoo/x.bin"}, z));
    // The same path on another minor or another major number is a different file system.
    EXPECT_FALSE(platform::at_or_below(FsPlace{259, 1, "/home/u/dup/Z/x.bin"}, z));
    EXPECT_FALSE(platform::at_or_below(FsPlace{8, 0, "/home/u/dup/Z/x.bin"}, z));
    // The relation has a direction: Z is not below its own sub-folder.
    EXPECT_FALSE(platform::at_or_below(z, FsPlace{259, 0, "/home/u/dup/Z/sub"}));
}

// This process's table: an entry seen through a bind mount of a sub-folder
// has the place of the same entry under the folder bound, at once after the
// mount is made.
TEST(PlatformDisk, PlaceOfAnEntryThroughABindMountOfASubFolder) {
    TempDir t;
    // Resolved once, so that the paths compared below differ only by the bind mount.
    const fs::path top = fs::canonical(t.path);
    write(top / "Z/sub/x.bin", "x");
    fs::create_directories(top / "B");
    // Taken while B is still a plain folder, to compare with its place once something is mounted
    // on it.
    auto before = platform::place_of((top / "B").string());
    ASSERT_TRUE(before.has_value());
    auto mount = removal_support::TestMount::bind(top / "Z/sub", top / "B");
    if (!mount) GTEST_SKIP() << mount.why();
    // Three ways to the same tree: the file through the mount, the file directly, and the folder
    // two levels above it. The first two must be equal, and both lie below the third.
    auto through = platform::place_of((top / "B/x.bin").string());
    auto direct = platform::place_of((top / "Z/sub/x.bin").string());
    auto folder = platform::place_of((top / "Z").string());
    ASSERT_TRUE(through && direct && folder);
    EXPECT_EQ(*through, *direct) << through->path << " " << direct->path;
    EXPECT_TRUE(platform::at_or_below(*through, *folder));
    // The mount point itself now has the place of the folder bound, no longer the one B had
    // before.
    EXPECT_EQ(*platform::place_of((top / "B").string()),
              *platform::place_of((top / "Z/sub").string()));
    // The early answer is a value of its own that still describes the folder now covered, which
    // lies beside Z.
    EXPECT_FALSE(platform::at_or_below(*before, *folder));
    // An entry that does not exist has no place, even under a mount that is known.
    EXPECT_FALSE(platform::place_of((top / "B/none").string()).has_value());
}

// The folders an overlay stacks, from its line of the mount table: the
// upper one first, then the lower ones, their escapes undone; data-only and
// relative folders left out; other file systems are no overlays.
TEST(PlatformOverlays, TheFoldersEachOverlayStacks) {
    // The options follow the overlay's type and source on the line. A comma within a name is
    // written \054 there, so a bare comma separates options, and an escaped colon does not split
    // the folders. After "::" come data-only folders, so "/l1:/l2::/d1::/d2" keeps l1 and l2. The
    // "lowerdir+=" form adds one folder each time, in order.
    struct Case {
        std::string options;
        std::vector<std::string> layers;
    } cases[] = {
        {"rw,lowerdir=/b/lo:/b/lo2,upperdir=/b/up,workdir=/b/wk,uuid=on",
         {"/b/up", "/b/lo", "/b/lo2"}},
        // "l o,w:x" written "l o\,w\:x" by the mounter, the table's escapes on top.
        {R"(rw,lowerdir=/b/l\040o\134\054w\134:x:/b/two,upperdir=/b/u\134\054p,workdir=/b/w)",
         {"/b/u,p", "/b/l o,w:x", "/b/two"}},
        {"ro,lowerdir=/l1:/l2::/d1::/d2", {"/l1", "/l2"}},
        {"rw,lowerdir+=/a,lowerdir+=/b\\134c,datadir+=/d,upperdir=/u,workdir=/w",
         {"/u", "/a", "/b\\c"}},
        {"ro,lowerdir=relative:/abs", {"/abs"}},
        {"ro", {}},
    };
    for (const auto& c : cases) {
        // The line's fixed fields return in the expected Overlay: number 70, the mount point,
        // device 0 and 41, and the root "/sub". An overlay whose options name no folder is still
        // reported, with an empty list.
        const std::string table =
            "70 47 0:41 /sub /home/u/box/merged rw,relatime - overlay overlay " + c.options + "\n";
        auto found = platform::overlays(table);
        ASSERT_EQ(found.size(), 1u) << c.options;
        EXPECT_EQ(found[0], (platform::Overlay{70, "/home/u/box/merged", 0, 41, "/sub", c.layers}))
            << c.options;
    }
    // The file system type decides, not the options: an ext4 line with a "lowerdir" option gives
    // nothing.
    EXPECT_TRUE(platform::overlays("29 1 8:1 / / rw - ext4 /dev/sda1 rw,lowerdir=/x\n").empty());
}

// A file and its views through overlays are one file by all their names,
// through an overlay shown by another, a layer reached by a bind mount of
// one of its folders, and a copy the upper folder shadows; what an overlay
// hides (a whiteout) is no view of it. In a mount namespace of the test's
// own, where box/merged shows box/zlower below box/up, box/ro shows
// box/zlower (over an empty folder) and stacked shows box/merged again.
TEST(PlatformOverlays, OneFileByAllItsNamesThroughOverlays) {
    std::string why;
    // Three outcomes: no such namespace can be had and the test skips, the body has already run
    // and this call has only to return, or this is the process with its own mounts, which goes on
    // below.
    switch (removal_support::in_own_mounts(why)) {
        case removal_support::Mounts::unavailable:
            GTEST_SKIP() << why;
        case removal_support::Mounts::ran:
            return;
        case removal_support::Mounts::own:
            break;
    }
    TempDir t;
    const fs::path top = fs::canonical(t.path), box = top / "box";
    // The files of the layers must exist before the mounts are made; each name stands for one
    // situation, such as a file in the lower folder only, in both folders, or in the upper one
    // only.
    write(box / "zlower/photo.jpg", "p");
    write(box / "zlower/shadowed.txt", "lower");
    write(box / "zlower/hidden.txt", "h");
    write(box / "zlower/sub/deep.txt", "d");
    write(box / "up/shadowed.txt", "upper");
    write(box / "up/new.txt", "n");
    // A character device numbered 0, 0 is a whiteout to an overlay: hidden.txt of the lower folder
    // vanishes from merged, while ro, which does not use this upper folder, still shows it.
    ASSERT_EQ(::mknod((box / "up/hidden.txt").c_str(), S_IFCHR | 0600, makedev(0, 0)), 0);
    // The same content as photo.jpg, but a different file: equal bytes must not make it one of the
    // names.
    write(top / "other.txt", "p");
    for (const char* d : {"box/merged", "box/work", "box/ro", "box/empty", "stacked", "bound"})
        fs::create_directories(top / d);
    // Files of "up" win over those of "zlower". The work folder has to be on the same file system
    // as the upper one.
    auto merged = removal_support::TestMount::overlay(box / "merged", {box / "zlower"}, box / "up",
                                                      box / "work");
    if (!merged) GTEST_SKIP() << merged.why();
    // Without an upper folder an overlay needs at least two lower ones, which is why the empty
    // folder is added. From here on a failure is asserted, since the first mount has shown that
    // overlays work.
    auto ro = removal_support::TestMount::overlay(box / "ro", {box / "zlower", box / "empty"});
    ASSERT_TRUE(ro) << ro.why();
    // Uses merged as a layer, so merged has to be mounted before it; the objects go in the reverse
    // order.
    auto stacked =
        removal_support::TestMount::overlay(top / "stacked", {box / "merged", box / "empty"});
    ASSERT_TRUE(stacked) << stacked.why();
    auto bound = removal_support::TestMount::bind(box / "zlower/sub", top / "bound");
    ASSERT_TRUE(bound) << bound.why();

    // Sorted on both sides, so the order in which the names are found is not part of what is
    // tested.
    auto names = [](const fs::path& p) {
        auto got = platform::overlay_names(p.string());
        std::sort(got.begin(), got.end());
        return got;
    };
    auto sorted = [](std::vector<fs::path> ps) {
        std::vector<std::string> out;
        for (const auto& p : ps) out.push_back(p.string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // The path asked about is not among its own names. The file new.txt exists in the upper folder
    // only, so ro has no view of it; shadowed.txt counts the lower copy too, and with it the view
    // through ro; hidden.txt has ro alone. A name that does not exist gives an empty list.
    struct Case {
        fs::path path;
        std::vector<fs::path> names;
    } cases[] = {
        {box / "merged/photo.jpg",
         {box / "zlower/photo.jpg", box / "ro/photo.jpg", top / "stacked/photo.jpg"}},
        {box / "zlower/photo.jpg",
         {box / "merged/photo.jpg", box / "ro/photo.jpg", top / "stacked/photo.jpg"}},
        {top / "stacked/photo.jpg",
         {box / "merged/photo.jpg", box / "zlower/photo.jpg", box / "ro/photo.jpg"}},
        {box / "up/new.txt", {box / "merged/new.txt", top / "stacked/new.txt"}},
        {box / "merged/shadowed.txt",
         {box / "up/shadowed.txt", box / "zlower/shadowed.txt", box / "ro/shadowed.txt",
          top / "stacked/shadowed.txt"}},
        {box / "zlower/hidden.txt", {box / "ro/hidden.txt"}},
        {top / "bound/deep.txt",
         {box / "merged/sub/deep.txt", box / "zlower/sub/deep.txt", box / "ro/sub/deep.txt",
          top / "stacked/sub/deep.txt"}},
        {top / "other.txt", {}},
        {box / "merged/none.txt", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.path), sorted(c.names)) << c.path;
}

// While a probe runs, the answer is 8 and no second probe starts: nothing
// clears the flag of the running one, even once every task of the pool the
// probes run on has ended.
TEST(PlatformDisk, IoThreadsAnswersAtOnceWhileAProbeRuns) {
    // Set by hand, this pretends that a probe is running.
    platform::rotational::PENDING = true;
    EXPECT_EQ(platform::io_threads("/"), 8);
    // Waits for the pool's tasks to end. A probe started by mistake would have cleared the flag by
    // then, so a flag still set shows that none ran.
    shell::BlockingPool::global().drain();
    EXPECT_TRUE(platform::rotational::PENDING.load()) << "a second probe ran";
    // No probe exists that would clear the flag set by hand, and with it set the next call would
    // start none.
    platform::rotational::PENDING = false;

    // The answer depends on the disk and on whether a verdict is already there, so both values are
    // accepted; what must happen is that the flag is cleared. Waiting for it also keeps the probe
    // from running on into the next test.
    int n = platform::io_threads(fs::temp_directory_path().string());
    EXPECT_TRUE(n == 2 || n == 8) << n;
    EXPECT_TRUE(eventually([] { return !platform::rotational::PENDING.load(); }));
}

// Builds a stat with only the fields given, the rest zero, so times and sizes that no file system
// would store can be tried.
struct stat make_stat(uint64_t dev, uint64_t ino, int64_t sec, long nsec, int64_t size) {
    struct stat st {};
    st.st_dev = dev;
    st.st_ino = ino;
    st.st_mtim.tv_sec = sec;
    st.st_mtim.tv_nsec = nsec;
    st.st_size = size;
    return st;
}

// The text is device, inode, modification time in nanoseconds and size, joined by colons. One
// second and 5 nanoseconds give 1 x 1000000000 + 5 = 1000000005. A time before 1970 counts as 0;
// this includes -1 second with 999999999 nanoseconds, which is one nanosecond short of the epoch.
TEST(PlatformFingerprint, FormatsDeviceInodeNanosecondsAndSize) {
    struct Case {
        int64_t sec;
        long nsec;
        uint64_t secs;
        std::string fp;
    } cases[] = {
        {0, 0, 0, "66306:42:0:7"},
        {-100, 0, 0, "66306:42:0:7"},        // before the epoch
        {-1, 999999999, 0, "66306:42:0:7"},  // one nanosecond before it
        {1, 5, 1, "66306:42:1000000005:7"},
        {1700000000, 123456789, 1700000000, "66306:42:1700000000123456789:7"},
        // Beyond 2^64 nanoseconds (the year 3000): needs 128 bits.
        {32503680000, 7, 32503680000, "66306:42:32503680000000000007:7"},
    };
    for (const auto& c : cases) {
        auto st = make_stat(66306, 42, c.sec, c.nsec, 7);
        EXPECT_EQ(platform::mtime_secs(st), c.secs) << c.sec;
        EXPECT_EQ(platform::fingerprint(st), c.fp) << c.sec;
    }
    // The largest device, inode and size must be printed in full, without a sign or a wrapped
    // value.
    auto big = make_stat(UINT64_MAX, UINT64_MAX, 0, 0, INT64_MAX);
    EXPECT_EQ(platform::fingerprint(big),
              "18446744073709551615:18446744073709551615:0:9223372036854775807");
}

TEST(PlatformFingerprint, FollowsEveryChangeOfARealFile) {
    TempDir t;
    auto file = t / "f";
    write(file, "abc");
    // Uses EXPECT because ASSERT returns without a value, which a lambda that returns a text
    // cannot do.
    auto fp_of = [&] {
        struct stat st;
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return platform::fingerprint(st);
    };
    // Sets the modification time to the nanosecond and leaves the access time alone (UTIME_OMIT).
    auto set_mtime = [&](time_t sec, long nsec) {
        timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    set_mtime(1700000000, 100);
    auto first = fp_of();
    EXPECT_EQ(fp_of(), first);  // unchanged file, same text
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // With a chosen time and 3 bytes of content the whole text can be foretold: 1700000000 seconds
    // and 100 nanoseconds give 1700000000000000100.
    EXPECT_EQ(first, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
                         ":1700000000000000100:3");

    // Only the nanoseconds change, from 100 to 200; a fingerprint in whole seconds would miss
    // this.
    set_mtime(1700000000, 200);  // touched within the same second
    auto touched = fp_of();
    EXPECT_NE(touched, first);

    // The file keeps its inode and its time, so the size, 4 instead of 3, is all that can tell the
    // two apart.
    write(file, "abcd");  // a new size, with the old time put back
    set_mtime(1700000000, 200);
    EXPECT_NE(fp_of(), touched);

    set_mtime(-86400, 0);  // 31 December 1969
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Makes sure the negative time was really stored; otherwise the zero checked below would prove
    // nothing.
    ASSERT_LT(st.st_mtim.tv_sec, 0) << "file system cannot store times before 1970";
    EXPECT_EQ(platform::mtime_secs(st), 0u);
    EXPECT_EQ(platform::fingerprint(st),
              std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":0:4");
}

// The roots are gone through in order, which is the order of the result. Files, links, hidden
// folders and missing roots give nothing, and a root named twice is listed once.
TEST(PlatformVolumes, ListsRealVisibleFoldersOfEachRoot) {
    TempDir t;
    fs::create_directories(t / "media/u/USB");
    fs::create_directories(t / "media/u/.hidden");
    fs::create_directories(t / "media/other");
    write(t / "media/u/notes.txt", "x");
    // The byte FF is never valid in UTF-8. In the volume's name it becomes the replacement
    // character EF BF BD; in the path it stays, because only the real bytes open the folder.
    fs::create_directories(t / "run/media/u/bad\xff");
    fs::create_directories(t / "mnt/disk");
    fs::create_directory_symlink(t / "mnt/disk", t / "mnt/link");
    write(t / "mnt/file", "x");
    auto p = [&](const std::string& n) { return (t / n).string(); };

    // The second argument is the user's own media folder. It is left out when "media" is listed,
    // as its volumes already come from the first root.
    auto got = platform::external_volumes(
        {p("media/u"), p("run/media/u"), p("mnt"), p("media"), p("mnt"), p("missing")},
        p("media/u"));
    // Pairs of name and path, so that one comparison covers the content and the order.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& v : got) pairs.emplace_back(v.name, v.path);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"USB", p("media/u/USB")},
        {"bad\xEF\xBF\xBD", p("run/media/u/bad\xff")},  // name as text, path as is
        {"disk", p("mnt/disk")},
        {"other", p("media/other")},  // the user's own folder is skipped, not its content
    };
    EXPECT_EQ(pairs, expected);
}

// With an empty user name the user's folder is the media folder itself, written once with and once
// without the final separator. It must not be skipped as a root, nor listed twice, nor put a
// double separator into the paths.
TEST(PlatformVolumes, WithoutUserTheMediaFolderIsListedOnce) {
    TempDir t;
    fs::create_directories(t / "media/a");
    fs::create_directories(t / "media/b");
    auto media = (t / "media").string();
    // No user name: the first root is "/media/" and the last "/media".
    auto got =
        platform::external_volumes({media + "/", (t / "run/media").string(), media}, media + "/");
    std::vector<std::string> paths;
    for (const auto& v : got) paths.push_back(v.path);
    // The order within one folder is not tested, only that each volume appears once.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{media + "/a", media + "/b"}));
}

// A home that is not the user's own gets the fixed folders of the given system, with a trailing
// separator ignored; a value outside the enumeration, such as 7, gets the Linux ones.
TEST(PlatformLayout, FoldersPerSystem) {
    struct Case {
        std::string home;
        platform::Os os;
        std::string cache, config;
    } cases[] = {
        {"/h/x", platform::Os::Macos, "/h/x/Library/Caches", "/h/x/Library/Application Support"},
        {"/h/x", platform::Os::Windows, "/h/x/AppData/Local", "/h/x/AppData/Roaming"},
        {"/h/x/", platform::Os::Windows, "/h/x/AppData/Local", "/h/x/AppData/Roaming"},
        {"/h/x", platform::Os::Linux, "/h/x/.cache", "/h/x/.config"},
        {"/h/x", static_cast<platform::Os>(7), "/h/x/.cache", "/h/x/.config"},
    };
    for (const auto& c : cases) {
        auto l = platform::layout(c.home, c.os);
        EXPECT_EQ(l.cache, c.cache) << c.home << " " << static_cast<int>(c.os);
        EXPECT_EQ(l.config, c.config) << c.home << " " << static_cast<int>(c.os);
    }
    // The user's own home, however spelled, gets the standard folders.
    std::string mine = g_get_home_dir();
    // GLib's answers follow the user's environment and may lie outside the home folder, so they
    // apply only when the home given is the user's. The three spellings must be recognised as that
    // one folder.
    for (const auto& home : {mine, mine + "/", mine + "/."}) {
        auto l = platform::layout(home, platform::Os::Linux);
        EXPECT_EQ(l.cache, g_get_user_cache_dir()) << home;
        EXPECT_EQ(l.config, g_get_user_config_dir()) << home;
    }
    EXPECT_EQ(platform::os_name(platform::Os::Macos), "macos");
    EXPECT_EQ(platform::os_name(platform::Os::Windows), "windows");
    EXPECT_EQ(platform::os_name(platform::THIS_OS), "linux");
}

// ---- Processes and desktop ----

TEST(PlatformOpenFiles, ParsesLsofFieldOutput) {
    // In this output the first letter of a line tells its field: p a process, c its command, f a
    // descriptor, n a name. Each name is stored with the command last read. In the first case "/a"
    // comes before any command and gets an empty one, then "cx" gives "/b" the command x. Carriage
    // returns are removed and a missing last line break does no harm.
    struct Case {
        std::string out;
        platform::OpenFiles map;
    } cases[] = {
        {"n/a\ncx\nn/b\n", {{"/a", ""}, {"/b", "x"}}},                // a name before any command
        {"p1\ncone\nf3\nn/f\np2\nctwo\nf4\nn/f\n", {{"/f", "two"}}},  // the last one wins
        {"p1\r\ncsh\r\nf1\r\nn/with space\r\n", {{"/with space", "sh"}}},
        {"cfoo\nn/last", {{"/last", "foo"}}},  // no final line break
        {"\n\np3\nf1\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_lsof(c.out), c.map) << c.out;
}

TEST(PlatformOpenFiles, FindsAFileHeldOpenByAnotherProcess) {
    // With no paths to ask about, the answer is an empty map.
    EXPECT_TRUE(platform::open_files({}).empty());
    TempDir t;
    // The name holds a comma, a space and a percent sign, which must come through both the
    // question and the answer unchanged.
    auto held = fs::canonical(t.path).string() + "/held, 100%.log";
    auto idle = fs::canonical(t.path).string() + "/idle.log";
    write(held, "x\n");
    write(idle, "x\n");
    // With -f the program keeps the file open until it is killed.
    auto tail = process::spawn({"tail", "-f", held});
    ASSERT_TRUE(tail.has_value());
    platform::OpenFiles map;
    // The child needs a moment to start and open the file, so the question is repeated until the
    // file appears.
    EXPECT_TRUE(eventually([&] {
        map = platform::open_files({idle, held});
        return map.count(held) == 1;
    }));
    EXPECT_EQ(map[held], "tail");
    EXPECT_EQ(map.count(idle), 0u);
    // This form can also report a failure, so "nobody has it open" is distinct from "could not be
    // asked".
    auto checked = platform::check_open_files({held});
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(checked->count(held), 1u);
    // Waiting for the end matters: the descriptor is closed for certain only once the process is
    // gone.
    tail->kill();
    ASSERT_TRUE(tail->wait_for(test_support::scaled_ms(60000)));
    auto after = platform::check_open_files({held});
    ASSERT_TRUE(after.has_value()) << after.error();
    // No user left is a success with an empty map, not an error.
    EXPECT_TRUE(after->empty());
}

TEST(PlatformShell, AnswersTheLastSixLines) {
    // Pinned, so the shell of whoever runs the tests does not change the results.
    EnvVar shell("SHELL", "/bin/sh");
    // Ten lines leave the last six, line5 to line10. Standard error is put after standard output
    // with nothing between, so "out" and "err" become "outerr". Line ends of two characters become
    // one, and the final one is dropped.
    struct Case {
        std::string command, out;
    } cases[] = {
        {"for i in 1 2 3 4 5 6 7 8 9 10; do echo line$i; done",
         "line5\nline6\nline7\nline8\nline9\nline10"},
        {"printf out; printf err >&2", "outerr"},  // output then error, one line
        {"printf 'a\\r\\nb\\r\\n'", "a\nb"},
        {"true", ""},
    };
    for (const auto& c : cases) {
        auto r = platform::user_shell(c.command, std::nullopt);
        ASSERT_TRUE(r.has_value()) << c.command << ": " << r.error();
        EXPECT_EQ(*r, c.out) << c.command;
    }
}

// What the command printed becomes the error message; only when it printed nothing does the fixed
// sentence stand in, in the current language. Death by a signal counts as a failure like any exit
// status other than 0.
TEST(PlatformShell, FailuresGiveTheOutputOrAFixedMessage) {
    EnvVar shell("SHELL", "/bin/sh");
    struct Case {
        std::string command;
        bool english;
        std::string message;
    } cases[] = {
        {"exit 3", true, "The command failed."},
        {"exit 3", false, "La commande a échoué."},
        {"kill -9 $$", true, "The command failed."},
        {"echo one; echo two >&2; exit 2", false, "one\ntwo"},
    };
    for (const auto& c : cases) {
        Language lang(c.english);
        auto r = platform::user_shell(c.command, std::nullopt);
        ASSERT_FALSE(r.has_value()) << c.command;
        EXPECT_EQ(r.error(), c.message) << c.command;
    }
}

TEST(PlatformShell, ChoosesTheShellFromTheEnvironment) {
    TempDir t;
    write(t / "plain-file", "#!/bin/sh\n");  // a regular file that cannot run
    // Without execute permission the file can be chosen but not started, not even by root.
    fs::permissions(t / "plain-file", fs::perms::owner_read | fs::perms::owner_write);
    auto bash = on_path("bash");
    // A shell that is unset, empty, missing or a folder gives way to /bin/sh. The last case is
    // left out when bash is not on PATH, as its expected text is then empty.
    struct Case {
        std::optional<std::string> shell;
        std::string used;
    } cases[] = {
        {std::nullopt, "/bin/sh"},
        {"/no/such/shell", "/bin/sh"},
        {t.path.string(), "/bin/sh"},  // a folder
        {"", "/bin/sh"},
        {bash.string(), bash.string()},
    };
    for (const auto& c : cases) {
        if (c.used.empty()) continue;
        // A null pointer removes the variable, which is the unset case.
        EnvVar shell("SHELL", c.shell ? c.shell->c_str() : nullptr);
        // $0 is the name the shell was started by, so the command itself tells which one ran.
        auto r = platform::user_shell("echo \"$0\"", std::nullopt);
        ASSERT_TRUE(r.has_value()) << r.error();
        // Takes the text after the last line break, or the whole when there is none, so lines
        // printed before the answer do not count.
        auto last = r->substr(r->rfind('\n') == std::string::npos ? 0 : r->rfind('\n') + 1);
        EXPECT_EQ(last, c.used) << (c.shell ? *c.shell : "(unset)");
    }
    EnvVar shell("SHELL", (t / "plain-file").c_str());
    // A regular file passes the choice, so there is no way back to /bin/sh: the start fails and
    // the system's text for EACCES is the message.
    auto r = platform::user_shell("true", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), process::error_text(EACCES));
}

TEST(PlatformShell, RunsInTheGivenFolder) {
    EnvVar shell("SHELL", "/bin/sh");
    TempDir t;
    // With -P the shell prints the resolved folder, which is why it is compared with the canonical
    // path.
    auto r = platform::user_shell("pwd -P", t.path.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, fs::canonical(t.path).string());
    // A working folder that does not exist stops the command before it runs, and the system's text
    // for ENOENT says so.
    auto missing = platform::user_shell("pwd", (t / "gone").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), process::error_text(ENOENT));
}

// At its limit the shell and what it started are killed, and the message
// names the program of the command.
TEST(PlatformShell, TimeOutEndsTheWholeCommand) {
    EnvVar shell("SHELL", "/bin/sh");
    TempDir t;
    Language lang(true);
    // The limit leaves the shells time enough to start, far less than the
    // helper's sleep.
    auto r = platform::user_shell("sh -c '" + std::string(test_support::HANGS) + "' & wait",
                                  t.path.string(), 5000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "sh did not finish within 5 s and was stopped.");
    EXPECT_EQ(test_support::left_of_hang(t.path), "");
}

TEST(PlatformApps, NormalisesProcessNames) {
    // Names are put in lower case beyond ASCII too, and ".exe" is removed from the end as often as
    // it is there: "a.exe.Exe" becomes "a.exe.exe", then "a.exe", then "a". Without its dot, or
    // followed by more text, it stays. The literals are split because a hexadecimal escape takes
    // every hexadecimal digit that follows, and D and d are such digits.
    struct Case {
        std::string raw, name;
    } cases[] = {
        {"Firefox", "firefox"},
        {"Setup.EXE", "setup"},
        {"a.exe.Exe", "a"},
        {".exe", ""},
        {"exe", "exe"},
        {"tool.exe.bak", "tool.exe.bak"},
        {"\xC3\x89"
         "DITEUR",
         "\xC3\xA9"
         "diteur"},
        {"x\xff", "x\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::app_name(c.raw), c.name) << c.raw;
}

TEST(PlatformApps, ListsRunningPrograms) {
    TempDir t;
    // A real program to run under other names: started through a link, a process is named after
    // the link.
    auto sleep = on_path("sleep");
    ASSERT_FALSE(sleep.empty());
    // Programs run under these names: one with ".exe" endings, one longer
    // than the 15 bytes the kernel keeps.
    fs::create_symlink(sleep, t / "Zq.Exe.EXE");
    // These 23 characters exceed what the kernel keeps, so the full name has to be found by
    // another way than the short one.
    fs::create_symlink(sleep, t / "vontrel-long-probe-name");
    auto a = process::spawn({(t / "Zq.Exe.EXE").string(), "30"});
    auto b = process::spawn({(t / "vontrel-long-probe-name").string(), "30"});
    ASSERT_TRUE(a && b);
    std::set<std::string> apps;
    // Both children need time to start, so the list is read again until both names are in it.
    EXPECT_TRUE(eventually([&] {
        apps = platform::running_apps();
        return apps.count("zq") && apps.count("vontrel-long-probe-name");
    })) << apps.size();
    // Only the normalised form is in the set, not the name as it was started.
    EXPECT_EQ(apps.count("Zq.Exe.EXE"), 0u);
    a->kill();
    b->kill();
}

// A fake program on PATH that records its first argument and exits with a
// fixed status.
fs::path fake_program(const TempDir& t, const std::string& name, int status) {
    // The folder carries the status in its name, so programs with different statuses can exist
    // side by side in one test.
    auto bin = t / ("bin-" + std::to_string(status));
    // The argument goes to a file beside the script, named after it with ".arg" added, and without
    // a line break, so it can be compared exactly.
    write(bin / name,
          "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg\"\nexit " + std::to_string(status) + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
    // Returns the folder, ready to be put in front of PATH, not the program.
    return bin;
}

// Each name is turned into an address and read back by GLib, and must come out the same. The hard
// one is "x%2Cy": unless its percent sign is itself encoded, it would return as "x,y".
TEST(PlatformReveal, FileUriKeepsEveryNameWhole) {
    TempDir t;
    for (std::string name : {"a,b", "with space", "100%", "x%2Cy", "caf\xC3\xA9", "q?#;="}) {
        auto path = (t / name).string();
        auto uri = platform::file_uri(path);
        ASSERT_TRUE(uri.has_value()) << uri.error();
        EXPECT_TRUE(uri->starts_with("file:///")) << *uri;
        EXPECT_EQ(uri->find(' '), std::string::npos) << *uri;
        // The text returned belongs to the caller, hence the g_free after the comparison.
        gchar* back = g_filename_from_uri(uri->c_str(), nullptr, nullptr);
        ASSERT_NE(back, nullptr) << *uri;
        EXPECT_EQ(std::string(back), path);
        g_free(back);
    }
    // A file address needs an absolute path, so a relative one is refused.
    EXPECT_FALSE(platform::file_uri("relative/name").has_value());
}

TEST(PlatformReveal, FallsBackToOpeningTheFolder) {
    TempDir t;
    // An address with no socket behind it, so the request to a file manager fails and the fallback
    // is what gets tested.
    EnvVar bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (t / "no-bus").string()).c_str());
    auto item = (t / "docs/a, b%.txt").string();
    // A copy, because each block below changes PATH and the text behind getenv would change with
    // it.
    auto old_path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    {
        auto bin = fake_program(t, "xdg-open", 0);
        EnvVar path("PATH", (bin.string() + ":" + old_path).c_str());
        auto r = platform::reveal(item);
        EXPECT_TRUE(r.has_value()) << r.error();
        // The opener is given the folder around the item, not the item. The file can be read at
        // once, so reveal has waited for the program to end.
        EXPECT_EQ(slurp(bin / "xdg-open.arg"), (t / "docs").string());
        // The root has no folder above it and is opened itself.
        EXPECT_TRUE(platform::reveal("/").has_value());
        EXPECT_EQ(slurp(bin / "xdg-open.arg"), "/");
    }
    {
        // The opener is found but reports a failure; the user gets a sentence in the current
        // language.
        auto bin = fake_program(t, "xdg-open", 1);
        EnvVar path("PATH", (bin.string() + ":" + old_path).c_str());
        for (bool english : {true, false}) {
            Language lang(english);
            auto r = platform::reveal(item);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), english ? "Cannot show this item in the file manager."
                                         : "Impossible d'afficher cet élément dans le "
                                           "gestionnaire de fichiers.");
        }
    }
    {
        // PATH leads to an empty folder, so the opener cannot be started at all, and the system's
        // own text is returned instead of the sentence.
        fs::create_directories(t / "empty");
        EnvVar path("PATH", (t / "empty").c_str());
        auto r = platform::reveal(item);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), process::error_text(ENOENT));
    }
}

// A file manager on a private session bus that records what it is asked.
class FakeFileManager {
  public:
    // Returns only when the service has the name on the bus or has failed to get it. The promise
    // is a local used by reference from the thread; waiting on its future keeps it alive until it
    // is set.
    explicit FakeFileManager(const std::string& address) {
        std::promise<bool> ready;
        auto up = ready.get_future();
        thread_ = std::thread([this, address, &ready] { serve(address, ready); });
        ok_ = up.get();
    }
    // The join lets serve() release the connection and the loop before the members it uses are
    // destroyed.
    ~FakeFileManager() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    bool ok() const { return ok_; }
    // Gives a copy under the lock, because on_call may add to the list on the service thread at
    // any moment.
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

  private:
    // Runs on the service thread for each incoming call and stores one list: the method, the
    // addresses in order, then the startup id with "startup=" before it.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self_ptr) {
        auto* self = static_cast<FakeFileManager*>(self_ptr);
        std::vector<std::string> call{method};
        gchar** items = nullptr;
        const gchar* startup = nullptr;
        // By this format the array is newly allocated and has to be freed, while the startup text
        // only points into params and must not be.
        g_variant_get(params, "(^as&s)", &items, &startup);
        for (gchar** i = items; i && *i; ++i) call.emplace_back(*i);
        call.push_back(std::string("startup=") + startup);
        g_strfreev(items);
        {
            // Stored before the reply is sent, so a caller that has its answer finds the call in
            // calls().
            std::lock_guard lock(self->mu_);
            self->calls_.push_back(call);
        }
        // The method returns nothing, but the caller still needs a reply to end its wait.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // The whole life of the service on its own thread: connect, register the object, ask for the
    // name, report through the promise, run the loop, then release everything.
    void serve(const std::string& address, std::promise<bool>& ready) {
        GMainContext* ctx = g_main_context_new();
        // GDBus delivers calls to the context that was the thread's default at registration, so it
        // is pushed before anything is registered; the loop below runs that same context.
        g_main_context_push_thread_default(ctx);
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/>"
            "<arg type='s' direction='in'/></method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        guint id = 0;
        GVariant* owned = nullptr;
        if (conn && node) {
            // The object is registered before the name is requested, so that nobody can reach the
            // name while there is no object behind it.
            id = g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1",
                                                   node->interfaces[0], &vtable, this, nullptr,
                                                   nullptr);
            owned = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        }
        // Created before the promise is set: once the constructor returns, the destructor may need
        // the loop to stop it.
        loop_ = g_main_loop_new(ctx, FALSE);
        bool ok = id != 0 && owned != nullptr;
        ready.set_value(ok);
        // After a failed setup there is nothing to serve, and the thread goes straight to the
        // release.
        if (ok) g_main_loop_run(loop_);
        // Each piece is released only if it was obtained, and the object is unregistered while its
        // connection is still open.
        if (owned) g_variant_unref(owned);
        if (id) g_dbus_connection_unregister_object(conn, id);
        if (node) g_dbus_node_info_unref(node);
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread thread_;
    // Written by the service thread and read by the destructor on another one, hence atomic.
    std::atomic<GMainLoop*> loop_{nullptr};
    bool ok_ = false;
    // Guards calls_, which both threads use.
    std::mutex mu_;
    std::vector<std::vector<std::string>> calls_;
};

TEST(PlatformReveal, AsksTheFileManagerOverTheSessionBus) {
    TempDir t;
    auto socket = (t / "bus").string();
    // With --nofork the daemon stays the child process started here, so killing that child ends
    // the bus.
    auto daemon =
        process::spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket});
    ASSERT_TRUE(daemon.has_value()) << "dbus-daemon is needed for this test";
    // The socket file appears once the daemon listens; connecting earlier would fail.
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }));
    std::string address = "unix:path=" + socket;
    EnvVar bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    // The recording opener stays in front on PATH for the whole test, so its file shows whether
    // the fallback was used.
    auto bin = fake_program(t, "xdg-open", 0);
    EnvVar path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    auto item = (t / "a,b c%20d.txt").string();

    // The bus is up but no file manager answers: the folder is opened instead.
    ASSERT_TRUE(platform::reveal(item).has_value());
    EXPECT_EQ(slurp(bin / "xdg-open.arg"), t.path.string());
    // Removed so that its absence further down proves that the opener was not started again.
    fs::remove(bin / "xdg-open.arg");

    {
        // Its block ends before the daemon is killed, so the service leaves a bus that is still
        // running.
        FakeFileManager manager(address);
        ASSERT_TRUE(manager.ok());
        auto r = platform::reveal(item);
        ASSERT_TRUE(r.has_value()) << r.error();
        auto calls = manager.calls();
        ASSERT_EQ(calls.size(), 1u);
        // One item, the whole name, and an empty startup id.
        ASSERT_EQ(calls[0].size(), 3u);
        EXPECT_EQ(calls[0][0], "ShowItems");
        // The name contains "%20" as plain characters; the address must encode the percent sign,
        // and reading it back must give the item unchanged.
        EXPECT_EQ(calls[0][1], platform::file_uri(item).value());
        gchar* back = g_filename_from_uri(calls[0][1].c_str(), nullptr, nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back), item);
        g_free(back);
        EXPECT_EQ(calls[0][2], "startup=");
        EXPECT_FALSE(fs::exists(bin / "xdg-open.arg"));  // no fallback
    }
    daemon->kill();
    EXPECT_TRUE(daemon->wait_for(test_support::scaled_ms(60000)));
}

// The opener gets the whole address as a single argument, spaces and all. As open_url does not
// wait for it, its file is polled; until it is written it reads as empty.
TEST(PlatformDesktop, OpenUrlStartsTheOpenerWithoutWaiting) {
    TempDir t;
    auto old_path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    {
        auto bin = fake_program(t, "xdg-open", 0);
        EnvVar path("PATH", (bin.string() + ":" + old_path).c_str());
        const std::string url = "https://example.org/a b,c?d=%20";
        ASSERT_TRUE(platform::open_url(url).has_value());
        EXPECT_TRUE(eventually([&] { return slurp(bin / "xdg-open.arg") == url; }));
    }
    fs::create_directories(t / "empty");
    // The block above has put the former PATH back; now no opener can be found in it.
    EnvVar path("PATH", (t / "empty").c_str());
    // Without the opener, one sentence in the user's language, with the address.
    for (auto [english, want] : {
             std::pair{true,
                       "No web browser could be opened: the xdg-open program was not found. Open "
                       "this address yourself: https://example.org/beta.html"},
             std::pair{
                 false,
                 "Aucun navigateur n'a pu être ouvert : le programme xdg-open est "
                 "introuvable. Ouvrez vous-même cette adresse : https://example.org/beta.html"},
         }) {
        Language lang(english);
        auto r = platform::open_url("https://example.org/beta.html");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), want);
    }
}

TEST(PlatformDesktop, OnBatteryOnlyWhenEveryMainsSupplyIsOffline) {
    // A missing value means that the file is not created, which is different from an empty file.
    struct Supply {
        std::string name;
        std::optional<std::string> type, online;
    };
    // The answer is true only with at least one supply of type "Mains" and all of those reading
    // "0". The text is trimmed but its case counts, so "mains" is no mains supply. An unreadable
    // state, batteries alone or no supplies at all give false, as does one of two mains being
    // online; an entry without a type is passed over.
    struct Case {
        std::string what;
        std::vector<Supply> supplies;
        bool battery;
    } cases[] = {
        {"unplugged laptop", {{"AC", "Mains\n", "0"}, {"BAT0", "Battery\n", "1"}}, true},
        {"online with line break", {{"AC", "Mains", "0\n"}}, true},
        {"plugged in", {{"AC", "Mains\n", "1\n"}, {"BAT0", "Battery", "1"}}, false},
        {"desktop without supplies", {}, false},
        {"battery only", {{"BAT0", "Battery", "0"}}, false},
        {"one of two mains online", {{"AC0", "Mains", "0"}, {"AC1", "Mains", "1"}}, false},
        {"online unreadable", {{"AC", "Mains", std::nullopt}}, false},
        {"type padded", {{"AC", "  Mains \n", "0"}}, true},
        {"type in other case", {{"AC", "mains", "0"}}, false},
        {"entry without type", {{"odd", std::nullopt, "1"}, {"AC", "Mains", "0"}}, true},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no supply is left over from the one before.
        TempDir t;
        fs::create_directories(t / "ps");
        for (const auto& s : c.supplies) {
            fs::create_directories(t / "ps" / s.name);
            if (s.type) write(t / "ps" / s.name / "type", *s.type);
            if (s.online) write(t / "ps" / s.name / "online", *s.online);
        }
        EXPECT_EQ(platform::on_battery((t / "ps").string()), c.battery) << c.what;
    }
    EXPECT_FALSE(platform::on_battery("/no/such/vontrel/folder"));
}

// Linux keeps these priorities for each thread, so the test lowers a thread of its own and
// compares the calling one before and after.
TEST(PlatformDesktop, QuietPoolLowersOnlyTheCallingThread) {
    int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // Outside the range of nice values, so it cannot be mistaken for a result if the thread sets
    // nothing.
    int nice = -100;
    long io = -1;
    std::thread([&] {
        platform::quiet_pool(0);
        nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        // The C library has no function for this call, so it is made by number; it has to be asked
        // from inside the thread, since 0 means the caller.
        io = ::syscall(SYS_ioprio_get, 1, 0);
    }).join();
    EXPECT_EQ(nice, 10);
    EXPECT_EQ(io, 16391);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

}  // namespace

namespace platform {
// GoogleTest finds this by the namespace of its argument, so it has to stand in platform, outside
// the unnamed namespace; failures then show the holder's fields instead of raw bytes.
void PrintTo(const Holder& h, std::ostream* os) {
    *os << "{\"" << h.name << "\", " << (h.certain ? "certain" : "uncertain") << "}";
}
}  // namespace platform

// Who works in a folder, runs a program from it, maps one of its files or
// holds one open, read from a process table laid out as /proc is. A link is
// a use by its text or by what it reaches: through another name of the
// same folder (as a program in another mount namespace names it), its text
// tells nothing, its device and inode do.
TEST(PlatformProcesses, HolderReadsFoldersProgramsMapsAndDescriptors) {
    TempDir t;
    const fs::path base = fs::canonical(t.path);
    const fs::path cache = base / "home/u/.cache";
    // The names are chosen to be confused as text: "apple" is a file beside the folders "app" and
    // "ap".
    for (const char* f : {"app/lock", "apple", "tool/bin/player", "thumbs/x.png", "my index/db",
                          "boxed/deep/f", "mapped/f"})
        write(cache / f, "x");
    for (const char* d : {"other/sub", "ap", "empty"}) fs::create_directories(cache / d);
    // The cache as a container sees it, under another path.
    fs::create_directories(base / "container");
    // The link plays the second name of the cache: the text of a path through it does not begin
    // with the cache's path, but it reaches the same folders.
    fs::create_symlink(cache, base / "container/cache");
    const fs::path proc = base / "proc";
    // Lays out one process as /proc does: its name with a line break, its working folder as a
    // link, and one numbered link for each descriptor. Targets like "socket:[77]" lead nowhere, as
    // in the real table, and must be passed over.
    auto process = [&](const char* pid, const char* comm, const fs::path& cwd,
                       std::vector<std::string> fds) {
        fs::create_directories(proc / pid / "fd");
        std::ofstream(proc / pid / "comm") << comm << "\n";
        fs::create_symlink(cwd, proc / pid / "cwd");
        for (size_t i = 0; i < fds.size(); ++i)
            fs::create_symlink(fds[i], proc / pid / "fd" / std::to_string(i));
    };
    // Its working folder lies above the cache and holds nothing in it; only the open lock file
    // makes it a user of "app".
    process("101", "editor", base / "home/u", {"socket:[77]", (cache / "app/lock").string()});
    process("102", "shell", cache / "other/sub", {});
    process("103", "pipe", "/", {"pipe:[5]", (cache / "apple").string()});
    // A program run from a cache folder, and files mapped without a
    // descriptor left open: through "map_files", else through "maps".
    process("104", "player", "/", {});
    fs::create_symlink(cache / "tool/bin/player", proc / "104/exe");
    process("105", "viewer", "/", {});
    fs::create_directories(proc / "105/map_files");
    fs::create_symlink(cache / "thumbs/x.png", proc / "105/map_files/7f00-7f10");
    process("106", "indexer", "/", {});
    // The device and inode of the file go into the table below, where its path is deliberately
    // another one.
    struct stat mapped {};
    ASSERT_EQ(::lstat((cache / "mapped/f").c_str(), &mapped), 0);
    char dev[32];
    // The "maps" file writes the device as major and minor in hexadecimal, at least two digits
    // each.
    std::snprintf(dev, sizeof dev, "%02x:%02x", ::major(mapped.st_dev), ::minor(mapped.st_dev));
    // Three kinds of line: one recognised by its path, which contains a space; one whose path is
    // elsewhere, so only the device and inode lead to mapped/f; and others without a file of the
    // cache.
    std::ofstream(proc / "106/maps")
        << "55d0-55d1 r-xp 00000000 fd:01 42                         /usr/bin/indexer\n"
           "7f00-7f10 r--s 00000000 fd:01 1234                       "
        << (cache / "my index/db").string()
        << "\n"
           "7f10-7f20 r--s 00000000 "
        << dev << " " << mapped.st_ino
        << "                       /elsewhere/f\n"
           "7f20-7f30 rw-p 00000000 00:00 0 \n"
           "7ffc-7ffd rw-p 00000000 00:00 0                          [stack]\n";
    process("107", "boxed", base / "container/cache/boxed/deep", {});
    fs::create_directories(proc / "self");  // not a process number
    // Looking for "ap" must not find the process that has "apple" open, nor the one with
    // "app/lock". The last two cases ask for one folder by both of its names.
    struct Case {
        fs::path dir;
        std::optional<std::string> holder;
    } cases[] = {
        {cache / "app", "editor"},        // a file of it open
        {cache / "other", "shell"},       // working inside it
        {cache / "app/", "editor"},       // a trailing separator changes nothing
        {cache / "ap", std::nullopt},     // components, not text prefixes
        {cache / "empty", std::nullopt},  // nobody
        {cache / "tool", "player"},       // its program
        {cache / "thumbs", "viewer"},     // a mapped file
        {cache / "my index", "indexer"},  // a mapped file, from "maps"
        {cache / "mapped", "indexer"},    // from "maps", by device and inode
        {cache / "boxed", "boxed"},       // its working folder under another name
        {base / "container/cache/boxed", "boxed"},
    };
    for (const auto& c : cases) {
        auto found = platform::holder(c.dir.string(), platform::Unreadable::ignored, proc.string());
        // Only the names are compared here; whether the answer is certain is checked apart, when
        // there is one.
        EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.holder)
            << c.dir;
        if (found) {
            EXPECT_TRUE(found->certain) << c.dir;
        }
    }
    // A process table that cannot be read tells nothing; an unattended
    // cleaning then counts the folder as possibly in use.
    const std::string missing = (proc / "missing").string();
    // The same unreadable table gives no holder when it is to be ignored, and an unnamed,
    // uncertain one when it is to raise suspicion. A folder that does not exist has no holder in
    // either case.
    EXPECT_EQ(platform::holder((cache / "empty").string(), platform::Unreadable::ignored, missing),
              std::nullopt);
    EXPECT_EQ(platform::holder((cache / "empty").string(), platform::Unreadable::suspect, missing),
              (platform::Holder{"", false}));
    EXPECT_EQ(platform::holder((cache / "gone").string(), platform::Unreadable::suspect, missing),
              std::nullopt);
}

// Programs of a mount namespace of their own, where the folder is bound
// under another path: the working folder, an open file and a file mapped
// with no descriptor left are all seen, by what the links reach.
TEST(PlatformProcesses, HolderSeesProgramsOfAnotherMountNamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace with a bind mount needs root";
    if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "unshare is not installed";
    TempDir t;
    const fs::path base = fs::canonical(t.path);
    const fs::path dir = base / "cache/app";
    const fs::path data = dir / "data.bin";
    // Long enough for the 4096 bytes that the mapper maps.
    write(data, std::string(8192, 'd'));
    fs::create_directories(dir / "sub");
    fs::create_directories(base / "mnt");
    // Each body runs with the folder bound on $2 in its own namespace.
    struct Case {
        const char* how;
        std::string body;
        std::string name;  // the program, once it holds the folder
        bool file;         // the data file is held, not only the folder
    } cases[] = {
        {"working folder", "cd \"$2/sub\" && exec sleep 120", "sleep", false},
        {"open file", "exec 3<\"$2/data.bin\" && exec sleep 120", "sleep", true},
        {"mapped file", "exec python3 -c \"$3\" \"$2/data.bin\"", "mapper", true},
    };
    // Maps the file, closes the descriptor and leaves the folder, so the mapping is the only tie
    // left. It calls the C library directly because Python's mmap module keeps a duplicate of the
    // descriptor. The process takes its new name last, so seeing "mapper" means that all is in
    // place.
    const std::string mapper =
        "import ctypes, os, sys, time\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "libc.mmap.restype = ctypes.c_void_p\n"
        "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,\n"
        "                      ctypes.c_int, ctypes.c_long]\n"
        "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
        "if libc.mmap(None, 4096, 1, 1, fd, 0) in (None, ctypes.c_void_p(-1).value):\n"
        "    sys.exit(1)\n"
        "os.close(fd)\n"
        "os.chdir('/')\n"
        "with open('/proc/self/comm', 'w') as comm:\n"
        "    comm.write('mapper')\n"
        "time.sleep(120)\n";
    for (const auto& c : cases) {
        // Private propagation keeps the bind mount out of the host's table. After the script, "sh"
        // becomes $0, the folder $1, the mount point $2 and the mapper's text $3.
        auto user = process::spawn({"unshare", "-m", "--propagation", "private", "sh", "-c",
                                    "mount --bind \"$1\" \"$2\" && " + c.body, "sh", dir.string(),
                                    (base / "mnt").string(), mapper});
        ASSERT_TRUE(user) << c.how;
        const std::string comm = "/proc/" + std::to_string(user->pid()) + "/comm";
        // The process is first called after unshare and then after the shell; the expected name
        // shows up only once the folder is held. An early end, such as a refused mount, also stops
        // the wait, and the next line reports it.
        eventually(
            [&] {
                return test_support::proc_file(comm.c_str()).starts_with(c.name) || user->exited();
            },
            60s);
        ASSERT_TRUE(test_support::proc_file(comm.c_str()).starts_with(c.name)) << c.how;
        // The real /proc is read here. The holder's links carry the path under "mnt", so finding
        // it by the name "cache/app" takes the device and inode.
        EXPECT_EQ(platform::holder(dir.string(), platform::Unreadable::ignored),
                  (platform::Holder{c.name, true}))
            << c.how;
        if (c.file) {
            EXPECT_EQ(platform::open_state(data.string()), platform::OpenState::open) << c.how;
            EXPECT_EQ(platform::holder(data.string(), platform::Unreadable::ignored),
                      (platform::Holder{c.name, true}))
                << c.how;
        }
        // The holder has to be gone before the same questions are asked again, now with the
        // opposite answers.
        user->kill();
        ASSERT_TRUE(user->wait_for(test_support::scaled_ms(60000))) << c.how;
        EXPECT_EQ(platform::holder(dir.string(), platform::Unreadable::ignored), std::nullopt)
            << c.how;
        EXPECT_EQ(platform::open_state(data.string()), platform::OpenState::closed) << c.how;
    }
}

// Where the kernel can be asked about a file, its answer stands; where it
// cannot (a file of another owner, which a user without the right to lease
// it cannot lease), the process table answers, by device and inode.
TEST(PlatformProcesses, AFileThatCannotBeLeasedIsAnsweredByTheProcessTable) {
    // Only root can change to another user in the child below.
    if (::geteuid() != 0) GTEST_SKIP() << "asking as another user needs root";
    TempDir t;
    const fs::path base = fs::canonical(t.path);
    ::chmod(base.c_str(), 0755);
    // The temporary folder is created for its owner alone; it was opened up just above, or the
    // other user could not reach these files.
    const fs::path file = base / "data.bin", free_file = base / "free.bin";
    write(file, "x");
    write(free_file, "x");
    // A table where "editor" holds data.bin under another name, and nobody
    // holds free.bin.
    fs::create_symlink(base, base / "alias");
    const fs::path proc = base / "proc";
    fs::create_directories(proc / "101/fd");
    std::ofstream(proc / "101/comm") << "editor\n";
    fs::create_symlink("/", proc / "101/cwd");
    // The link goes through "alias", so its text differs from the path asked about and only the
    // identity of the file matches.
    fs::create_symlink(base / "alias/data.bin", proc / "101/fd/3");
    // Links are skipped because chmod follows them: the link "cwd" made above would have changed
    // the mode of "/" itself.
    for (const auto& p : fs::recursive_directory_iterator(base))
        if (!p.is_symlink()) ::chmod(p.path().c_str(), p.is_directory() ? 0755 : 0644);

    // Asked by this process, which may lease any file: nothing has it open,
    // whatever the table says.
    EXPECT_EQ(platform::open_state(file.string()), platform::OpenState::closed);
    // The invented table names "editor", but the kernel could be asked and says that nobody has
    // the file open, so its answer stands.
    EXPECT_EQ(platform::holder(file.string(), platform::Unreadable::ignored, proc.string()),
              std::nullopt);

    // Asked by another user, for whom neither file can be leased: 0 when the
    // table named editor for data.bin and nobody for free.bin.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is changed, the right to change the group is gone.
        // All three identities are set, so none is left to return to.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(10);
        // The child leaves by _exit, which runs no destructors and no handlers; otherwise it would
        // remove the parent's folder and end the test program a second time.
        if (platform::open_state(file.string()) != platform::OpenState::unknown) ::_exit(11);
        const auto held =
            platform::holder(file.string(), platform::Unreadable::ignored, proc.string());
        if (held != platform::Holder{"editor", true}) ::_exit(12);
        if (platform::holder(free_file.string(), platform::Unreadable::ignored, proc.string()))
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status, so this is checked before reading it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: could not become another user, 11: the lease answered, 12: the table's holder "
           "was not found, 13: a holder was found for a file nobody holds";
}

// The trash folders no walk enters: the home trash (where it resolves too)
// and the trash folders of volumes, told by name, path or identity.
TEST(PlatformTrash, TrashFoldersByNamePathAndIdentity) {
    TempDir tmp;
    const fs::path home = tmp / "home";
    fs::create_directories(tmp / "real-share/Trash");
    fs::create_directories(home / ".local");
    // The data folder is a link, so the home trash has two paths: the one under home and the one
    // it resolves to.
    fs::create_directory_symlink(tmp / "real-share", home / ".local/share");
    platform::TrashFolders trash(home.string());
    // The trash is given by its name under home, not by the resolved path.
    EXPECT_EQ(trash.home_trash(), (home / ".local/share/Trash").string());
    // The identity of the real folder, used below to recognise it under a name the object has
    // never seen.
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "real-share/Trash").c_str(), &st), 0);
    const auto dev = static_cast<uint64_t>(st.st_dev), ino = static_cast<uint64_t>(st.st_ino);

    // The trash folder itself is what a walk refuses to enter, while "held" also covers everything
    // below it. On a volume the names are ".Trash" and ".Trash-" followed by digits only, so
    // ".Trash-" and ".Trash-12a" are ordinary folders.
    struct Case {
        std::string path;
        bool trash_folder;  // entered by no walk
        bool held;          // lies in a trash folder
    } cases[] = {
        {(home / ".local/share/Trash").string(), true, true},
        {(home / ".local/share/Trash/files/a.jpg").string(), false, true},
        {(tmp / "real-share/Trash/files/a.jpg").string(), false, true},
        {"/media/u/disk/.Trash-1000", true, true},
        {"/media/u/disk/.Trash-1000/files/x", false, true},
        {"/media/u/disk/.Trash", true, true},
        {"/media/u/disk/.Trash/1000/files/x", false, true},
        {"/media/u/disk/.Trash-", false, false},
        {"/media/u/disk/.Trash-12a", false, false},
        {"/media/u/disk/Trash", false, false},
        {(home / ".local/share/Trashy").string(), false, false},
    };
    for (const auto& c : cases) {
        // Zeros stand for no identity here, so the path alone has to decide.
        EXPECT_EQ(trash.is_trash(c.path, 0, 0), c.trash_folder) << c.path;
        EXPECT_EQ(trash.holds(c.path), c.held) << c.path;
    }
    // Met under another name (a bind mount, say): the same folder.
    EXPECT_TRUE(trash.is_trash("/elsewhere/bin", dev, ino));

    // The data folder moved elsewhere: its trash and the default one are
    // both trash folders, each by path and by identity.
    const fs::path data = tmp / "xdg-data";
    fs::create_directories(data / "Trash");
    // With a data folder given, home_trash() names the one inside it, while the default place
    // under home still counts as trash.
    platform::TrashFolders moved(home.string(), data.string());
    EXPECT_EQ(moved.home_trash(), (data / "Trash").string());
    for (const fs::path& t : {data / "Trash", home / ".local/share/Trash"}) {
        EXPECT_TRUE(moved.is_trash(t.string(), 0, 0)) << t;
        EXPECT_TRUE(moved.holds((t / "files/a.jpg").string())) << t;
        // Each of the two trash folders must also be recognised by its device and inode under a
        // foreign name.
        struct stat id {};
        ASSERT_EQ(::stat(t.c_str(), &id), 0);
        EXPECT_TRUE(moved.is_trash("/elsewhere/bin", id.st_dev, id.st_ino)) << t;
    }
    EXPECT_FALSE(moved.holds((data / "Trashy/a.jpg").string()));
    EXPECT_FALSE(moved.holds((tmp / "other/a.jpg").string()));

    // Without a home there is no home trash: ".local/share/Trash" is never
    // taken from the working folder.
    test_support::WorkingFolder working(home);
    platform::TrashFolders none("", "");
    EXPECT_TRUE(none.homes().empty());
    EXPECT_EQ(none.home_trash(), "");
    EXPECT_FALSE(none.holds((tmp / "real-share/Trash/files/a.jpg").string()));
    // The identity that was recognised above means nothing to an object without a home.
    EXPECT_FALSE(none.is_trash("/elsewhere/bin", dev, ino));
    // The trash folders of volumes are told by their names alone and need no home.
    EXPECT_TRUE(none.holds("/media/u/disk/.Trash-1000/files/x"));
}

TEST(PlatformDisk, MountTableDecodesSourceAndType) {
    // The number of fields before the "-" varies: the first line has "shared:1", the others do
    // not. The type and the source must therefore be counted from the separator, not from the
    // start of the line.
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
    // The source is decoded like the mount point, so its \040 comes back as a space.
    EXPECT_EQ(table[2].device, "anna@host:/my files");
}

// While a test gives its mount table, every reading of the table is that
// one: the machine's other mounts are not seen, and a table that cannot be
// read is no table. Once it goes, the kernel's table is read again.
TEST(PlatformDisk, TheTestMountTableTakesOverEveryReadingWhileItIsSet) {
    TempDir t;
    const std::string vol = (t / "my vol").string();
    fs::create_directories(vol);
    std::string escaped;
    // Writes the folder's name as the kernel would, with the space as \040, so that reading the
    // table has something to decode.
    for (char c : vol) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    // The kernel's points before the test's table, to compare with after it. "/proc" serves as the
    // mount that must vanish in between.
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
        // The device in the table is invented, but the folder exists, so its size can be measured.
        auto mounted = platform::mounted_file_systems();
        ASSERT_EQ(mounted.size(), 2u);
        EXPECT_EQ(mounted[1].mount_point, vol);
        EXPECT_GT(mounted[1].total, 0u) << "the folder's own figures";

        // The table is still announced but its file is gone. The answers are empty; they do not
        // fall back to the kernel's table, which would hide the mistake.
        fs::remove(table.file());
        EXPECT_FALSE(platform::mount_points());
        EXPECT_TRUE(platform::mount_table().empty());
        EXPECT_TRUE(platform::mounted_file_systems().empty());
    }
    EXPECT_EQ(::getenv(platform::MOUNT_TABLE), nullptr);
    // The kept table must not outlive its source: after the block the points are those of the
    // kernel again.
    EXPECT_EQ(platform::mount_points(), real);
    auto entries = platform::mount_table();
    EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                           [](const auto& m) { return m.mount_point == "/proc"; }),
              entries.end());

    // The lines of the kernel's table kept for a test: those of its points.
    const std::string root = test_support::MountTable::lines_of({"/proc", "/nowhere"});
    EXPECT_EQ(platform::mount_points(root), (std::vector<std::string>{"/proc"})) << root;
}

TEST(PlatformTestTimes, WholeMillisecondsWithinTheirBoundsOnly) {
    const char* name = "VONTREL_PLATFORM_TEST_TIME_MS";
    // A null value stands for an unset variable. Both ends are included: 1 and 600000 are taken, 0
    // and 600001 are not. A sign, a unit or a fraction refuses the whole text, so "250ms" is not
    // read as 250.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},
        {"0", std::nullopt},     {"1", 1},
        {"600000", 600000},      {"600001", std::nullopt},
        {"-5", std::nullopt},    {"250ms", std::nullopt},
        {"2.5", std::nullopt},
    };
    for (const auto& [value, want] : cases) {
        // Set anew for each case and restored at the end of the pass, so no value reaches the next
        // one.
        EnvVar v(name, value);
        EXPECT_EQ(platform::test_time_ms(name), want) << (value ? value : "(unset)");
    }
}
