/*
 * Builds small trees in temporary folders, hands them to safe_remove::remove_path and checks both
 * what is gone and what had to stay. A removal takes a path together with an lstat result read
 * beforehand, and that result ties the request to the entry that was examined, not just to its
 * name. Refusals are judged by their cause, by errno or by the place where the walk stopped. The
 * tests that mount something skip themselves when the first mount is not possible. The last test
 * goes one level lower and opens a child folder directly.
 */
#include "removal/safe_remove.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "removal_support.hpp"
#include "shell/text.hpp"
#include "test_support.hpp"

namespace safe_remove_test {

namespace {

namespace fs = std::filesystem;
using removal_support::TestMount;
using test_support::write_file;

// Uses lstat so that a link is described itself, not what it points to. A failure is recorded
// without ending the test, and the caller then gets a zeroed struct.
struct stat lstat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// With lstat a dangling link still counts as present. Any lstat error reads as absent.
bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// One link sits deep in the tree and points to a folder, the other sits at the top and points to a
// file. Following either would damage outside/, so the content of keep.txt is compared, not just
// its existence.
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

// A trailing slash normally makes the system follow a link to its folder, so this spelling would
// reach target/ if it were used unchanged. The stat comes from the plain link path for the same
// reason: with the slash, lstat would describe target/.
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
    // The rename puts a different inode under the name f, so the path is still valid but no longer
    // names the file described by seen.
    fs::rename(tmp / "other", tmp / "f");
    auto r = safe_remove::remove_path(tmp / "f", seen);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::Replaced);
    EXPECT_EQ(test_support::read_file(tmp / "f"), "new");

