/*
 * Exercises the archive copier on real files: whole runs, the copier by itself, the list of
 * destinations and the removal of partial copies. A run gives each item an outcome, while a
 * problem with the destination itself comes back as an error for the whole run. A copy is written
 * under a hidden partial name and takes its final name once it is complete, so the tests look for
 * leftovers as well as results. The Archive fixture supplies the home tree, the destination and
 * fixed disk figures, and its hook lets a test change files or cancel from inside the progress
 * callback.
 */
#include "archive/archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "archive/partials.hpp"
#include "partials_support.hpp"
#include "shell/file_io.hpp"
#include "shell/process.hpp"
#include "shell/space.hpp"
#include "shell/units.hpp"
#include "test_support.hpp"

namespace archive_test {

namespace {

namespace fs = std::filesystem;
using archive::ArchiveOutcome;
using partials_support::make_partial;
using test_support::read_file;
using test_support::write_file;

std::string random_bytes(size_t n, unsigned seed = 5) {
    return test_support::random_bytes(n, seed);
}

// O_DIRECTORY makes the open fail on anything but a folder. Callers hand the raw descriptor to the
// copier, so the returned Fd has to stay alive while the copier uses it.
file_io::Fd open_dir(const fs::path& p) {
    return file_io::Fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Lists files and folders as relative paths. Directory iteration has no fixed order, hence the
// sort. A missing root gives an empty list, the same as an empty folder.
std::vector<std::string> tree_of(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Compares names and contents, with links compared as links. A diff that cannot be run counts as a
// difference. Times and modes are not compared here, so the tests check those separately.
bool same_tree(const fs::path& a, const fs::path& b) {
    process::Options o;
    o.argv = {"diff", "-r", "--no-dereference", a.string(), b.string()};
    auto r = process::run(o);
    return r && r->success();
}

// Looks at the item itself, not at what a link leads to. A path that cannot be read gives 0, which
// matches none of the modes expected below.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using test_support::Umask;

// Photos holds names that differ only by case, B and b, so the temporary folder must be on a
// case-sensitive file system. The members are initialised in the order they are declared: tmp
// comes first because the paths, the disk figures and the records are built from it.
class Archive : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(home / "Photos/2020/a.jpg", random_bytes(300000));
        write_file(home / "Photos/2020/notes.txt", "ten bytes!");
        write_file(home / "Photos/B", "B");
        write_file(home / "Photos/a", "a");
        write_file(home / "Photos/b", "b");
        write_file(home / "report.pdf", "pdf");
        write_file(home / "backup.tar.gz", "gz");
        // Just the destination is made here. The archive folder below it is left to the runs, and
        // tests that need it beforehand create it themselves.
        fs::create_directories(dest);
    }
    // Runs the archive with the fixture's folders and records. Each progress report is stored
    // before the hook is called, so a hook can safely alter files or cancel afterwards. A hook
    // stays set for later runs of the same test until it is replaced.
    std::expected<archive::ArchiveReport, std::string> archive_run(
        const std::vector<fs::path>& items, OpToken op = op_always()) {
        std::vector<std::string> paths;
        for (const auto& p : items) paths.push_back(p.string());
        return archive::run(
            paths, dest.string(), home.string(), op,
            [&](const archive::ArchiveProgress& p) {
                progress.push_back(p);
                if (hook) hook(p);
            },
            records);
    }
    test_support::English english;
    test_support::TempDir tmp;
    // Roomy disks of its own: the figures never come from the machine.
    const std::string disk = tmp.path().string();
    // 400 GiB available out of 1 TiB. The casts come before the shifts because 400 << 30 does not
    // fit in a 32-bit int.
    test_support::DiskSpace disks{{{disk, uint64_t(400) << 30, uint64_t(1) << 40}}};
    fs::path home = tmp / "home", dest = tmp / "usb";
    fs::path archived = dest / archive::ARCHIVE_FOLDER;
    // The data folder's records of the partials made.
    partials::Records records{tmp / "data/partials"};
    std::vector<archive::ArchiveProgress> progress;
    std::function<void(const archive::ArchiveProgress&)> hook;
};

TEST_F(Archive, CopiesVerifiedUnderTheArchiveFolder) {
    write_file(tmp / "srv/data/x", "outside the home");
    auto r = archive_run({home / "Photos/2020", tmp / "srv/data/x", home / "report.pdf"});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->items.size(), 3u);
    for (const auto& i : r->items)
        EXPECT_EQ(i.outcome, ArchiveOutcome::verified) << i.path << ": " << i.message.value_or("");
    EXPECT_EQ(r->items[0].archivedTo, (archived / "Photos/2020").string());
    EXPECT_EQ(r->items[0].files, 2u);
    // 300000 bytes of a.jpg and the 10 of notes.txt.
    EXPECT_EQ(r->items[0].bytes, 300010u);
    EXPECT_EQ(r->items[0].fingerprint, test_support::fingerprint_of(home / "Photos/2020"));
    // Outside the home folder: the whole path below the archive folder.
    EXPECT_EQ(r->items[1].archivedTo, (archived / fs::relative(tmp / "srv/data/x", "/")).string());
    EXPECT_EQ(r->verified, 3u);
    // The 16 is the length of "outside the home" and the 3 that of "pdf".
    EXPECT_EQ(r->bytes, 300010u + 16 + 3);
    EXPECT_TRUE(same_tree(home / "Photos/2020", archived / "Photos/2020"));
    EXPECT_EQ(read_file(archived / "report.pdf"), "pdf");
    struct stat a {
    }, b{};
    ::stat((home / "Photos/2020/a.jpg").c_str(), &a);
    ::stat((archived / "Photos/2020/a.jpg").c_str(), &b);
    // The copy keeps the modification time down to the nanosecond, which the tree comparison above
    // does not see.
    EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
    EXPECT_EQ(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().doneBytes, progress.back().totalBytes);
    // No partial copy is left beside the copies.
    for (const auto& n : tree_of(dest))
        EXPECT_EQ(n.find("vontrel-partiel"), std::string::npos) << n;

