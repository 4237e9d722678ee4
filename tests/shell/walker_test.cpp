/*
 * Walks real folder trees and compares what was met with what should have been. Most tests go
 * through a local helper that records every entry and every folder error, then lets the test's own
 * callback choose to descend, skip or stop. The trees include links, folders swapped during the
 * walk, closed folders, mounts and /proc. Cases that need root or a mounted /proc are skipped
 * where those are lacking.
 */
#include "shell/walker.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "files_support.hpp"
#include "test_support.hpp"

namespace walker_test {

namespace fs = std::filesystem;
using files_support::AsNobody;
using walker::Step;

namespace {

// What a walk met: every entry's path below the root, and the folders it
// could not read with their errno.
struct Met {
    std::set<std::string> entries;
    std::map<std::string, int> unreadable;
    // Turns false when a callback stops the walk; an unreadable folder leaves it true.
    bool finished = true;
};

// Works on the text of the paths alone, so links are not resolved and the folder need not exist.
// The root itself comes out as ".".
std::string below(const fs::path& root, const std::string& path) {
    return fs::path(path).lexically_relative(root).native();
}

template <class Decide>
Met walk(const fs::path& root, Decide&& decide, walker::Rules rules = {}) {
    Met met;
    met.finished = walker::walk(
        root.native(), walker::WalkOptions{rules, false},
        [&](walker::Entry& e, const std::string& folder) {
            const std::string path = below(root, folder + "/" + e.name());
            // Recorded before the decision, so an entry that is skipped, or that stops the walk,
            // is still in the set.
            met.entries.insert(path);
            return decide(e, path);
        },
        [&](const std::string& path, int err) { met.unreadable[below(root, path)] = err; });
    return met;
}

Met walk_all(const fs::path& root, walker::Rules rules = {}) {
    return walk(
        root, [](walker::Entry&, const std::string&) { return Step::descend; }, rules);
}

// A file system of its own mounted on `at` for the test's life (root only).
class Mounted {
  public:
    // A refused mount does not throw; callers must ask ok() before relying on it.
    Mounted(const fs::path& at, const char* type, const char* source, unsigned long flags)
        : at_(at), ok_(::mount(source, at.c_str(), type, flags, nullptr) == 0) {}
    ~Mounted() {
        // MNT_DETACH takes the mount out of the tree at once even if something still has it open,
        // so the folder below can be removed.
        if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool ok() const { return ok_; }

  private:
    fs::path at_;
    bool ok_;
};

}  // namespace

// The loop link points back to the root: a walk that followed it would meet the same folders again
// and again. Links must appear as entries, with nothing listed below them.
TEST(Walker, EveryEntryOnceAndNoLinkFollowed) {
    test_support::TempDir tmp;
    const fs::path root = tmp / "root";
    test_support::write_file(root / "a" / "b" / "f", "x");
    test_support::write_file(root / "g", "x");
    test_support::write_file(tmp / "outside" / "secret", "x");
    fs::create_directory_symlink(tmp / "outside", root / "a" / "to-outside");
    fs::create_directory_symlink(root, root / "a" / "b" / "loop");
    fs::create_symlink(root / "g", root / "to-g");
    std::map<std::string, unsigned char> types;
    Met met = walk(root, [&](walker::Entry& e, const std::string& path) {
        // is_dir() is asked first, so a folder is noted as one whatever type() reports for it.
        types[path] = e.is_dir() ? static_cast<unsigned char>(DT_DIR) : e.type();
        return Step::descend;
    });
    EXPECT_TRUE(met.finished);
    EXPECT_EQ(met.entries, (std::set<std::string>{"a", "a/b", "a/b/f", "a/b/loop", "a/to-outside",
                                                  "g", "to-g"}));
    EXPECT_TRUE(met.unreadable.empty());
    EXPECT_EQ(types["a/to-outside"], DT_LNK);
    EXPECT_EQ(types["a/b"], DT_DIR);
}

TEST(Walker, SkipLeavesAFolderOutAndStopEndsTheWalk) {
    test_support::TempDir tmp;
    test_support::write_file(tmp / "skipped" / "inner", "x");
    test_support::write_file(tmp / "kept" / "inner", "x");
    Met skipped = walk(tmp.path(), [](walker::Entry& e, const std::string&) {
        return std::string(e.name()) == "skipped" ? Step::skip : Step::descend;
    });
    EXPECT_EQ(skipped.entries, (std::set<std::string>{"skipped", "kept", "kept/inner"}));

    // The order of entries is not fixed, so the stopped walk is checked by its count: the second
    // entry is recorded, then ends it.
    int seen = 0;
    Met stopped = walk(tmp.path(), [&](walker::Entry&, const std::string&) {
        return ++seen == 2 ? Step::stop : Step::descend;
    });
    EXPECT_FALSE(stopped.finished);
    EXPECT_EQ(stopped.entries.size(), 2u);
}

TEST(Walker, AFolderSwappedAfterItsListingIsNotEntered) {
    // The folder is seen (its metadata taken), then replaced before the walk
    // enters it: by a link to elsewhere, or by another folder.
    struct Case {
        const char* what;
        bool link;
        int err;
    };
    for (const Case& c : {Case{"link", true, ELOOP}, Case{"folder", false, ESTALE}}) {
        test_support::TempDir tmp;
        const fs::path root = tmp / "root";
        test_support::write_file(root / "sub" / "mine", "x");
        test_support::write_file(root / "other", "x");
        test_support::write_file(tmp / "elsewhere" / "theirs", "x");
        Met met = walk(root, [&](walker::Entry& e, const std::string&) {
            if (std::string(e.name()) == "sub") {
                // Taking the metadata fixes which folder was seen; a different one found under the
                // name on entering gives ESTALE. The original is moved aside, not deleted, so both
                // folders exist together and cannot share an inode number.
                e.stat();
                fs::rename(root / "sub", tmp / "sub-moved");
                if (c.link)
                    fs::create_directory_symlink(tmp / "elsewhere", root / "sub");
                else
                    fs::rename(tmp / "elsewhere", root / "sub");
            }
            return Step::descend;
        });
        // Neither "mine" nor "theirs" may appear: the replacement is not read, and the moved
        // folder is not followed.
        EXPECT_EQ(met.entries, (std::set<std::string>{"sub", "other"})) << c.what;
        ASSERT_EQ(met.unreadable.count("sub"), 1u) << c.what;
        // A link met by O_NOFOLLOW with O_DIRECTORY: ELOOP or ENOTDIR by kernel.
        const int err = met.unreadable["sub"];
        EXPECT_TRUE(err == c.err || (c.link && err == ENOTDIR)) << c.what << ": " << err;
    }
}

TEST(Walker, AnUnreadableFolderIsReportedAndTheWalkGoesOn) {
    test_support::TempDir tmp;
    // Other users need read and search rights on the root, or the walk could not reach the folders
    // below after the change of user.
    fs::permissions(tmp.path(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    test_support::write_file(tmp / "closed" / "inner", "x");
    test_support::write_file(tmp / "open" / "inner", "x");
    fs::permissions(tmp / "open", fs::perms::all);
    // Closed after its file is written, since nothing could be created in it afterwards without
    // root's rights.
    fs::permissions(tmp / "closed", fs::perms::none);
    // The root is read as the test's user; what lies below, as another.
    std::optional<AsNobody> nobody;
    Met met = walk(tmp.path(), [&](walker::Entry&, const std::string&) {
        // Root ignores permission bits, so the user is changed for the closed folder to be
        // refused. It happens at the first entry, when the root is already open.
        if (!nobody) nobody.emplace();
        return Step::descend;
    });
    // Ended before the permissions are put back, because changing them takes the owner or root.
    nobody.reset();
    EXPECT_TRUE(met.finished);
    EXPECT_EQ(met.entries, (std::set<std::string>{"closed", "open", "open/inner"}));
    EXPECT_EQ(met.unreadable, (std::map<std::string, int>{{"closed", EACCES}}));
    fs::permissions(tmp / "closed", fs::perms::owner_all);

    // A root that is not there is reported, not walked.
    Met none = walk_all(tmp / "missing");
    EXPECT_TRUE(none.entries.empty());
    EXPECT_EQ(none.unreadable.begin()->second, ENOENT);
}

TEST(Walker, BoundsKeepAWalkOnItsDeviceOrMount) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    test_support::TempDir tmp;
    const fs::path root = tmp / "root";
    test_support::write_file(root / "plain" / "f", "x");
    test_support::write_file(root / "source" / "f", "x");
    fs::create_directories(root / "tmpfs");
    fs::create_directories(root / "bound");
    // Declared after the temporary folder, so the mounts are undone before that folder is
    // destroyed.
    Mounted other(root / "tmpfs", "tmpfs", "tmpfs", 0);
    Mounted bind(root / "bound", nullptr, (root / "source").c_str(), MS_BIND);
    if (!other.ok() || !bind.ok()) GTEST_SKIP() << "mounting is not permitted here";
    // Written after mounting, so the file lands on the tmpfs and not in the folder hidden beneath
    // it.
    test_support::write_file(root / "tmpfs" / "f", "x");
    struct Case {
        walker::Bounds bounds;
        std::set<std::string> entered;
    };
    const std::set<std::string> everything = {"plain/f", "source/f", "tmpfs/f", "bound/f"};
    // The bind mount tells the two bounds apart: it shows the same file system, so its device
    // number equals the root's and the device bound enters it, while the mount bound does not. The
    // tmpfs differs in both.
    for (const Case& c : {Case{walker::Bounds::any, everything},
                          Case{walker::Bounds::device, {"plain/f", "source/f", "bound/f"}},
                          Case{walker::Bounds::mount, {"plain/f", "source/f"}}}) {
        Met met = walk_all(root, walker::Rules{c.bounds, false});
        std::set<std::string> entered;
        // Mount points may be listed without being entered, so only the files inside the folders
        // are compared.
        for (const auto& e : met.entries)
            if (everything.count(e)) entered.insert(e);
        EXPECT_EQ(entered, c.entered) << static_cast<int>(c.bounds);
        // Staying out of a mount because of the bounds is not an error and must not be reported as
        // one.
        EXPECT_TRUE(met.unreadable.empty());
    }
}

TEST(Walker, PseudoFileSystemsAreReadOnlyWhenAsked) {
    if (!fs::exists("/proc/self")) GTEST_SKIP() << "no /proc here";
    Met refused = walk_all("/proc/self/fdinfo");
    EXPECT_TRUE(refused.entries.empty());
    // A refused root is reported with EXDEV, so an empty result can be told from an empty folder.
    EXPECT_EQ(refused.unreadable.begin()->second, EXDEV);

    Met asked = walk_all("/proc/self/fdinfo", walker::Rules{walker::Bounds::any, true});
    EXPECT_FALSE(asked.entries.empty());
    EXPECT_TRUE(asked.unreadable.empty());

    // The per-folder rule: only a folder reached across a mount is asked.
    file_io::Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto scope = walker::Scope::of("/proc", walker::Rules{});
    ASSERT_TRUE(scope.has_value());
    // The same descriptor gives both answers: /proc is refused when reached across a mount and
    // accepted when it was not.
    EXPECT_FALSE(scope->readable(proc.get(), true));
    EXPECT_TRUE(scope->readable(proc.get(), false));
    test_support::TempDir tmp;
    file_io::Fd plain(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Crossing a mount is no reason for refusal by itself; an ordinary file system stays readable.
    EXPECT_TRUE(scope->readable(plain.get(), true));
}

TEST(Walker, OneFolderIsListedInItsOwnOrderWithTypes) {
    test_support::TempDir tmp;
    test_support::write_file(tmp / "folder" / "f", "x");
    test_support::write_file(tmp / "file", "x");
    fs::create_directory_symlink(tmp / "folder", tmp / "link");
    auto listed = walker::list(tmp.path().native());
    ASSERT_TRUE(listed.has_value());
    std::map<std::string, unsigned char> got;
    // Keyed by name, so the checks do not depend on the order in which the folder returns its
    // entries.
    for (const auto& e : listed->entries) got[e.name] = e.type;
    EXPECT_EQ(got.size(), 3u);
    // Some file systems give no type in their directory entries, so DT_UNKNOWN is a valid answer
    // that callers must handle.
    EXPECT_TRUE(got["folder"] == DT_DIR || got["folder"] == DT_UNKNOWN);
    EXPECT_TRUE(got["link"] == DT_LNK || got["link"] == DT_UNKNOWN);
    EXPECT_EQ(listed->failed, 0);
    // A link is listed only when asked to be followed.
    EXPECT_FALSE(walker::list((tmp / "link").native()).has_value());
    auto through = walker::list((tmp / "link").native(), true);
    ASSERT_TRUE(through.has_value());
    // Must be fatal: the next line reads the first entry, which an empty list would not have.
    ASSERT_EQ(through->entries.size(), 1u);
    EXPECT_EQ(through->entries[0].name, "f");
    // The error is the errno value itself, so callers can tell a plain file from a missing folder.
    EXPECT_EQ(walker::list((tmp / "file").native()).error(), ENOTDIR);
}

}  // namespace walker_test
