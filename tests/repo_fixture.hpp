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

// How a worktree's own folder names the repository it belongs to: its
// "commondir" as an absolute path, or relative to the folder itself.
enum class Common { absolute, relative };

// A worktree's own folder moved out of its repository: `git worktree add`
// makes the worktree `work` of the working copy `main` (made with one commit
// when missing), the folder git keeps for it (the repository's
// "worktrees/NAME") is moved to `folder`, whose "commondir" then names the
// repository folder as `common` says, and the worktree's ".git" file names
// `folder`. git works in `work` afterwards. True when all of it was made.
inline bool fixture_moved_worktree(const std::filesystem::path& main,
                                   const std::filesystem::path& work,
                                   const std::filesystem::path& folder, Common common) {
    namespace fs = std::filesystem;
    if (!fs::exists(main / ".git")) {
        write_file(main / "work.txt", "work\n");
        if (!fixture_repo(main) || !fixture_git(main, {"add", "work.txt"}) ||
            !fixture_git(main, {"commit", "-q", "-m", "work"}))
            return false;
    }
    if (!fixture_git(main, {"worktree", "add", "-q", work.string()})) return false;
    std::string line = read_file(work / ".git");
    if (!line.starts_with("gitdir: ")) return false;
    line.erase(0, 8);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    fs::rename(line, folder, ec);
    if (ec) return false;
    const fs::path repository = fs::canonical(main / ".git");
    const fs::path named = common == Common::absolute
                               ? repository
                               : repository.lexically_relative(fs::canonical(folder));
    write_file(folder / "commondir", named.string() + "\n");
    write_file(work / ".git", "gitdir: " + folder.string() + "\n");
    return fixture_git(work, {"status", "--porcelain"});
}

}  // namespace test_support
