/*
 * Checks a removal that is tied to an entry examined beforehand. The caller passes a path together
 * with the lstat result it saw, and remove_path deletes only if the entry found there is still the
 * same one. Each test builds a tree, takes that lstat result, sometimes changes the disk in
 * between, then checks both the answer and what is left. The order matters: an lstat taken after
 * the change would describe the new entry and hide the case under test.
 */
#include "safety/safe_remove.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// Uses lstat, not stat, so that for a link the identity is that of the link and not of its target.
struct stat lstat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// A link whose target is missing still counts as present, which tells a removed link from a
// dangling one.
bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The links sit at two depths, one to a folder and one to a file, so the walk meets both kinds.
TEST(SafeRemove, FolderWithLinksRemovesLinksNeverTargets) {
    test_support::TempDir tmp;
    write_file(tmp / "outside/keep.txt", "keep");
    write_file(tmp / "victim/a/b/file.txt", "x");
    fs::create_symlink(tmp / "outside", tmp / "victim/a/dirlink");
    fs::create_symlink(tmp / "outside/keep.txt", tmp / "victim/filelink");
    auto r = safe_remove::remove_path(tmp / "victim", lstat_of(tmp / "victim"));
    ASSERT_TRUE(r) << safe_remove::message(r.error());
    EXPECT_FALSE(present(tmp / "victim"));
    EXPECT_EQ(test_support::read_file(tmp / "outside/keep.txt"), "keep");
}

// A trailing slash normally makes the system resolve a link to its target folder. The path
// "/./link//" must therefore be reduced to the entry "link" before anything is opened.
TEST(SafeRemove, LinkItselfIsRemovedNotItsTarget) {
    test_support::TempDir tmp;
    write_file(tmp / "target/inner.txt", "t");
    fs::create_symlink(tmp / "target", tmp / "link");
    // Trailing separators and "." components name the same entry.
    auto r = safe_remove::remove_path(tmp.path().string() + "/./link//", lstat_of(tmp / "link"));
    ASSERT_TRUE(r) << safe_remove::message(r.error());
    EXPECT_FALSE(present(tmp / "link"));
    EXPECT_TRUE(present(tmp / "target/inner.txt"));
}

TEST(SafeRemove, OnlyTheExaminedFileIsRemoved) {
    test_support::TempDir tmp;
    write_file(tmp / "f", "old");
    struct stat seen = lstat_of(tmp / "f");
    // Replaced by another file under the same name after it was examined
    // (the old one kept alive elsewhere, so its inode is not reused).
    fs::create_hard_link(tmp / "f", tmp / "old-copy");
    write_file(tmp / "other", "new");
    // The rename puts a different inode under the same name, so only a comparison with the earlier
    // lstat can notice it.
    fs::rename(tmp / "other", tmp / "f");
    auto r = safe_remove::remove_path(tmp / "f", seen);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::Replaced);
    EXPECT_EQ(test_support::read_file(tmp / "f"), "new");

    // A folder swapped for a link to another folder is not entered either.
    fs::create_directories(tmp / "d");
    write_file(tmp / "elsewhere/x", "x");
    struct stat dir_seen = lstat_of(tmp / "d");
    fs::rename(tmp / "d", tmp / "d-moved");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "d");
    r = safe_remove::remove_path(tmp / "d", dir_seen);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::Replaced);
    EXPECT_TRUE(present(tmp / "elsewhere/x"));
}

TEST(SafeRemove, ParentThroughALinkIsRefused) {
    test_support::TempDir tmp;
    write_file(tmp / "real/file", "x");
    fs::create_directory_symlink(tmp / "real", tmp / "via");
    // The lstat result is that of the real file, so the identity would match; the refusal comes
    // from the link in the parent path alone.
    auto r = safe_remove::remove_path(tmp / "via/file", lstat_of(tmp / "real/file"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::System);
    // Refusing to follow a link while opening a folder can be reported with either code, depending
    // on the open flags.
    EXPECT_TRUE(r.error().err == ELOOP || r.error().err == ENOTDIR) << r.error().err;
    EXPECT_TRUE(present(tmp / "real/file"));

    // The form of the path is checked first: the answer is EINVAL, whatever the zeroed stat holds
    // and whether or not the path exists.
    for (const char* bad : {"relative/path", "/a/../b"}) {
        struct stat st {};
        auto e = safe_remove::remove_path(bad, st);
        ASSERT_FALSE(e) << bad;
        EXPECT_EQ(e.error().err, EINVAL) << bad;
    }
}

TEST(SafeRemove, NeverEntersAnotherFileSystem) {
    test_support::TempDir tmp;
    write_file(tmp / "top/sibling.txt", "s");
    fs::create_directories(tmp / "top/mnt");
    // Mounting needs privileges that an ordinary run lacks, so the test is then skipped and not
    // failed.
    if (::mount("tmpfs", (tmp / "top/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (errno " << errno << ")";
    write_file(tmp / "top/mnt/on-other.txt", "other");
    auto r = safe_remove::remove_path(tmp / "top", lstat_of(tmp / "top"));
    // Read before the unmount, which hides the file, and kept for later: an ASSERT that returned
    // earlier would leave the tmpfs mounted.
    bool kept = present(tmp / "top/mnt/on-other.txt");
    ::umount((tmp / "top/mnt").c_str());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::OtherVolume);
    // The place is given relative to the folder being removed.
    EXPECT_EQ(r.error().where, "mnt");
    EXPECT_TRUE(kept);
    // What could go went; the folder keeps the mount point.
    EXPECT_FALSE(present(tmp / "top/sibling.txt"));
    EXPECT_TRUE(present(tmp / "top/mnt"));
}

}  // namespace
