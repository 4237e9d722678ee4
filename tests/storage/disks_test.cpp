// The disks screen's figures: which mounts are volumes and how they are
// named and ordered, the hidden partitions of a block-device listing, the
// disk tool on a search path, and the system-space rows.
#include "storage/disks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/mounts.hpp"
#include "storage/storage_analyzer.hpp"
#include "test_support.hpp"

namespace disks_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::write_file;

namespace {

// Decimal gigabytes, so that 100 * GB appears as exactly 100000000000 in the JSON expected below.
constexpr uint64_t GB = 1000ull * 1000 * 1000;

// Builds one mount entry. The defaults describe a writable, fixed ext4 disk, so a case spells out
// only what makes it special. Entries that leave out the device all share /dev/sda1, and the tests
// still expect each distinct mount point to be listed, so a shared device alone must not merge two
// volumes.
platform::MountedFs mounted(std::string point, uint64_t total, std::string type = "ext4",
                            bool removable = false, bool read_only = false,
                            std::string device = "/dev/sda1") {
    platform::MountedFs m;
    m.device = std::move(device);
    m.mount_point = std::move(point);
    m.fs_type = std::move(type);
    m.total = total;
    // A quarter free gives used and available different values: 100 GB total becomes 25 GB
    // available and 75 GB used in the JSON check.
    m.available = total / 4;
    m.removable = removable;
    m.read_only = read_only;
    return m;
}

}  // namespace

TEST(Disks, VolumesOfTheMountList) {
    test_support::English en;
    // The entries are deliberately out of order. Of the fourteen, seven survive: the /run/user,
    // /snap, /boot/efi, /dev/shm, tmpfs and zero-sized ones are dropped, and the repeated /home
    // counts once.
    auto vols = disks::volumes({
        mounted("/data", 80 * GB, "ext4", true),
        mounted("/run/media/anna/STICK", 64 * GB, "vfat"),
        mounted("/", 100 * GB, "ext4", false, true),
        mounted("/run/user/1000", 1 * GB, "fuse"),
        mounted("/snap/core/123", 1 * GB, "ext4"),
        mounted("/boot/efi", 1 * GB, "vfat"),
        mounted("/dev/shm", 1 * GB, "ext4"),
        mounted("/tmp", 8 * GB, "tmpfs"),
        mounted("/empty", 0),
        mounted("/home", 500 * GB),
        mounted("/home", 500 * GB),
        mounted("/srv/a", 10 * GB),
        mounted("/srv/b", 20 * GB),
        mounted("/run/media/anna/DISK", 200 * GB, "ntfs"),
    });
    std::vector<std::string> got;
    // The mount is optional because hidden partitions may have none. A volume taken from the mount
    // list has one, so it is dereferenced directly here.
    for (const auto& v : vols) got.push_back(std::string(v.kind) + " " + v.name + " " + *v.mount);
    // System comes first, then data, then external, and within a kind the larger total leads:
    // /srv/b with 20 GB precedes /srv/a with 10 GB although it was listed later. /data is external
    // because of its removable flag, while the two below /run/media are external by their place,
    // with that flag unset.
    EXPECT_EQ(got, (std::vector<std::string>{"system System /", "data home /home", "data b /srv/b",
                                             "data a /srv/a", "external DISK /run/media/anna/DISK",
                                             "external data /data",
                                             "external STICK /run/media/anna/STICK"}));
    // The root entry was passed in with read_only set, so this shows the flag being overridden and
    // not merely copied.
    EXPECT_FALSE(vols[0].readOnly) << "the system volume is never read-only";
    EXPECT_EQ(vols[0].note, "Startup disk: system, applications and your files.");
    EXPECT_EQ(vols[6].note, "External or removable drive.");
    EXPECT_EQ(vols[1].note, "Data volume.");
    // Comparing the dumped text also fixes the order of the keys. An unknown encryption state must
    // appear as null, not as false.
    EXPECT_EQ(
        disks::to_json(vols[0]).dump(),
        R"({"name":"System","mount":"/","fileSystem":"ext4","total":100000000000,)"
        R"("available":25000000000,"used":75000000000,"kind":"system","removable":false,)"
        R"("readOnly":false,"encrypted":null,"note":"Startup disk: system, applications and your files."})");
}

// The system's places are told apart from the user's disks component by
// component: a mount point that merely begins with the same letters is a
// disk like any other.
TEST(Disks, SystemPlacesAreWholeComponents) {
    struct Case {
        const char* mount;
        bool listed;
    };
    // Each excluded place is paired with a lookalike that must stay listed. /var/library against
    // /var/lib/docker checks a prefix of two components, and /run/media is the exception inside
    // the otherwise excluded /run.
    const Case cases[] = {
        {"/devel", true},
        {"/dev", false},
        {"/dev/shm", false},
        {"/bootcamp", true},
        {"/boot", false},
        {"/boot/efi", false},
        {"/system", true},
        {"/sys/fs/x", false},
        {"/process", true},
        {"/proc/x", false},
        {"/snapshots", true},
        {"/snap/core/1", false},
        {"/running", true},
        {"/run/user/1000", false},
        {"/run/media/anna/K", true},
        {"/var/library", true},
        {"/var/lib/docker", false},
        {"/mnt-data", true},
    };
    for (const auto& c : cases) {
        // One mount per call, with an ordinary type and a nonzero size, so only the path can
        // decide whether the result holds one volume or none.
        auto vols = disks::volumes({mounted(c.mount, 10 * GB)});
        EXPECT_EQ(vols.size(), c.listed ? 1u : 0u) << c.mount;
    }
}

