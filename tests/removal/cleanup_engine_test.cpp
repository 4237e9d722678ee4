// The dry run: verdicts in request order, the inclusion rule, totals, the
// open-files question, and the request records.
#include "removal/cleanup_engine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "removal_support.hpp"
#include "repo_fixture.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/open_files.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "test_support.hpp"

namespace cleanup_engine_test {

namespace {

using namespace cleanup_engine;
namespace fs = std::filesystem;
using test_support::English;
using test_support::TempDir;
using test_support::write_file;

const std::string FOLDER_WARN = "Folder: open files inside it cannot all be checked.";

class DryRun : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(home / "Projects/a/b/c.txt", "c");
        write_file(home / "Projects/a/bc/d.txt", "d");
        write_file(home / "Projects/a/big.bin", std::string(10000, 'x'));
        write_file(home / "Projects/empty/.keep", "");
        write_file(home / "Projects/stale/inner.txt", "i");
        write_file(home / "Documents/letter.txt", "dear");
        fs::create_directories(home / "Projects/gone");
        fs::create_symlink(home / "Projects/a", home / "Projects/to-a");
        roots = Roots::for_os(home, 2);
    }
    Item item(const fs::path& p) const { return Item{p.native(), test_support::fingerprint_of(p)}; }

    // Folders measure 1000 bytes and no files, except "empty", which measures
    // nothing; everything else by its own metadata.
    Measure measure = [this](const Path& p, const struct stat& st) -> std::optional<DirStats> {
        ++measured;
        if (!S_ISDIR(st.st_mode)) return file_stats(st);
        if (p == home / "Projects/empty") return std::nullopt;
        return DirStats{1000, 0, 0, 0, 0, 0};
    };
    OpenLookup nothing_open = [this](const std::vector<std::string>& paths) {
        asked.push_back(paths);
        return std::expected<platform::OpenFiles, std::string>(platform::OpenFiles{});
    };

    TempDir tmp;
    fs::path home = tmp / "home/u";
    Roots roots;
    int measured = 0;
    std::vector<std::vector<std::string>> asked;
    English english;
};

TEST_F(DryRun, EmptyRequest) {
    auto sim = simulate({}, Action::delete_, roots, measure, nothing_open);
    EXPECT_EQ(to_json(sim).dump(),
              R"({"action":"delete","items":[],"allowed":0,"refused":0,"allowedBytes":0,)"
              R"("allowedFiles":0})");
}

