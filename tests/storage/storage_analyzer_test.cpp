/*
 * Runs the folder listing, the properties, the large-file choice and the size measurement on real
 * temporary trees, and compares the results with what lstat reports. Folder builds the small tree
 * that many of the tests share, together with a scan index whose totals are invented, so a figure
 * taken from the index cannot be confused with one read from the disk. The measuring tests build
 * their own trees, with hard links, a sparse file, mounts and very deep nesting. Tests that
 * compare message texts switch the language to English first and put French back before they end.
 */
#include "storage/storage_analyzer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "removal_support.hpp"
#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace storage_analyzer_test {

namespace {

namespace fs = std::filesystem;
namespace sa = storage_analyzer;
namespace fss = filesystem_scanner;
using test_support::TempDir;
using test_support::write_file;

// lstat keeps a symlink from being replaced by its target. The path has to exist: the result of
// the call is not checked, and a failure would give the key {0, 0}.
fss::DevIno key_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// st_blocks counts units of 512 bytes whatever the block size of the file system, so a small file
// held in one 4096-byte block reports 8 units, giving 4096. For a symlink this is the link's own
// space.
uint64_t blocks_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

// A folder with a file, a hidden file, a symlink and a sub-folder.
struct Folder {
    // Must stay declared before root, which is initialised from it.
    TempDir t;
    fs::path root = t / "root";
    Folder() {
        write_file(root / "a.TXT", "hello");
        write_file(root / ".hidden", "x");
        write_file(root / "sub/inner.bin", std::string(5000, 'b'));
        // The target is relative and does not depend on the temporary path, so the tests can
        // compare it as a fixed string.
        fs::create_symlink("sub/inner.bin", root / "link");
    }
    // An index of `root` whose record for "sub" carries these totals.
    fss::ScanIndex index(const fs::path& scanned) const {
        fss::ScanIndex idx;
        idx.root = scanned;
        // Sets the end of the scan a minute ahead, so the files just written are not newer than
        // the index.
        idx.finishedUnix = static_cast<uint64_t>(::time(nullptr)) + 60;
        // The values are positional: 123 is expected back as allocated, 6 as files, 7 as dirs and
        // 1 as denied. 123 is not a multiple of 512, so it can't be a block count read from the
        // disk.
        idx.dirs[key_of(root / "sub")] = fss::DirStats{123, 45, 6, 7, 1, 0};
        return idx;
    }
    risk_classifier::Roots roots() const { return risk_classifier::Roots::for_os(t.path(), 2); }
};

// Names are unique within one folder, so no row is lost, and tests need not depend on the order in
// which the system returns the children.
std::map<std::string, sa::Entry> by_name(const sa::Listing& l) {
    std::map<std::string, sa::Entry> m;
    for (const auto& e : l.entries) m[e.name] = e;
    return m;
}

// The index counts when its root is the listed folder or lies above it. Each index built here
// holds the same record for "sub", so the root alone decides whether the totals are used.
TEST(ListDirectory, RowsOfEveryChildWithIndexTotalsOnlyUnderTheRoot) {
    Folder f;
    auto roots = f.roots();
    struct Case {
        const char* what;
        std::optional<fs::path> scanned;  // the index's root, none: no index
        bool measured;
    } cases[] = {
        {"no index", std::nullopt, false},
        {"index of the folder", f.root, true},
        {"index of its parent", f.t.path(), true},
        {"index of another folder", f.t.path() / "other", false},
    };
    for (const auto& c : cases) {
        std::optional<fss::ScanIndex> idx;
        if (c.scanned) idx = f.index(*c.scanned);
        auto l = sa::list_directory(f.root, idx ? &*idx : nullptr, roots);
        ASSERT_TRUE(l) << c.what << ": " << l.error();
        EXPECT_EQ(l->measured, c.measured) << c.what;
        EXPECT_EQ(l->path, f.root.string());
        EXPECT_EQ(l->parent, f.t.path().string());
        EXPECT_EQ(l->unreadable, 0u);
        auto rows = by_name(*l);
        ASSERT_EQ(rows.size(), 4u) << c.what;
        const auto& sub = rows.at("sub");
        EXPECT_EQ(sub.kind, "dir");
        if (c.measured) {
            EXPECT_EQ(sub.allocated, 123u) << c.what;
            EXPECT_EQ(sub.files, 6u);
            EXPECT_EQ(sub.dirs, 7u);
            EXPECT_EQ(sub.denied, 1u);
        } else {
            // Without a usable index a folder's totals are absent, not zero, so that an unknown
            // size is not shown as an empty folder.
            EXPECT_FALSE(sub.allocated) << c.what;
            EXPECT_FALSE(sub.files) << c.what;
        }
        const auto& file = rows.at("a.TXT");
        EXPECT_EQ(file.kind, "file");
        EXPECT_EQ(file.logical, 5u);
        // Files take their sizes from the disk in all four cases, with or without an index.
        EXPECT_EQ(file.allocated, blocks_of(f.root / "a.TXT"));
        // The extension is put in lower case while the name keeps its capitals.
        EXPECT_EQ(file.extension, "txt");
        EXPECT_FALSE(file.hidden);
        EXPECT_EQ(file.path, (f.root / "a.TXT").string());
        EXPECT_TRUE(rows.at(".hidden").hidden);
        const auto& link = rows.at("link");
        EXPECT_EQ(link.kind, "symlink");
        EXPECT_EQ(link.symlinkTarget, "sub/inner.bin");
        EXPECT_EQ(link.extension, "") << "only regular files carry an extension";
    }
}

TEST(ListDirectory, WrittenTextIsTheRecordItself) {
    Folder f;
    // Names a listing must carry intact or mend: quotes, control bytes,
    // bytes that are not UTF-8.
    write_file(f.root / "q\"uo\\te\n", "1");
    write_file(f.root / "bad\xff.txt", "2");
    auto idx = f.index(f.root);
    auto l = sa::list_directory(f.root, &idx, f.roots());
    ASSERT_TRUE(l);
    // With exceptions turned off, malformed text gives a discarded value, so the next line reports
    // a plain failure instead of a throw.
    auto parsed = nlohmann::ordered_json::parse(sa::listing_text(*l), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed, sa::to_json(*l));
    // The four children made by Folder and the two added above.
    EXPECT_EQ(parsed["entries"].size(), 6u);
    bool mended = false;
    // EF BF BD is U+FFFD, the replacement character, in UTF-8. The single invalid byte becomes one
    // such character and the rest of the name stays as it was.
    for (const auto& e : parsed["entries"]) mended |= e["name"] == "bad\xEF\xBF\xBD.txt";
    EXPECT_TRUE(mended);

    // The listing written as it is made is the same record.
    auto text = sa::list_directory_text(f.root, &idx, f.roots());
    ASSERT_TRUE(text);
    // Equality of ordered_json takes the order of keys into account, so both ways of writing must
    // agree on it too.
    EXPECT_EQ(nlohmann::ordered_json::parse(*text), parsed);
    auto refused = sa::list_directory_text(f.root / "gone", &idx, f.roots());
    ASSERT_FALSE(refused);
    // Both entry points have to refuse with the same message, so a caller can use either one.
    EXPECT_EQ(refused.error(), sa::list_directory(f.root / "gone", &idx, f.roots()).error());

    // A listing without entries is the edge case for text written piece by piece: it must still
    // parse and match the record.
    sa::Listing empty;
    empty.path = "/";
    EXPECT_EQ(nlohmann::ordered_json::parse(sa::listing_text(empty)), sa::to_json(empty));
}

TEST(ListDirectory, FirstRowsInThePagesOrderWithTheCountOfAll) {
    TempDir t;
    fs::path root = t / "root";
    // Sizes in blocks of 4096 bytes; b, B, n-2 and n-10 tie, and sort by
    // name in the page's natural order (a capital before its small letter,
    // 2 before 10); "old" is the oldest.
    write_file(root / "b", std::string(5000, 'b'));
    write_file(root / "B", std::string(5000, 'B'));
    write_file(root / "n-10", std::string(5000, 'n'));
    write_file(root / "n-2", std::string(5000, 'n'));
    write_file(root / "big", std::string(20000, 'g'));
    write_file(root / "old", std::string(100, 'o'));
    write_file(root / "sub/x", "x");
    // The first value is the access time and the second the modification time, both set to 1000
    // seconds after the epoch, far older than the files just written.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "old").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    auto roots = risk_classifier::Roots::for_os(t.path(), 2);
    // No index: the folder has no size and sorts below every file.
    auto all = sa::list_directory(root, nullptr, roots);
    ASSERT_TRUE(all);
    // The cases cut the order at different lengths: 3 cuts through the four ties, 9 exceeds the
    // seven rows and returns them all, and 0 returns none. Ascending by size, the folder without a
    // size comes first.
    struct Case {
        sa::RowOrder by;
        bool ascending;
        size_t count;
        std::vector<std::string> names;
    } cases[] = {
        {sa::RowOrder::Size, false, 3, {"big", "B", "b"}},
        {sa::RowOrder::Size, true, 2, {"sub", "old"}},
        {sa::RowOrder::Size, false, 9, {"big", "B", "b", "n-2", "n-10", "old", "sub"}},
        {sa::RowOrder::Date, true, 1, {"old"}},
        {sa::RowOrder::Size, false, 0, {}},
    };
    for (const auto& c : cases) {
        auto text =
            sa::list_directory_first_text(root, nullptr, roots, {c.by, c.ascending, c.count});
        ASSERT_TRUE(text) << text.error();
        auto j = nlohmann::ordered_json::parse(*text);
        std::vector<std::string> names;
        for (const auto& e : j["entries"]) {
            names.push_back(e["name"]);
            // Each row is the row of the whole listing.
            for (const auto& whole : all->entries)
                if (whole.name == e["name"]) {
                    // Taking the first rows may not change their content, so each is compared with
                    // the same child in the full listing.
                    EXPECT_EQ(e, sa::to_json(whole));
                }
        }
        EXPECT_EQ(names, c.names) << c.count;
        // Counts all children, six files and one folder, even when the case asks for fewer rows or
        // for none.
        EXPECT_EQ(j["total"], 7);
        EXPECT_EQ(j["path"], root.string());
    }
    // "b" is a regular file; the refusal must match the one given by the full listing.
    auto refused = sa::list_directory_first_text(root / "b", nullptr, roots, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sa::list_directory(root / "b", nullptr, roots).error());
}

TEST(ListDirectory, RefusalsCarryTheirMessage) {
    // The language setting outlives the test, hence the switch back to French at the end.
    i18n::set("en");
    Folder f;
    auto missing = sa::list_directory(f.root / "gone", nullptr, f.roots());
    ASSERT_FALSE(missing);
    // The expected text is the path and the system's own wording for the error, built here with
    // strerror instead of being spelled out.
    EXPECT_EQ(missing.error(), (f.root / "gone").string() + " : " + std::strerror(ENOENT));
    auto file = sa::list_directory(f.root / "a.TXT", nullptr, f.roots());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "This path is not a folder.");
    auto link = sa::list_directory(f.root / "link", nullptr, f.roots());
    EXPECT_FALSE(link) << "a link is not followed";
    i18n::set("fr");
}