    // The journal counts items, not files: 3 here, although the first item holds two files.
    auto journal = archive::journal_record(*r);
    EXPECT_EQ(journal["kind"], "archive");
    EXPECT_EQ(journal["done"], 3);
    EXPECT_EQ(journal["estimatedBytes"], r->bytes);
}

TEST_F(Archive, TakenNamesGetTheNextNumber) {
    std::vector<std::string> got;
    // The same items are archived three times. The first pass takes the plain names, the second
    // gets (2) and the third (3). The number goes before the last extension only, so backup.tar.gz
    // becomes "backup.tar (2).gz", and a folder gets it at the end.
    for (int i = 0; i < 3; ++i) {
        auto r = archive_run({home / "report.pdf", home / "backup.tar.gz", home / "Photos"});
        ASSERT_TRUE(r);
        for (const auto& item : r->items)
            got.push_back(fs::relative(*item.archivedTo, archived).string());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"report.pdf", "backup.tar.gz", "Photos",
                                             "report (2).pdf", "backup.tar (2).gz", "Photos (2)",
                                             "report (3).pdf", "backup.tar (3).gz", "Photos (3)"}));
    // The home folder itself: the archive folder, or a numbered one beside it.
    auto r = archive_run({home});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items[0].archivedTo, (dest / "Vontrel Archive (2)").string());
    // With the archive folder gone its plain name is free again, so the copy of the home folder
    // takes that name instead of a number.
    fs::remove_all(archived);
    r = archive_run({home});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items[0].archivedTo, archived.string());
}