TEST_F(DryRun, InclusionAmongPassedItems) {
    fs::path a = home / "Projects/a";
    Item stale{(home / "Projects/stale").native(), "1:2:3:4"};
    struct stat big {};
    ASSERT_EQ(::lstat((a / "big.bin").c_str(), &big), 0);
    const uint64_t big_bytes = static_cast<uint64_t>(big.st_blocks) * 512;

    std::vector<Item> items = {
        item(a / "b/c.txt"),                      // 0: inside /a, which comes later
        item(a),                                  // 1: allowed
        item(a / "b"),                            // 2: inside /a
        item(a / "b/c.txt"),                      // 3: inside /a (the first such, in order)
        item(a / "bc"),                           // 4: inside /a too
        stale,                                    // 5: refused by the check
        item(home / "Projects/stale/inner.txt"),  // 6: a refused folder refuses nothing
        item(a.native() + "/"),                   // 7: the same folder again, spelt otherwise
        item(a),                                  // 8: the same folder again
        item(home / "Projects/to-a"),             // 9: the link, not its target
        item(home / "Projects/empty"),            // 10: measured as nothing
        item(a / "big.bin"),                      // 11: inside /a
    };
    auto sim = simulate(items, Action::trash, roots, measure, nothing_open);
    ASSERT_EQ(sim.items.size(), items.size());
    const std::string in_a = "Already included in " + a.native() + ".";
    const std::optional<std::string> expected[] = {
        in_a,         std::nullopt, in_a,
        in_a,         in_a,         "Changed since the scan: refresh the list before deleting it.",
        std::nullopt, in_a,         in_a,
        std::nullopt, std::nullopt, in_a};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + " " + items[i].path);
        EXPECT_EQ(sim.items[i].path, items[i].path);
        EXPECT_EQ(sim.items[i].refusal, expected[i]);
        EXPECT_EQ(sim.items[i].allowed, !expected[i].has_value());
        if (expected[i]) {
            EXPECT_FALSE(sim.items[i].risk.has_value());
            EXPECT_FALSE(sim.items[i].isDir);
            EXPECT_FALSE(sim.items[i].allocated.has_value());
            EXPECT_TRUE(sim.items[i].warnings.empty());
        }
    }
    EXPECT_EQ(sim.allowed, 4u);
    EXPECT_EQ(sim.refused, 8u);
    EXPECT_EQ(measured, 4);

    // The folder counts once, with its own size; the file inside the refused
    // folder by its metadata; the link by itself; "empty" adds nothing.
    const auto& folder = sim.items[1];
    EXPECT_TRUE(folder.isDir);
    EXPECT_EQ(folder.allocated, 1000u);
    EXPECT_EQ(folder.files, std::nullopt);
    EXPECT_EQ(folder.warnings, (std::vector<std::string>{
                                   "Development project: sources and configuration", FOLDER_WARN}));
    const auto& inner = sim.items[6];
    EXPECT_FALSE(inner.isDir);
    EXPECT_EQ(inner.files, 1u);
    const auto& link = sim.items[9];
    EXPECT_FALSE(link.isDir);
    EXPECT_EQ(link.files, 1u);
    EXPECT_EQ(sim.items[10].allocated, std::nullopt);
    EXPECT_TRUE(sim.items[10].isDir);
    EXPECT_EQ(sim.allowedBytes, 1000u + *inner.allocated + *link.allocated);
    EXPECT_EQ(sim.allowedFiles, 2u);
    EXPECT_LT(sim.allowedBytes, 1000u + big_bytes + *inner.allocated + *link.allocated);

    // One question for the whole request, with every path as sent.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].size(), items.size());

    auto j = to_json(sim);
    EXPECT_EQ(j["items"][1].dump(),
              R"({"path":")" + a.native() +
                  R"(","allowed":true,"refusal":null,"risk":{"level":"prudence","reason":)"
                  R"("Development project: sources and configuration","cloud":false},)"
                  R"("isDir":true,"allocated":1000,"files":null,"warnings":[)"
                  R"("Development project: sources and configuration",")" +
                  FOLDER_WARN + R"("]})");
    EXPECT_EQ(j["items"][0].dump(), R"({"path":")" + items[0].path +
                                        R"(","allowed":false,"refusal":")" + in_a +
                                        R"(","risk":null,"isDir":false,"allocated":null,)"
                                        R"("files":null,"warnings":[]})");
}

TEST_F(DryRun, SiblingsWithACommonPrefixAndFrench) {
    fs::path a = home / "Projects/a";
    auto sim =
        simulate({item(a / "b"), item(a / "bc")}, Action::trash, roots, measure, nothing_open);
    EXPECT_EQ(sim.allowed, 2u);
    EXPECT_EQ(sim.allowedBytes, 2000u);

    i18n::ENGLISH = false;
    sim = simulate({item(a), item(a / "b")}, Action::trash, roots, measure, nothing_open);
    EXPECT_EQ(sim.items[1].refusal, "Déjà inclus dans " + a.native() + ".");
}

// The folder an item lies inside is named as every message echoes a path of
// the user's: on one line, and cut in the middle past 200 characters, as the
// cleanup names it.
TEST_F(DryRun, TheEnclosingFolderIsNamedAsAMessageShowsAPath) {
    const fs::path odd = home / "Projects/two\nlines", long_one = home / std::string(240, 'l');
    for (const auto& folder : {odd, long_one}) {
        SCOPED_TRACE(folder.native().size());
        write_file(folder / "x.txt", "x");
        auto sim = simulate({item(folder), item(folder / "x.txt")}, Action::trash, roots, measure,
                            nothing_open);
        ASSERT_EQ(sim.items.size(), 2u);
        EXPECT_EQ(sim.items[1].refusal,
                  "Already included in " + text::shown(folder.native()) + ".");
        ASSERT_TRUE(sim.items[1].refusal.has_value());
        EXPECT_EQ(sim.items[1].refusal->find('\n'), std::string::npos);
    }
}

