// Real git working copies for the git-projects tests, each with its own bare
// remote: one clean and pushed (with an ignored, rebuildable node_modules),
// one with a commit on no remote, one with an untracked file, one with an
// ignored ".env", and one without any commit.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace git_fixture {

namespace fs = std::filesystem;

// Commits everything with both dates `days` days back.
inline bool commit_all(const fs::path& repo, int days, const std::string& message) {
    using test_support::fixture_git;
    const std::string date = "@" + std::to_string(std::time(nullptr) - days * 86400L) + " +0000";
    return fixture_git(repo, {"add", "-A"}) &&
           fixture_git(repo, {"commit", "-q", "-m", message},
                       {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}});
}

// A repository at `repo` with one commit pushed to its bare remote under
// `remotes`.
inline bool pushed_repo(const fs::path& repo, const fs::path& remotes, int days) {
    using test_support::fixture_git;
    using test_support::write_file;
    const fs::path bare = remotes / (repo.filename().string() + ".git");
    fs::create_directories(bare);
    bool ok = fixture_git(bare, {"init", "-q", "--bare"});
    ok &= test_support::fixture_repo(repo);
    write_file(repo / "README.md", "# " + repo.filename().string() + "\n");
    ok &= commit_all(repo, days, "first");
    ok &= fixture_git(repo, {"remote", "add", "origin", bare.string()});
    ok &= fixture_git(repo, {"push", "-q", "origin", "main"});
    return ok;
}

// The five projects under `projects`, their remotes under `remotes`.
inline bool build(const fs::path& projects, const fs::path& remotes) {
    using test_support::fixture_git;
    using test_support::write_file;
    bool ok = true;

    const fs::path clean = projects / "clean";
    ok &= pushed_repo(clean, remotes, 400);
    write_file(clean / ".gitignore", "node_modules/\n");
    ok &= commit_all(clean, 400, "ignore deps") &&
          fixture_git(clean, {"push", "-q", "origin", "main"});
    write_file(clean / "node_modules/left-pad/index.js", std::string(5000, 'x'));

    const fs::path unpushed = projects / "unpushed";
    ok &= pushed_repo(unpushed, remotes, 200);
    write_file(unpushed / "src.txt", "local work\n");
    ok &= commit_all(unpushed, 200, "not pushed");

    const fs::path untracked = projects / "untracked";
    ok &= pushed_repo(untracked, remotes, 100);
    write_file(untracked / "notes.txt", "mine\n");

    const fs::path dotenv = projects / "dotenv";
    ok &= pushed_repo(dotenv, remotes, 10);
    write_file(dotenv / ".gitignore", ".env\n");
    ok &= commit_all(dotenv, 10, "ignore env") &&
          fixture_git(dotenv, {"push", "-q", "origin", "main"});
    write_file(dotenv / ".env", "API_KEY=secret\n");

    ok &= test_support::fixture_repo(projects / "fresh");
    write_file(projects / "fresh/main.c", "int main(void) { return 0; }\n");
    return ok;
}

}  // namespace git_fixture
