// What a git repository looks like on disk, told as git itself tells it:
// by what a folder holds, never by its name alone. A working copy has a
// ".git" (the repository folder, or the file of a worktree or a submodule
// that points to one); a repository folder (`git init --bare`, a mirror, a
// "backup.git", a worktree's own folder wherever it was moved) is a folder
// with a valid "HEAD" whose "objects" and "refs" folders lie beside it or in
// the folder its "commondir" file names, whatever it is called.
#pragma once

#include <string>

#include "shell/walker.hpp"

namespace repositories {

// The folder open at `folder` is a repository folder by git's own test: a
// "HEAD" that is a link into "refs/", a "ref: refs/..." line or an object
// name, and "objects" and "refs" folders either beside it or in the folder
// that its "commondir" file names (a path read relative to `folder` unless
// absolute), as a worktree's own folder has them.
bool is_git_dir(int folder);

// The entry, met while its folder is read, tells that a repository lies
// there: an entry named ".git" (of any kind), or the "HEAD" of a folder that
// is itself a repository folder.
bool marks_repository(walker::Entry& entry);

// The folder at `path` is a repository or a working copy of one: it has a
// ".git", or is itself a repository folder.
bool is_repository(const std::string& path);

}  // namespace repositories