TEST_F(Archive, SkipsAndFailuresLeaveOnlyWhatWasThere) {
    // The link sorts after ok.txt, so the failure comes when part of the tree has already been
    // copied and has to be taken back.
    write_file(home / "Linked/deep/ok.txt", "ok");
    fs::create_symlink("ok.txt", home / "Linked/deep/z-link");
    fs::create_directories(dest / "inside");
    // The overlaps cover the destination itself, a folder inside it and a folder that holds it.
    // Copying the last one would make the archive part of its own source. Items are reported in
    // the order given, which is how they line up with the table below.
    auto r = archive_run(
        {home / "gone", dest, dest / "inside", tmp.path(), home / "Linked", home / "report.pdf"});
    ASSERT_TRUE(r);
    struct Want {
        ArchiveOutcome outcome;
        std::string message;
    } want[] = {
        {ArchiveOutcome::skipped, "Item not found."},
        {ArchiveOutcome::skipped, "The item and the destination overlap."},
        {ArchiveOutcome::skipped, "The item and the destination overlap."},
        {ArchiveOutcome::skipped, "The item and the destination overlap."},
        {ArchiveOutcome::failed,
         "Symbolic link not archived: " + (home / "Linked/deep/z-link").string()},
        {ArchiveOutcome::verified, ""},
    };
    ASSERT_EQ(r->items.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r->items[i].outcome, want[i].outcome) << i;
        EXPECT_EQ(r->items[i].message.value_or(""), want[i].message) << i;
    }
    // A missing item has no size and an empty fingerprint, while the item that failed during its
    // copy still reports the fingerprint of its source.
    EXPECT_EQ(r->items[0].bytes, 0u);
    EXPECT_EQ(r->items[0].fingerprint, "");
    EXPECT_EQ(r->items[4].fingerprint, test_support::fingerprint_of(home / "Linked"));
    EXPECT_FALSE(r->items[4].archivedTo);
    // The failed copy and the folders made for it are gone; the archive
    // folder and the other copies stay.
    EXPECT_EQ(tree_of(archived), std::vector<std::string>{"report.pdf"});
}

TEST_F(Archive, NeverWritesIntoWhatIsAlreadyAtTheTarget) {
    const fs::path photos = home / "Photos";
    // Used without a run, the copier writes straight to the name it is given, so a collision is
    // its own to refuse. The total is 0 and the callback empty because progress does not matter
    // here.
    archive::Copier copier(op_always(), 0, {});
    auto dir = open_dir(dest);
    // An existing folder or file at the copy's name is refused, untouched.
    fs::create_directories(dest / "taken-dir");
    write_file(dest / "taken-dir/mine", "keep");
    auto r = copier.tree(photos.string(), dir.get(), "taken-dir");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Cannot create the folder in the destination: File exists");
    write_file(dest / "taken-file", "keep");
    r = copier.tree((home / "report.pdf").string(), dir.get(), "taken-file");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Cannot write to the destination: File exists");
    // The link's target does not exist. A creation that followed the link would make a file at
    // tmp/elsewhere, outside the destination, which the check below would show.
    fs::create_symlink(tmp / "elsewhere", dest / "a-link");
    r = copier.tree((home / "report.pdf").string(), dir.get(), "a-link");
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
    EXPECT_EQ(read_file(dest / "taken-dir/mine"), "keep");
    EXPECT_EQ(read_file(dest / "taken-file"), "keep");

    // A folder on the way that is a link is not followed.
    fs::create_directories(tmp / "trap");
    fs::create_directories(archived);
    fs::create_symlink(tmp / "trap", archived / "Photos");
    auto run = archive_run({home / "Photos/2020"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->items[0].outcome, ArchiveOutcome::failed);
    EXPECT_TRUE(run->items[0].message->starts_with("Cannot create the folder in the destination: "))
        << *run->items[0].message;
    EXPECT_TRUE(fs::is_empty(tmp / "trap"));

    // Something that appears at the final name while the copy runs is kept,
    // and the copy is removed.
    fs::remove(archived / "Photos");
    // The name is still free when the run picks it: had the file been there before, the copy would
    // have been called "report (2).pdf". The existence test keeps later reports from writing the
    // file again.
    hook = [&](const archive::ArchiveProgress&) {
        if (!fs::exists(archived / "report.pdf")) write_file(archived / "report.pdf", "theirs");
    };
    run = archive_run({home / "report.pdf"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->items[0].outcome, ArchiveOutcome::failed);
    EXPECT_EQ(*run->items[0].message,
              "Something appeared at " + (archived / "report.pdf").string() +
                  " during the copy: nothing was replaced and the copy was removed.");
    EXPECT_EQ(read_file(archived / "report.pdf"), "theirs");
    EXPECT_EQ(tree_of(archived), (std::vector<std::string>{"report.pdf"}));
}

TEST_F(Archive, CopierOrderProgressChangesAndStops) {
    auto dir = open_dir(dest);
    {
        std::vector<std::string> order;
        archive::Copier ordered(op_always(), 3, [&](const archive::ArchiveProgress& p) {
            order.push_back(fs::path(p.current).filename());
        });
        fs::create_directories(home / "Order");
        for (auto n : {"b", "B", "a"}) write_file(home / "Order" / n, n);
        ASSERT_TRUE(ordered.tree((home / "Order").string(), dir.get(), "Order"));
        // Names go in byte order, so the capital B comes before a and b whatever the order of
        // creation. Each of these one-byte files is reported once.
        EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "b"}));
        EXPECT_EQ(ordered.files(), 3u);
        // An empty file: copied and verified without any progress.
        write_file(home / "empty", "");
        std::vector<archive::ArchiveProgress> none;
        archive::Copier quiet(op_always(), 0,
                              [&](const archive::ArchiveProgress& p) { none.push_back(p); });
        ASSERT_TRUE(quiet.file((home / "empty").string(), dir.get(), "empty"));
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(quiet.files(), 1u);
        EXPECT_EQ(quiet.done(), 0u);
    }
    write_file(home / "big.bin", random_bytes(3 << 20));
    {
        // A source written to while it is copied: the copy is not verified.
        archive::Copier copier(op_always(), 3 << 20, [&](const archive::ArchiveProgress&) {
            std::ofstream(home / "big.bin", std::ios::app) << "more";
        });
        auto r = copier.file((home / "big.bin").string(), dir.get(), "changed.bin");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "The original changed during the copy: " + (home / "big.bin").string());
        EXPECT_EQ(copier.files(), 0u);
    }
    {
        // A stop inside a 3 MiB file: its partial copy goes, the bytes
        // written stay counted.
        auto slot = make_slot();
        auto op = op_start(slot, 9);
        archive::Copier copier(op, 3 << 20,
                               [&](const archive::ArchiveProgress&) { op_cancel(slot); });
        auto r = copier.file((home / "big.bin").string(), dir.get(), "stopped.bin");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Cancelled.");
        EXPECT_FALSE(fs::exists(dest / "stopped.bin"));
        // The first report comes after 1 MiB and cancels the operation, and the stop takes effect
        // before the next one: 1048576 bytes are counted out of 3145728.
        EXPECT_EQ(copier.done(), 1u << 20);
    }
    // Special files are refused, not read.
    ASSERT_EQ(::mkfifo((home / "pipe").c_str(), 0600), 0);
    archive::Copier copier(op_always(), 0, {});
    auto r = copier.file((home / "pipe").string(), dir.get(), "pipe");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Special file not archived: " + (home / "pipe").string());

    fs::create_directories(home / "sized");
    write_file(home / "sized/ten", "0123456789");
    fs::create_symlink("ten", home / "sized/link");
    // The link adds nothing to the size, neither its own length nor its target's bytes a second
    // time. A missing path counts as 0 instead of failing.
    EXPECT_EQ(archive::total_size((home / "sized").string()), 10u);
    EXPECT_EQ(archive::total_size((home / "nothing").string()), 0u);
}

