#include "storage/duplicate_finder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "removal_support.hpp"
#include "shell/trash_folders.hpp"
#include "test_support.hpp"

namespace duplicate_finder_test {

namespace {

namespace fs = std::filesystem;
namespace df = duplicate_finder;
using test_support::set_mtime;
using test_support::TempDir;
using test_support::write_file;

// Content that differs from file to file unless the seed is the same.
std::string content(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) & 0xff);
    return s;
}

struct Events {
    std::vector<df::DupEvent> all;
    df::Send sink() {
        return [this](const df::DupEvent& e) { all.push_back(e); };
    }
    std::vector<df::Progress> progress() const {
        std::vector<df::Progress> out;
        for (const auto& e : all)
            if (auto* p = std::get_if<df::Progress>(&e)) out.push_back(*p);
        return out;
    }
    const df::Done* done() const {
        for (const auto& e : all)
            if (auto* d = std::get_if<df::Done>(&e)) return d;
        return nullptr;
    }
};

// A home with its user folders; the search runs below `root`.
struct Home {
    TempDir t;
    fs::path home = t / "home";
    risk_classifier::Roots roots = risk_classifier::Roots::for_os(home, 2);

    df::Done find(const fs::path& root, uint64_t min = 1) {
        Events ev;
        df::run(root, min, roots, op_always(), ev.sink());
        EXPECT_NE(ev.done(), nullptr);
        return ev.done() ? *ev.done() : df::Done{};
    }
};

std::vector<std::string> paths_of(const df::Group& g) {
    std::vector<std::string> out;
    for (const auto& e : g.files) out.push_back(e.path);
    return out;
}

TEST(DuplicateFinder, ContentDecidesHardLinksAndEmptyFilesNever) {
    Home h;
    const fs::path r = h.home / "data";
    const std::string big = content(5 << 20, 1);
    write_file(r / "one/a.bin", big);
    fs::create_hard_link(r / "one/a.bin", r / "one/a-link.bin");
    write_file(r / "e1", "");
    write_file(r / "e2", "");
    auto d = h.find(r, 0);  // 0 behaves as 1
    EXPECT_TRUE(d.groups.empty());
    EXPECT_EQ(d.filesCompared, 1u);  // the inode once, the empty files never

    // The same content under another name and an older time is a copy.
    write_file(r / "two/other name.dat", big);
    d = h.find(r);
    ASSERT_EQ(d.groups.size(), 1u);
    const auto& g = d.groups[0];
    EXPECT_EQ(g.size, big.size());
    EXPECT_EQ(g.files.size(), 2u);
    EXPECT_EQ(g.hash.size(), 16u);
    EXPECT_EQ(d.wastedBytes, g.wasted);
    EXPECT_EQ(d.filesCompared, 2u);
    EXPECT_FALSE(d.truncated);
}

