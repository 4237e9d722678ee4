// What becomes of a file of the program's that no longer reads: it is kept
// under a name of its own beside it, never replacing another, and said on
// the standard error, before anything is written over it.
#pragma once

#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/dates.hpp"

namespace file_io {

// Keeps the file at `path` under a new sibling name
// "<path>.unreadable-<seconds>" (then "-2", "-3"...), never replacing an
// existing one: a second name for the same file where the file system allows
// it, else a copy of `bytes` (its content, when it could be read). `seconds`
// is the Unix time the name carries, now unless given. Answers the name, or
// the errno.
std::expected<std::filesystem::path, int> keep_aside(
    const std::filesystem::path& path, const std::optional<std::string>& bytes,
    std::time_t seconds = static_cast<std::time_t>(dates::now_unix()));
// The same for the entry `name` of the folder `dir` (AT_FDCWD: `name` is a
// path): the new name is an entry of that folder, answered as `name` with
// its ending.
std::expected<std::string, int> keep_aside_at(
    int dir, const std::string& name, const std::optional<std::string>& bytes,
    std::time_t seconds = static_cast<std::time_t>(dates::now_unix()));
// A name "<path>.unreadable-…" beside `path` that `keep_aside` gave the very
// file now at `path` (a second name: the same device and inode, a final link
// not followed); none when there is none. For a reader that keeps a damaged
// file aside without replacing it, so that each start does not add a name.
std::optional<std::filesystem::path> kept_aside_already(const std::filesystem::path& path);
// What every store does with a damaged file of the data folder before it is
// written over: `keep_aside` unless it is kept already (`kept_aside_already`:
// a file found damaged by several writes or starts gets one name), with a
// line on the standard error saying where. Answers the new name, none when
// it had one already, or the errno (the file must then not be replaced).
std::expected<std::optional<std::filesystem::path>, int> keep_damaged(
    const std::filesystem::path& path, const std::optional<std::string>& bytes);

// For a damaged file of a folder that is read by names (a record whose
// name says what it is): the entry `name` of `dir` is kept under its
// `keep_aside_at` name alone, so that it is never read as what its name
// said again, with the line of `keep_damaged` on the standard error. The
// new name, or the errno (the file then keeps its name).
std::expected<std::string, int> move_damaged_aside_at(int dir, const std::string& name,
                                                      const std::optional<std::string>& bytes);

}  // namespace file_io
