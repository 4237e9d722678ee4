// Removal of user data through directory descriptors: the one way this
// program deletes files for good (a permanent-delete cleanup, emptying the
// trash). It never follows a symbolic link, never descends into another file
// system, and only removes the very file (device and inode) its caller
// examined.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

#include "shell/file_io.hpp"

namespace safe_remove {

using file_io::Fd;

// Opens the folder at an absolute path by walking it from "/" one component
// at a time, refusing any component that is a symbolic link. The error is
// the errno (ELOOP or ENOTDIR for a link on the way, EINVAL for a relative
// path or one with a ".." component).
std::expected<Fd, int> open_dir(const std::filesystem::path& path);

// Opens the entry `name` of `dir` as a folder, not following a link, and
// checks that it is still the folder `seen` describes.
std::expected<Fd, int> open_child_dir(int dir, const std::string& name, const struct stat& seen);

enum class Why {
    System,       // the system refused: `err` says why
    OtherVolume,  // a folder inside lies on another file system; not entered
    Replaced,     // the entry is no longer the file that was examined
};

struct Failure {
    Why why = Why::System;
    int err = 0;
    // The path of the entry that failed, relative to the removed item ("" for
    // the item itself).
    std::string where;
};

// The user-facing text of a failure: the system's error text, or a message
// of ours for the two refusals.
std::string message(const Failure& failure);

// Removes the entry `name` of the folder `dir`, provided it is still the
// file `seen` describes (same device and inode; `seen` was read without
// following a link). A folder is emptied first, depth first; a folder below
// it on another device is not entered and makes the removal fail. Entries
// that cannot be removed leave the rest going; the first failure is
// answered and everything removed stays removed.
std::expected<void, Failure> remove_entry(int dir, const std::string& name,
                                          const struct stat& seen);

// `remove_entry` on an absolute path, its parent folder opened by `open_dir`.
std::expected<void, Failure> remove_path(const std::filesystem::path& path,
                                         const struct stat& seen);

}  // namespace safe_remove