TEST(Properties, ModeLinksAndReadability) {
    Folder f;
    // A second name for the same inode, which is why a.TXT is expected to have two links.
    fs::create_hard_link(f.root / "a.TXT", f.root / "twin");
    ::chmod((f.root / "a.TXT").c_str(), 0640);
    ASSERT_EQ(::mkfifo((f.root / "pipe").c_str(), 0600), 0);
    // "sub" contains no folder, so its two links are its name in the parent and its own "." entry.
    // A symlink reports mode 777 on Linux, whatever its target has.
    struct Case {
        const char* name;
        std::string mode;
        uint64_t links;
        std::string_view kind;
    } cases[] = {
        {"a.TXT", "640", 2, "file"},
        {"sub", "755", 2, "dir"},
        {"link", "777", 1, "symlink"},
        {"pipe", "600", 1, "other"},
    };
    for (const auto& c : cases) {
        // The mode of a new folder depends on the umask of the process, so it is set explicitly
        // before it is compared.
        if (std::string(c.name) == "sub") ::chmod((f.root / "sub").c_str(), 0755);
        auto p = sa::properties(f.root / c.name, nullptr, f.roots());
        ASSERT_TRUE(p) << c.name;
        EXPECT_EQ(p->mode, c.mode) << c.name;
        EXPECT_EQ(p->hardLinks, c.links) << c.name;
        EXPECT_EQ(p->entry.kind, c.kind) << c.name;
        EXPECT_TRUE(p->readable) << c.name;
        EXPECT_TRUE(p->accessedUnix) << c.name;
        auto j = sa::to_json(*p);
        EXPECT_EQ(j.size(), 21u) << "the row's seventeen keys and four of its own";
        // Keys keep the order they were inserted in, so this pins "readable" as the last of the
        // four added to the row.
        EXPECT_EQ(std::prev(j.end()).key(), "readable");
    }
    EXPECT_FALSE(sa::properties(f.root / "gone", nullptr, f.roots()));
}