TEST_F(Archive, AStopDuringTheSecondItem) {
    write_file(home / "one", "1");
    write_file(home / "two.bin", random_bytes(3 << 20));
    write_file(home / "three", "3");
    auto slot = make_slot();
    auto op = op_start(slot, 12);
    // The stop is tied to the name of the second item, so the first one is complete by then. An
    // item cut short is failed, one never begun is skipped, and the run still returns its report,
    // marked as cancelled, instead of an error.
    hook = [&](const archive::ArchiveProgress& p) {
        if (p.current.ends_with("two.bin")) op_cancel(slot);
    };
    auto r = archive_run({home / "one", home / "two.bin", home / "three"}, op);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->cancelled);
    ASSERT_EQ(r->items.size(), 3u);
    EXPECT_EQ(r->items[0].outcome, ArchiveOutcome::verified);
    EXPECT_EQ(r->items[1].outcome, ArchiveOutcome::failed);
    EXPECT_EQ(r->items[1].message, "Cancelled.");
    EXPECT_EQ(r->items[2].outcome, ArchiveOutcome::skipped);
    EXPECT_EQ(r->items[2].message, "Cancelled before copying.");
    EXPECT_EQ(tree_of(archived), std::vector<std::string>{"one"});
}

TEST_F(Archive, DestinationMustBeAFolderWithRoom) {
    // A destination that does not exist and one that is a file are refused with the same message.
    auto missing = archive::run({(home / "report.pdf").string()}, (tmp / "no").string(),
                                home.string(), op_always(), {}, records);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Destination not found: connect the drive or open the pCloud or Google Drive app.");
    auto file = archive::run({(home / "report.pdf").string()}, (home / "report.pdf").string(),
                             home.string(), op_always(), {}, records);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), missing.error());

    // The copy needs its size and a hundredth more.
    write_file(home / "item.bin", random_bytes(300000));
    const std::vector<std::string> item{(home / "item.bin").string()};
    // 300000 bytes and a hundredth of that, 3000, make 303000: 302999 is one byte short and 303000
    // is just enough. The message gives the 300000 without the margin. The entry for the
    // destination takes precedence over the one for the folder around it.
    disks.set({{disk, 1 << 30, 1 << 30}, {dest.string(), 302999, 1 << 30}});
    auto short_by_one = archive::run(item, dest.string(), home.string(), op_always(), {}, records);
    ASSERT_FALSE(short_by_one);
    EXPECT_EQ(short_by_one.error(), "Not enough space in the destination: " + units::human(300000) +
                                        " needed, " + units::human(302999) + " available.");
    // The space is checked before anything is created, so not even the archive folder is there.
    EXPECT_TRUE(fs::is_empty(dest));
    disks.set({{disk, 1 << 30, 1 << 30}, {dest.string(), 303000, 1 << 30}});
    auto room = archive::run(item, dest.string(), home.string(), op_always(), {}, records);
    ASSERT_TRUE(room) << room.error();
    EXPECT_EQ(room->items[0].outcome, ArchiveOutcome::verified);

    // A real full disk, where mounting is allowed.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path small = tmp / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    // Unmounts on the way out, also when an assertion ends the test early, and before the fixture
    // removes the temporary folder. MNT_DETACH lets the unmount go through even if something still
    // holds the mount open.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{small};
    disks.set({{home.string(), 1 << 30, 1 << 30}});  // the tmpfs is measured as it is
    write_file(home / "three.bin", random_bytes(3 << 20));
    // Measured before the run, so that the message can be compared with the exact figure. The file
    // of 3 MiB cannot fit on a disk of 2 MiB.
    auto space = platform::disk_space(small.string());
    ASSERT_TRUE(space);
    auto full = archive::run({(home / "three.bin").string()}, small.string(), home.string(),
                             op_always(), {}, records);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "Not enough space in the destination: 3 MiB needed, " +
                                units::human(space->available) + " available.");
    EXPECT_TRUE(fs::is_empty(small));
}