TEST_F(DryRun, OpenFilesAndUncheckedFiles) {
    fs::path letter = home / "Documents/letter.txt";
    fs::path folder = home / "Projects/a";
    std::vector<Item> items = {item(letter), item(folder), item(home / "Projects/stale/inner.txt")};

    OpenLookup held = [&](const std::vector<std::string>&) {
        return std::expected<platform::OpenFiles, std::string>(
            platform::OpenFiles{{letter.native(), "gedit"}});
    };
    auto sim = simulate(items, Action::delete_, roots, measure, held);
    EXPECT_EQ(sim.items[0].refusal, "Open in gedit: close that app before deleting it.");
    EXPECT_TRUE(sim.items[1].allowed);
    EXPECT_TRUE(sim.items[2].allowed);

    // The question could not be asked: files are not taken as closed.
    OpenLookup failing = [](const std::vector<std::string>&) {
        return std::expected<platform::OpenFiles, std::string>(
            std::unexpected("Cannot check for open files: lsof is not installed."));
    };
    sim = simulate(items, Action::delete_, roots, measure, failing);
    const std::string unchecked =
        "Cannot check for open files: lsof is not installed. Make sure no app is using this file "
        "before deleting it.";
    ASSERT_TRUE(sim.items[0].allowed);
    EXPECT_EQ(sim.items[0].warnings,
              (std::vector<std::string>{"Permanent deletion of personal data: cannot be undone.",
                                        unchecked}));
    EXPECT_EQ(sim.items[1].warnings.back(), FOLDER_WARN);
    EXPECT_EQ(sim.items[2].warnings.back(), unchecked);
}

// Two names of one file give its space back once: the totals count each
// device and inode once, each item keeps its own size.
TEST_F(DryRun, TwoNamesOfOneFileCountOnce) {
    const fs::path d = home / "Documents";
    write_file(d / "film.mkv", std::string(3000000, 'f'));
    fs::create_directories(d / "again");
    fs::create_hard_link(d / "film.mkv", d / "again/film.mkv");
    write_file(d / "other.bin", std::string(5000, 'o'));
    struct stat film {};
    struct stat other {};
    ASSERT_EQ(::lstat((d / "film.mkv").c_str(), &film), 0);
    ASSERT_EQ(::lstat((d / "other.bin").c_str(), &other), 0);
    const uint64_t film_bytes = static_cast<uint64_t>(film.st_blocks) * 512;
    auto sim = simulate({item(d / "film.mkv"), item(d / "again/film.mkv"), item(d / "other.bin")},
                        Action::delete_, roots, measure, nothing_open);
    ASSERT_EQ(sim.allowed, 3u);
    EXPECT_EQ(sim.items[0].allocated, film_bytes);
    EXPECT_EQ(sim.items[1].allocated, film_bytes);
    EXPECT_EQ(sim.allowedBytes, film_bytes + static_cast<uint64_t>(other.st_blocks) * 512);
    EXPECT_EQ(sim.allowedFiles, 2u);
}

// A folder with a git repository below its first level (a project checked
// out inside another, an editable install in a virtual environment, a
// dependency vendored into a build folder with a worktree's ".git" file, a
// bare repository or a mirror whatever its name, or the folder itself being
// a bare repository) is warned of as one with its own repository: the same
// warning in the same place, once, however the folder is measured: by a
// measure of the caller's, by the index, or by a walk now. A folder named
// like a bare repository that is none is not warned of.
TEST_F(DryRun, ARepositoryFurtherDownIsWarnedOfAsOneOfItsOwn) {
    using test_support::Repo;
    const fs::path p = home / "Projects";
    fs::create_directories(p / "own/.git");
    write_file(p / "own/deeper/.git/HEAD", "ref: refs/heads/main\n");
    fs::create_directories(p / "outer/inner/.git");
    fs::create_directories(p / "venvproj/.venv/src/mylib/.git");
    write_file(p / "vend/target/vendored-dep/.git", "gitdir: /somewhere/.git/worktrees/dep\n");
    write_file(p / "plain/src/a.txt", "a");
    ASSERT_TRUE(test_support::fixture_repository(p / "rust/target/debug/dep.git", Repo::bare));
    ASSERT_TRUE(test_support::fixture_repository(p / "mirrors/backup", Repo::by_hand));
    ASSERT_TRUE(test_support::fixture_repository(p / "backup.git", Repo::bare));
    ASSERT_TRUE(test_support::fixture_repository(p / "alike/target/x.git", Repo::look_alike));
    const std::string PROJECT = "Development project: sources and configuration";
    const std::string GIT_WARN = "Contains a Git repository: its history would be lost.";
    const std::vector<std::string> with_git{PROJECT, GIT_WARN, FOLDER_WARN},
        without{PROJECT, FOLDER_WARN};
    const std::pair<fs::path, std::vector<std::string>> cases[] = {
        {p / "own", with_git},     {p / "outer", with_git},      {p / "venvproj", with_git},
        {p / "vend", with_git},    {p / "plain", without},       {p / "rust/target", with_git},
        {p / "mirrors", with_git}, {p / "backup.git", with_git}, {p / "alike", without},
    };
    std::vector<Item> items;
    for (const auto& [path, warnings] : cases) items.push_back(item(path));
    ScanIndex index;
    index.root = p;
    index.finishedUnix = static_cast<uint64_t>(::time(nullptr)) + 60;
    for (const auto& [path, warnings] : cases) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        index.dirs[{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}] =
            DirStats{4096, 0, 1, 1, 0, 0};
    }
    const std::pair<const char*, Simulation> ways[] = {
        {"the caller's measure", simulate(items, Action::trash, roots, measure, nothing_open)},
        {"the index", simulate(items, Action::trash, &index, roots, nothing_open)},
        {"a walk now", simulate(items, Action::trash, nullptr, roots, nothing_open)},
    };
    for (const auto& [way, sim] : ways) {
        ASSERT_EQ(sim.items.size(), items.size()) << way;
        for (size_t i = 0; i < items.size(); ++i) {
            ASSERT_TRUE(sim.items[i].allowed) << way << " " << items[i].path;
            EXPECT_EQ(sim.items[i].warnings, cases[i].second) << way << " " << items[i].path;
        }
    }
    EXPECT_EQ(ways[1].second.items[1].allocated, 4096u) << "answered by the index";
}