// The boot partition is the one mounted in the /boot folder, not at a
// mount point whose name starts with "/boot".
TEST(Disks, BootPartitionsAreThoseInTheBootFolder) {
    std::vector<disks::Volume> hidden;
    // /bootstrap gives no row at all: it is mounted, so it is not an unmounted partition, and it
    // lies outside /boot.
    disks::linux_hidden::walk(json::parse(R"([
      {"name":"sdb1","size":1000,"fstype":"ext4","mountpoint":"/bootstrap","type":"part"},
      {"name":"sdb2","size":2000,"fstype":"ext4","mountpoint":"/boot","type":"part"},
      {"name":"sdb3","size":3000,"fstype":"vfat","mountpoint":"/boot/efi","type":"part"}])"),
                              hidden);
    std::vector<std::string> mounts;
    for (const auto& v : hidden) mounts.push_back(v.mount.value_or("null"));
    EXPECT_EQ(mounts, (std::vector<std::string>{"/boot", "/boot/efi"}));
}

TEST(Disks, HiddenPartitionsOfTheBlockDeviceListing) {
    test_support::English en;
    // Sizes come as numbers and as strings, and mount points in the singular or the plural key.
    // "+5000" is read as 5000, while -7, 1.5 and "12x" are no valid sizes and their partitions
    // give no row. sda2 is left out because its mountpoints array holds "/" after a null. The
    // encrypted sda5 gives no row itself, but its children are still visited, which is how the
    // swap volume is found.
    const json listing = json::parse(R"([
      {"name":"sda","size":500107862016,"type":"disk","children":[
        {"name":"sda1","size":"536870912","fstype":"vfat","mountpoint":"/boot/efi","label":null,"type":"part"},
        {"name":"sda2","size":1000,"fstype":"ext4","mountpoints":[null,"/"],"type":"part"},
        {"name":"sda3","size":2000,"fstype":"ntfs","mountpoint":null,"label":"","type":"part"},
        {"name":"sda4","size":3000,"fstype":"ntfs","mountpoint":null,"label":"Windows","type":"part"},
        {"name":"sda5","size":4000,"fstype":"crypto_LUKS","type":"part","children":[
          {"name":"vg-swap","size":"+5000","fstype":"swap","mountpoint":"[SWAP]","type":"lvm"},
          {"name":"vg-root","size":6000,"fstype":"ext4","mountpoint":"/home","type":"lvm"}]},
        {"name":"sda6","size":-7,"fstype":null,"type":"part"},
        {"name":"sda7","size":1.5,"type":"part"},
        {"name":"sda8","size":"12x","type":"part"},
        {"name":"sda9","size":8000,"type":"part"},
        {"name":"sda10","size":9000,"fstype":"xfs","type":"part"}]},
      {"name":"sr0","size":1000,"type":"rom"},
      "not a device"])");
    std::vector<disks::Volume> hidden;
    disks::linux_hidden::walk(listing, hidden);
    std::vector<std::string> got;
    for (const auto& v : hidden)
        got.push_back(v.name + "|" + v.mount.value_or("null") + "|" + std::to_string(v.total) +
                      "|" + v.note);
    // A nonempty label becomes the name, as with "Windows"; the empty label of sda3 falls back to
    // the device name. Swap reports a null mount, since "[SWAP]" is not a folder.
    EXPECT_EQ(
        got,
        (std::vector<std::string>{
            "/boot/efi|/boot/efi|536870912|Starts the computer (kernels, boot loader). Required.",
            "sda3|null|2000|Windows partition, not mounted.",
            "Windows|null|3000|Windows partition, not mounted.",
            "swap|null|5000|Swap: used when memory runs short.",
            "sda9|null|8000|Partition without a recognised file system.",
            "sda10|null|9000|Partition not mounted.",
        }));
    // Free space cannot be known for an unmounted partition, so available is null and the whole
    // size counts as used.
    EXPECT_EQ(disks::to_json(hidden[1]).dump(),
              R"({"name":"sda3","mount":null,"fileSystem":"ntfs","total":2000,"available":null,)"
              R"("used":2000,"kind":"hidden","removable":false,"readOnly":true,"encrypted":null,)"
              R"("note":"Windows partition, not mounted."})");
    std::vector<disks::Volume> none;
    // Anything but an array at the top must add no rows and throw nothing.
    disks::linux_hidden::walk(json::object(), none);
    disks::linux_hidden::walk(json(nullptr), none);
    EXPECT_TRUE(none.empty());
}