TEST(ArchiveDestinations, PCloudFirstThenUsableVolumes) {
    test_support::TempDir tmp;
    const fs::path home = tmp / "home";
    fs::create_directories(home / "pCloudDrive");
    fs::create_directories(tmp / "usb");
    fs::create_directories(tmp / "MyPCLOUD");
    // Of these volumes only usb may be listed. The others must be left out without an error, each
    // for the reason beside it.
    std::vector<std::pair<std::string, std::string>> volumes = {
        {"MyPCLOUD", (tmp / "MyPCLOUD").string()},  // named like the service
        {"home", home.string()},                    // holds the pCloud folder
        {"gone", (tmp / "gone").string()},          // cannot be measured
        {"usb", (tmp / "usb").string()},
        {"full", (tmp / "full").string()},  // no byte free
    };
    fs::create_directories(tmp / "full");
    // The most specific path gives the figure: usb has no entry of its own and gets the 7000 of
    // the temporary folder, while the pCloud folder gets its own 123.
    test_support::DiskSpace disks({{tmp.path().string(), 7000, 9000},
                                   {(home / "pCloudDrive").string(), 123, 9000},
                                   {(tmp / "full").string(), 0, 9000}});
    for (bool english : {true, false}) {
        test_support::English language(english);
        auto list = archive::destinations(home.string(), volumes);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].kind, archive::DestinationKind::pCloud);
        EXPECT_EQ(list[0].name, "pCloud Drive");
        EXPECT_EQ(list[0].path, (home / "pCloudDrive").string());
        EXPECT_EQ(list[0].availableBytes, 123u);
        EXPECT_EQ(
            *list[0].note,
            english ? "Copied to this computer first, then uploaded by the service's app: keep it "
                      "open until syncing finishes."
                    : "Copie d'abord sur cet ordinateur, puis envoi en ligne par l'application du "
                      "service : gardez-la ouverte jusqu'à la fin de la synchronisation.");
        EXPECT_EQ(list[1].kind, archive::DestinationKind::volume);
        EXPECT_EQ(list[1].name, "usb");
        EXPECT_EQ(list[1].availableBytes, 7000u);
        EXPECT_FALSE(list[1].note);
        auto json = archive::to_json(list[1]);
        // Position 1 is just after the opening brace, so kind and then name must be the first keys
        // of the record.
        EXPECT_EQ(json.dump().find("\"kind\":\"volume\",\"name\":\"usb\""), 1u);
        // A missing note is written as null, so the key is there for both kinds of destination.
        EXPECT_TRUE(json["note"].is_null());
    }
    EXPECT_TRUE(archive::destinations((tmp / "nobody").string(), {}).empty());
}

