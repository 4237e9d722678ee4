// Repositories of every kind git knows, for the tests of what holds one:
// made with git (with the test's own configuration) or by hand.
#pragma once

#include <filesystem>

#include "test_support.hpp"

namespace test_support {

// The kinds of repository a folder may hold, or seem to: a working copy
// (`git init`), a bare repository (`git init --bare`), one made by hand
// (a "HEAD" naming a branch, "objects" and "refs"), a worktree's ".git" file
// pointing elsewhere, and a folder that only looks like one (named like a
// bare repository, with "objects" and "refs" but no "HEAD").
enum class Repo { work, bare, by_hand, git_file, look_alike };

// A repository of that kind at `dir` (created when missing): for a working
// copy or a ".git" file, `dir` is the working copy.
inline bool fixture_repository(const std::filesystem::path& dir, Repo kind) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    switch (kind) {
        case Repo::work:
            return fixture_git(dir, {"init", "-q"});
        case Repo::bare:
            return fixture_git(dir, {"init", "-q", "--bare"});
        case Repo::by_hand:
            write_file(dir / "HEAD", "ref: refs/heads/main\n");
            [[fallthrough]];
        case Repo::look_alike:
            fs::create_directories(dir / "objects/info");
            fs::create_directories(dir / "refs/heads");
            return true;
        case Repo::git_file:
            write_file(dir / ".git", "gitdir: /elsewhere/.git/worktrees/dep\n");
            return true;
    }
    return false;
}

}  // namespace test_support