TEST(Disks, DiskToolOnTheSearchPath) {
    test_support::English en;
    test_support::TempDir a, b;
    write_file(b / "gparted", "");
    write_file(b / "partitionmanager", "");
    fs::create_directory(a / "gnome-disks");  // a folder is not a program
    // The doubled colon puts an empty element between the folders; the search must get past it to
    // reach the second one.
    const std::string path = a.path().string() + "::" + b.path().string();
    auto tool = disks::disk_tool(path);
    ASSERT_TRUE(tool);
    // Both programs lie in the same folder, so the choice shows the order of preference among
    // tools.
    EXPECT_EQ(tool->label, "KDE Partition Manager");
    EXPECT_EQ(tool->program, (b / "partitionmanager").string());
    write_file(a / "disks-real", "");
    // A link to a regular file counts as a program, and this tool then outranks the two beside it.
    fs::create_symlink(a / "disks-real", b / "gnome-disks");
    EXPECT_EQ(disks::disk_tool(path)->label, "Disks");
    EXPECT_FALSE(disks::disk_tool(std::nullopt));
    auto refused = disks::open_tool("restore");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No disk management tool is installed.");
}

TEST(Disks, SystemSpaceRows) {
    test_support::TempDir t;
    fs::create_directories(t / "logs/sub");
    // The lengths differ widely so that the order by size, temp before logs, holds whatever the
    // block size.
    write_file(t / "logs/sub/a.log", std::string(300000, 'x'));
    fs::create_directories(t / "tmp1");
    write_file(t / "tmp1/big", std::string(900000, 'y'));
    fs::create_directories(t / "tmp2");
    fs::create_directories(t / "cache");
    write_file(t / "empty-file", "");
    // Label and note are derived from the key, so the expected JSON can be written out without a
    // second table.
    auto row = [&](std::string key, std::vector<fs::path> paths, bool shows = false) {
        return disks::SystemRow{key, key + " label", key + " note", std::move(paths), shows};
    };
    const std::vector<disks::SystemRow> rows = {
        row("swap", {t / "swapfile", t / "swap.img"}),
        row("logs", {t / "logs"}),
        row("zero", {t / "empty-file"}),
        row("caches", {t / "missing", t / "cache"}, true),
        row("temp", {t / "tmp1", t / "tmp2"}),
    };
    auto op = op_always();
    auto items = disks::system_space(rows, op);
    std::vector<std::string> keys;
    for (const auto& i : items) keys.push_back(i.key);
    // Largest first. The swap row goes because none of its paths exist, and the zero row because
    // its only file is empty.
    EXPECT_EQ(keys, (std::vector<std::string>{"temp", "logs", "caches"}));
    // A row adds up all its paths. The expected sum uses the same measuring function, not the
    // 900000 bytes written, so the test does not depend on how folders and blocks are counted.
    const uint64_t temp = storage_analyzer::measure_size(t / "tmp1", op)->bytes +
                          storage_analyzer::measure_size(t / "tmp2", op)->bytes;
    EXPECT_EQ(items[0].bytes, temp);
    EXPECT_EQ(items[1].bytes, storage_analyzer::measure_size(t / "logs", op)->bytes);
    // A row gives its path only when it was built with shows_path set.
    EXPECT_FALSE(items[0].path);
    EXPECT_EQ(items[2].path, (t / "cache").string()) << "the first existing path";
    // An ordered_json keeps the keys as inserted, so the order of the fields is checked too; a
    // plain json would sort them.
    EXPECT_EQ(disks::to_json(items[1]).dump(), nlohmann::ordered_json({{"key", "logs"},
                                                                       {"label", "logs label"},
                                                                       {"note", "logs note"},
                                                                       {"bytes", items[1].bytes},
                                                                       {"partial", false},
                                                                       {"path", nullptr}})
                                                   .dump());

    // Stopped before the first row: nothing is measured.
    auto slot = make_slot();
    // No operation was started on this new slot, so a token numbered 5 is not live.
    OpToken stopped{slot, 5};
    EXPECT_TRUE(disks::system_space(rows, stopped).empty());

    // The machine's table, in French.
    test_support::English fr(false);
    // Only the table is built here; nothing on the disk is measured. The home folder passed in
    // must prefix the user's own paths, as the flatpak entry shows.
    auto machine = disks::system_rows("/home/anna");
    // The checks below index up to row 7, so a shorter table has to end the test here.
    ASSERT_EQ(machine.size(), 8u);
    EXPECT_EQ(machine[0].label, "Fichier d’échange (swap)");
    EXPECT_EQ(machine[4].paths[1], "/home/anna/.local/share/flatpak");
    EXPECT_TRUE(machine[6].shows_path);
    EXPECT_EQ(machine[7].paths, (std::vector<fs::path>{"/tmp", "/var/tmp"}));
}

}  // namespace disks_test