TEST_F(Archive, AnItemChangedDuringItsCopyIsNotVerified) {
    const fs::path docs = home / "Docs";
    // The field named is the path the error must give: a rewritten file is named itself, while a
    // file added or removed is reported through the folder that held it.
    struct Case {
        const char* what;
        std::function<void()> change;
        fs::path named;
    } cases[] = {
        {"a copied file rewritten in place, same size, its time put back",
         [&] {
             struct stat st {};
             ::lstat((docs / "a/one.txt").c_str(), &st);
             // Opening with in and out does not truncate, so three bytes are replaced in place and
             // the size stays 3. The modification time is then put back and the access time left
             // alone. Size and modification time therefore say nothing of the change; the inode's
             // change time cannot be put back this way.
             std::ofstream(docs / "a/one.txt", std::ios::in | std::ios::out) << "ONE";
             const struct timespec t[2] = {{0, UTIME_OMIT}, st.st_mtim};
             ::utimensat(AT_FDCWD, (docs / "a/one.txt").c_str(), t, 0);
         },
         docs / "a/one.txt"},
        {"a file added to a copied subfolder", [&] { write_file(docs / "a/new.txt", "new"); },
         docs / "a"},
        {"a copied file removed", [&] { fs::remove(docs / "a/two.txt"); }, docs / "a"},
        {"a file added to the item's own folder", [&] { write_file(docs / "late", "x"); }, docs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is rebuilt for each case, so that one change does not carry over into the
        // next.
        fs::remove_all(docs);
        write_file(docs / "a/one.txt", "one");
        write_file(docs / "a/two.txt", "two");
        write_file(docs / "z.bin", random_bytes(2 << 20));
        // Changed while the last file is copied, after what it touches was.
        bool changed = false;
        // z.bin sorts after a and late, so the subfolder has been copied when its first report
        // comes. The flag applies the change once, although a file of 2 MiB can report more often.
        hook = [&](const archive::ArchiveProgress& p) {
            if (!changed && p.current.ends_with("z.bin")) {
                changed = true;
                c.change();
            }
        };
        auto r = archive_run({docs});
        ASSERT_TRUE(r);
        // Without this check, a hook that never ran could not be told from a change that went
        // unnoticed.
        ASSERT_TRUE(changed);
        const auto& item = r->items[0];
        EXPECT_EQ(item.outcome, ArchiveOutcome::failed);
        EXPECT_EQ(item.message, "The original changed during the copy: " + c.named.string());
        EXPECT_FALSE(item.archivedTo);
        EXPECT_EQ(item.files, 0u);
        EXPECT_EQ(r->verified, 0u);
        EXPECT_TRUE(tree_of(archived).empty());
    }
}

TEST_F(Archive, AFailedCopyRemovesOnlyWhatItCreated) {
    // Something at the name the copy would take stays as it is, whatever
    // the copier is asked to take back.
    auto dir = open_dir(dest);
    fs::create_directories(dest / "taken");
    write_file(dest / "taken/theirs", "keep");
    archive::Copier copier(op_always(), 0, {});
    ASSERT_FALSE(copier.tree((home / "Photos").string(), dir.get(), "taken"));
    // The refused copy created nothing, so the copier has nothing to take back under this name,
    // even though a folder is there.
    copier.remove(dir.get(), "taken");
    EXPECT_EQ(read_file(dest / "taken/theirs"), "keep");

    // A link at the partial name of a run's copy, and (when another owner
    // can be given) a folder there of someone else's: the item fails and
    // both stay whole.
    fs::create_directories(archived);
    fs::create_directories(tmp / "elsewhere");
    write_file(tmp / "elsewhere/file", "theirs");
    // This is the name the run's own copy would be written under: a dot, the item's name, a number
    // and the suffix. The final name report.pdf is free, so the failure comes from the partial
    // name alone.
    fs::create_symlink(tmp / "elsewhere", archived / ".report.pdf.1.vontrel-partiel");
    const bool root = ::geteuid() == 0;
    // Giving a folder to another user needs root, so the case of Photos is set up and checked only
    // then.
    if (root) {
        write_file(archived / ".Photos.1.vontrel-partiel/inside", "theirs");
        ASSERT_EQ(::chown((archived / ".Photos.1.vontrel-partiel").c_str(), 4242, 4242), 0);
    }
    auto r = archive_run({home / "report.pdf", home / "Photos"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items[0].outcome, ArchiveOutcome::failed);
    EXPECT_EQ(r->items[0].message, "Cannot write to the destination: File exists");
    EXPECT_TRUE(fs::is_symlink(archived / ".report.pdf.1.vontrel-partiel"));
    EXPECT_EQ(read_file(tmp / "elsewhere/file"), "theirs");
    if (root) {
        EXPECT_EQ(r->items[1].outcome, ArchiveOutcome::failed);
        EXPECT_EQ(read_file(archived / ".Photos.1.vontrel-partiel/inside"), "theirs");
    }
}

TEST_F(Archive, CopiesAreNeverMoreOpenThanTheirSources) {
    Umask mask(022);
    // With the umask 022, a file's copy loses the execute bits and what the umask masks, and its
    // owner can read and write: 0666 becomes 0644, 0777 becomes 0644 and 0400 becomes 0600.
    // Folders keep their execute bits, so 0750 stays 0750.
    struct Source {
        fs::path path;
        mode_t mode;
        const char* copy;
        mode_t copied;
    } sources[] = {
        {home / "Private", 0700, "Private", 0700},
        {home / "Private/secret.txt", 0600, "Private/secret.txt", 0600},
        {home / "Private/group", 0750, "Private/group", 0750},
        {home / "Private/group/shared.txt", 0640, "Private/group/shared.txt", 0640},
        {home / "Private/open.txt", 0666, "Private/open.txt", 0644},
        {home / "Private/read-only.txt", 0400, "Private/read-only.txt", 0600},
        {home / "Vault", 0700, "Vault", 0700},  // a folder on the way to an item
        {home / "Vault/inner", 0755, "Vault/inner", 0755},
        {home / "Vault/inner/x.txt", 0644, "Vault/inner/x.txt", 0644},
        {home / "loose.sh", 0777, "loose.sh", 0644},
    };
    for (const auto& s : sources) {
        // In this table a path with an extension is a file and one without is a folder.
        if (s.path.has_extension())
            write_file(s.path, "data");
        else
            fs::create_directories(s.path);
    }
    // Folders are listed before what they hold, so going backwards sets a folder's mode after
    // those of its contents. A mode that closed the folder could then not get in the way.
    for (auto it = std::rbegin(sources); it != std::rend(sources); ++it)
        ASSERT_EQ(::chmod(it->path.c_str(), it->mode), 0);
    // While it is written, the copy is private to the user.
    std::optional<mode_t> while_copying;
    // The partial is examined while secret.txt is being copied. The optional stays empty if that
    // report never comes, and the comparison with 0700 then fails.
    hook = [&](const archive::ArchiveProgress& p) {
        if (p.current.ends_with("secret.txt"))
            while_copying = mode_of(archived / ".Private.1.vontrel-partiel");
    };
    auto r = archive_run({home / "Private", home / "Vault/inner/x.txt", home / "loose.sh"});
    ASSERT_TRUE(r);
    for (const auto& item : r->items)
        ASSERT_EQ(item.outcome, ArchiveOutcome::verified) << item.message.value_or("");
    EXPECT_EQ(while_copying, 0700u);
    for (const auto& s : sources) EXPECT_EQ(mode_of(archived / s.copy), s.copied) << s.copy;

    // Under 077 the same 0777 source gives 0600. The copy is numbered because the one from the
    // first run is still in place.
    Umask strict(077);
    r = archive_run({home / "loose.sh"});
    ASSERT_TRUE(r);
    EXPECT_EQ(mode_of(archived / "loose (2).sh"), 0600u);
}

TEST_F(Archive, TheNextRunRemovesWhatKilledRunsLeft) {
    fs::create_directories(archived);
    // Left by killed runs: a folder copy and a file copy in the archive
    // folder, a ZIP's partial in the destination itself.
    const std::pair<fs::path, bool> stale[] = {{archived / ".Photos.5.vontrel-partiel", true},
                                               {archived / ".report.pdf.6.vontrel-partiel", false},
                                               {dest / ".a.zip.3.vontrel-partiel", false}};
    // The object returned here is gone at the end of the statement, while the partial and its
    // record stay on disk, just as after a run that was killed. The live partial further down
    // differs in that its object is kept.
    for (const auto& [p, dir] : stale)
        ASSERT_TRUE(make_partial(records, p.parent_path(), p.filename().string(), dir)) << p;
    // The user's own files named like partials, never recorded.
    const fs::path mine[] = {archived / ".thesis.pdf.7.vontrel-partiel",
                             archived / ".photos.3.vontrel-partiel/a.jpg",
                             dest / ".notes.txt.2.vontrel-partiel"};
    for (const auto& p : mine) write_file(p, "mine");
    {
        // A live run, in this process or another, holds the record of its
        // partial: it is never taken for a left one.
        auto live = make_partial(records, archived, ".live.9.vontrel-partiel", false);
        ASSERT_TRUE(live && live->recorded());
        auto r = archive_run({home / "report.pdf"});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->items[0].outcome, ArchiveOutcome::verified);
        EXPECT_TRUE(fs::exists(archived / ".live.9.vontrel-partiel"));
        for (const auto& [p, dir] : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    }
    // Ended without its release: the next run takes it.
    auto r = archive_run({home / "backup.tar.gz"});
    ASSERT_TRUE(r);
    EXPECT_FALSE(fs::exists(archived / ".live.9.vontrel-partiel"));
    for (const auto& p : mine) EXPECT_EQ(read_file(p), "mine") << p;
    EXPECT_EQ(read_file(archived / "report.pdf"), "pdf");
    // Every copy in place has given its record back.
    EXPECT_TRUE(fs::is_empty(records.folder()));
}

TEST_F(Archive, PathsWithDotComponentsAreRefused) {
    write_file(tmp / "outside", "x");
    // Joining paths does not resolve the dots, so they reach the run as written. The file outside
    // does exist: it is refused for the form of its path, not as missing. The other items are
    // still handled.
    auto r = archive_run({home / "../outside", home / "Photos/./2020", home / "report.pdf"});
    ASSERT_TRUE(r);
    const std::string refusal =
        "Path refused: “" + (home / "../outside").string() + "” has a “.” or “..” component.";
    EXPECT_EQ(r->items[0].outcome, ArchiveOutcome::skipped);
    EXPECT_EQ(r->items[0].message, refusal);
    EXPECT_EQ(r->items[1].outcome, ArchiveOutcome::skipped);
    EXPECT_EQ(r->items[2].outcome, ArchiveOutcome::verified);
    // Only the 3 bytes of report.pdf count, since refused items add nothing.
    EXPECT_EQ(r->bytes, 3u);
    EXPECT_EQ(tree_of(dest),
              (std::vector<std::string>{"Vontrel Archive", "Vontrel Archive/report.pdf"}));
    // This path leads back to the destination itself and is still refused. Here the whole run
    // fails, not one item, because the destination serves them all.
    auto refused = archive::run({(home / "report.pdf").string()}, (dest / "../usb").string(),
                                home.string(), op_always(), {}, records);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Path refused: “" + (dest / "../usb").string() + "” has a “.” or “..” component.");
}

}  // namespace

}  // namespace archive_test
