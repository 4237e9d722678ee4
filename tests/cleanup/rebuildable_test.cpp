#include "cleanup/rebuildable.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "repo_fixture.hpp"
#include "test_support.hpp"

namespace rebuildable_test {

namespace fs = std::filesystem;
using test_support::fixture_git;
using test_support::fixture_repo;
using test_support::TempDir;
using test_support::write_file;

TEST(Rebuildable, RulesByExactName) {
    auto target = rebuildable::rule_for("target");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->command, "cargo build");
    EXPECT_TRUE(target->recommendable);
    EXPECT_FALSE(target->dependency);
    auto gradle = rebuildable::rule_for("build");
    ASSERT_TRUE(gradle);
    EXPECT_FALSE(gradle->recommendable || gradle->dependency);
    EXPECT_EQ(gradle->markers.size(), 4u);
    EXPECT_TRUE(rebuildable::rule_for("node_modules")->dependency);
    for (const char* none : {"Target", "node_modules ", "target/", "", "dist"})
        EXPECT_FALSE(rebuildable::rule_for(none)) << none;
}

namespace {

std::vector<std::string> kinds_and_projects(const std::vector<rebuildable::Found>& found) {
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(f.project + "|" + f.kind + "|" + f.ecosystem);
    std::ranges::sort(out);
    return out;
}

}  // namespace

TEST(Rebuildable, FindNeedsTheMarkerAndStaysShallow) {
    TempDir tmp;
    const fs::path root = tmp / "Projects";
    write_file(root / "Cargo.toml", "");
    fs::create_directories(root / "target");  // directly in the root
    write_file(root / "a/b/package.json", "");
    fs::create_directories(root / "a/b/node_modules/nested/node_modules");
    write_file(root / "a/b/node_modules/nested/package.json", "");  // never reached
    fs::create_directories(root / "lone/node_modules");             // no package.json
    write_file(root / "lone/node_modules/inner/Cargo.toml", "");    // not entered either
    fs::create_directories(root / "lone/node_modules/inner/target");
    write_file(root / "d1/d2/d3/d4/d5/Cargo.toml", "");  // target six levels below
    fs::create_directories(root / "d1/d2/d3/d4/d5/target");
    write_file(root / "d1/d2/d3/d4/d5/d6/Cargo.toml", "");  // seven: not found
    fs::create_directories(root / "d1/d2/d3/d4/d5/d6/target");
    write_file(root / "net/Service.FsProj", "");
    fs::create_directories(root / "net/obj");
    fs::create_directories(root / "dirmarker/x.csproj");  // a folder is no marker
    fs::create_directories(root / "dirmarker/obj");
    write_file(root / "dotonly/.csproj", "");  // no extension
    fs::create_directories(root / "dotonly/obj");
    write_file(root / "caps/Cargo.toml", "");
    fs::create_directories(root / "caps/Target");
    fs::create_symlink(root / "target", root / "caps/target");
    write_file(root / "dist/Cargo.toml", "");
    fs::create_directories(root / "dist/target");
    write_file(root / ".git/Cargo.toml", "");
    fs::create_directories(root / ".git/target");
    fs::create_directories(root / "py/.venv");
    write_file(root / "py/setup.py", "");

    auto found = rebuildable::find(root);
    EXPECT_EQ(kinds_and_projects(found),
              (std::vector<std::string>{"Projects|target|Rust", "a/b|node_modules|Node.js",
                                        "d1/d2/d3/d4/d5|target|Rust", "net|obj|.NET",
                                        "py|.venv|Python"}));
    for (const auto& f : found) {
        if (f.kind == "obj") {
            EXPECT_EQ(f.path, root / "net/obj");
        }
    }

    // The root spelt otherwise names the same projects, itself Projects.
    for (const char* spelling : {"/Projects/", "//Projects//", "/./Projects/."}) {
        auto again = rebuildable::find(tmp.path().string() + spelling);
        EXPECT_EQ(kinds_and_projects(again), kinds_and_projects(found)) << spelling;
    }
    EXPECT_TRUE(rebuildable::find(tmp / "missing").empty());
}

