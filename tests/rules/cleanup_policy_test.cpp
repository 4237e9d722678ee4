// The deletion check: its refusals in their order, its warnings, and the
// open-files filter.
#include "rules/cleanup_policy.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "removal_support.hpp"
#include "rules/exclusions.hpp"
#include "shell/i18n.hpp"
#include "shell/open_files.hpp"
#include "shell/paths.hpp"
#include "test_support.hpp"

namespace cleanup_policy_test {

namespace {

using namespace cleanup_policy;
namespace fs = std::filesystem;
using test_support::English;
using test_support::TempDir;
using test_support::write_file;

const std::string SENS =
    "Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes)";
const std::string PROJECT = "Development project: sources and configuration";
const std::string OTHER = "App data or unclassified file: check it";
const std::string CLOUD =
    "Folder synced with a cloud service: deleting also removes it from the cloud and your other "
    "devices";
const std::string GIT_WARN = "Contains a Git repository: its history would be lost.";
const std::string FOLDER_WARN = "Folder: open files inside it cannot all be checked.";
const std::string LINKS_WARN =
    "File with multiple hard links: space is only freed with the last copy.";
const std::string PERMANENT_WARN = "Permanent deletion of personal data: cannot be undone.";
const std::string LINKED = "The path goes through a symbolic link: open its real destination.";
const std::string MOUNT = "Mount point of another volume.";

class Policy : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(home / "Projects/app/src/main.rs", "fn main() {}\n");
        write_file(home / "Projects/app/Cargo.toml", "[package]\n");
        write_file(home / "Projects/app/target/debug/app", "bin");
        write_file(home / "Projects/app/.git/config", "[core]\n");
        write_file(home / "Projects/keep/node_modules/x.js", "x");
        write_file(home / ".ssh/id", "key");
        write_file(home / ".config/Code/User/settings.json", "{}");
        write_file(home / ".config/Code/Cache/blob", "c");
        write_file(home / ".cache/thumbnails/a.png", "png");
        write_file(home / "Documents/report.pdf", "pdf");
        write_file(home / "Dropbox/a.txt", "a");
        write_file(home / "Media/keep/film.mkv", "f");
        write_file(home / "Media/Pics/p.jpg", "p");
        write_file(home / "Stuff/Box/b.txt", "b");
        write_file(home / "mnt/disk/d.txt", "d");
        write_file(home / "notes.txt", "n");
        fs::create_symlink(home / "Projects/app", home / "link");
        fs::create_hard_link(home / "Documents/report.pdf", home / "Documents/report-copy.pdf");
        roots = Roots::for_os(home, 2);
        roots.exclusions = {home / "Projects/keep", home / "Media/keep"};
        roots.personal.push_back(home / "Media/Pics");  // a user folder of the desktop
        roots.structural.push_back(home / "Media/Pics");
        roots.cloud.push_back(home / "Stuff/Box");
        roots.volumes = {home / "mnt/disk"};
    }
    TempDir tmp;
    fs::path home = tmp / "home/u";
    Roots roots;
    English english;
};

