/*
 * Real trees are scanned here and the resulting index is compared with what lstat reports for the
 * same entries. run_scan starts an operation in a fresh slot and scans without progress reports,
 * and Fixture builds the tree with the awkward cases: hard and symbolic links, a sparse file, a
 * size limit and a mount. A scan result has two layers: the outer one holds an error for a root
 * that is refused, the inner one is empty when the scan was stopped or replaced. The remaining
 * tests check the small rules on extensions, large files and ownership without scanning.
 */
#include "storage/filesystem_scanner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "removal_support.hpp"
#include "scan_support.hpp"
#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace filesystem_scanner_test {

using namespace filesystem_scanner;
namespace fs = std::filesystem;

namespace {

using scan_support::key_of;

void sized_file(const fs::path& p, size_t bytes) {
    fs::create_directories(p.parent_path());
    test_support::write_file(p, std::string(bytes, 'x'));
}

// lstat measures a link itself and not its target. st_blocks counts units of 512 bytes whatever
// the block size of the file system, hence the factor.
uint64_t allocated_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

ScanResult run_scan(const fs::path& root, size_t threads = 4) {
    OpToken token = op_start(make_slot(), 7);
    return scan(root, token, nullptr, ScanOptions{threads, {}});
}

// A small tree with the cases a scan must count right.
struct Fixture {
    test_support::TempDir tmp;
    fs::path root = tmp / "root";
    fs::path mount = root / "mnt";
    bool mounted = false;

    Fixture() {
        sized_file(root / "a" / "one", 1);
        sized_file(root / "a" / "Photo.JPG", 3000);
        sized_file(root / "a" / "deep" / "x.TAR.GZ", 5000);
        sized_file(root / "README", 10);
        sized_file(root / ".git", 10);
        sized_file(root / "b" / "h1", 20000);
        fs::create_hard_link(root / "b" / "h1", root / "a" / "h2");
        fs::create_directory_symlink(root / "a", root / "link");
        {
            // The file is 50 MiB long but has a single byte written, at offset 40,960, so it
            // occupies very little. It must stay out of the large files, which go by allocated
            // space and not by length.
            int fd = ::open((root / "sparse").c_str(), O_CREAT | O_WRONLY, 0644);
            EXPECT_EQ(::ftruncate(fd, 50 << 20), 0);
            EXPECT_EQ(::pwrite(fd, "y", 1, 4096 * 10), 1);
            ::close(fd);
        }
        // The limit for a large file is 10 MiB, itself included: 10 * 1024 * 1024 is 10,485,760.
        // The next file is 4096 bytes short of it and must not be listed.
        sized_file(root / "big" / "exact", 10'485'760);
        sized_file(root / "big" / "just-below", 10'485'760 - 4096);
        fs::create_directory(root / "empty.d");
        fs::create_directory(mount);
        // Mounting needs rights the test may not have. Without them mnt stays an ordinary empty
        // folder, and the expected counts below take it in.
        mounted = ::mount("none", mount.c_str(), "tmpfs", 0, "size=4m") == 0;
        if (mounted) sized_file(mount / "inside", 100000);
    }
    // This body runs before the members are destroyed, so the mount is gone when tmp goes.
    ~Fixture() {
        if (mounted) ::umount(mount.c_str());
    }
};

}  // namespace

