// Who uses a file or a folder: the kernel's own answer for a regular file,
// the process table for the rest, lsof only where /proc cannot be listed.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using OpenFiles = std::map<std::string, std::string>;  // path -> command name

// Whether a regular file is open anywhere, as the kernel itself tells: a
// write lease is granted only on a file that nobody else holds open, by a
// descriptor, a memory map or as a running program, whatever the process's
// user or mount namespace. Taken and given back at once (a program that
// opens the file meanwhile waits that long). `unknown` when it cannot be
// asked: a file of another owner without the right to lease it, a file
// system without leases, a file that cannot be opened for reading, or one
// that is no longer the file `seen` describes (device and inode).
enum class OpenState { closed, open, unknown };
OpenState open_state(const std::string& path, const struct stat* seen = nullptr);

// A process that uses an item: its command name (empty when it could not be
// named), and whether that is sure: a process whose links cannot be read may
// be using it, or not.
struct Holder {
    std::string name;
    bool certain = true;
    bool operator==(const Holder&) const = default;
};

// How a process whose links cannot be read (another user's, one that keeps
// them private) counts: as using nothing (what a cleanup the user confirmed
// sees, as lsof would), or as possibly using the item, which an unattended
// cleaning then leaves.
enum class Unreadable { ignored, suspect };

// The process other than this one that uses the regular file or the folder
// at `path` (its own metadata read without following a final link). A
// file: open anywhere (`open_state`), else, when that cannot be told, held
// by a process of `proc`. A folder: a process of `proc` works in it, runs
// its program from it, or holds open or maps something at or under it.
// The links of `proc` ("cwd", "root", "exe", "fd/", "map_files/", else
// "maps") are compared by device and inode, which a bind mount in another
// mount namespace keeps, and also by their text. With `suspect`, a process
// whose links cannot be read makes the answer an uncertain holder, unless
// the kernel tells that nothing of the item is open (for a folder: none of
// its files; a working folder of such a process cannot be told). lsof
// answers where `proc` cannot be listed. None when nothing uses it.
std::optional<Holder> holder(const std::string& path, Unreadable unreadable,
                             const std::string& proc = "/proc");

// Which processes hold the regular files among `paths` open: each asked of
// the kernel (`open_state`), and those open, or that it cannot tell about,
// named in one pass over /proc by device and inode (an open file no
// readable process names maps to ""). lsof is run, once, only where /proc
// cannot be listed. Empty when nothing is open or the check cannot run.
OpenFiles open_files(const std::vector<std::string>& paths, int timeout_ms = 30000);
// The same, but a check that could not run (no /proc, and no lsof, or lsof
// failed, was killed by the time-out or a signal) fails with a message
// instead of answering empty.
std::expected<OpenFiles, std::string> check_open_files(const std::vector<std::string>& paths,
                                                       int timeout_ms = 30000);
// Reads lsof's -Fcn output: "c" lines set the command, "n" lines map a path to
// it; the last entry for a path wins.
OpenFiles parse_lsof(std::string_view output);

}  // namespace platform