TEST(LargeFiles, TakesTheFirstQualifyingRecordsAndDropsVanishedOnes) {
    Folder f;
    fss::ScanIndex idx = f.index(f.t.path());
    // "gone" is created and then removed, so the index below names a file that is no longer on the
    // disk.
    for (const char* name : {"big", "gone", "mid", "small"}) write_file(f.root / name, "x");
    fs::remove(f.root / "gone");
    // The list as the scan keeps it: largest first.
    for (auto [name, size] :
         {std::pair{"big", 400u}, {"gone", 300u}, {"mid", 200u}, {"small", 10u}})
        idx.largeFiles.push_back({(f.root / name).string(), size, size, 0, ""});
    // The minimum is inclusive: 200 keeps "mid" and 201 drops it. The files really hold one byte
    // each, so passing these cases requires the sizes in the index to be the ones compared.
    struct Case {
        uint64_t min;
        size_t limit;
        std::vector<std::string> names;
    } cases[] = {
        {0, 10, {"big", "mid", "small"}}, {0, 2, {"big"}},  // the vanished second is not replaced
        {200, 10, {"big", "mid"}},        {201, 10, {"big"}}, {0, 0, {}}, {1000, 10, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& e : sa::large_files(idx, c.min, c.limit, f.roots())) got.push_back(e.name);
        EXPECT_EQ(got, c.names) << c.min << " " << c.limit;
    }
}