TEST_F(Policy, RefusalsInOrder) {
    struct Case {
        std::string path;
        std::string fingerprint;  // "" to send an empty one, "now" for the current one
        std::string refusal;
        std::optional<std::string> open_by = std::nullopt;
    };
    const std::string h = home.native();
    fs::path gone = home / "gone.txt";
    fs::path changed = home / "changed.txt";
    write_file(changed, "v1");
    std::string changed_fp = test_support::fingerprint_of(changed);
    write_file(changed, "v2, longer");
    fs::path touched = home / "touched.txt";
    write_file(touched, "same");
    std::string touched_fp = test_support::fingerprint_of(touched);
    struct timespec later[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), later, 0), 0);
    std::string ssh_id_fp = test_support::fingerprint_of(home / ".ssh/id");
    write_file(home / ".ssh/id", "new key");

    const Case cases[] = {
        {"notes.txt", "now", "Invalid path."},
        {h + "/Projects/../notes.txt", "now", "Invalid path."},
        {h + "/Projects/app/..", "now", "Invalid path."},
        {h + std::string("/notes.txt\0/etc", 15), "now", "Invalid path."},
        {"", "", "Invalid path."},
        {gone.native(), "1:2:3:4", "This item no longer exists."},
        // The most basic problem wins: missing before protected.
        {h + "/.ssh/missing", "1:2:3:4", "This item no longer exists."},
        {changed.native(), changed_fp,
         "Changed since the scan: refresh the list before deleting it."},
        {touched.native(), touched_fp,
         "Changed since the scan: refresh the list before deleting it."},
        {h + "/notes.txt", "", "Changed since the scan: refresh the list before deleting it."},
        {h + "/.ssh/id", ssh_id_fp, "Changed since the scan: refresh the list before deleting it."},
        {"/", "now", "A root folder cannot be deleted."},
        {"//", "now", "A root folder cannot be deleted."},
        {h + "/link/src/main.rs", "now", LINKED},
        {h + "/link/src", "now", LINKED},
        {"/proc", "now", MOUNT},
        {h + "/.ssh", "now", "Protected: " + SENS + "."},
        {h + "/.ssh/id", "now", "Protected: " + SENS + "."},
        {h + "/Projects/app/.git", "now", "Protected: Git history of a project."},
        {h + "/Projects/keep/node_modules", "now", "Protected: Excluded from cleanups by you."},
        {h + "/Projects/keep/node_modules/x.js", "now",
         "Protected: Excluded from cleanups by you."},
        {h + "/Documents", "now", "Protected: Structural system folder."},
        {h, "now", "Protected: Structural system folder."},
        {h + "/mnt/disk", "now", "Protected: Root of a volume."},
        {tmp.path().native(), "now", "Protected: System location or outside your home folder."},
        {h + "/.config/Code", "now", "Contains protected data (" + h + "/.config/Code/User)."},
        // Nothing excluded or protected goes with its folder.
        {h + "/Media", "now", "Contains protected data (" + h + "/Media/keep)."},
        {h + "/Stuff", "now", "Contains protected data (" + h + "/Stuff/Box)."},
        {h + "/mnt", "now", "Contains protected data (" + h + "/mnt/disk)."},
        {h + "/notes.txt", "now", "Open in firefox: close that app before deleting it.", "firefox"},
        {h + "/notes.txt", "now", "Open in another app: close that app before deleting it.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string expected =
            c.fingerprint == "now" ? test_support::fingerprint_of(c.path) : c.fingerprint;
        for (Action action : {Action::trash, Action::delete_}) {
            auto r = check(c.path, expected, action, roots, c.open_by);
            ASSERT_FALSE(r.has_value()) << "passed with " << r->warnings.size() << " warnings";
            EXPECT_EQ(r.error(), c.refusal);
        }
    }

    // The link itself is an item like another: it passes and is no folder.
    auto link = check(home / "link", test_support::fingerprint_of(home / "link"), Action::trash,
                      roots, std::nullopt);
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_FALSE(link->is_dir());
    EXPECT_EQ(link->warnings, std::vector<std::string>{OTHER});
}

TEST_F(Policy, WarningsOfPassedItems) {
    const std::string h = home.native();
    write_file(home / "Projects/web/.git/HEAD", "ref");
    fs::create_directories(home / "Projects/gitlink/sub");
    fs::create_symlink(home / "Projects/app/.git", home / "Projects/gitlink/.git");
    struct Case {
        std::string path;
        Action action;
        std::vector<std::string> warnings;
        std::string level;
    };
    const Case cases[] = {
        {h + "/Projects/web", Action::trash, {PROJECT, GIT_WARN, FOLDER_WARN}, "prudence"},
        {h + "/Projects/web/", Action::trash, {PROJECT, GIT_WARN, FOLDER_WARN}, "prudence"},
        {h + "//Projects/./web", Action::delete_, {PROJECT, GIT_WARN, FOLDER_WARN}, "prudence"},
        // ".git" may be a link: followed for this warning.
        {h + "/Projects/gitlink", Action::trash, {PROJECT, GIT_WARN, FOLDER_WARN}, "prudence"},
        {h + "/Projects/app/src/main.rs", Action::trash, {PROJECT}, "prudence"},
        {h + "/Documents/report.pdf", Action::delete_, {LINKS_WARN, PERMANENT_WARN}, "personnel"},
        {h + "/Documents/report.pdf", Action::trash, {LINKS_WARN}, "personnel"},
        {h + "/Dropbox/a.txt", Action::delete_, {CLOUD, PERMANENT_WARN}, "personnel"},
        {h + "/Dropbox/a.txt", Action::trash, {CLOUD}, "personnel"},
        {h + "/Dropbox", Action::trash, {CLOUD, FOLDER_WARN}, "personnel"},
        {h + "/.cache/thumbnails/a.png", Action::trash, {}, "cache"},
        {h + "/.cache/thumbnails/a.png", Action::delete_, {}, "cache"},
        {h + "/.config/Code/Cache", Action::trash, {FOLDER_WARN}, "cache"},
        {h + "/Projects/app/target", Action::trash, {FOLDER_WARN}, "cache"},
        {h + "/mnt/disk/d.txt", Action::delete_, {PERMANENT_WARN}, "personnel"},
        {h + "/Media/Pics/p.jpg", Action::trash, {}, "personnel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::string(action_name(c.action)));
        auto r = check(c.path, test_support::fingerprint_of(c.path), c.action, roots, std::nullopt);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->warnings, c.warnings);
        EXPECT_EQ(risk_classifier::level_name(r->risk.level), c.level);
        // The path in its normal form: what the removal then acts on.
        EXPECT_EQ(r->path.native(), paths::normal_form(c.path));
        struct stat st {};
        ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
        EXPECT_EQ(r->metadata.st_ino, st.st_ino);
        EXPECT_EQ(r->is_dir(), S_ISDIR(st.st_mode));
    }

    // The messages follow the language at the moment of the check.
    i18n::ENGLISH = false;
    auto fr = check(h + "/.ssh", test_support::fingerprint_of(h + "/.ssh"), Action::trash, roots,
                    std::nullopt);
    ASSERT_FALSE(fr.has_value());
    EXPECT_EQ(fr.error(),
              "Protégé : Données sensibles (trousseaux, clés, messagerie, historiques, "
              "conversations, volumes Docker).");
}