TEST(DuplicateFinder, SamplesNarrowAndTheWholeContentDecides) {
    Home h;
    const fs::path r = h.home / "data";
    struct Case {
        const char* name;
        size_t size;
        size_t flip;  // the byte that differs in the second file
        bool samples_equal;
    } cases[] = {
        {"differs in the middle of 200 KiB", 200 * 1024, 100 * 1024, true},
        {"differs after the head of 100 KiB", 100 * 1024, 70 * 1024, true},
        {"differs in the tail of 200 KiB", 200 * 1024, 200 * 1024 - 10, false},
        {"differs at the first byte", 4000, 0, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(r);
        std::string a = content(c.size, 3);
        std::string b = a;
        b[c.flip] ^= 0x5a;
        write_file(r / "a", a);
        write_file(r / "b", b);
        auto collected = df::collect(r, 1, op_always());
        ASSERT_EQ(collected.size(), 2u) << c.name;
        EXPECT_EQ(df::sample_hash(collected[0], op_always()) ==
                      df::sample_hash(collected[1], op_always()),
                  c.samples_equal)
            << c.name;
        EXPECT_TRUE(h.find(r).groups.empty()) << c.name;
    }
}

TEST(DuplicateFinder, OneSampleGroupSplitsByWholeContent) {
    // Sixteen files of one size with equal samples, differing only in the
    // middle: three sets of identical ones and singletons among them. Each
    // set is one group of exactly its members, whichever worker hashed them.
    Home h;
    const fs::path r = h.home / "data";
    const std::string base = content(300 * 1024, 5);
    const int set_of[16] = {0, 1, 2, 0, -1, 1, 2, 0, -2, 1, 2, 0, -3, 1, 2, 2};
    std::map<int, std::set<std::string>> expected;
    for (int i = 0; i < 16; ++i) {
        std::string c = base;
        c[150 * 1024] = static_cast<char>(set_of[i] + 10);
        const fs::path p = r / ("f" + std::to_string(i));
        write_file(p, c);
        if (set_of[i] >= 0) expected[set_of[i]].insert(p.string());
    }
    auto d = h.find(r);
    std::set<std::set<std::string>> found;
    for (const auto& g : d.groups) {
        auto members = paths_of(g);
        found.insert(std::set<std::string>(members.begin(), members.end()));
    }
    std::set<std::set<std::string>> want;
    for (const auto& [set, members] : expected) want.insert(members);
    EXPECT_EQ(found, want);
    EXPECT_EQ(d.filesCompared, 16u);
}

// The digests are BLAKE3's: the project's published test vectors (input
// bytes 0, 1, ..., 250, 0, 1, ... of each length; the first 32 bytes of the
// hash), through the whole-file digest and, for files no larger than one
// sample, the sample digest, which is then the whole file's.
TEST(DuplicateFinder, DigestsMatchTheBlake3TestVectors) {
    const std::pair<size_t, const char*> vectors[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
        {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
        {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
        {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
    };
    TempDir t;
    for (const auto& [len, hash] : vectors) {
        std::string input(len, '\0');
        for (size_t i = 0; i < len; ++i) input[i] = static_cast<char>(i % 251);
        write_file(t / ("v" + std::to_string(len)), input);
    }
    auto hex = [](const df::Digest& d) {
        static constexpr char HEX[] = "0123456789abcdef";
        std::string out;
        for (uint8_t b : d) out += {HEX[b >> 4], HEX[b & 15]};
        return out;
    };
    auto found = df::collect(t.path(), 0, op_always());
    ASSERT_EQ(found.size(), std::size(vectors));
    for (const auto& [len, hash] : vectors) {
        SCOPED_TRACE(len);
        auto c = std::ranges::find(found, (t / ("v" + std::to_string(len))).string(),
                                   &df::Candidate::path);
        ASSERT_NE(c, found.end());
        std::atomic<uint64_t> read{0};
        auto full = df::full_hash(*c, op_always(), read);
        ASSERT_TRUE(full);
        EXPECT_EQ(hex(*full), hash);
        EXPECT_EQ(read.load(), len);
        if (len <= df::SAMPLE_LEN) {
            auto sample = df::sample_hash(*c, op_always());
            ASSERT_TRUE(sample);
            EXPECT_EQ(hex(*sample), hash);
        }
    }
}

TEST(DuplicateFinder, KeepChoiceByPlaceMarkerAgeAndLength) {
    Home h;
    const std::string same = content(3000, 9);
    const fs::path downloads = h.home / "Downloads", documents = h.home / "Documents",
                   desktop = h.home / "Desktop";
    struct Case {
        const char* name;
        std::vector<std::pair<fs::path, time_t>> files;  // path, modification time
        fs::path keep;
    } cases[] = {
        {"documents before downloads",
         {{downloads / "r.pdf", 100}, {documents / "r.pdf", 200}},
         documents / "r.pdf"},
        {"a copy marker costs more than the desktop",
         {{documents / "report (1).pdf", 100}, {desktop / "report.pdf", 200}},
         desktop / "report.pdf"},
        {"the copy marker, in one folder",
         {{documents / "a copy.txt", 100}, {documents / "a.txt", 200}},
         documents / "a.txt"},
        {"equal scores: the older",
         {{documents / "x/new.txt", 300}, {documents / "y/old.txt", 100}},
         documents / "y/old.txt"},
        {"equal scores and times: the shorter path",
         {{documents / "longer-name.txt", 100}, {documents / "s.txt", 100}},
         documents / "s.txt"},
    };
    for (const auto& c : cases) {
        fs::remove_all(h.home);
        for (const auto& [p, t] : c.files) {
            write_file(p, same);
            set_mtime(p, t);
        }
        auto d = h.find(h.home);
        ASSERT_EQ(d.groups.size(), 1u) << c.name;
        const auto& g = d.groups[0];
        EXPECT_EQ(g.keep, c.keep.string()) << c.name;
        ASSERT_FALSE(g.files.empty()) << c.name;
        EXPECT_EQ(g.files[0].path, c.keep.string()) << c.name;
        uint64_t others = 0;
        for (const auto& e : g.files)
            if (e.path != g.keep) others += *e.allocated;
        EXPECT_EQ(g.wasted, others) << c.name;
    }
}

TEST(DuplicateFinder, KeepScorePoints) {
    auto roots = risk_classifier::Roots::for_os("/home/u", 2);
    struct Case {
        const char* path;
        uint32_t score;
    } cases[] = {
        {"/home/u/Documents/a.txt", 0},
        {"/home/u/.cache/a.txt", 8},
        {"/home/u/Downloads/a.txt", 4},
        {"/home/u/Desktop/a.txt", 2},
        {"/home/u/Desktop/Copie de a.txt", 5},
        {"/home/u/Downloads/a (2).txt", 7},
        {"/home/u/x/a 2.txt", 3},
        {"/home/u/COPY/b (1) copy.txt", 3},  // the markers count once
        {"/home/u/Downloadsx/a.txt", 0},     // a folder, not a prefix of the text
        {"/home/u/.cache/Downloads/COPY", 11},
    };
    for (const auto& c : cases) EXPECT_EQ(df::keep_score(c.path, roots), c.score) << c.path;
}

TEST(DuplicateFinder, SkippedFoldersLinksAndTheRoot) {
    Home h;
    const fs::path r = h.home / "w";
    const std::string same = content(5000, 4);
    for (const char* where :
         {"node_modules/x", "build/x", "Tool.app/x", "p/.git/x", "b.Bundle/x", "site-packages/x"})
        write_file(r / where, same);
    write_file(r / "Build/x", same);
    write_file(r / "Node_Modules/x", same);
    fs::create_directories(h.home / "elsewhere");
    write_file(h.home / "elsewhere/x", same);
    fs::create_symlink(h.home / "elsewhere", r / "via-link");
    fs::create_symlink(r / "Build/x", r / "file-link");

    auto d = h.find(r);
    ASSERT_EQ(d.groups.size(), 1u);
    auto got = paths_of(d.groups[0]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(
        got, (std::vector<std::string>{(r / "Build/x").string(), (r / "Node_Modules/x").string()}));

    // A root with a skipped name is searched.
    auto inside = h.find(r / "node_modules");
    EXPECT_EQ(inside.filesCompared, 1u);
    EXPECT_TRUE(df::skipped_folder("photos.PhotosLibrary"));
    EXPECT_FALSE(df::skipped_folder(".app"));
}

// The user's trash, and that of every volume, is never walked: a trashed copy
// is never offered as the one to keep, which the next emptying would take.
TEST(DuplicateFinder, TrashFoldersAreNeverWalkedNorKept) {
    Home h;
    const std::string same = content(5000, 8);
    const fs::path trash = h.home / ".local/share/Trash";
    // The trashed copies are the oldest: as files like any other, one of
    // them would be the copy to keep.
    for (const fs::path& p :
         {trash / "files/a.jpg", h.home / "disk/.Trash-1000/files/a.jpg",
          h.home / "disk/.Trash/1000/files/a.jpg", h.home / "disk/.Trash-4242/files/a.jpg"}) {
        write_file(p, same);
        set_mtime(p, 100);
    }
    write_file(h.home / "Documents/a.jpg", same);
    auto d = h.find(h.home);
    EXPECT_TRUE(d.groups.empty()) << "one copy outside the trash is no duplicate";
    EXPECT_EQ(d.filesCompared, 1u);

    // A folder merely named "Trash" is walked; the group keeps a copy outside.
    write_file(h.home / "Pictures/Trash/a.jpg", same);
    d = h.find(h.home);
    ASSERT_EQ(d.groups.size(), 1u);
    auto got = paths_of(d.groups[0]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{(h.home / "Documents/a.jpg").string(),
                                             (h.home / "Pictures/Trash/a.jpg").string()}));

    // Searched from inside the trash: copies there are never the one kept,
    // so no group has a copy to keep.
    write_file(trash / "files/a.2.jpg", same);
    d = h.find(trash);
    EXPECT_EQ(d.filesCompared, 2u);
    EXPECT_TRUE(d.groups.empty());
    // Between a trashed copy and another, the other is kept whatever the scores.
    auto found = df::collect(h.home, 1, op_always(), platform::TrashFolders("/elsewhere"));
    std::vector<df::Candidate> pair;
    for (const auto& c : found)
        if (c.path == (trash / "files/a.jpg").string() ||
            c.path == (h.home / "Documents/a.jpg").string())
            pair.push_back(c);
    ASSERT_EQ(pair.size(), 2u) << "a trash of another home is walked";
    std::atomic<uint64_t> n{0};
    auto digest = df::full_hash(pair[0], op_always(), n);
    ASSERT_TRUE(digest);
    auto g = df::build_group(pair, *digest, h.roots);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->keep, (h.home / "Documents/a.jpg").string());
}

TEST(DuplicateFinder, MissingRootAndPhases) {
    Home h;
    test_support::English english;
    Events ev;
    df::run(h.home / "nowhere", 1, h.roots, op_always(), ev.sink());
    // A relative root is not taken from the program's working folder.
    write_file(h.home / "rel/a", "x");
    char was[4096];
    ASSERT_TRUE(::getcwd(was, sizeof was));
    ASSERT_EQ(::chdir(h.home.c_str()), 0);
    EXPECT_TRUE(df::collect("rel", 1, op_always()).empty());
    EXPECT_EQ(df::collect(h.home / "rel", 1, op_always()).size(), 1u);
    ASSERT_EQ(::chdir(was), 0);
    auto p = ev.progress();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[0].phase, "Finding files");
    EXPECT_EQ(p[1].phase, "Quick comparison");
    EXPECT_EQ(p[1].total, 0u);
    for (size_t i = 2; i < p.size(); ++i) EXPECT_EQ(p[i].phase, "Full checksums");
    ASSERT_NE(ev.done(), nullptr);
    EXPECT_TRUE(ev.done()->groups.empty());
    EXPECT_EQ(ev.done()->filesCompared, 0u);
    EXPECT_FALSE(std::holds_alternative<df::Progress>(ev.all.back()));

    test_support::English french(false);
    EXPECT_EQ(df::phase_full(), "Empreintes complètes");
    nlohmann::json j = df::to_json(df::DupEvent(df::Progress{"x", 1, 2}));
    EXPECT_EQ(j.dump(), R"({"done":1,"kind":"progress","phase":"x","total":2})");
}

TEST(DuplicateFinder, PhasesCountWhatTheyCompare) {
    Home h;
    const fs::path r = h.home / "d";
    write_file(r / "a", content(300000, 1));
    write_file(r / "b", content(300000, 1));
    write_file(r / "c", content(300000, 2));  // same size, other content
    write_file(r / "alone", content(1234, 1));
    Events ev;
    df::run(r, 1, h.roots, op_always(), ev.sink());
    auto p = ev.progress();
    // The full comparison's reports may not have had time to leave.
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[1].total, 3u);  // the files that share their size
    for (size_t i = 2; i < p.size(); ++i) EXPECT_EQ(p[i].total, 600000u);  // a and b, whole
    ASSERT_NE(ev.done(), nullptr);
    EXPECT_EQ(ev.done()->groups.size(), 1u);
    EXPECT_EQ(ev.done()->filesCompared, 4u);
}

TEST(DuplicateFinder, CancelDuringTheFullComparisonEndsInSilence) {
    Home h;
    const fs::path r = h.home / "d";
    for (int i = 0; i < 3; ++i) write_file(r / ("f" + std::to_string(i)), content(24 << 20, 5));
    OpToken token = op_start(make_slot(), 7);
    std::vector<df::DupEvent> after;
    bool cancelled = false;
    df::run(r, 1, h.roots, token, [&](const df::DupEvent& e) {
        if (!token.live()) return;  // the sender's own rule
        if (cancelled) after.push_back(e);
        auto* p = std::get_if<df::Progress>(&e);
        if (p && p->phase == df::phase_full()) {
            op_cancel(token.slot);
            cancelled = true;
        }
    });
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(after.empty());

    // A stopped token from the start: nothing is collected or hashed.
    OpToken stopped{make_slot(), 9};
    EXPECT_TRUE(df::collect(r, 1, stopped).empty());
    EXPECT_FALSE(df::search(r, 1, h.roots, stopped, [](const df::DupEvent&) {}).has_value());
}

TEST(DuplicateFinder, GroupLimitKeepsTheLargestWaste) {
    Home h;
    const fs::path r = h.home / "d";
    // 2001 groups of two small files, and one of three large ones.
    for (int g = 0; g < 2001; ++g) {
        std::string c = "group " + std::to_string(g);
        write_file(r / std::to_string(g % 40) / (std::to_string(g) + "a"), c);
        write_file(r / std::to_string(g % 40) / (std::to_string(g) + "b"), c);
    }
    const std::string big = content(1 << 20, 8);
    for (const char* n : {"big1", "big2", "big3"}) write_file(r / n, big);
    auto d = h.find(r);
    EXPECT_EQ(d.groups.size(), df::GROUP_LIMIT);
    EXPECT_TRUE(d.truncated);
    EXPECT_EQ(d.groups[0].files.size(), 3u);
    uint64_t sum = 0;
    for (size_t i = 0; i < d.groups.size(); ++i) {
        sum += d.groups[i].wasted;
        if (i > 0) {
            EXPECT_GE(d.groups[i - 1].wasted, d.groups[i].wasted);
        }
    }
    EXPECT_EQ(d.wastedBytes, sum);

    // Exactly 2000: all sent, not truncated.
    for (const char* f : {"0/0a", "0/0b", "1/1a", "1/1b"}) fs::remove(r / f);
    d = h.find(r);
    EXPECT_EQ(d.groups.size(), df::GROUP_LIMIT);
    EXPECT_FALSE(d.truncated);
}

TEST(DuplicateFinder, AGroupIsBuiltOnlyFromTheFilesCompared) {
    Home h;
    const fs::path r = h.home / "d";
    const std::string same = content(70000, 6);
    write_file(r / "Documents-keep.txt", same);
    set_mtime(r / "Documents-keep.txt", 100);
    write_file(r / "other.txt", same);
    write_file(r / "third.txt", same);
    auto found = df::collect(r, 1, op_always());
    ASSERT_EQ(found.size(), 3u);
    std::atomic<uint64_t> n{0};
    auto digest = df::full_hash(found[0], op_always(), n);
    ASSERT_TRUE(digest);
    EXPECT_EQ(n.load(), same.size());

    // As found: one group, every row.
    auto g = df::build_group(found, *digest, h.roots);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->files.size(), 3u);
    EXPECT_EQ(g->keep, (r / "Documents-keep.txt").string());
    EXPECT_EQ(g->hash, df::hex(*digest).substr(0, 16));
    // Each row's identity as a kept copy: its fingerprint and change time.
    ASSERT_EQ(g->identities.size(), 3u);
    for (const auto& row : g->files)
        EXPECT_EQ(g->identities.at(row.path), test_support::kept_fingerprint_of(row.path))
            << row.path;
    EXPECT_EQ(df::to_json(*g)["identities"][g->keep], g->identities.at(g->keep));

    // A member replaced since the walk keeps its share of the waste but gets
    // no row: its row would describe a file never compared.
    fs::remove(r / "third.txt");
    write_file(r / "third.txt", same);
    g = df::build_group(found, *digest, h.roots);
    ASSERT_TRUE(g);
    EXPECT_EQ(paths_of(*g), (std::vector<std::string>{(r / "Documents-keep.txt").string(),
                                                      (r / "other.txt").string()}));

    // The copy to keep changed or gone: no group at all.
    write_file(r / "Documents-keep.txt", content(70000, 7));
    set_mtime(r / "Documents-keep.txt", 100);
    EXPECT_FALSE(df::build_group(found, *digest, h.roots));
    fs::remove(r / "Documents-keep.txt");
    EXPECT_FALSE(df::build_group(found, *digest, h.roots));
}