TEST(MeasureSize, HardLinksOnceSparseByBlocksAndCancel) {
    TempDir t;
    fs::path root = t / "m";
    // One inode under three names in different folders; its blocks must be added once, whichever
    // name the walk meets first.
    write_file(root / "a/one", std::string(10000, 'a'));
    fs::create_directories(root / "b");
    fs::create_hard_link(root / "a/one", root / "b/twin");
    fs::create_hard_link(root / "a/one", root / "twin2");
    {
        int fd = ::open((root / "sparse").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Gives the file a length of 1 GiB without writing data, so a measure that added up
        // lengths would be far off the blocks in use.
        ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);
        ::close(fd);
    }
    // The link counts with its own blocks; following it would add the whole of /usr.
    fs::create_symlink("/usr", root / "usr-link");
    // The empty name stands for root itself, since folders count with their own blocks too. The
    // two extra hard links are left out on purpose, as "a/one" already covers them.
    uint64_t expected = 0;
    for (const char* p : {"", "a", "b", "a/one", "sparse", "usr-link"})
        expected += blocks_of(root / p);
    auto m = sa::measure_size(root, op_always());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes, expected);
    EXPECT_FALSE(m->partial);

    // A single file can be measured as well, and having other hard links does not reduce its size.
    auto file = sa::measure_size(root / "a/one", op_always());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->bytes, blocks_of(root / "a/one"));

    auto slot = make_slot();
    OpToken token = op_start(slot, 7);
    // Cancelled before the measure starts, so the refusal does not depend on timing.
    op_cancel(slot);
    EXPECT_FALSE(sa::measure_size(root, token)) << "a cancelled measure gives nothing";
}