TEST(Rebuildable, FindIsDepthFirstWithTheLastPushedFirst) {
    TempDir tmp;
    for (const char* p : {"one", "two", "one/deeper"}) {
        write_file(tmp / p / "Cargo.toml", "");
        fs::create_directories(tmp / p / "target");
    }
    auto found = rebuildable::find(tmp.path());
    ASSERT_EQ(found.size(), 3u);
    // Whatever order the listing gives, a subfolder's finds follow its own.
    auto at = [&](const char* p) {
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].project == p) return i;
        return found.size();
    };
    EXPECT_EQ(at("one/deeper"), at("one") + 1);
}

// Git's answer decides inside a working copy: ignored and tracking nothing.
TEST(Rebuildable, SafeForGit) {
    TempDir tmp;
    const fs::path repo = tmp / "repo";
    ASSERT_TRUE(fixture_repo(repo));
    write_file(repo / ".gitignore", "/ignored/target/\n/tracked/target/\n/py/.venv/\n");
    write_file(repo / "ignored/target/out.o", "x");
    write_file(repo / "plain/target/out.o", "x");
    write_file(repo / "tracked/target/keep.txt", "precious");
    ASSERT_TRUE(fixture_git(repo, {"add", "-f", "tracked/target/keep.txt"}));
    ASSERT_TRUE(fixture_git(repo, {"add", ".gitignore"}));
    fs::create_directories(tmp / "outside/target");
    // Repositories further down: a dependency vendored from its sources, an
    // editable install, a worktree's ".git" file.
    ASSERT_TRUE(fixture_repo(tmp / "vendored/target/vendored-dep"));
    ASSERT_TRUE(fixture_repo(repo / "py/.venv/src/mylib"));
    write_file(tmp / "worktree/target/checkout/.git", "gitdir: /somewhere/.git/worktrees/x\n");
    const auto git = std::optional<std::string>("git");

    struct Case {
        fs::path path;
        std::optional<std::string> git;
        bool safe;
        const char* why;
    } cases[] = {
        {repo / "ignored/target", git, true, "ignored by the rules"},
        {repo / "plain/target", git, false, "not ignored (git exits 1)"},
        {repo / "tracked/target", git, false, "ignored but holding a tracked file"},
        {repo / "ignored/target", std::nullopt, false, "working copy without git"},
        {tmp / "outside/target", std::nullopt, true, "outside any working copy, no git"},
        {tmp / "outside/target", git, true, "outside any working copy"},
        {tmp / "vendored/target", git, false, "a repository inside, outside any working copy"},
        {repo / "py/.venv", git, false, "ignored, with a repository inside"},
        {tmp / "worktree/target", std::nullopt, false, "a worktree's .git file inside"},
        {repo / "ignored/target", std::string("no-such-git"), false, "git does not start"},
        {"target", git, false, "no parent"},
        {"/", git, false, "no last component"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rebuildable::safe_for_git(c.path, c.git), c.safe) << c.why;

    // A git that calls the folder ignored while it still tracks a file in it
    // (git 2.39 itself already answers "not ignored" there): still not safe.
    const fs::path fake = tmp / "fake-git";
    write_file(fake,
               "#!/bin/sh\necho \"$*\" >> \"$0.calls\"\n"
               "case \"$*\" in *ls-files*) printf 'target/keep\\0' ;; esac\nexit 0\n");
    ::chmod(fake.c_str(), 0755);
    EXPECT_FALSE(rebuildable::safe_for_git(repo / "tracked/target", fake.string()));
    const std::string calls = test_support::read_file(fake.string() + ".calls");
    EXPECT_NE(calls.find("check-ignore -q -- target"), std::string::npos) << calls;
    EXPECT_NE(calls.find("ls-files -z -- target"), std::string::npos) << calls;
    EXPECT_NE(calls.find("-C " + (repo / "tracked").string() + " -c core.fsmonitor=false"),
              std::string::npos)
        << calls;

    // git fails (128) in a broken working copy: not safe.
    write_file(tmp / "broken/.git", "gitdir: /nowhere\n");
    fs::create_directories(tmp / "broken/target");
    EXPECT_FALSE(rebuildable::safe_for_git(tmp / "broken/target", git));
}

namespace {

// A Cargo project in `dir` with its build folder.
void cargo_project(const fs::path& dir) {
    write_file(dir / "Cargo.toml", "");
    write_file(dir / "target/out.o", "x");
}

}  // namespace

// A repository is told as git tells it, whatever its folder is called: a
// bare repository, one made by hand or a worktree's own folder moved out of
// its repository is git's store, never walked into, and what lies in one is
// never offered without git's word (which refuses there: no work tree); a
// folder reached through a link is judged where the link leads, as git
// judges it (a working copy's link to a project outside any repository
// leads out of it). A folder that only looks like a repository is none.
TEST(Rebuildable, RepositoriesAreToldAsGitTellsThem) {
    test_support::ProcessGitConfig config;
    TempDir tmp;
    const fs::path root = tmp / "Projects";
    ASSERT_TRUE(test_support::fixture_repository(root / "mirror.git", test_support::Repo::bare));
    ASSERT_TRUE(test_support::fixture_repository(root / "by-hand", test_support::Repo::by_hand));
    ASSERT_TRUE(
        test_support::fixture_repository(root / "look-alike", test_support::Repo::look_alike));
    ASSERT_TRUE(test_support::fixture_moved_worktree(tmp / "main", tmp / "wt", root / "cache/c8",
                                                     test_support::Common::absolute));
    const fs::path work = tmp / "work";
    ASSERT_TRUE(fixture_repo(work));
    write_file(work / ".gitignore", "target/\n");
    fs::create_directory_symlink(work / "sub", root / "linked");
    fs::create_directory_symlink(tmp / "plain", work / "out");
    for (const char* p : {"mirror.git", "by-hand", "look-alike", "cache/c8"})
        cargo_project(root / p);
    cargo_project(work / "sub");
    cargo_project(tmp / "plain");

    EXPECT_EQ(kinds_and_projects(rebuildable::find(root)),
              (std::vector<std::string>{"look-alike|target|Rust"}));

    const auto git = std::optional<std::string>("git");
    struct Case {
        fs::path project;
        std::optional<std::string> git;
        bool safe;
    } cases[] = {
        {root / "mirror.git", std::nullopt, false},
        {root / "mirror.git", git, false},
        {root / "by-hand", std::nullopt, false},
        {root / "cache/c8", std::nullopt, false},
        {root / "cache/c8", git, false},
        {root / "look-alike", std::nullopt, true},
        {root / "linked", std::nullopt, false},
        {root / "linked", git, true},
        {work / "out", std::nullopt, true},
        {work / "out", git, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rebuildable::safe_for_git(c.project / "target", c.git), c.safe)
            << c.project << (c.git ? " with git" : " without git");
}

TEST(Rebuildable, MeasureGivesTheRecord) {
    TempDir tmp;
    write_file(tmp / "p/Cargo.toml", "");
    write_file(tmp / "p/target/out", std::string(9000, 'x'));
    auto found = rebuildable::find(tmp / "p");
    ASSERT_EQ(found.size(), 1u);
    auto m = rebuildable::measure(found[0], op_always());
    ASSERT_TRUE(m);
    EXPECT_GE(m->bytes, 9000u);
    EXPECT_FALSE(m->partial);
    EXPECT_GT(m->modifiedUnix, 0u);
    auto j = rebuildable::to_json(*m).dump();
    EXPECT_TRUE(j.starts_with(R"({"project":"p","path":")" + (tmp / "p/target").string() +
                              R"(","kind":"target","ecosystem":"Rust","bytes":)"))
        << j;

    struct timespec old[2] = {{0, 0}, {-86400 * 10, 0}};  // before 1970
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "p/target").c_str(), old, 0), 0);
    EXPECT_EQ(rebuildable::measure(found[0], op_always())->modifiedUnix, 0u);
    auto slot = make_slot();
    EXPECT_FALSE(rebuildable::measure(found[0], OpToken{slot, 4})) << "cancelled";
}

}  // namespace rebuildable_test