// A file really held open by another process, asked of the kernel and named
// from the process table.
TEST_F(DryRun, FileHeldOpenByAnotherProcess) {
    fs::path held = home / "Projects/a/log.txt";
    write_file(held, "line\n");
    auto child = process::spawn({"tail", "-f", held.native()});
    ASSERT_TRUE(child.has_value());
    // Wait until tail has the file open.
    const bool open = test_support::eventually([&] {
        std::error_code ec;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd", ec))
            if (fs::read_symlink(fd.path(), ec) == held) return true;
        return child->exited();
    });
    ASSERT_TRUE(open && !child->exited());
    auto sim =
        simulate({item(held), item(home / "Projects/a"), item(home / "Documents/letter.txt")},
                 Action::trash, roots, measure);
    child->kill();
    EXPECT_EQ(sim.items[0].refusal, "Open in tail: close that app before deleting it.");
    // The folder that holds it is allowed and says why it could not be checked.
    EXPECT_TRUE(sim.items[1].allowed);
    EXPECT_EQ(sim.items[1].warnings.back(), FOLDER_WARN);
    EXPECT_TRUE(sim.items[2].allowed);
    EXPECT_TRUE(sim.items[2].warnings.empty());
}

// A copy of a duplicate goes only while its kept copy is still the file
// listed; the kept copy itself, and any folder that holds it, never goes in
// the same request.
TEST_F(DryRun, NoCopyOfADuplicateGoesWithoutItsKeptCopy) {
    const fs::path d = home / "Documents";
    for (const char* n : {"keep.txt", "copy1.txt", "copy2.txt", "keep2.txt", "other.txt",
                          "photos/img.raw", "backup/img.raw", "pics/a.raw", "old/a.raw"})
        write_file(d / n, "same content");
    fs::create_directory_symlink(d / "pics", d / "pics-link");
    auto kept = [&](const fs::path& p) {
        return cleanup_policy::Kept{p.native(), test_support::kept_fingerprint_of(p)};
    };
    auto with = [&](const fs::path& p, std::optional<cleanup_policy::Kept> k) {
        Item i = item(p);
        i.keep = std::move(k);
        return i;
    };
    const auto keep = kept(d / "keep.txt");
    auto stale = kept(d / "keep2.txt");
    write_file(d / "keep2.txt", "changed since the listing");
    const std::string same = "The copy to delete is also the copy to keep: it stays in place.";
    auto left_alone = [](const fs::path& k) {
        return "The kept copy (" + k.string() +
               ") is no longer the one listed: this group of duplicates is left alone.";
    };
    auto holds = [](const fs::path& k) {
        return "Contains the copy kept for another item of the request (" + k.string() +
               "): it stays in place.";
    };
    struct Case {
        Item item;
        std::optional<std::string> refusal;  // none: allowed
    } cases[] = {
        {with(d / "copy1.txt", keep), std::nullopt},
        {with(d / "copy2.txt", stale), left_alone(d / "keep2.txt")},
        {with(d / "other.txt", kept(d / "gone.txt")), left_alone(d / "gone.txt")},
        {with(d / "keep.txt", std::nullopt),
         "This is the copy kept for another item of the request: it stays in place."},
        {with(d / "letter.txt", kept(d / "../Documents/letter.txt")), same},
        // A copy and the folder of its kept copy: the folder stays.
        {with(d / "backup/img.raw", kept(d / "photos/img.raw")), std::nullopt},
        {item(d / "photos"), holds(d / "photos/img.raw")},
        // The same with the kept copy named through a link to its folder.
        {with(d / "old/a.raw", kept(d / "pics-link/a.raw")), std::nullopt},
        {item(d / "pics"), holds(d / "pics-link/a.raw")},
    };
    std::vector<Item> items;
    for (const auto& c : cases) items.push_back(c.item);
    auto sim = simulate(items, Action::trash, roots, measure, nothing_open);
    ASSERT_EQ(sim.items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(sim.items[i].refusal, cases[i].refusal) << items[i].path;
        EXPECT_EQ(sim.items[i].allowed, !cases[i].refusal) << items[i].path;
    }

    // A hard link to the item is the item itself, not a copy.
    fs::create_hard_link(d / "copy1.txt", d / "copy1-link.txt");
    auto linked = simulate({with(d / "copy1.txt", kept(d / "copy1-link.txt"))}, Action::delete_,
                           roots, measure, nothing_open);
    EXPECT_EQ(linked.items[0].refusal, same);
}

