/*
 * The index of a scan is followed through its life: saved to a file, loaded again, and kept up to
 * date as files are deleted, moved or put back. The file tests build index files by hand from
 * index_file and header_for, so that single bytes can be wrong, and compare the outcome of load.
 * The update tests compare totals per folder, where a folder is known by its device and inode and
 * a change must reach every recorded ancestor up to the root, with rootStats kept equal to the
 * root's record. The last tests save from several threads and over damaged files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "scan_support.hpp"
#include "shell/i18n.hpp"
#include "storage/filesystem_scanner.hpp"
#include "test_support.hpp"

namespace scan_index_test {

using namespace filesystem_scanner;
namespace fs = std::filesystem;

namespace {

using scan_support::key_of;

ScanIndex scanned(const fs::path& root) {
    OpToken token = op_always();
    auto r = scan(root, token, nullptr, ScanOptions{2, {}});
    EXPECT_TRUE(r && *r);
    return std::move(**r);
}

// The lowest byte comes first whatever the byte order of the machine: 5000 is 0x1388 and gives
// 0x88, 0x13 and six zero bytes.
std::string le64(uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// An index file with the given header text and record bytes.
std::string index_file(const std::string& header, const std::string& records = "") {
    // Six bytes of magic and eight of length put the header at byte 14; the records follow it
    // without a gap.
    return std::string("SBIX1\n") + le64(header.size()) + header + records;
}

using Names = std::vector<std::string>;

// The names in `dir`, sorted.
Names names_in(const fs::path& dir) {
    Names names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The device is read from the real folder because load checks that the root is still the one
// scanned. count is what the header promises, whatever records are really appended. rootIno and
// later, which save writes, are left out here, and load accepts a header without them.
std::string header_for(const fs::path& root, uint64_t count, int version = 1) {
    struct stat st {};
    ::lstat(root.c_str(), &st);
    nlohmann::ordered_json h;
    h["version"] = version;
    h["root"] = root.string();
    h["rootDev"] = static_cast<uint64_t>(st.st_dev);
    h["rootStats"] = {{"allocated", 1}, {"logical", 2}, {"files", 3},
                      {"dirs", 4},      {"denied", 5},  {"cloudOnly", 0}};
    h["largeFiles"] = nlohmann::ordered_json::array();
    h["extensions"] = nlohmann::ordered_json::array();
    h["finishedUnix"] = 100;
    h["durationMs"] = 7;
    h["count"] = count;
    return h.dump();
}

}  // namespace

TEST(ScanIndexFile, RoundTripIsPrivateAndExact) {
    test_support::TempDir tmp;
    test_support::write_file(tmp / "root" / "a" / "big.iso", std::string(10 << 20, 'z'));
    test_support::write_file(tmp / "root" / "b" / "c.txt", "hello");
    ScanIndex idx = scanned(tmp / "root");
    // A folder measured after the scan keeps that mark across the file.
    struct stat b {};
    ASSERT_EQ(::lstat((tmp / "root" / "b").c_str(), &b), 0);
    idx.later[{static_cast<uint64_t>(b.st_dev), static_cast<uint64_t>(b.st_ino)}] = 1234;
    fs::path file = tmp / "data" / "nested" / "index.bin";
    ::umask(022);
    // With the umask at 022 a plain creation would leave the file and its folders readable by
    // everyone, so the modes below show that save asks for private ones.
    ASSERT_TRUE(idx.save(file));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((tmp / "data" / "nested").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The lock file stays after a save; a temporary file must not.
    EXPECT_EQ(names_in(tmp / "data" / "nested"), (Names{"index.bin", "index.bin.lock"}));

    auto back = ScanIndex::load(file);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->root, idx.root);
    EXPECT_EQ(back->rootStats, idx.rootStats);
    EXPECT_EQ(back->dirs, idx.dirs);
    EXPECT_EQ(back->later, idx.later);
    ASSERT_EQ(back->largeFiles.size(), 1u);
    EXPECT_EQ(back->largeFiles[0].path, (tmp / "root" / "a" / "big.iso").string());
    EXPECT_EQ(back->largeFiles[0].extension, "iso");
    ASSERT_EQ(back->extensions.size(), idx.extensions.size());
    EXPECT_EQ(back->finishedUnix, idx.finishedUnix);
    EXPECT_EQ(back->durationMs, idx.durationMs);

    // A record area of 64 bytes per directory after the header.
    std::string raw = test_support::read_file(file);
    uint64_t h = 0;
    // This undoes le64 on bytes 6 to 13. Where char is signed, a byte from 0x80 up would extend
    // its sign into the higher bits without the cast through unsigned char.
    for (int i = 0; i < 8; ++i)
        h |= static_cast<uint64_t>(static_cast<unsigned char>(raw[6 + i])) << (8 * i);
    // The scan recorded three folders, the root, a and b, so the records take 192 bytes.
    EXPECT_EQ(raw.size(), 14 + h + 64 * idx.dirs.size());
    auto header = nlohmann::ordered_json::parse(raw.substr(14, h));
    std::vector<std::string> keys;
    for (auto& [k, v] : header.items()) keys.push_back(k);
    // The order of the keys is checked as well as their names, which is why the header is parsed
    // as ordered_json.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "root", "rootDev", "rootStats",
                                              "largeFiles", "extensions", "finishedUnix",
                                              "durationMs", "count", "rootIno", "later"}));
}

// What stands at "index.tmp" is never written through: a second name of
// another file keeps that file's content.
TEST(ScanIndexFile, TheTemporaryFileIsMadeAfresh) {
    test_support::TempDir tmp;
    test_support::write_file(tmp / "root" / "f", "x");
    test_support::write_file(tmp / "data" / "precious", "someone else's");
    ASSERT_EQ(::link((tmp / "data" / "precious").c_str(), (tmp / "data" / "index.tmp").c_str()), 0);
    ASSERT_TRUE(scanned(tmp / "root").save(tmp / "data" / "index.bin"));
    EXPECT_EQ(test_support::read_file(tmp / "data" / "precious"), "someone else's");
    EXPECT_TRUE(ScanIndex::load(tmp / "data" / "index.bin"));
}

TEST(ScanIndexFile, DamagedFilesGiveTheirMessage) {
    test_support::TempDir tmp;
    fs::create_directory(tmp / "root");
    const std::string good = header_for(tmp / "root", 1);
    const std::string record(64, '\0');
    struct Case {
        std::string name;
        std::string bytes;
        std::string fr;  // empty: the JSON reader's own text
    };
    // The good header promises one record of 64 bytes, and each case breaks one thing. 13 bytes
    // are one short of magic and length. The length ~0 - 3 is 2^64 - 4: added to 14 in 64 bits it
    // wraps to 10, which would look as if it fitted. The count ~0 / 32 does not fit in 64 bits
    // once multiplied by 64. One byte too many is refused like one too few, so the size must match
    // exactly.
    const std::vector<Case> cases = {
        {"13 bytes", std::string("SBIX1\n1234567"), "Index illisible."},
        {"other magic", index_file(good, record).replace(0, 1, "X"), "Index illisible."},
        {"header beyond the end", std::string("SBIX1\n") + le64(5000) + good, "Index tronqué."},
        {"huge header length", std::string("SBIX1\n") + le64(~0ull - 3) + good, "Index tronqué."},
        {"one byte more", index_file(good, record + "x"), "Index tronqué."},
        {"one byte less", index_file(good, record.substr(1)), "Index tronqué."},
        {"huge count", index_file(header_for(tmp / "root", ~0ull / 32), record), "Index tronqué."},
        {"garbage in header", index_file(good + "xy", record), ""},
        {"not json", index_file("{nope", record), ""},
        {"missing key", index_file(R"({"version":1})", record), ""},
    };
    for (bool english : {false, true}) {
        i18n::ENGLISH = english;
        for (const auto& c : cases) {
            test_support::write_file(tmp / "index.bin", c.bytes);
            auto r = ScanIndex::load(tmp / "index.bin");
            ASSERT_FALSE(r) << c.name;
            // The text of the JSON reader is not fixed here. It only has to be present and to
            // differ from the truncation message, which shows that the sizes were accepted and the
            // header itself was refused.
            if (c.fr.empty()) {
                EXPECT_FALSE(r.error().empty()) << c.name;
                EXPECT_NE(r.error(), "Index tronqué.") << c.name;
                EXPECT_NE(r.error(), "Truncated index.") << c.name;
            } else if (!english) {
                EXPECT_EQ(r.error(), c.fr) << c.name;
            } else {
                EXPECT_EQ(r.error(),
                          c.fr == "Index illisible." ? "Unreadable index." : "Truncated index.")
                    << c.name;
            }
        }
    }
    i18n::ENGLISH = false;
    test_support::write_file(tmp / "index.bin", index_file(R"({"version":1})"));
    EXPECT_EQ(ScanIndex::load(tmp / "index.bin").error(), "missing field `root`");
    EXPECT_EQ(ScanIndex::load(tmp / "absent.bin").error(), "No such file or directory");
}

TEST(ScanIndexFile, TolerantWhereTheFormatAllows) {
    test_support::TempDir tmp;
    fs::create_directory(tmp / "root");
    struct Case {
        std::string name;
        std::string bytes;
    };
    // A higher version number, blanks after the JSON and unknown keys all load. The last case
    // drops the header's opening brace with substr(1) and puts one with an extra key in front.
    const std::vector<Case> cases = {
        {"no records", index_file(header_for(tmp / "root", 0))},
        {"version 2", index_file(header_for(tmp / "root", 0, 2))},
        {"trailing blanks", index_file(header_for(tmp / "root", 0) + " \n\t ")},
        {"unknown key", index_file(R"({"extra":[1],)" + header_for(tmp / "root", 0).substr(1))},
    };
    for (const auto& c : cases) {
        test_support::write_file(tmp / "index.bin", c.bytes);
        auto r = ScanIndex::load(tmp / "index.bin");
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->rootStats.denied, 5u);
        EXPECT_TRUE(r->dirs.empty());
    }
}

TEST(ScanIndexFile, RootGoneOrReplacedIsDiscarded) {
    test_support::TempDir tmp;
    fs::create_directories(tmp / "root" / "sub");
    ScanIndex idx = scanned(tmp / "root");
    ASSERT_TRUE(idx.save(tmp / "index.bin"));
    ASSERT_TRUE(ScanIndex::load(tmp / "index.bin"));
    // Another folder in its place: the old one still exists elsewhere, so the
    // new one cannot share its inode.
    fs::rename(tmp / "root", tmp / "old");
    EXPECT_EQ(ScanIndex::load(tmp / "index.bin").error(), "La racine analysée n'existe plus.");
    // The path exists again but is another folder. The inode saved in the header tells them apart,
    // so the name alone is not enough.
    fs::create_directory(tmp / "root");
    EXPECT_EQ(ScanIndex::load(tmp / "index.bin").error(), "La racine analysée n'existe plus.");
    fs::remove(tmp / "root");
    fs::rename(tmp / "old", tmp / "root");
    // A rename keeps the inode, so the first folder is recognised once it is back under its name.
    EXPECT_TRUE(ScanIndex::load(tmp / "index.bin"));
}

TEST(ScanIndexForget, LowersAncestorsAndDropsLargeFiles) {
    test_support::TempDir tmp;
    fs::path root = tmp / "data";
    fs::create_directories(root / "a" / "sub");
    fs::create_directories(root / "ab");
    // Made after the scan, while every recorded folder still holds its
    // inode: it cannot share one with them.
    fs::create_directories(root / "ab" / "new");
    // A key can be read only while the folder exists, so it is kept here for the removal at the
    // end of the test.
    DevIno fresh = key_of(root / "ab" / "new");
    ScanIndex idx;
    idx.root = root;
    // The totals are invented and need not match the disk, but the keys are real ones because
    // forget finds the records through the folders on disk.
    idx.dirs[key_of(root)] = {10000, 9000, 5, 3, 1, 0};
    idx.dirs[key_of(root / "a")] = {8000, 7000, 3, 1, 0, 0};
    idx.dirs[key_of(root / "a" / "sub")] = {100, 50, 1, 0, 0, 0};
    idx.dirs[key_of(root / "ab")] = {500, 500, 1, 0, 0, 0};
    idx.rootStats = idx.dirs[key_of(root)];
    idx.largeFiles = {{(root / "a" / "big.iso").string(), 1, 1, 0, "iso"},
                      {(root / "ab" / "big.iso").string(), 1, 1, 0, "iso"},
                      {"/elsewhere/a.iso", 1, 1, 0, "iso"}};

    // A file of 4096 bytes two levels below the root (already removed).
    idx.forget(root / "a" / "sub" / "f", DirStats{4096, 4000, 1, 0, 0, 0});
    // Each folder above the file loses its totals. a goes from 8000 to 3904 and the root from
    // 10000 to 5904. a/sub held only 100, less than the 4096 taken away, so it stops at 0 and does
    // not wrap round. ab is no ancestor and keeps its 500.
    EXPECT_EQ(idx.dirs[key_of(root / "a" / "sub")], (DirStats{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(idx.dirs[key_of(root / "a")], (DirStats{3904, 3000, 2, 1, 0, 0}));
    EXPECT_EQ(idx.dirs[key_of(root)], (DirStats{5904, 5000, 4, 3, 1, 0}));
    EXPECT_EQ(idx.rootStats, idx.dirs[key_of(root)]);
    EXPECT_EQ(idx.dirs[key_of(root / "ab")].allocated, 500u);

    // Outside the root: no record changes, matching large files still go.
    idx.forget("/elsewhere", DirStats{1, 1, 1, 0, 0, 0});
    EXPECT_EQ(idx.rootStats, idx.dirs[key_of(root)]);
    EXPECT_EQ(idx.rootStats.allocated, 5904u);
    // Only /elsewhere/a.iso has gone: large files are matched by path, whether or not the path
    // lies under the root.
    EXPECT_EQ(idx.largeFiles.size(), 2u);

    // /data/a goes with its own record and leaves the root's folders with
    // its subfolder: only /data/ab is left. /data/ab keeps its large file.
    DevIno a = key_of(root / "a");
    fs::remove_all(root / "a");
    idx.forget(root / "a", DirStats{3904, 3000, 2, 1, 0, 0}, a);
    EXPECT_FALSE(idx.dirs.contains(a));
    ASSERT_EQ(idx.largeFiles.size(), 1u);
    EXPECT_EQ(idx.largeFiles[0].path, (root / "ab" / "big.iso").string());
    // The root loses the totals of a: 5904 - 3904 = 2000 and 5000 - 3000 = 2000 bytes, 4 - 2 = 2
    // files. Its folders fall from 3 to 1, since a's own count of 1 covers only sub and a itself
    // is taken off as well.
    EXPECT_EQ(idx.rootStats, (DirStats{2000, 2000, 2, 1, 1, 0}));
    EXPECT_EQ(idx.rootStats, idx.dirs[key_of(root)]);

    // A folder made after the scan was never counted: removing it lowers
    // nothing.
    fs::remove_all(root / "ab" / "new");
    idx.forget(root / "ab" / "new", DirStats{100, 0, 0, 0, 0, 0}, fresh);
    // The key of new has no record, and that decides it: ab is a recorded ancestor and would
    // otherwise have lost 100.
    EXPECT_EQ(idx.dirs[key_of(root / "ab")], (DirStats{500, 500, 1, 0, 0, 0}));
    EXPECT_EQ(idx.rootStats, (DirStats{2000, 2000, 2, 1, 1, 0}));
}

// Copies made after the scan in a folder made after it (a duplicate put
// there since), then taken away by each road of a cleanup: the folders the
// index knows keep their totals, which never counted them.
struct NeverCountedCase {
    // The name becomes part of the test's name. take is a plain function pointer, so the lambdas
    // given for it must capture nothing.
    const char* name;
    void (*take)(ScanIndex& idx, const fs::path& root);
};

class ScanIndexNeverCounted : public ::testing::TestWithParam<NeverCountedCase> {};

// Documents is recorded but dupB, made after the scan, is not. Each case takes the copy away and
// reports its size to the index. Lowering Documents by that size would remove bytes and a file
// that were never added to it.
TEST_P(ScanIndexNeverCounted, LeavesTheTotalsAsTheyAre) {
    test_support::TempDir tmp;
    const fs::path root = tmp / "home";
    test_support::write_file(root / "Documents" / "old.txt", std::string(3000, 'o'));
    test_support::write_file(root / "Documents" / "dupA" / "keep.txt", "k");
    ScanIndex idx = scanned(root);
    const DevIno documents = key_of(root / "Documents");
    const DirStats before = idx.dirs.at(documents);
    const DirStats root_before = idx.rootStats;
    test_support::write_file(root / "Documents" / "dupB" / "scan.pdf", std::string(1 << 20, 'p'));

    GetParam().take(idx, root);
    EXPECT_EQ(idx.dirs.at(documents), before);
    EXPECT_EQ(idx.rootStats, root_before);
}

namespace {

// The same totals serve all the cases: 1,048,576 bytes of content, 4096 more allocated, one file.
// They are far larger than what Documents holds, so a wrong subtraction shows at once.
const DirStats SCAN_PDF{(1 << 20) + 4096, 1 << 20, 1, 0, 0, 0};

}  // namespace

// Test names may hold only letters, digits and underscores, so the case names are written without
// blanks.
INSTANTIATE_TEST_SUITE_P(
    Roads, ScanIndexNeverCounted,
    ::testing::Values(NeverCountedCase{"FileDeleted",
                                       [](ScanIndex& idx, const fs::path& root) {
                                           const fs::path f =
                                               root / "Documents" / "dupB" / "scan.pdf";
                                           fs::remove(f);
                                           idx.forget(f, SCAN_PDF);
                                       }},
                      NeverCountedCase{"FolderDeleted",
                                       [](ScanIndex& idx, const fs::path& root) {
                                           const fs::path d = root / "Documents" / "dupB";
                                           // The key is read before remove_all, after which the
                                           // folder has no inode to ask for.
                                           const DevIno key = key_of(d);
                                           fs::remove_all(d);
                                           idx.forget(d, SCAN_PDF, key);
                                       }},
                      NeverCountedCase{"FileMovedToATrashOutside",
                                       [](ScanIndex& idx, const fs::path& root) {
                                           const fs::path f =
                                               root / "Documents" / "dupB" / "scan.pdf";
                                           const fs::path to = root.parent_path() / "scan.pdf";
                                           fs::rename(f, to);
                                           idx.moved(f, to, SCAN_PDF, std::nullopt);
                                       }},
                      NeverCountedCase{"PartOfTheFolderDeleted",
                                       [](ScanIndex& idx, const fs::path& root) {
                                           const fs::path d = root / "Documents" / "dupB";
                                           fs::remove(d / "scan.pdf");
                                           // Here the folder outlives the removal, so its key can
                                           // still be read afterwards.
                                           idx.forget_part(d, SCAN_PDF, key_of(d));
                                       }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Into a trash inside the tree: the folder it left keeps its totals, the
// trash gains what arrived.
TEST(ScanIndexNeverCountedInside, MovedIntoATrashOnlyRaisesTheTrash) {
    test_support::TempDir tmp;
    const fs::path root = tmp / "home";
    test_support::write_file(root / "Documents" / "old.txt", std::string(3000, 'o'));
    fs::create_directories(root / "Trash" / "files");
    ScanIndex idx = scanned(root);
    const DevIno documents = key_of(root / "Documents");
    const DirStats before = idx.dirs.at(documents);
    const uint64_t root_files = idx.rootStats.files;
    const fs::path f = root / "Documents" / "dupB" / "scan.pdf";
    test_support::write_file(f, std::string(1 << 20, 'p'));
    const fs::path to = root / "Trash" / "files" / "scan.pdf";
    fs::rename(f, to);
    idx.moved(f, to, SCAN_PDF, std::nullopt);
    EXPECT_EQ(idx.dirs.at(documents), before);
    // Trash/files was there during the scan and has a record to raise. The root gains one file as
    // well: the arrival is added all the way up, while nothing is taken off for a source that was
    // never counted.
    EXPECT_EQ(idx.dirs.at(key_of(root / "Trash" / "files")).files, 1u);
    EXPECT_EQ(idx.rootStats.files, root_files + 1);
}

// A removal stopped part-way: the folder stays with what is left, its
// ancestors lose what went, and only the large files that are gone leave.
TEST(ScanIndexForget, PartOfAFolderLowersItAndKeepsItsRecord) {
    test_support::TempDir tmp;
    fs::path root = tmp / "data";
    fs::create_directories(root / "a" / "big");
    test_support::write_file(root / "a" / "big" / "kept.iso", "k");
    ScanIndex idx;
    idx.root = root;
    idx.dirs[key_of(root)] = {10000, 9000, 5, 3, 1, 0};
    idx.dirs[key_of(root / "a")] = {8000, 7000, 4, 2, 0, 0};
    idx.dirs[key_of(root / "a" / "big")] = {6000, 5000, 3, 1, 0, 0};
    idx.rootStats = idx.dirs[key_of(root)];
    idx.largeFiles = {{(root / "a" / "big" / "gone.iso").string(), 1, 1, 0, "iso"},
                      {(root / "a" / "big" / "kept.iso").string(), 1, 1, 0, "iso"},
                      {(root / "a" / "bigger.iso").string(), 1, 1, 0, "iso"}};
    DevIno big = key_of(root / "a" / "big");
    idx.forget_part(root / "a" / "big", DirStats{2500, 2000, 2, 1, 0, 0}, big);
    // Each level loses 2500 allocated and 2000 logical bytes, two files and one folder: big keeps
    // 3500, a 5500 and the root 7500. The folder itself stays, so unlike forget with a key nothing
    // more is taken off the folder counts above it.
    EXPECT_EQ(idx.dirs.at(big), (DirStats{3500, 3000, 1, 0, 0, 0}));
    EXPECT_EQ(idx.dirs[key_of(root / "a")], (DirStats{5500, 5000, 2, 1, 0, 0}));
    EXPECT_EQ(idx.dirs[key_of(root)], (DirStats{7500, 7000, 3, 2, 1, 0}));
    EXPECT_EQ(idx.rootStats, idx.dirs[key_of(root)]);
    // Below big the disk decides: kept.iso is still there, gone.iso is not. bigger.iso does not
    // exist on disk either but stays listed, because it lies beside the folder and only shares the
    // start of its name.
    ASSERT_EQ(idx.largeFiles.size(), 2u);
    EXPECT_EQ(idx.largeFiles[0].path, (root / "a" / "big" / "kept.iso").string());
    EXPECT_EQ(idx.largeFiles[1].path, (root / "a" / "bigger.iso").string());
}

TEST(ScanIndexPutBack, WhatATrashRunTookOutComesBack) {
    test_support::TempDir tmp;
    fs::path root = tmp / "data";
    test_support::write_file(root / "a" / "sub" / "f1", std::string(8000, 'f'));
    test_support::write_file(root / "a" / "sub" / "deeper" / "huge.iso",
                             std::string(11 << 20, 'h'));
    test_support::write_file(root / "a" / "big.bin", std::string(11 << 20, 'b'));
    test_support::write_file(root / "a" / "keep.txt", "k");
    // This index of the untouched tree is what the other one must equal after the round trip.
    const ScanIndex whole = scanned(root);
    auto sorted_large = [](const ScanIndex& i) {
        std::vector<std::string> p;
        for (const auto& f : i.largeFiles) p.push_back(f.path);
        std::sort(p.begin(), p.end());
        return p;
    };
    ASSERT_EQ(sorted_large(whole).size(), 2u);

    // The folder and the file go to a trash outside the root, each taken out
    // of the index as a cleanup does it, then come back.
    ScanIndex idx = scanned(root);
    const fs::path sub = root / "a" / "sub", big = root / "a" / "big.bin";
    // Key and totals are taken before the folder moves. A rename within the file system keeps the
    // inodes, so the records can return under the same keys.
    DevIno sub_key = key_of(sub);
    DirStats sub_totals = idx.dirs.at(sub_key);
    struct stat st {};
    ASSERT_EQ(::lstat(big.c_str(), &st), 0);
    DirStats big_totals{
        static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size), 1, 0, 0, 0};
    fs::create_directories(tmp / "trash");
    fs::rename(sub, tmp / "trash" / "sub");
    idx.forget(sub, sub_totals, sub_key);
    fs::rename(big, tmp / "trash" / "big.bin");
    idx.forget(big, big_totals);
    ASSERT_TRUE(sorted_large(idx).empty());
    ASSERT_NE(idx.rootStats, whole.rootStats);

    fs::rename(tmp / "trash" / "sub", sub);
    fs::rename(tmp / "trash" / "big.bin", big);
    for (const auto& p : {sub, big}) {
        // Both a folder and a single file are measured again on disk once they are back, and
        // add_back works from that measure and not from what forget was given.
        auto back = measure_returned(p);
        ASSERT_TRUE(back) << p;
        idx.add_back(p, *back);
    }
    EXPECT_EQ(idx.rootStats, whole.rootStats);
    // sub and deeper lost their records and must have them again; at() throws if one is still
    // missing.
    for (const auto& [key, stats] : whole.dirs) EXPECT_EQ(idx.dirs.at(key), stats);
    EXPECT_EQ(sorted_large(idx), sorted_large(whole));

    // Outside the root, and gone meanwhile: nothing changes.
    test_support::write_file(tmp / "elsewhere" / "x", "x");
    idx.add_back(tmp / "elsewhere", *measure_returned(tmp / "elsewhere"));
    EXPECT_EQ(idx.rootStats, whole.rootStats);
    EXPECT_FALSE(measure_returned(tmp / "gone"));
}

TEST(ScanIndexLookup, FolderBornAfterTheScanIsNotCovered) {
    test_support::TempDir tmp;
    fs::create_directories(tmp / "root" / "old");
    ScanIndex idx = scanned(tmp / "root");
    struct statx sx {};
    ASSERT_EQ(::statx(AT_FDCWD, (tmp / "root" / "old").c_str(), 0, STATX_BTIME, &sx), 0);
    // statx reports in the mask which fields it could fill, and not every file system stores a
    // birth time.
    if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "no birth times on this file system";
    DevIno k = key_of(tmp / "root" / "old");
    EXPECT_NE(idx.find_dir(tmp / "root" / "old", k, sx.stx_btime.tv_sec), nullptr);
    // Inode numbers are reused, so a later folder can carry the key of a recorded one. The birth
    // time settles it: with the same path and key, a folder born five seconds after the scan ended
    // is not found.
    EXPECT_EQ(idx.find_dir(tmp / "root" / "old", k, idx.finishedUnix + 5), nullptr);
    // The key is right here, but the path lies outside the scanned root.
    EXPECT_EQ(idx.find_dir(tmp / "other", k, sx.stx_btime.tv_sec), nullptr);
}

// Saves at once, from one holder or from holders of their own (as two
// processes, each with its index, saving to one data folder): every save
// succeeds and the file is whole.
TEST(ScanIndexPersist, ConcurrentWritersNeverShareTheTemporaryFile) {
    test_support::TempDir tmp;
    // 300 folders with one inside each make 600, and the root makes the 601 expected below.
    for (int i = 0; i < 300; ++i) fs::create_directories(tmp / "root" / std::to_string(i) / "x");
    const ScanIndex scanned_once = scanned(tmp / "root");
    for (bool own_holders : {false, true}) {
        SCOPED_TRACE(own_holders ? "a holder each" : "one holder");
        std::vector<std::unique_ptr<IndexHolder>> holders;
        for (int t = 0; t < (own_holders ? 6 : 1); ++t) {
            holders.push_back(std::make_unique<IndexHolder>());
            holders.back()->index = scanned_once;
        }
        fs::path file = tmp / (own_holders ? "own" : "shared") / "index.bin";
        testing::internal::CaptureStderr();
        std::vector<std::thread> writers;
        for (int t = 0; t < 6; ++t)
            writers.emplace_back([&, t] {
                // t is captured by value because the loop goes on changing it while the threads
                // run. With one holder all six threads share it; otherwise each has its own, and
                // only the file and its lock are common.
                IndexHolder& holder = *holders[own_holders ? t : 0];
                for (int i = 0; i < 5; ++i) (void)persist(holder, file);
            });
        for (auto& w : writers) w.join();
        // The result of persist is dropped above, so an empty stderr is what shows that none of
        // the 30 saves reported trouble.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a write failed or was cut";
        auto back = ScanIndex::load(file);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->dirs.size(), 601u);
        EXPECT_EQ(names_in(file.parent_path()), (Names{"index.bin", "index.bin.lock"}));
    }
}

// A file in place of the index that is not one (damaged, cut short, larger
// than an index can be) is kept beside itself before the next save writes
// the new index, once; a good index, one whose folder is gone, or no file
// at all, is simply replaced.
TEST(ScanIndexPersist, ADamagedIndexIsKeptAsideBeforeItIsReplaced) {
    test_support::TempDir tmp;
    test_support::write_file(tmp / "root" / "f", "x");
    fs::create_directory(tmp / "gone");
    const ScanIndex index = scanned(tmp / "root");
    const ScanIndex of_gone = scanned(tmp / "gone");
    const std::string good = index_file(header_for(tmp / "root", 0));
    struct Case {
        std::string name;
        std::function<void(const fs::path& file)> plant;
        bool damaged;
    };
    // An index whose root has gone does not load either, yet it is whole, so it is not kept aside.
    // "Cut short" loses three bytes of its header, and "records cut short" promises two records
    // and holds one byte. The last file begins with a good index but is 2^40 bytes long, sparse so
    // that it takes hardly any space.
    const std::vector<Case> cases = {
        {"no file", [](const fs::path&) {}, false},
        {"a good index", [&](const fs::path& f) { test_support::write_file(f, good); }, false},
        {"the index of a folder gone",
         [&](const fs::path& f) {
             ASSERT_TRUE(of_gone.save(f));
             fs::remove(tmp / "gone");
         },
         false},
        {"not an index", [](const fs::path& f) { test_support::write_file(f, "garbage"); }, true},
        {"empty", [](const fs::path& f) { test_support::write_file(f, ""); }, true},
        {"cut short",
         [&](const fs::path& f) { test_support::write_file(f, good.substr(0, good.size() - 3)); },
         true},
        {"records cut short",
         [&](const fs::path& f) {
             test_support::write_file(f, index_file(header_for(tmp / "root", 2), "x"));
         },
         true},
        {"a header that does not read",
         [&](const fs::path& f) { test_support::write_file(f, index_file("{nope")); }, true},
        {"larger than an index can be",
         [&](const fs::path& f) { test_support::sparse_file(f, uint64_t{1} << 40, good); }, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = tmp / ("data" + std::to_string(n++)), file = data / "index.bin";
        fs::create_directories(data);
        c.plant(file);
        const bool was_there = fs::exists(file);
        const uint64_t size = was_there ? fs::file_size(file) : 0;
        // The content is read only below 4096 bytes, which keeps the huge file out of memory. For
        // that one just the size is compared.
        const std::string before =
            was_there && size < 4096 ? test_support::read_file(file) : std::string();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(index.save(file));
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ScanIndex::load(file));
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().filename().string().starts_with("index.bin.unreadable-"))
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), c.damaged ? 1u : 0u);
        if (!c.damaged) {
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(fs::file_size(aside[0]), size);
        if (size < 4096) {
            EXPECT_EQ(test_support::read_file(aside[0]), before);
        }
        EXPECT_EQ(err, "Fichier index.bin illisible, gardé sous " + aside[0].string() + "\n");
        // Once: the next save finds a good index.
        ASSERT_TRUE(index.save(file));
        // The index, its lock and the one file kept aside by the first save.
        EXPECT_EQ(names_in(data).size(), 3u);
    }

    // Kept aside already (an earlier save kept it, then could not write):
    // no second name for it.
    const fs::path data = tmp / "kept", file = data / "index.bin";
    fs::create_directories(data);
    test_support::write_file(file, "garbage");
    // The hard link gives the damaged file a second name, the state left when it was kept but not
    // yet replaced. save must see that the kept name is the same file, and so add no other and
    // print nothing.
    ASSERT_EQ(::link(file.c_str(), (data / "index.bin.unreadable-5").c_str()), 0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(index.save(file));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(names_in(data), (Names{"index.bin", "index.bin.lock", "index.bin.unreadable-5"}));
    // Both names shared one inode until the save, so this content survives only because the new
    // index replaces the name index.bin and is not written into the old file.
    EXPECT_EQ(test_support::read_file(data / "index.bin.unreadable-5"), "garbage");
}

}  // namespace scan_index_test