TEST(MeasureSize, StaysOnItsFileSystemAndFlagsWhatItCannotRead) {
    TempDir t;
    fs::path root = t / "m";
    write_file(root / "f", std::string(8192, 'f'));
    fs::create_directories(root / "mnt");
    fs::create_directories(root / "closed/inside");
    // Taken before anything is mounted, so "mnt" here is the plain folder underneath.
    // "closed/inside" is left out and added where the walk can reach it.
    uint64_t outer = blocks_of(root) + blocks_of(root / "f") + blocks_of(root / "mnt") +
                     blocks_of(root / "closed");
    // Mounting needs a privilege that an ordinary user lacks; in that case the branch is passed
    // over and the rest of the test still runs.
    if (::mount("tmpfs", (root / "mnt").c_str(), "tmpfs", 0, "size=8m") == 0) {
        write_file(root / "mnt/inside", std::string(100000, 'x'));
        // Measured while the mount is in place and unmounted before the result is checked: a
        // failed ASSERT returns at once and would otherwise leave the mount inside the temporary
        // folder.
        auto m = sa::measure_size(root, op_always());
        ::umount((root / "mnt").c_str());
        ASSERT_TRUE(m);
        // The mount's own folder is another device: neither it nor its content counts.
        EXPECT_EQ(m->bytes, outer + blocks_of(root / "closed/inside") - blocks_of(root / "mnt"));
    } else {
        EXPECT_EQ(errno, EPERM) << "only a missing privilege excuses the mount case";
    }
    // Root can read a folder whatever its mode, so "closed" would not be closed. The skip stands
    // after the mount case because that one does need the privilege.
    if (::geteuid() == 0) GTEST_SKIP() << "an unreadable folder needs an unprivileged user";
    ::chmod((root / "closed").c_str(), 0);
    // The folder's mode is put back before the assertions, so an early return can't leave a folder
    // that the clean-up is unable to enter.
    auto m = sa::measure_size(root, op_always());
    ::chmod((root / "closed").c_str(), 0755);
    ASSERT_TRUE(m);
    // An unreadable folder does not make the whole measure fail: a result still comes back, marked
    // as incomplete.
    EXPECT_TRUE(m->partial);
}

// A bind mount of a folder of the same file system has the measured
// folder's device number: only its mount tells it apart.
TEST(MeasureSize, NeverEntersABindMount) {
    TempDir t;
    fs::path root = t / "m";
    write_file(root / "f", std::string(8192, 'f'));
    fs::create_directories(root / "bound");
    write_file(t / "elsewhere/big", std::string(1 << 20, 'b'));
    // Neither the 1 MiB file behind the mount nor the folder "bound" itself is included, so the
    // mount point has to be left out as well as its content.
    uint64_t expected = blocks_of(root) + blocks_of(root / "f");
    auto mounted = removal_support::TestMount::bind(t / "elsewhere", root / "bound");
    // Where the system refuses the bind mount, the test is skipped with the reason instead of
    // failing.
    if (!mounted) GTEST_SKIP() << mounted.why();
    auto m = sa::measure_size(root, op_always());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes, expected);
    EXPECT_FALSE(m->partial);
}

// Paths longer than PATH_MAX are measured through descriptors like any other.
TEST(MeasureSize, TreeDeeperThanPathMax) {
    TempDir t;
    removal_support::DeepTree tree(t / "deep", 2200, 10, "dd");
    // Checked first, because a shallower tree would pass without testing anything. Even at one
    // letter and a slash per level, 2200 levels make 4400 characters, beyond Linux's PATH_MAX of
    // 4096.
    ASSERT_EQ(tree.made(), 2200u);
    auto m = sa::measure_size(t / "deep", op_always());
    ASSERT_TRUE(m);
    // The expected total comes from the tree helper, as lstat on a full path this long would fail.
    EXPECT_EQ(m->bytes, tree.totals().allocated);
    EXPECT_FALSE(m->partial);
}

// A path with a NUL byte would make the system act on the part before it.
TEST(StorageAnalyzer, PathWithANulByteIsInvalid) {
    i18n::set("en");
    Folder f;
    // The explicit length of 5 keeps the NUL and the four characters after it; without it the
    // string would end at the NUL and be empty. Cut there, the path would name the existing root
    // and the calls below could succeed.
    const std::string bad = f.root.native() + std::string("\0/etc", 5);
    auto listing = sa::list_directory(bad, nullptr, f.roots());
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "Invalid path.");
    auto text = sa::list_directory_text(bad, nullptr, f.roots());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Invalid path.");
    auto props = sa::properties(bad, nullptr, f.roots());
    ASSERT_FALSE(props);
    EXPECT_EQ(props.error(), "Invalid path.");
    auto shown = sa::reveal_in_file_manager(bad);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "Invalid path.");
    i18n::set("fr");
    // The same call now answers in French, so the message is chosen when the error is made and not
    // fixed earlier.
    EXPECT_EQ(sa::list_directory(bad, nullptr, f.roots()).error(), "Chemin invalide.");
}

}  // namespace

}  // namespace storage_analyzer_test