TEST(TreeScan, CountsEachEntryOnceAndStaysOnItsDevice) {
    Fixture f;
    auto r = run_scan(f.root);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->has_value());
    const ScanIndex& idx = **r;
    // one, Photo.JPG, x.TAR.GZ, README, .git, h1, h2, link, sparse, exact, just-below
    EXPECT_EQ(idx.rootStats.files, 11u);
    // a, a/deep, b, big, empty.d; the mounted tmpfs is on another device
    EXPECT_EQ(idx.rootStats.dirs, f.mounted ? 5u : 6u);
    EXPECT_EQ(idx.rootStats.denied, 0u);
    EXPECT_EQ(idx.rootStats.cloudOnly, 0u);
    EXPECT_EQ(idx.dirs.size(), idx.rootStats.dirs + 1);
    EXPECT_EQ(idx.dirs.at(key_of(f.root)), idx.rootStats);
    EXPECT_EQ(idx.root, f.root);
    if (f.mounted) {
        EXPECT_FALSE(idx.dirs.contains(key_of(f.mount)));
    }

    // The hard-linked file adds its bytes once; the link's own blocks count.
    uint64_t expected = 0;
    // The empty name stands for the root, whose own blocks count too. a/h2 is left out because it
    // shares its blocks with b/h1.
    for (const char* p :
         {"", "a", "a/one", "a/Photo.JPG", "a/deep", "a/deep/x.TAR.GZ", "README", ".git", "b",
          "b/h1", "link", "sparse", "big", "big/exact", "big/just-below", "empty.d"})
        expected += allocated_of(f.root / p);
    if (!f.mounted) expected += allocated_of(f.mount);
    EXPECT_EQ(idx.rootStats.allocated, expected);
    EXPECT_LT(allocated_of(f.root / "sparse"), uint64_t{1} << 20) << "the sparse file stays sparse";

    // The big folder holds one large file: exactly 10 MiB allocated.
    ASSERT_EQ(idx.largeFiles.size(), 1u);
    EXPECT_EQ(idx.largeFiles[0].path, (f.root / "big" / "exact").string());
    EXPECT_EQ(idx.largeFiles[0].allocated, 10'485'760u);
    EXPECT_EQ(idx.largeFiles[0].logical, 10'485'760u);

    std::map<std::string, uint64_t> files_by_ext;
    for (const auto& e : idx.extensions) files_by_ext[e.extension] = e.files;
    EXPECT_EQ(files_by_ext["jpg"], 1u);
    EXPECT_EQ(files_by_ext["gz"], 1u);
    // one, README, .git, h1, link, sparse, exact, just-below (h2 is not seen again)
    EXPECT_EQ(files_by_ext[""], 8u);

    // Counts cover the whole subtree: one, Photo.JPG, h2 and deep/x.TAR.GZ make four. The second
    // name of a hard-linked file counts as a file even though its bytes are added once.
    const DirStats& a = idx.dirs.at(key_of(f.root / "a"));
    EXPECT_EQ(a.files, 4u);
    EXPECT_EQ(a.dirs, 1u);
    // An empty folder still has the blocks it occupies itself, but adds nothing to the logical
    // size.
    const DirStats& empty = idx.dirs.at(key_of(f.root / "empty.d"));
    EXPECT_EQ(empty, (DirStats{allocated_of(f.root / "empty.d"), 0, 0, 0, 0, 0}));
}

TEST(TreeScan, RefusesRootsItCannotScan) {
    test_support::TempDir tmp;
    test_support::write_file(tmp / "file", "x");
    fs::create_directory_symlink(tmp.path(), tmp / "link");
    struct Case {
        std::string root;
        std::string fr, en;
    };
    const std::vector<Case> cases = {
        {"relative/dir",
         "Ce chemin est relatif : relative/dir. Choisissez un dossier par son chemin complet, "
         "depuis /.",
         "This path is relative: relative/dir. Choose a folder by its full path, starting from /."},
        {(tmp / "missing").string(), (tmp / "missing").string() + " : No such file or directory",
         (tmp / "missing").string() + " : No such file or directory"},
        {"", " : No such file or directory", " : No such file or directory"},
        {(tmp / "link").string(),
         "Ce chemin est un lien symbolique : choisissez sa destination réelle.",
         "This path is a symbolic link: choose its real destination."},
        {(tmp / "file").string(), "Ce chemin n'est pas un dossier.", "This path is not a folder."},
        // A NUL byte would make the system scan the part before it.
        {tmp.path().string() + std::string("\0/etc", 5), "Chemin invalide.", "Invalid path."},
    };
    // The language is a global that outlives the test, so it is set back to French after the loop
    // for the tests that follow.
    for (bool english : {false, true}) {
        i18n::ENGLISH = english;
        for (const auto& c : cases) {
            auto r = run_scan(c.root);
            ASSERT_FALSE(r.has_value()) << c.root;
            EXPECT_EQ(r.error(), english ? c.en : c.fr);
        }
    }
    i18n::ENGLISH = false;
}

// Paths longer than PATH_MAX are listed through descriptors: every folder
// and file counts, none as denied.
TEST(TreeScan, TreeDeeperThanPathMax) {
    test_support::TempDir tmp;
    removal_support::DeepTree tree(tmp / "deep", 2200, 10, "dd");
    // The totals compared below mean something only if the tree was built to its full depth.
    ASSERT_EQ(tree.made(), 2200u);
    auto r = run_scan(tmp / "deep");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->has_value());
    const ScanIndex& idx = **r;
    EXPECT_EQ(idx.rootStats.allocated, tree.totals().allocated);
    EXPECT_EQ(idx.rootStats.logical, tree.totals().logical);
    EXPECT_EQ(idx.rootStats.files, tree.totals().files);
    EXPECT_EQ(idx.rootStats.dirs, tree.totals().dirs);
    EXPECT_EQ(idx.rootStats.denied, 0u);
    EXPECT_EQ(idx.dirs.size(), 2201u);
}

TEST(TreeScan, StoppedOrSupersededScanGivesNothing) {
    Fixture f;
    auto slot = make_slot();
    OpToken token = op_start(slot, 5);
    int calls = 0;
    // The first progress report leaves at once; a cancel there stops the run.
    auto r = scan(
        f.root, token,
        [&](const Progress&) {
            ++calls;
            op_cancel(slot);
        },
        ScanOptions{2, {}});
    // A stopped scan is not an error: the outer result has a value and only the index inside it is
    // absent.
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    EXPECT_GE(calls, 1);

    // A newer start replaced the id before the scan ran.
    OpToken old = op_start(slot, 8);
    op_start(slot, 9);
    auto r2 = scan(f.root, old, nullptr, ScanOptions{2, {}});
    ASSERT_TRUE(r2.has_value());
    EXPECT_FALSE(r2->has_value());
}

