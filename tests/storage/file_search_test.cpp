/*
 * The tests take a search one layer at a time: cleaning an extension, reading a JSON spec,
 * choosing the start folder, filtering by age and name, and then the full run over a real tree.
 * The run tests build that tree in a SearchHome, whose search() reads the spec, runs it from the
 * temporary home and returns the hits, while names() reduces them to a set. Each SearchHome has a
 * temporary folder of its own, so no tree carries over from one test to the next.
 */
#include "storage/file_search.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <set>

#include "removal_support.hpp"
#include "test_support.hpp"

namespace file_search_test {

// Blanks at both ends go first and the leading dots after them, with no second trim. So ". jpg"
// loses its dot and keeps the blank, while " . " shrinks to "." and then to nothing. When nothing
// is left the answer is nullopt, not an empty text.
TEST(NormalizeExtension, TrimsDotsAndCase) {
    struct Case {
        const char* typed;
        std::optional<std::string> want;
    } cases[] = {
        {" .JPG", "jpg"},      {"jpg", "jpg"},
        {"..jpg", "jpg"},      {". jpg", " jpg"},  // the space after the dots stays
        {"tar.", "tar."},                          // trailing dots stay
        {"\tZip \n", "zip"},   {"ÉTÉ", "été"},     // beyond ASCII
        {"", std::nullopt},    {"   ", std::nullopt},
        {"...", std::nullopt}, {" . ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_search::normalize_extension(c.typed), c.want) << '"' << c.typed << '"';
}

namespace {

namespace fs = std::filesystem;
namespace fsr = file_search;
using test_support::set_mtime;
using test_support::TempDir;
using test_support::write_file;

int64_t now() {
    return static_cast<int64_t>(::time(nullptr));
}

// A home of its own (not the running user's), searched through the
// "home" location.
struct SearchHome {
    // Members are initialised in the order they stand: home is built from t and roots from home,
    // so this order must stay.
    TempDir t;
    fs::path home = t / "home";
    risk_classifier::Roots roots = risk_classifier::Roots::for_os(home, 2);

    SearchHome() { fs::create_directories(home); }

    fsr::SearchResult search(const nlohmann::json& spec,
                             const filesystem_scanner::ScanIndex* index = nullptr) {
        // A spec that does not read fails the test without ending it: the run goes on with a
        // default SearchSpec, so a failed result is not dereferenced.
        auto s = fsr::read_spec(spec);
        EXPECT_TRUE(s) << (s ? "" : s.error());
        auto r = fsr::run(s ? *s : fsr::SearchSpec{}, index, roots, op_always());
        EXPECT_TRUE(r);
        return r ? *r : fsr::SearchResult{};
    }
    std::set<std::string> names(const nlohmann::json& spec) {
        std::set<std::string> out;
        // hits is a data member of the temporary result, so the loop keeps the whole result alive
        // until it ends.
        for (const auto& h : search(spec).hits) out.insert(h.entry.name);
        return out;
    }
};

}  // namespace

// An object may leave out keys or carry unknown ones. An array fills the fields by position, in
// the key order of the text below, so 2 in third place is minSizeMib. Types stay strict: null for
// a text, a negative or fractional size and a text for a list are refused.
TEST(SearchSpec, ReadsObjectsAndArraysLeniently) {
    auto empty = fsr::read_spec(nlohmann::json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(fsr::to_json(*empty).dump(),
              R"({"location":"","kind":"","minSizeMib":0,"maxSizeMib":0,"olderThanDays":0,)"
              R"("newerThanDays":0,"extensions":[],"nameContains":[],"sort":"","explanation":""})");
    auto arr = fsr::read_spec(nlohmann::json::parse(R"(["downloads","file",2])"));
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->location, "downloads");
    EXPECT_EQ(arr->minSizeMib, 2u);
    auto extra = fsr::read_spec(nlohmann::json::parse(R"({"kind":"dir","other":1})"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->kind, "dir");
    for (const char* bad : {R"({"kind":null})", R"({"minSizeMib":-1})", R"({"minSizeMib":1.5})",
                            R"({"extensions":"pdf"})", R"([1,2,3,4,5,6,7,8,9,10,11])", R"("x")"})
        EXPECT_FALSE(fsr::read_spec(nlohmann::json::parse(bad))) << bad;
}

TEST(FileSearch, LocationsAndTheirFallbacks) {
    SearchHome h;
    const auto& home = h.home;
    struct Case {
        const char* location;
        fs::path want;
    } cases[] = {
        {"home", home},
        {"HOME", home},
        {"", home},
        {"elsewhere", home},
        {"icloud", home},
        {"movies", home / "Videos"},  // not the running user's home: the fallbacks
        {"music", home / "Music"},
        {"downloads", home / "Downloads"},
        {"library", home / ".local/share"},
        {"projects", home},  // none of the seven exists yet
        {"analyse", home},   // no index held
    };
    // Only the home itself exists at this point. Music and Downloads are still answered, so they
    // are not checked for existence, while projects needs a folder that is there and otherwise
    // falls back to home.
    for (const auto& c : cases)
        EXPECT_EQ(fsr::resolve_location(c.location, h.roots, std::nullopt), c.want) << c.location;
    fs::create_directories(home / "code");
    fs::create_directories(home / "dev");
    EXPECT_EQ(fsr::resolve_location("projects", h.roots, std::nullopt), home / "code");
    EXPECT_EQ(fsr::resolve_location("analyse", h.roots, fs::path("/scanned")), "/scanned");
    // A standard folder counts only for the running user's own home.
    EXPECT_EQ(fsr::location_path(home, "Music", fs::path("/elsewhere/M")), home / "Music");
    EXPECT_EQ(fsr::location_path(risk_classifier::user_home(), "Music", fs::path("/elsewhere/M")),
              "/elsewhere/M");
}

TEST(FileSearch, AgeNameAndExtensionRules) {
    const int64_t t = 1'000'000'000;
    // Ages count in whole days, and a bound of 0 is no bound. With newer at 1, 47 hours are 1 day
    // and pass, while 48 hours are 2 and fail. With older at 1, 23 hours are 0 days and fail. A
    // time in the future passes a newer bound.
    struct Age {
        uint64_t older, newer;
        int64_t ago;
        bool ok;
    } ages[] = {{0, 0, 10 * 86400, true},     {0, 1, 47 * 3600, true}, {0, 1, 48 * 3600, false},
                {1, 0, 23 * 3600, false},     {1, 0, 24 * 3600, true}, {0, 1, -5 * 86400, true},
                {2, 3, 3 * 86400 + 10, true}, {2, 3, 4 * 86400, false}};
    for (const auto& a : ages)
        EXPECT_EQ(fsr::age_ok(a.older, a.newer, t - a.ago, t), a.ok)
            << a.older << " " << a.newer << " " << a.ago;

    // Filters are cleaned before use, and entries with nothing left are dropped. A list that ends
    // up empty filters nothing, so a folder passes with {".", " "} but not with {"pdf"}. Every
    // name part must occur: "2023" rules out invoice-2022.pdf although "Invoice" matches.
    struct Name {
        std::vector<std::string> extensions, parts;
        const char* path;
        bool is_file;
        bool ok;
    } names[] = {
        {{" .PDF", "..pdf"}, {}, "/x/report.pdf", true, true},
        {{" .PDF"}, {}, "/x/REPORT.PDF", true, true},
        {{"pdf"}, {}, "/x/report", true, false},
        {{"pdf"}, {}, "/x/.pdf", true, false},       // a hidden name has no extension
        {{"pdf"}, {}, "/x/docs.pdf", false, false},  // never a folder
        {{".", " "}, {}, "/x/anything", false, true},
        {{}, {"Invoice ", " 2023"}, "/x/invoice-2023.pdf", true, true},
        {{}, {"Invoice", "2023"}, "/x/invoice-2022.pdf", true, false},
        {{}, {" ", ""}, "/x/y", true, true},
        {{}, {"invoice"}, "/invoice/2023.pdf", true, false},  // the last name only
        {{}, {"été"}, "/x/ÉTÉ 2020.txt", true, true},
    };
    for (const auto& n : names) {
        fsr::SearchSpec s;
        s.extensions = n.extensions;
        s.nameContains = n.parts;
        EXPECT_EQ(fsr::name_ok(s, n.path, n.is_file), n.ok) << n.path;
    }
}

TEST(FileSearch, KindsSizesAndSkippedFolders) {
    SearchHome h;
    const fs::path& r = h.home;
    write_file(r / "alpha/small.txt", "x");
    write_file(r / "alpha/big.bin", std::string(1'992'294, 'b'));  // 1.9 MiB: 1 MiB
    write_file(r / "target/t.txt", "in target");
    write_file(r / "node_modules/n.txt", "n");
    write_file(r / "Thing.app/inside.txt", "i");
    write_file(r / "Target/kept.txt", "case matters");
    fs::create_symlink(r / "alpha/small.txt", r / "link.txt");
    fs::create_symlink(r / "alpha", r / "dirlink");
    ::mkfifo((r / "fifo").c_str(), 0600);

    EXPECT_EQ(h.names({{"kind", "file"}}),
              (std::set<std::string>{"small.txt", "big.bin", "kept.txt"}));
    EXPECT_EQ(h.names({{"kind", "dir"}}), (std::set<std::string>{"alpha", "Target"}));
    EXPECT_EQ(h.names({{"kind", "any"}}),
              (std::set<std::string>{"alpha", "Target", "small.txt", "big.bin", "kept.txt"}));
    EXPECT_TRUE(h.names({{"kind", "other"}}).empty());
    EXPECT_EQ(h.names({{"kind", "any"}, {"extensions", {"txt"}}}),
              (std::set<std::string>{"small.txt", "kept.txt"}));
    // Sizes are cut to whole MiB before the comparison: the 1,992,294 bytes of big.bin count as 1,
    // which fails a minimum of 2 but meets a minimum and a maximum of 1.
    EXPECT_EQ(h.names({{"kind", "file"}, {"minSizeMib", 2}}), std::set<std::string>{});
    EXPECT_EQ(h.names({{"kind", "file"}, {"minSizeMib", 1}, {"maxSizeMib", 1}}),
              std::set<std::string>{"big.bin"});

    // The root is never a hit; an empty spec finds nothing and says where it looked.
    auto empty = h.search(nlohmann::json::object());
    EXPECT_EQ(empty.root, r.string());
    EXPECT_TRUE(empty.hits.empty());
    EXPECT_FALSE(empty.truncated);

    // A folder hit carries its measured size when a bound or the size order asks.
    auto dirs = h.search({{"kind", "dir"}, {"nameContains", {"ALPH"}}, {"sort", "size"}});
    ASSERT_EQ(dirs.hits.size(), 1u);
    ASSERT_TRUE(dirs.hits[0].entry.allocated);
    EXPECT_GE(*dirs.hits[0].entry.allocated, 1'992'294u);
    auto unsized = h.search({{"kind", "dir"}, {"nameContains", {"ALPH"}}, {"sort", "oldest"}});
    ASSERT_EQ(unsized.hits.size(), 1u);
    EXPECT_FALSE(unsized.hits[0].entry.allocated);
}

// The home trash and the trash folders of volumes are neither hits nor
// entered; a folder merely named like the home trash is searched.
TEST(FileSearch, TrashFoldersAreNeitherFoundNorEntered) {
    SearchHome h;
    const fs::path& r = h.home;
    write_file(r / ".local/share/Trash/files/trashed.txt", "t");
    write_file(r / ".local/share/Trash/info/trashed.txt.trashinfo", "[Trash Info]\n");
    write_file(r / "disk/.Trash-1000/files/theirs.txt", "v");
    write_file(r / "disk/.Trash/1000/files/shared.txt", "s");
    write_file(r / "disk/Trash/found.txt", "a folder like any other");
    write_file(r / "disk/.Trash-old/found2.txt", "not a user's trash");
    // The Trash in this set is disk/Trash. That files, info and the trashed names are absent shows
    // the real trash folders were not entered. A number after ".Trash-" marks a user's trash, so
    // .Trash-old is an ordinary folder.
    EXPECT_EQ(h.names({{"kind", "any"}}),
              (std::set<std::string>{".local", "share", "disk", "Trash", "found.txt", ".Trash-old",
                                     "found2.txt"}));
}

TEST(FileSearch, ProjectsTheirNoteAndTheirActivity) {
    SearchHome h;
    test_support::English english;
    const fs::path& r = h.home;
    write_file(r / "rs/Cargo.toml", "[package]");
    fs::create_directories(r / "rs/.git");
    write_file(r / "rs/src/inner/Cargo.toml", "nested project, not reported");
    write_file(r / "rs/a/b/file", "three names below");
    write_file(r / "rs/a/b/c/file", "four names below");
    write_file(r / "linked/real.json", "{}");
    fs::create_symlink("real.json", r / "linked/package.json");
    fs::create_directories(r / "dangling");
    fs::create_symlink("missing.json", r / "dangling/package.json");
    fs::create_directories(r / "only-git/.git");
    write_file(r / "only-git/.git/HEAD", "ref");

    const int64_t old = now() - 400 * 86400;
    for (auto p :
         {"rs/Cargo.toml", "rs/src/inner/Cargo.toml", "linked/real.json", "linked/package.json"})
        set_mtime(r / p, old);
    const int64_t three = now() - 10 * 86400, four = now() - 2 * 86400;
    set_mtime(r / "rs/a/b/file", three);
    set_mtime(r / "rs/a/b/c/file", four);
    // The activity is the newest file time at most three names down. a/b/c/file is newer but one
    // level too deep, and the folders, made moments ago, do not count. What lies in .git is left
    // out too, which gives only-git 0.
    EXPECT_EQ(fsr::project_activity(r / "rs"), three);
    EXPECT_EQ(fsr::project_activity(r / "only-git"), 0);

    auto res = h.search({{"kind", "project"}, {"sort", "oldest"}});
    std::map<std::string, fsr::SearchHit> by;
    for (auto& hit : res.hits) by[hit.entry.name] = hit;
    EXPECT_EQ(by.size(), 3u);  // rs, linked, only-git
    ASSERT_TRUE(by.count("rs"));
    EXPECT_EQ(by["rs"].note, "Project (Cargo.toml, .git)");
    EXPECT_EQ(by["rs"].activityUnix, three);
    EXPECT_EQ(by["only-git"].activityUnix, 0);
    EXPECT_EQ(by["linked"].note, "Project (package.json)");
    EXPECT_FALSE(by.count("dangling"));
    EXPECT_EQ(res.hits.front().entry.name, "only-git");  // oldest first

    // The age bound is held against the activity: linked was active 400 days ago and the 0 of
    // only-git counts as very old, so only rs is within 30 days.
    EXPECT_EQ(h.names({{"kind", "project"}, {"newerThanDays", 30}}), std::set<std::string>{"rs"});
    test_support::English french(false);
    auto fr = h.search({{"kind", "project"}, {"nameContains", {"linked"}}});
    ASSERT_EQ(fr.hits.size(), 1u);
    EXPECT_EQ(fr.hits[0].note, "Projet (package.json)");
}

TEST(FileSearch, TheCutAtTwoHundredAndTheOrders) {
    SearchHome h;
    // File i has i times 5000 bytes and is i days old, so n200 is both the largest and the oldest.
    // 201 files are one more than a result holds. Once n0 is removed exactly 200 remain, which is
    // no cut, and n1 is the newest.
    for (int i = 0; i < 201; ++i) {
        write_file(h.home / "f" / ("n" + std::to_string(i)),
                   std::string(static_cast<size_t>(i) * 5000, 'x'));
        set_mtime(h.home / "f" / ("n" + std::to_string(i)), now() - i * 86400);
    }
    auto r = h.search({{"kind", "file"}});
    EXPECT_EQ(r.hits.size(), 200u);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.hits.front().entry.name, "n200");  // largest first
    fs::remove(h.home / "f/n0");
    r = h.search({{"kind", "file"}, {"sort", "oldest"}});
    EXPECT_EQ(r.hits.size(), 200u);
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.hits.front().entry.name, "n200");
    EXPECT_EQ(h.search({{"kind", "file"}, {"sort", "newest"}}).hits.front().entry.name, "n1");
}

TEST(FileSearch, AStoppedSearchAnswersNothingAndPseudoFileSystemsAreNotRead) {
    SearchHome h;
    write_file(h.home / "x.txt", "x");
    // No operation with the id 3 was started in this new slot, so the token is not current. The
    // run then answers nothing, which differs from a result without hits; search() is avoided
    // because it expects an answer.
    OpToken stopped{make_slot(), 3};
    fsr::SearchSpec files;
    files.kind = "file";
    EXPECT_FALSE(fsr::run(files, nullptr, h.roots, stopped));

    fs::create_directories(h.home / "sys");
    auto mount = removal_support::TestMount::bind("/sys/kernel", h.home / "sys");
    if (!mount) GTEST_SKIP() << mount.why();
    EXPECT_EQ(h.names({{"kind", "any"}}), (std::set<std::string>{"x.txt", "sys"}));
}

}  // namespace file_search_test