// The kept copy's folder reached under another name (Documents/B is bound
// onto Documents/Z), or a sub-folder of a folder reached so (Documents/S is
// bound onto Documents/Y/sub: none of the kept copy's folders is Y, and Y
// holds no mount point): the folder, and the copy's own entry, are known by
// what they are, not by how the request spells them.
TEST_F(DryRun, TheKeptCopyThroughAnotherMountPathStays) {
    const fs::path d = home / "Documents";
    write_file(d / "Z/x.bin", "same content");
    write_file(d / "Y/sub/x.bin", "same content");
    write_file(d / "C/x.bin", "same content");
    fs::create_directories(d / "B");
    fs::create_directories(d / "S");
    auto bound = removal_support::TestMount::bind(d / "Z", d / "B");
    if (!bound) GTEST_SKIP() << bound.why();
    auto sub = removal_support::TestMount::bind(d / "Y/sub", d / "S");
    ASSERT_TRUE(sub) << sub.why();
    // A file bound onto another name in another folder: neither its name nor
    // its folder tells that it is the kept copy.
    write_file(d / "W/w.bin", "same content");
    write_file(d / "K/k.bin", "");
    auto file = removal_support::TestMount::bind(d / "W/w.bin", d / "K/k.bin");
    ASSERT_TRUE(file) << file.why();
    auto copy_keeping = [&](const fs::path& kept) {
        Item copy = item(d / "C/x.bin");
        copy.keep = cleanup_policy::Kept{kept.native(), test_support::kept_fingerprint_of(kept)};
        return copy;
    };
    auto holds = [](const fs::path& kept) {
        return "Contains the copy kept for another item of the request (" + kept.string() +
               "): it stays in place.";
    };
    const std::string is_kept =
        "This is the copy kept for another item of the request: it stays in place.";
    struct Case {
        fs::path kept;
        Item other;
        std::string refusal;
    } cases[] = {
        {d / "B/x.bin", item(d / "Z"), holds(d / "B/x.bin")},
        {d / "B/x.bin", item(d / "Z/x.bin"), is_kept},
        {d / "S/x.bin", item(d / "Y"), holds(d / "S/x.bin")},
        {d / "S/x.bin", item(d / "Y/sub/x.bin"), is_kept},
        {d / "K/k.bin", item(d / "W/w.bin"), is_kept},
    };
    for (const auto& c : cases) {
        const Item copy = copy_keeping(c.kept);
        // In either order, for either action: the other item stays, the copy
        // may go.
        for (Action action : {Action::delete_, Action::trash}) {
            for (bool first : {true, false}) {
                SCOPED_TRACE(c.other.path + (first ? " first, " : " second, ") +
                             std::string(cleanup_policy::action_name(action)));
                std::vector<Item> items =
                    first ? std::vector<Item>{c.other, copy} : std::vector<Item>{copy, c.other};
                auto sim = simulate(items, action, roots, measure, nothing_open);
                ASSERT_EQ(sim.items.size(), 2u);
                EXPECT_EQ(sim.items[first ? 0 : 1].refusal, c.refusal);
                EXPECT_TRUE(sim.items[first ? 1 : 0].allowed);
            }
        }
    }
    // The copy's own kept copy, its folder (or the folder above it) sent
    // with the copy named under it.
    for (const auto& [folder_path, kept] :
         {std::pair{d / "Z", d / "B/x.bin"}, std::pair{d / "Y", d / "S/x.bin"}}) {
        Item folder = item(folder_path);
        folder.keep = copy_keeping(kept).keep;
        auto own = simulate({folder}, Action::delete_, roots, measure, nothing_open);
        EXPECT_EQ(own.items[0].refusal,
                  "Contains the copy to keep (" + kept.string() + "): it stays in place.");
    }
}