// A file system mounted inside the home, and a bind mount of the same file
// system: the folder where it is mounted is refused. Needs the right to mount.
TEST_F(Policy, MountedFolderInsideHome) {
    fs::create_directories(home / "Projects/tmpfs");
    fs::create_directories(home / "Projects/bound");
    if (::mount("vontrel-test", (home / "Projects/tmpfs").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    bool bound = ::mount((home / "Projects/app").c_str(), (home / "Projects/bound").c_str(),
                         nullptr, MS_BIND, nullptr) == 0;
    auto mounted =
        check(home / "Projects/tmpfs", test_support::fingerprint_of(home / "Projects/tmpfs"),
              Action::trash, roots, std::nullopt);
    auto through_bind =
        check(home / "Projects/bound", test_support::fingerprint_of(home / "Projects/bound"),
              Action::trash, roots, std::nullopt);
    ::umount2((home / "Projects/tmpfs").c_str(), MNT_DETACH);
    if (bound) ::umount2((home / "Projects/bound").c_str(), MNT_DETACH);
    ASSERT_FALSE(mounted.has_value());
    EXPECT_EQ(mounted.error(), MOUNT);
    if (bound) {
        ASSERT_FALSE(through_bind.has_value());
        EXPECT_EQ(through_bind.error(), MOUNT);
    }
}

// A mount point anywhere inside a folder, a bind mount of a folder of the
// same file system included (its device number is the folder's own).
TEST_F(Policy, FolderHoldingAMountPointIsRefused) {
    fs::path point = home / "junk/deeper/my sub";
    fs::create_directories(point);
    fs::create_directories(home / "ju");
    auto mounted = removal_support::TestMount::bind(home / ".ssh", point);
    if (!mounted) GTEST_SKIP() << mounted.why();
    const std::string refusal =
        "Contains a mount point (" + point.native() + "): unmount it first.";
    for (const fs::path& item : {home / "junk", home / "junk/deeper"}) {
        for (Action action : {Action::trash, Action::delete_}) {
            auto r = check(item, test_support::fingerprint_of(item), action, roots, std::nullopt);
            ASSERT_FALSE(r.has_value()) << item;
            EXPECT_EQ(r.error(), refusal);
        }
    }
    // Compared by components: a folder whose name only begins the path holds
    // nothing mounted.
    auto other = check(home / "ju", test_support::fingerprint_of(home / "ju"), Action::delete_,
                       roots, std::nullopt);
    EXPECT_TRUE(other.has_value()) << other.error();
    mounted.undo();
    auto after = check(home / "junk", test_support::fingerprint_of(home / "junk"), Action::delete_,
                       roots, std::nullopt);
    EXPECT_TRUE(after.has_value()) << after.error();
}

// Without a readable mount table nothing tells what a folder holds, nor where
// a file lies in its file system (a bind mount of a protected folder would
// name it otherwise): both are refused. Checked in a child with a mount
// namespace of its own, where /proc is an empty file system.
TEST_F(Policy, AFolderIsRefusedWhenTheMountTableCannotBeRead) {
    fs::create_directories(home / "junk/sub");
    test_support::write_file(home / "junk/a.txt", "a");
    const std::string folder_fp = test_support::fingerprint_of(home / "junk");
    const std::string file_fp = test_support::fingerprint_of(home / "junk/a.txt");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        auto say = [&](const std::string& s) {
            (void)!::write(pipe_fds[1], s.data(), s.size());
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("vontrel-test", "/proc", "tmpfs", 0, "size=1m") != 0)
            say("skip");
        auto folder = check(home / "junk", folder_fp, Action::trash, roots, std::nullopt);
        auto file = check(home / "junk/a.txt", file_fp, Action::trash, roots, std::nullopt);
        say((folder ? std::string("allowed") : folder.error()) + "|" +
            (file ? std::string("allowed") : file.error()));
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got == "skip") GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(got,
              "The mount table cannot be read: what this folder holds cannot be checked.|Where it "
              "lies in its file system cannot be told: whether it is protected cannot be "
              "checked.");
}

// "link/" is the link itself everywhere, as a trailing separator makes no
// difference to a path: its own fingerprint, never a folder, and the path
// that the removal acts on has no separator at its end.
TEST_F(Policy, TrailingSeparatorNamesTheItemItself) {
    const std::string link_fp = test_support::fingerprint_of(home / "link");
    auto plain = check(home / "link", link_fp, Action::delete_, roots, std::nullopt);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    for (const std::string& spelling :
         {home.native() + "/link/", home.native() + "/link//", home.native() + "/link/."}) {
        SCOPED_TRACE(spelling);
        auto r = check(spelling, link_fp, Action::delete_, roots, std::nullopt);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_FALSE(r->is_dir());
        EXPECT_TRUE(S_ISLNK(r->metadata.st_mode));
        EXPECT_EQ(r->path, home / "link");
        EXPECT_EQ(r->risk.reason, plain->risk.reason);
        EXPECT_EQ(r->warnings, plain->warnings);
        // The target's fingerprint is not the link's.
        auto target = check(spelling, test_support::fingerprint_of(home / "Projects/app"),
                            Action::delete_, roots, std::nullopt);
        ASSERT_FALSE(target.has_value());
        EXPECT_EQ(target.error(), "Changed since the scan: refresh the list before deleting it.");
    }
    // A file written with a separator at its end is that file, open-files
    // question included.
    auto file =
        check(home.native() + "/notes.txt/", test_support::fingerprint_of(home / "notes.txt"),
              Action::trash, roots, std::nullopt);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->path, home / "notes.txt");
    EXPECT_EQ(regular_files({home.native() + "/notes.txt/"}),
              std::vector<std::string>{(home / "notes.txt").native()});
}