    // A folder swapped for a link to another folder is not entered either.
    fs::create_directories(tmp / "d");
    write_file(tmp / "elsewhere/x", "x");
    struct stat dir_seen = lstat_of(tmp / "d");
    // Moving the folder aside, instead of deleting it, keeps its inode in use, so the new link
    // cannot happen to receive the same number.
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
    // The stat describes the real file, so the identity would match if the walk went through via.
    // The refusal therefore has to come from the link in the parent path.
    auto r = safe_remove::remove_path(tmp / "via/file", lstat_of(tmp / "real/file"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::System);
    // Refusing to follow a link yields ELOOP or ENOTDIR depending on the open flags and the
    // system, so either is accepted.
    EXPECT_TRUE(r.error().err == ELOOP || r.error().err == ENOTDIR) << r.error().err;
    EXPECT_TRUE(present(tmp / "real/file"));

    // A path must be absolute and free of ".." components. These are refused for their form with
    // EINVAL, so a zeroed stat is enough.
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
    if (::mount("tmpfs", (tmp / "top/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (errno " << errno << ")";
    write_file(tmp / "top/mnt/on-other.txt", "other");
    auto r = safe_remove::remove_path(tmp / "top", lstat_of(tmp / "top"));
    // Looked up before the unmount, because a tmpfs loses its content with it. The unmount in turn
    // comes before the first ASSERT, which would leave the test early and keep the mount in place.
    bool kept = present(tmp / "top/mnt/on-other.txt");
    ::umount((tmp / "top/mnt").c_str());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::OtherVolume);
    // The location is relative to the folder being removed, not an absolute path.
    EXPECT_EQ(r.error().where, "mnt");
    EXPECT_TRUE(kept);
    // What could go went; the folder keeps the mount point.
    EXPECT_FALSE(present(tmp / "top/sibling.txt"));
    EXPECT_TRUE(present(tmp / "top/mnt"));
}

TEST(SafeRemove, BindMountOfTheSameFileSystemIsNeverEntered) {
    test_support::TempDir tmp;
    test_support::English english;
    write_file(tmp / "secret/id_key", "key");
    write_file(tmp / "secret/sub/more", "more");
    write_file(tmp / "junk/sibling.txt", "s");
    // The name on the way is not valid UTF-8: the message still is.
    fs::path inside = tmp / "junk" / "caf\xe9" / "sub";
    fs::create_directories(inside);
    auto mounted = TestMount::bind(tmp / "secret", inside);
    if (!mounted) GTEST_SKIP() << mounted.why();
    // Device numbers cannot tell: the mounted folder has the junk's own.
    ASSERT_EQ(lstat_of(inside).st_dev, lstat_of(tmp / "junk").st_dev);

    auto r = safe_remove::remove_path(tmp / "junk", lstat_of(tmp / "junk"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::OtherVolume);
    // The error keeps the raw byte of the name, while the message built from it shows U+FFFD in
    // its place.
    EXPECT_EQ(r.error().where, "caf\xe9/sub");
    std::string text = safe_remove::message(r.error());
    EXPECT_TRUE(text::valid_utf8(text)) << text;
    EXPECT_EQ(text, "Another volume is mounted inside this folder: caf\uFFFD/sub");
    EXPECT_EQ(test_support::read_file(tmp / "secret/id_key"), "key");
    EXPECT_EQ(test_support::read_file(tmp / "secret/sub/more"), "more");
    EXPECT_FALSE(present(tmp / "junk/sibling.txt"));

    // The mounted folder itself, and a file bound over another, are not ours
    // to remove either.
    r = safe_remove::remove_path(inside, lstat_of(inside));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::OtherVolume);
    EXPECT_EQ(safe_remove::message(r.error()), "Mount point of another volume.");
    // The folder mount is taken down before the next case, where a single file is the mount point.
    mounted.undo();
    write_file(tmp / "over/f", "cover");
    auto file = TestMount::bind(tmp / "secret/id_key", tmp / "over/f");
    // A failure here is an error, not a reason to skip, since the earlier bind has shown that
    // mounting works.
    ASSERT_TRUE(file) << file.why();
    r = safe_remove::remove_path(tmp / "over", lstat_of(tmp / "over"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::OtherVolume);
    EXPECT_EQ(test_support::read_file(tmp / "secret/id_key"), "key");
}

TEST(SafeRemove, DeepTreeWithoutRecursionAndWithFewDescriptors) {
    test_support::TempDir tmp;
    removal_support::DeepTree tree(tmp / "deep", 19500, 97);
    ASSERT_EQ(tree.made(), 19500u);
    size_t before = removal_support::open_descriptors(), most = 0, asked = 0;
    safe_remove::Removed removed;
    safe_remove::Options options;
    options.removed = &removed;
    // Called repeatedly during the removal, and returning true lets it go on. Descriptors are
    // counted at every 500th call only, and the highest count is kept.
    options.live = [&] {
        if (++asked % 500 == 0) most = std::max(most, removal_support::open_descriptors());
        return true;
    };
    auto r = safe_remove::remove_path(tmp / "deep", lstat_of(tmp / "deep"), options);
    // On failure, the slashes in the reported relative path give the depth reached, which is
    // easier to read than a path of thousands of components.
    ASSERT_TRUE(r) << safe_remove::message(r.error()) << " at depth "
                   << std::count(r.error().where.begin(), r.error().where.end(), '/');
    EXPECT_FALSE(present(tmp / "deep"));
    // The allowance is fixed and does not grow with depth: a walk holding one descriptor per level
    // would need about 19500.
    EXPECT_LE(most, before + 40);
    // What went, counted as the scan counts it.
    EXPECT_EQ(removed.allocated, tree.totals().allocated);
    EXPECT_EQ(removed.logical, tree.totals().logical);
    EXPECT_EQ(removed.files, tree.totals().files);
    EXPECT_EQ(removed.dirs, tree.totals().dirs);
}

TEST(SafeRemove, StopsPartWayWhenTheRunIsCancelled) {
    test_support::TempDir tmp;
    test_support::English english;
    for (int i = 0; i < 50; ++i) write_file(tmp / "big" / ("f" + std::to_string(i)), "data");
    int asked = 0;
    safe_remove::Removed removed;
    safe_remove::Options options;
    options.removed = &removed;
    // True for calls 1 to 10 and false from the 11th. With one question before each file, exactly
    // 10 of the 50 files go and 40 stay.
    options.live = [&] { return ++asked <= 10; };
    auto r = safe_remove::remove_path(tmp / "big", lstat_of(tmp / "big"), options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().why, safe_remove::Why::Stopped);
    EXPECT_EQ(safe_remove::message(r.error()),
              "Stopped part-way by the cancel: what was already deleted stays deleted.");
    EXPECT_EQ(removed.files, 10u);
    // The folder still holds files, so it is not removed and not counted.
    EXPECT_EQ(removed.dirs, 0u);
    size_t left = 0;
    for (const auto& e : fs::directory_iterator(tmp / "big")) left += e.is_regular_file();
    EXPECT_EQ(left, 40u);
}

// A folder looked at, then swapped for something else before it is opened:
// the walk is told that it changed since it was listed, never given the
// system's bare "Not a directory".
TEST(SafeRemove, AFolderSwappedBeforeItIsOpenedChangedSinceItWasListed) {
    struct Case {
        const char* name;
        // Puts a replacement at the freed name; aside is where the original folder now lives. The
        // lambdas capture nothing, so they convert to this plain function pointer.
        void (*swap)(const fs::path& at, const fs::path& aside);
    };
    const Case cases[] = {
        {"link to a folder",
         [](const fs::path& at, const fs::path& aside) {
             fs::create_directory_symlink(aside, at);
         }},
        {"dangling link",
         [](const fs::path& at, const fs::path& aside) { fs::create_symlink(aside / "no", at); }},
        {"file", [](const fs::path& at, const fs::path&) { write_file(at, "f"); }},
    };
    for (const auto& c : cases) {
        test_support::TempDir tmp;
        fs::create_directories(tmp / "d");
        const struct stat seen = lstat_of(tmp / "d");
        fs::rename(tmp / "d", tmp / "aside");
        c.swap(tmp / "d", tmp / "aside");
        auto parent = safe_remove::open_dir(tmp.path());
        ASSERT_TRUE(parent) << c.name;
        // The parent is opened after the swap, so only the child can mismatch. Opening a link or a
        // file as a folder would fail with differing system errors, and all three cases must come
        // out as ESTALE.
        auto opened = safe_remove::open_child_dir(parent->get(), "d", seen);
        ASSERT_FALSE(opened) << c.name;
        // ESTALE: a removal reports the entry as changed since the scan.
        EXPECT_EQ(opened.error(), ESTALE) << c.name;
    }
}

}  // namespace

}  // namespace safe_remove_test