// Where the kept copy lies in its file system cannot be told: Documents/B/x.bin
// is a file bound from Z/x.bin, whose name was removed since (the mount's
// root is deleted). The copy may go; no folder goes, the copy's own or
// another item's, since what it holds cannot be checked.
TEST_F(DryRun, AFolderStaysWhenWhereTheKeptCopyLiesCannotBeTold) {
    const fs::path d = home / "Documents";
    write_file(d / "Z/x.bin", "same content");
    write_file(d / "Z/other.txt", "other");
    write_file(d / "C/x.bin", "same content");
    write_file(d / "B/x.bin", "");
    auto bound = removal_support::TestMount::bind(d / "Z/x.bin", d / "B/x.bin");
    if (!bound) GTEST_SKIP() << bound.why();
    ASSERT_EQ(::unlink((d / "Z/x.bin").c_str()), 0);
    const cleanup_policy::Kept kept{(d / "B/x.bin").native(),
                                    test_support::kept_fingerprint_of(d / "B/x.bin")};
    Item copy = item(d / "C/x.bin");
    copy.keep = kept;
    auto sim = simulate({item(d / "Z"), copy}, Action::delete_, roots, measure, nothing_open);
    ASSERT_EQ(sim.items.size(), 2u);
    EXPECT_EQ(sim.items[0].refusal,
              "Whether it holds the copy kept for another item of the "
              "request (" +
                  kept.path + ") cannot be checked: it stays in place.");
    EXPECT_TRUE(sim.items[1].allowed);
    Item folder = item(d / "Z");
    folder.keep = kept;
    auto own = simulate({folder}, Action::trash, roots, measure, nothing_open);
    EXPECT_EQ(own.items[0].refusal, "Whether it holds the copy to keep (" + kept.path +
                                        ") cannot be checked: it stays in place.");
}

// A file and its view through an overlay are one copy, whatever their
// devices and inodes: while one of them is the kept copy, the other does not
// go, nor does a folder holding the file that backs it; a real copy does. In
// a mount namespace of the test's own, where Documents/box/merged shows
// Documents/box/zlower below Documents/box/up.
TEST_F(DryRun, AKeptCopySeenThroughAnOverlayStays) {
    std::string why;
    switch (removal_support::in_own_mounts(why)) {
        case removal_support::Mounts::unavailable:
            GTEST_SKIP() << why;
        case removal_support::Mounts::ran:
            return;
        case removal_support::Mounts::own:
            break;
    }
    const fs::path d = home / "Documents", lower = d / "box/zlower", view = d / "box/merged";
    write_file(lower / "photo.jpg", "same content");
    write_file(lower / "sub/pic.raw", "same content");
    write_file(d / "C/photo.jpg", "same content");
    fs::create_directories(view);
    fs::create_directories(d / "box/up");
    fs::create_directories(d / "box/work");
    auto overlay = removal_support::TestMount::overlay(view, {lower}, d / "box/up", d / "box/work");
    if (!overlay) GTEST_SKIP() << overlay.why();
    auto keeping = [&](const fs::path& p, const fs::path& kept) {
        Item i = item(p);
        i.keep = cleanup_policy::Kept{kept.native(), test_support::kept_fingerprint_of(kept)};
        return i;
    };
    const std::string same = "The copy to delete is also the copy to keep: it stays in place.";
    const std::string is_kept =
        "This is the copy kept for another item of the request: it stays in place.";
    const std::string holds = "Contains the copy kept for another item of the request (" +
                              (view / "sub/pic.raw").string() + "): it stays in place.";
    struct Case {
        const char* what;
        std::vector<Item> request;  // the last one is judged
        std::optional<std::string> refusal;
    } cases[] = {
        {"the lower file of the kept view",
         {keeping(lower / "photo.jpg", view / "photo.jpg")},
         same},
        {"the view of the kept lower file",
         {keeping(view / "photo.jpg", lower / "photo.jpg")},
         same},
        {"a real copy", {keeping(d / "C/photo.jpg", view / "photo.jpg")}, std::nullopt},
        {"the lower file of another item's kept view",
         {keeping(d / "C/photo.jpg", view / "sub/pic.raw"), item(lower / "sub/pic.raw")},
         is_kept},
        {"a folder holding it",
         {keeping(d / "C/photo.jpg", view / "sub/pic.raw"), item(lower / "sub")},
         holds},
        {"a folder holding its own kept copy's lower file",
         {keeping(lower / "sub", view / "sub/pic.raw")},
         "Contains the copy to keep (" + (view / "sub/pic.raw").string() + "): it stays in place."},
    };
    for (const auto& c : cases) {
        auto sim = simulate(c.request, Action::trash, roots, measure, nothing_open);
        ASSERT_EQ(sim.items.size(), c.request.size()) << c.what;
        EXPECT_EQ(sim.items.back().refusal, c.refusal) << c.what;
    }
}