TEST_F(Policy, ActionsAndOpenFilesFilter) {
    EXPECT_EQ(action_from_json("trash"), Action::trash);
    EXPECT_EQ(action_from_json("delete"), Action::delete_);
    EXPECT_EQ(action_name(Action::delete_), "delete");
    EXPECT_EQ(action_name(Action::trash), "trash");
    for (const char* bad : {R"("Trash")", R"("remove")", "1", "null", R"(["trash"])"})
        EXPECT_FALSE(action_from_json(nlohmann::json::parse(bad)).has_value()) << bad;

    fs::create_symlink(home / "notes.txt", home / "notes-link");
    std::vector<std::string> asked = {(home / "Projects").native(),
                                      (home / "notes-link").native(),
                                      (home / "gone").native(),
                                      (home / "notes.txt").native(),
                                      "/dev/null",
                                      (home / "Documents/report.pdf").native()};
    EXPECT_EQ(regular_files(asked), (std::vector<std::string>{(home / "notes.txt").native(),
                                                              (home / "Documents/report.pdf")}));
    // Nothing regular: nothing is run and nothing is open.
    auto none = check_open_files({(home / "Projects").native(), (home / "notes-link").native()});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    platform::OpenFiles open = {{(home / "notes.txt").native(), "vim"}};
    EXPECT_EQ(holder_of(open, home.native() + "//./notes.txt"), "vim");
    EXPECT_EQ(holder_of(open, home.native() + "/notes.txt/"), "vim");
    EXPECT_EQ(holder_of(open, home.native() + "/notes"), std::nullopt);
}