TEST(TreeScan, ProgressCountsHardLinkOnce) {
    test_support::TempDir tmp;
    sized_file(tmp / "r" / "f", 8192);
    fs::create_hard_link(tmp / "r" / "f", tmp / "r" / "g");
    auto slot = make_slot();
    OpToken token = op_start(slot, 3);
    std::vector<Progress> seen;
    auto r = scan(tmp / "r", token, [&](const Progress& p) { seen.push_back(p); }, {1, {}});
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->rootStats.files, 2u);
    EXPECT_EQ((*r)->rootStats.allocated, allocated_of(tmp / "r") + 8192);
    ASSERT_FALSE(seen.empty());
    // Progress counts a hard-linked file once, while the finished index counts both names. The
    // last report may leave before the file is reached, so 0 is also allowed.
    EXPECT_LE(seen.back().files, 1u);
}

// Only the last name in the path and its last dot matter, and a dot at the very start opens no
// extension: .git has none, but ..foo has its last dot in second place and gives foo. A byte that
// is not valid UTF-8 becomes the replacement character, EF BF BD.
TEST(ExtensionOf, OneRuleForEveryName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/x/Photo.JPG", "jpg"},
        {"/x/archive.tar.gz", "gz"},
        {"a.TAR.GZ", "gz"},
        {"Makefile", ""},
        {"/x/.profile", ""},
        {".git", ""},
        {"README", ""},
        {"/x/..foo", "foo"},
        {"/x/name.ÉTÉ", "été"},
        {"/x/dir.d/file", ""},
        {"/x/bad.\xff", "\xef\xbf\xbd"}};
    for (const auto& [path, ext] : cases) EXPECT_EQ(extension_of(path), ext) << path;
}

TEST(TrimLarge, SortsAndKeepsTheLargest) {
    std::vector<LargeFile> list;
    for (uint64_t i = 0; i < 50'001; ++i)
        list.push_back({"/f" + std::to_string(i), i + 1, 0, 0, ""});
    // The sizes run from 1 to 50,001, one entry more than the list keeps. The smallest falls out,
    // so the last one left has size 2.
    trim_large(list);
    ASSERT_EQ(list.size(), 50'000u);
    EXPECT_EQ(list.front().allocated, 50'001u);
    EXPECT_EQ(list.back().allocated, 2u);
    std::vector<LargeFile> few = {{"/a", 5, 0, 0, ""}, {"/b", 9, 0, 0, ""}, {"/c", 7, 0, 0, ""}};
    trim_large(few);
    EXPECT_EQ(few[0].path, "/b");
    EXPECT_EQ(few[2].path, "/a");
}

TEST(OwnershipHint, OnlyForAnotherUsersFolderUnderHome) {
    unsigned me = ::geteuid();
    // The uid me + 1 stands for another owner. The path is matched by whole names, so /home/uv is
    // not under /home/u, and an empty home covers nothing.
    EXPECT_TRUE(hint_applies("/home/u/x", "/home/u", me + 1));
    EXPECT_TRUE(hint_applies("/home/u", "/home/u", me + 1));
    EXPECT_FALSE(hint_applies("/home/u/x", "/home/u", me));
    EXPECT_FALSE(hint_applies("/srv/x", "/home/u", me + 1));
    EXPECT_FALSE(hint_applies("/home/uv", "/home/u", me + 1));
    EXPECT_FALSE(hint_applies("/home/u/x", "", me + 1));
}

TEST(TreeScan, AFolderBoundInFromElsewhereIsListed) {
    // A folder of the same device bound below another parent: its ".." names
    // its own parent, not the one the scan came from, and it is still the
    // folder the scan saw.
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    test_support::TempDir tmp;
    const fs::path root = tmp / "root";
    sized_file(root / "a" / "deep" / "f", 5000);
    fs::create_directories(root / "c");
    if (::mount((root / "a" / "deep").c_str(), (root / "c").c_str(), nullptr, MS_BIND, nullptr) !=
        0)
        GTEST_SKIP() << "a bind mount is not permitted here: " << std::strerror(errno);
    // The mount is undone right after the scan, before the checks, since a failed ASSERT returns
    // at once and would leave it in place.
    auto r = run_scan(root);
    ::umount((root / "c").c_str());
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((**r).rootStats.denied, 0u);
    EXPECT_EQ((**r).rootStats.files, 2u);  // f, seen through both names
    // a, a/deep and c: the bound folder is on the same device, so it counts under both paths.
    EXPECT_EQ((**r).rootStats.dirs, 3u);
}

}  // namespace filesystem_scanner_test