// A kept copy rewritten in place, at the same size and with its modification
// time put back, reads as the same fingerprint; its change time tells.
TEST_F(DryRun, AKeptCopyRewrittenInPlaceIsNoLongerTheOneListed) {
    const fs::path d = home / "Documents";
    write_file(d / "keep.raw", "original bytes");
    write_file(d / "copy.raw", "original bytes");
    Item copy = item(d / "copy.raw");
    copy.keep = cleanup_policy::Kept{(d / "keep.raw").native(),
                                     test_support::kept_fingerprint_of(d / "keep.raw")};
    ASSERT_TRUE(simulate({copy}, Action::delete_, roots, measure, nothing_open).items[0].allowed);

    struct stat before {};
    ASSERT_EQ(::lstat((d / "keep.raw").c_str(), &before), 0);
    // Change times are kept to the nanosecond where the file system does;
    // wait out a coarse clock.
    ::usleep(20000);
    {
        std::ofstream out(d / "keep.raw", std::ios::binary | std::ios::in | std::ios::out);
        out << "ORIGINAL";
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (d / "keep.raw").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(test_support::fingerprint_of(d / "keep.raw"), platform::fingerprint(before))
        << "the rewrite is invisible to the item fingerprint";

    auto sim = simulate({copy}, Action::delete_, roots, measure, nothing_open);
    EXPECT_EQ(sim.items[0].refusal, "The kept copy (" + (d / "keep.raw").string() +
                                        ") is no longer the one listed: this group of "
                                        "duplicates is left alone.");
}

TEST(CleanupItems, ReadAsObjectOrPair) {
    auto obj =
        item_from_json(nlohmann::json::parse(R"({"path":"/a","fingerprint":"1:2:3:4","x":1})"));
    ASSERT_TRUE(obj.has_value());
    EXPECT_EQ(obj->path, "/a");
    EXPECT_EQ(obj->fingerprint, "1:2:3:4");
    auto pair = item_from_json(nlohmann::json::parse(R"(["/b","5:6:7:8"])"));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->path, "/b");
    EXPECT_EQ(pair->fingerprint, "5:6:7:8");
    auto keep = item_from_json(nlohmann::json::parse(
        R"({"path":"/a","fingerprint":"1","keep":{"path":"/k","fingerprint":"2"}})"));
    ASSERT_TRUE(keep && keep->keep);
    EXPECT_EQ(keep->keep->path, "/k");
    EXPECT_EQ(keep->keep->fingerprint, "2");
    EXPECT_FALSE(
        item_from_json(nlohmann::json::parse(R"({"path":"/a","fingerprint":"1","keep":null})"))
            ->keep);
    EXPECT_FALSE(obj->keep);
    for (const char* bad :
         {R"({"path":"/a","fingerprint":"1","keep":"/k"})",
          R"({"path":"/a","fingerprint":"1","keep":{"path":"/k"}})", R"({"path":"/a"})",
          R"({"path":1,"fingerprint":"x"})", R"(["/a"])", R"(["/a","x","y"])", R"("/a")", "null"})
        EXPECT_FALSE(item_from_json(nlohmann::json::parse(bad)).has_value()) << bad;
    EXPECT_FALSE(
        items_from_json(nlohmann::json::parse(R"([["/a","x"],{"path":"/b"}])")).has_value());
    EXPECT_EQ(
        items_from_json(nlohmann::json::parse(R"([["/a","x"],{"path":"/b","fingerprint":""}])"))
            ->size(),
        2u);
}

}  // namespace