// An exclusion typed through a link or with ".." protects the real place
// it names, by what it resolved to when set and by what it resolves to at
// the check (a link changed since); its text form keeps protecting too.
TEST_F(Policy, ExclusionsComparedByWhatTheyResolveTo) {
    const std::string h = home.native();
    write_file(home / "real/keep/a.txt", "a");
    write_file(home / "real/other.txt", "o");
    write_file(home / "elsewhere/keep/b.txt", "b");
    write_file(home / "up/keep/c.txt", "c");
    fs::create_directories(home / "Projects/sub");
    fs::create_symlink(home / "real", home / "linkdir");
    std::vector<std::string> typed = {h + "/linkdir/keep", h + "/Projects/sub/../../up/keep"};
    exclusions::install(roots, typed, std::nullopt);
    const std::string excluded = "Protected: Excluded from cleanups by you.";

    auto verdict = [&](const fs::path& p) -> std::string {
        auto r = check(p, test_support::fingerprint_of(p), Action::delete_, roots, std::nullopt);
        return r ? "allowed" : r.error();
    };
    EXPECT_EQ(verdict(home / "real/keep"), excluded);
    EXPECT_EQ(verdict(home / "real/keep/a.txt"), excluded);
    EXPECT_EQ(verdict(home / "real"), "Contains protected data (" + h + "/linkdir/keep).");
    EXPECT_EQ(verdict(home / "real/other.txt"), "allowed");
    EXPECT_EQ(verdict(home / "up/keep/c.txt"), excluded);
    EXPECT_EQ(verdict(home / "up"),
              "Contains protected data (" + h + "/Projects/sub/../../up/keep).");

    // The link now leads elsewhere: both places stay protected.
    fs::remove(home / "linkdir");
    fs::create_symlink(home / "elsewhere", home / "linkdir");
    EXPECT_EQ(verdict(home / "elsewhere/keep/b.txt"), excluded);
    EXPECT_EQ(verdict(home / "real/keep/a.txt"), excluded);

    // Without the exclusions the same items pass: nothing else refused them.
    exclusions::install(roots, {}, std::nullopt);
    EXPECT_EQ(verdict(home / "real/keep/a.txt"), "allowed");
    EXPECT_EQ(verdict(home / "elsewhere/keep/b.txt"), "allowed");
    EXPECT_EQ(verdict(home / "up/keep/c.txt"), "allowed");
}

// A relative or empty exclusion (kept as a hand-edited settings file wrote
// it) protects nothing: it is never resolved against the working folder,
// where "real/keep" would name a folder of the home.
TEST_F(Policy, RelativeOrEmptyExclusionsAreNeverResolvedAgainstTheWorkingFolder) {
    write_file(home / "real/keep/a.txt", "a");
    test_support::WorkingFolder working(home);
    exclusions::install(roots, {"real/keep", "", "real"}, std::nullopt);
    EXPECT_EQ(roots.exclusion_targets, (std::vector<Path>{"", "", ""}));
    auto verdict = [&](const fs::path& p) -> std::string {
        auto r = check(p, test_support::fingerprint_of(p), Action::delete_, roots, std::nullopt);
        return r ? "allowed" : r.error();
    };
    EXPECT_EQ(verdict(home / "real/keep/a.txt"), "allowed");
    EXPECT_EQ(verdict(home / "real/keep"), "allowed");
    EXPECT_EQ(verdict(home / "real"), "allowed");
    // Written whole, the same entry protects it.
    exclusions::install(roots, {(home / "real/keep").string()}, std::nullopt);
    EXPECT_EQ(verdict(home / "real/keep/a.txt"), "Protected: Excluded from cleanups by you.");
    EXPECT_EQ(verdict(home / "real"), "Contains protected data (" + home.string() + "/real/keep).");
}

// While the exclusions could not be read nothing passes, whatever the item.
TEST_F(Policy, NothingPassesWhileTheExclusionsAreUnknown) {
    roots.unreadable_exclusions = tmp / "data/settings.json";
    const std::string paused =
        "Cleanups are paused: the settings file " + (tmp / "data/settings.json").native() +
        " is damaged and your exclusions cannot be read. Set your exclusions again in Settings, "
        "or repair that file and restart Vontrel.";
    EXPECT_EQ(cleanups_paused(roots), paused);
    for (const fs::path& p :
         {home / "notes.txt", home / ".cache/thumbnails/a.png", home / "gone"}) {
        auto r = check(p, test_support::fingerprint_of(p), Action::trash, roots, std::nullopt);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), paused);
    }
    roots.unreadable_exclusions.reset();
    EXPECT_EQ(cleanups_paused(roots), std::nullopt);
    EXPECT_TRUE(check(home / "notes.txt", test_support::fingerprint_of(home / "notes.txt"),
                      Action::trash, roots, std::nullopt));
}

