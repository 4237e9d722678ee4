// Removal of user data through directory descriptors: the one way this
// program deletes files for good (a permanent-delete cleanup, emptying the
// trash). It never follows a symbolic link, never descends into another
// mount (another file system, or a bind mount of the same one), and only
// removes the very file (device and inode) its caller examined. It walks
// without recursion and keeps few descriptors open, however deep the tree.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/file_io.hpp"

namespace safe_remove {

using file_io::Fd;

// Opens the folder at an absolute path by walking it from "/" one component
// at a time, refusing any component that is a symbolic link. The error is
// the errno (ELOOP or ENOTDIR for a link on the way, EINVAL for a relative
// path or one with a ".." component).
std::expected<Fd, int> open_dir(const std::filesystem::path& path);

// Opens the entry `name` of `dir` as a folder, not following a link and not
// crossing into another mount, and checks that it is still the folder
// `seen` describes (ESTALE when not, and when the name holds no folder any
// more: a link or a file put in its place).
std::expected<Fd, int> open_child_dir(int dir, const std::string& name, const struct stat& seen);

enum class Why {
    System,       // the system refused: `err` says why
    OtherVolume,  // a mount point inside (or the item itself); not entered
    Replaced,     // the entry is no longer the file that was examined
    Stopped,      // the caller's run was cancelled part-way
};

struct Failure {
    Why why = Why::System;
    int err = 0;
    // The path of the entry that failed, relative to the removed item ("" for
    // the item itself). Raw bytes, as the names are on disk.
    std::string where;
};

// The user-facing text of a failure: the system's error text, or a message
// of ours for the refusals. Always valid UTF-8: an invalid byte of a name is
// shown as U+FFFD.
std::string message(const Failure& failure);

// What a removal took away, counted as the tree scan counts: allocated
// blocks of every removed entry (folders' own blocks included, a file with
// several hard links once), the length of every removed non-folder, the
// removed non-folders and the removed folders below the item.
struct Removed {
    uint64_t allocated = 0;
    uint64_t logical = 0;
    uint64_t files = 0;
    uint64_t dirs = 0;
    bool any() const { return allocated || files || dirs; }
};

struct Options {
    // Asked before each entry; once it answers false the removal stops with
    // `Why::Stopped`, what went staying gone. None: never stops.
    std::function<bool()> live;
    // When given, what went is added to it (also when the removal fails).
    Removed* removed = nullptr;
};

// Removes the entry `name` of the folder `dir`, provided it is still the
// file `seen` describes (same device and inode; `seen` was read without
// following a link). A folder is emptied first, depth first; a mount point
// below it is not entered and makes the removal fail. Entries that cannot
// be removed leave the rest going; the first failure is answered and
// everything removed stays removed.
std::expected<void, Failure> remove_entry(int dir, const std::string& name, const struct stat& seen,
                                          const Options& options = {});

// `remove_entry` on an absolute path, its parent folder opened by `open_dir`.
std::expected<void, Failure> remove_path(const std::filesystem::path& path, const struct stat& seen,
                                         const Options& options = {});

}  // namespace safe_remove