// A pipe or a device put in a candidate's place is never read: the search
// does not wait on it, and it gives no digest.
TEST(DuplicateFinder, ASwappedInPipeOrDeviceIsNeverRead) {
    Home h;
    const fs::path r = h.home / "d";
    write_file(r / "victim", content(5000, 1));
    auto found = df::collect(r, 1, op_always());
    ASSERT_EQ(found.size(), 1u);
    const df::Candidate c = found[0];
    // The walk's inode stays taken, so that nothing made below reuses it.
    fs::create_hard_link(c.path, r / "held");

    struct Swap {
        const char* name;
        std::function<bool()> make;
    } swaps[] = {
        {"a pipe", [&] { return ::mkfifo(c.path.c_str(), 0600) == 0; }},
        {"the zero device",
         [&] { return ::mknod(c.path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
        {"another regular file",
         [&] {
             // Made before the old one goes, so that it cannot reuse its inode.
             write_file(c.path + ".new", content(5000, 1));
             fs::rename(c.path + ".new", c.path);
             return true;
         }},
    };
    for (const auto& s : swaps) {
        if (std::string_view(s.name) != "another regular file") fs::remove(c.path);
        if (!s.make()) {
            std::printf("skip %s: cannot be made here\n", s.name);
            continue;
        }
        auto sampled = std::async(std::launch::async, [&] {
            std::atomic<uint64_t> n{0};
            return std::pair{df::sample_hash(c, op_always()), df::full_hash(c, op_always(), n)};
        });
        if (sampled.wait_for(std::chrono::milliseconds(test_support::scaled_ms(30000))) !=
            std::future_status::ready) {
            ADD_FAILURE() << s.name << " blocked the hashing";
            // Unblocks the reader so that the test can end.
            int w = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        auto [sample, full] = sampled.get();
        EXPECT_FALSE(sample) << s.name;
        EXPECT_FALSE(full) << s.name;
    }
}

TEST(DuplicateFinder, PseudoFileSystemsAreNeverRead) {
    Home h;
    const fs::path r = h.home / "d";
    write_file(r / "real", "x");
    fs::create_directories(r / "sys");
    auto mount = removal_support::TestMount::bind("/sys/kernel", r / "sys");
    if (!mount) GTEST_SKIP() << mount.why();
    auto found = df::collect(r, 1, op_always());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, (r / "real").string());
    // Chosen as the root itself.
    EXPECT_TRUE(df::collect(r / "sys", 1, op_always()).empty());
}

// A file and its view through an overlay (another device, the same inode
// number) are one copy: never offered as each other's duplicate, and with a
// real copy beside them, the group holds two copies. In a mount namespace of
// the test's own, where box/merged shows box/zlower below box/up.
TEST(DuplicateFinder, AFileAndItsOverlayViewAreOneCopy) {
    std::string why;
    switch (removal_support::in_own_mounts(why)) {
        case removal_support::Mounts::unavailable:
            GTEST_SKIP() << why;
        case removal_support::Mounts::ran:
            return;
        case removal_support::Mounts::own:
            break;
    }
    Home h;
    const fs::path box = h.home / "box";
    const std::string photo = content(300000, 5);
    write_file(box / "zlower/photo.jpg", photo);
    for (const char* folder : {"merged", "up", "work"}) fs::create_directories(box / folder);
    auto overlay = removal_support::TestMount::overlay(box / "merged", {box / "zlower"}, box / "up",
                                                       box / "work");
    if (!overlay) GTEST_SKIP() << overlay.why();
    struct stat lower {
    }, view{};
    ASSERT_EQ(::stat((box / "zlower/photo.jpg").c_str(), &lower), 0);
    ASSERT_EQ(::stat((box / "merged/photo.jpg").c_str(), &view), 0);
    ASSERT_NE(lower.st_dev, view.st_dev) << "the view must look like another file";

    auto d = h.find(h.home);
    EXPECT_TRUE(d.groups.empty()) << d.groups.size() << " group(s), the first keeping "
                                  << (d.groups.empty() ? "" : d.groups[0].keep);
    EXPECT_EQ(d.filesCompared, 2u);

    write_file(h.home / "Documents/photo.jpg", photo);
    d = h.find(h.home);
    ASSERT_EQ(d.groups.size(), 1u);
    const auto rows = paths_of(d.groups[0]);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [&](const std::string& p) { return p.starts_with(box.string()); }),
              1)
        << rows[0] << " " << rows[1];
    const std::string& other = rows[0] == d.groups[0].keep ? rows[1] : rows[0];
    struct stat extra {};
    ASSERT_EQ(::lstat(other.c_str(), &extra), 0);
    EXPECT_EQ(d.groups[0].wasted, static_cast<uint64_t>(extra.st_blocks) * 512);
}

TEST(DuplicateFinder, PoolSize) {
    struct Case {
        int io;
        unsigned procs;
        size_t want;
    } cases[] = {{8, 8, 7}, {2, 8, 2}, {8, 2, 2}, {8, 1, 2}, {8, 0, 2}, {8, 16, 8}, {8, 4, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(df::pool_size(c.io, c.procs), c.want) << c.io << " " << c.procs;
}

// The pool counts the processors this process may run on: pinned to one,
// a search takes the floor of 2 threads (where the machine's count would
// give a solid-state disk's 8).
TEST(DuplicateFinder, ThePoolCountsTheProcessorsThisProcessMayUse) {
    TempDir t;
    size_t pinned = 0;
    ASSERT_TRUE(test_support::on_processors(1, [&] { pinned = df::pool_for(t.path()); }));
    EXPECT_EQ(pinned, 2u);
}

}  // namespace

}  // namespace duplicate_finder_test
