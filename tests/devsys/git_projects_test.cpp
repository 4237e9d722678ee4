#include "devsys/git_projects.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace fs = std::filesystem;
using test_support::fixture_git;
using test_support::fixture_repo;
using test_support::TempDir;
using test_support::write_file;

TEST(GitProjects, LookupTakesTheFirstRegularFileElseTheBareNameWhenItRuns) {
    TempDir tmp;
    write_file(tmp / "b/git", "");
    fs::create_directories(tmp / "a/git");  // a folder is no program
    fs::create_symlink(tmp / "b/git", tmp / "link");
    const std::string a = (tmp / "a/git").string(), b = (tmp / "b/git").string(),
                      link = (tmp / "link").string(), missing = (tmp / "nope").string();
    EXPECT_EQ(git_projects::find_git({missing, a, b}, "no-such-git-program"), b);
    EXPECT_EQ(git_projects::find_git({link, b}, "no-such-git-program"), link) << "links followed";
    EXPECT_EQ(git_projects::find_git({missing, a}, "git"), "git") << "git --version runs";
    EXPECT_EQ(git_projects::find_git({missing}, "false"), std::nullopt) << "non-zero exit";
    EXPECT_EQ(git_projects::find_git({}, "no-such-git-program"), std::nullopt);
    EXPECT_TRUE(git_projects::git_binary().has_value()) << "git is installed here";
}

// A repository's own configuration must not run anything when we ask it.
TEST(GitProjects, RepositoryConfigurationStartsNoProgram) {
    TempDir tmp;
    const fs::path repo = tmp / "repo", marker = tmp / "ran";
    ASSERT_TRUE(fixture_repo(repo));
    write_file(repo / "file.txt", "x");
    ASSERT_TRUE(fixture_git(repo, {"add", "file.txt"}));
    write_file(tmp / "monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    ::chmod((tmp / "monitor.sh").c_str(), 0755);
    ASSERT_TRUE(fixture_git(repo, {"config", "core.fsmonitor", (tmp / "monitor.sh").string()}));
    ASSERT_TRUE(fixture_git(repo, {"config", "core.pager", (tmp / "monitor.sh").string()}));

    // Plain git does run it: the fixture shows the danger.
    ASSERT_TRUE(fixture_git(repo, {"status", "--porcelain"}));
    ASSERT_TRUE(fs::exists(marker)) << "the fixture's monitor did not run under plain git";
    fs::remove(marker);

    auto git = git_projects::git_binary();
    ASSERT_TRUE(git);
    auto status = git_projects::git(*git, repo, {"status", "--porcelain"});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "A  file.txt\n");
    auto log = git_projects::git(*git, repo, {"log", "--oneline", "-1"});
    EXPECT_FALSE(log) << "no commit yet: a failure is nothing";
    EXPECT_FALSE(fs::exists(marker)) << "the repository's fsmonitor or pager ran";
}

TEST(GitProjects, GitAnswersOutputOnlyOnSuccess) {
    TempDir tmp;
    ASSERT_TRUE(fixture_repo(tmp / "r"));
    auto git = git_projects::git_binary();
    ASSERT_TRUE(git);
    EXPECT_EQ(git_projects::git(*git, tmp / "r", {"rev-parse", "--is-inside-work-tree"}), "true\n");
    EXPECT_EQ(git_projects::git(*git, tmp / "missing", {"status"}), std::nullopt);
    EXPECT_EQ(git_projects::git("no-such-git-program", tmp / "r", {"status"}), std::nullopt);
    // Non-ASCII paths come out unquoted.
    write_file(tmp / "r/été.txt", "");
    EXPECT_EQ(git_projects::git(*git, tmp / "r", {"ls-files", "--others"}), "été.txt\n");
}

TEST(GitProjects, DiscoveryWalk) {
    TempDir tmp;
    const fs::path root = tmp / "Projects";
    auto repo = [&](const fs::path& p) { fs::create_directories(p / ".git"); };
    repo(root / "top");
    repo(root / "top/inner");          // inside a repository: never reached
    repo(root / "a/b/c/d/e/six");      // six levels below the root
    repo(root / "a/b/c/d/e/f/seven");  // seven: not found
    repo(root / ".hidden/r");
    repo(root / "node_modules/r");
    repo(root / "Library/r");
    repo(root / "vendorx/r");  // only exact names are skipped
    write_file(root / "worktree/.git", "gitdir: elsewhere\n");
    repo(tmp / "outside/r");
    fs::create_symlink(tmp / "outside", root / "linked");
    repo(root / "excluded/r");
    repo(tmp / ".rootrepo");  // a hidden root is still walked
    fs::create_symlink(tmp / "outside", tmp / "rootlink");

    auto found = git_projects::discover(
        {root, root / "top", tmp / ".rootrepo", tmp / "rootlink", tmp / "missing"},
        {root / "excluded//"}, op_always());
    // A root that is a repository is one; one reached twice is listed once.
    std::vector<fs::path> want = {tmp / ".rootrepo",  root / "a/b/c/d/e/six", root / "top",
                                  root / "vendorx/r", root / "worktree",      tmp / "rootlink/r"};
    EXPECT_EQ(found, want);

    // An exclusion inside a repository does not hide it.
    EXPECT_EQ(git_projects::discover({root / "top"}, {root / "top/inner"}, op_always()),
              std::vector<fs::path>{root / "top"});

    auto slot = make_slot();
    EXPECT_TRUE(git_projects::discover({root}, {}, OpToken{slot, 5}).empty()) << "stopped";
}

TEST(GitProjects, WalkRoots) {
    auto roots = git_projects::walk_roots({"/h/Projects", "/h/code"}, "/h", {"rel/x", "/abs/y"});
    EXPECT_EQ(roots,
              (std::vector<fs::path>{"/h/Projects", "/h/code", "/h/Documents/GitHub", "/abs/y"}));
}