namespace {

// The size rule against a held index and a live walk.
TEST(CleanupMeasure, IndexLiveWalkAndOwnMetadata) {
    TempDir tmp;
    fs::path scanned = tmp / "scanned";
    write_file(scanned / "known/a.bin", std::string(20000, 'a'));
    fs::create_directories(scanned / "empty");
    fs::create_directories(scanned / "unknown");
    write_file(tmp / "outside/b.bin", std::string(9000, 'b'));
    fs::create_hard_link(tmp / "outside/b.bin", tmp / "outside/b-again.bin");
    fs::create_symlink(scanned / "known", tmp / "outside/link");

    auto st = [](const fs::path& p) {
        struct stat s {};
        ::lstat(p.c_str(), &s);
        return s;
    };
    auto key = [&](const fs::path& p) {
        auto s = st(p);
        return filesystem_scanner::DevIno{static_cast<uint64_t>(s.st_dev),
                                          static_cast<uint64_t>(s.st_ino)};
    };
    ScanIndex index;
    index.root = scanned;
    index.finishedUnix = static_cast<uint64_t>(::time(nullptr)) + 60;
    index.dirs[key(scanned / "known")] = DirStats{111, 222, 3, 4, 5, 6};
    index.dirs[key(scanned / "empty")] = DirStats{4096, 0, 0, 1, 0, 0};
    // A folder outside the root is never answered from the index.
    index.dirs[key(tmp / "outside")] = DirStats{1, 1, 1, 1, 1, 1};

    EXPECT_EQ(measure(scanned / "known", st(scanned / "known"), &index),
              (DirStats{111, 222, 3, 4, 5, 6}));
    auto live_outside = measure(tmp / "outside", st(tmp / "outside"), &index);
    ASSERT_TRUE(live_outside.has_value());
    auto b = st(tmp / "outside/b.bin");
    // The two names of one file count once; the link counts as itself.
    EXPECT_GE(live_outside->allocated, static_cast<uint64_t>(b.st_blocks) * 512);
    EXPECT_LT(live_outside->allocated, 2 * static_cast<uint64_t>(b.st_blocks) * 512);
    EXPECT_EQ(live_outside->files, 0u);
    EXPECT_EQ(measure(scanned / "known", st(scanned / "known"), nullptr)->files, 0u);
    auto unknown = measure(scanned / "unknown", st(scanned / "unknown"), &index);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->allocated, static_cast<uint64_t>(st(scanned / "unknown").st_blocks) * 512);

    auto file = measure(tmp / "outside/b.bin", b, &index);
    EXPECT_EQ(file, (DirStats{static_cast<uint64_t>(b.st_blocks) * 512, 9000, 1, 0, 0, 0}));
    auto link = st(tmp / "outside/link");
    EXPECT_EQ(measure(tmp / "outside/link", link, &index)->logical,
              static_cast<uint64_t>(link.st_size));

    // Through the dry run: the index's file count, null for an empty folder.
    English english;
    Roots roots = Roots::for_os(tmp.path(), 2);
    std::vector<Item> items = {
        {(scanned / "known").native(), test_support::fingerprint_of(scanned / "known")},
        {(scanned / "empty").native(), test_support::fingerprint_of(scanned / "empty")}};
    auto sim = simulate(items, Action::trash, &index, roots, [](const std::vector<std::string>&) {
        return std::expected<platform::OpenFiles, std::string>(platform::OpenFiles{});
    });
    ASSERT_TRUE(sim.items[0].allowed) << *sim.items[0].refusal;
    EXPECT_EQ(sim.items[0].allocated, 111u);
    EXPECT_EQ(sim.items[0].files, 3u);
    EXPECT_EQ(sim.items[1].allocated, 4096u);
    EXPECT_EQ(sim.items[1].files, std::nullopt);
    EXPECT_EQ(sim.allowedBytes, 111u + 4096u);
    EXPECT_EQ(sim.allowedFiles, 3u);
}

}  // namespace

}  // namespace cleanup_engine_test