// A request of many copies and many kept copies: each item is compared with
// the copies it could take, which are read from the disk once, not once per
// item; what changed on the disk counts once they are read again.
TEST_F(Policy, TheKeptCopiesOfARequestAreReadOnceForAllItsChecks) {
    const fs::path d = home / "Documents/dups";
    std::vector<std::string> kept;
    std::vector<Checked> copies;
    for (int i = 0; i < 300; ++i) {
        const fs::path k = d / ("k" + std::to_string(i % 30)) / ("f" + std::to_string(i) + ".bin");
        const fs::path c = d / ("c" + std::to_string(i % 30)) / ("f" + std::to_string(i) + ".bin");
        write_file(k, std::to_string(i));
        write_file(c, std::to_string(i));
        kept.push_back(k.native());
        auto checked =
            check(c, test_support::fingerprint_of(c), Action::trash, roots, std::nullopt);
        ASSERT_TRUE(checked) << checked.error();
        copies.push_back(*checked);
    }
    write_file(d / "other/A/x", "x");
    fs::create_directory_symlink(d / "k7", d / "other/link");
    KeptCopies in_request(kept);
    for (size_t i = 0; i < copies.size(); ++i) {
        const Kept own{kept[i], test_support::kept_fingerprint_of(kept[i])};
        EXPECT_EQ(check_kept(copies[i], own, in_request), std::nullopt) << copies[i].path;
    }
    const std::string holds = "Contains the copy kept for another item of the request (" + kept[7] +
                              "): it stays in place.";
    auto folder = [&](const fs::path& p) {
        auto checked =
            check(p, test_support::fingerprint_of(p), Action::trash, roots, std::nullopt);
        return checked.value();
    };
    // A kept copy's folder by its name, and through a link to it.
    EXPECT_EQ(check_kept(folder(d / "k7"), std::nullopt, in_request), holds);
    EXPECT_EQ(check_kept(folder(d / "other"), std::nullopt, in_request), std::nullopt);
    EXPECT_EQ(in_request.reads(), 1u);

    // The link now leads into other/A, which then holds a kept copy's folder.
    fs::rename(d / "k7", d / "other/A/k7");
    fs::remove(d / "other/link");
    fs::create_directory_symlink(d / "other/A/k7", d / "k7");
    in_request.refresh();
    EXPECT_EQ(check_kept(folder(d / "other/A"), std::nullopt, in_request), holds);
    EXPECT_EQ(in_request.reads(), 2u);
}

// The checks of one round resolve each folder once, whatever the number of
// its items; a round after a folder was turned into a link (to itself,
// moved: its items are still the files listed) refuses them.
TEST_F(Policy, TheChecksOfARoundResolveEachFolderOnce) {
    constexpr int FOLDERS = 4, ITEMS = 40;
    auto item = [&](int i) {
        return home / ".cache/t" / std::to_string(i % FOLDERS) / ("f" + std::to_string(i));
    };
    for (int i = 0; i < ITEMS; ++i) write_file(item(i), "x");
    protected_places::Reading places(roots);
    paths::Resolver folders;
    for (int i = 0; i < ITEMS; ++i) {
        auto checked = check(item(i), test_support::fingerprint_of(item(i)), Action::delete_, roots,
                             std::nullopt, places, folders);
        EXPECT_TRUE(checked) << item(i) << ": " << checked.error();
    }
    // Each folder, and each exclusion, asked once.
    EXPECT_EQ(folders.reads(), FOLDERS + roots.exclusions.size());

    fs::rename(home / ".cache/t/0", home / ".cache/t/moved");
    fs::create_directory_symlink(home / ".cache/t/moved", home / ".cache/t/0");
    folders.forget();
    for (int i = 0; i < 2 * FOLDERS; ++i) {
        auto checked = check(item(i), test_support::fingerprint_of(item(i)), Action::delete_, roots,
                             std::nullopt, places, folders);
        if (i % FOLDERS == 0) {
            ASSERT_FALSE(checked) << item(i);
            EXPECT_EQ(checked.error(), LINKED);
        } else {
            EXPECT_TRUE(checked) << item(i);
        }
    }
}

}  // namespace

}  // namespace cleanup_policy_test
