// The advisory locks (flock) that the processes sharing a data folder hold
// around what they must not do at the same time, each waited for no longer
// than a bound.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "shell/file_io.hpp"

namespace file_io {

// How long a lock of the data folder held by another process is waited for
// (milliseconds): a copy of the program that is stopped (SIGSTOP, a frozen
// window) while it holds one would otherwise hold every other one for good.
// The tests shorten it with VONTREL_LOCK_WAIT_MS.
constexpr int LOCK_WAIT_MS = 10000;
// Takes the advisory lock (flock) `how` (LOCK_SH or LOCK_EX) of `fd`,
// waiting for it no longer than the bound: then EWOULDBLOCK, the lock still
// held elsewhere (`held_message` says so). Answers 0 or the errno. The one
// wait for a lock that every store's lock goes through.
int lock_waiting(int fd, int how);
// The message for a lock of the data folder still held elsewhere once the
// bound passed (EWOULDBLOCK from a lock): another copy of the program holds
// the data folder.
std::string held_message();
// The text of an errno a lock answered: `held_message` for EWOULDBLOCK,
// else the system's text.
std::string lock_error_text(int error);

// Takes an advisory lock (flock) on the file at `path`, created 0600 when
// missing, shared or `exclusive`, waiting for it (`lock_waiting`): what
// several processes on one data folder must not do at the same time is done
// while it is held. The lock goes with the answered descriptor. The errno on
// failure: EWOULDBLOCK when another process held it past the bound.
std::expected<Fd, int> lock_file(const std::filesystem::path& path, bool exclusive);
// The same advisory lock on a file already open: shared or exclusive,
// waiting for it or not (EWOULDBLOCK when another holds it), retried when
// interrupted. 0 or the errno.
int lock_descriptor(int fd, bool exclusive, bool wait = true);
// Gives back the lock `lock_descriptor` or `lock_waiting` took on `fd`
// before the descriptor goes (retried when interrupted). 0 or the errno.
int unlock_descriptor(int fd);

// The lock of one store's read–modify–write (the settings, the index, the
// watch's state, the AI answers, the startup journal, the log of moves),
// shared by every process using the data folder: the exclusive `lock_file`
// of "<path>.lock" beside the store, its folder made (private) first when it
// is missing. Readers do not take it: a store's file is always replaced
// whole. Not `exclusive`, the same lock shared: what appenders of a store
// that grows by lines hold, so that they never wait for each other's rounds
// (each line alone is written under the file's own lock, `append_line`) but
// never append in the middle of a rewrite. The errno on failure.
std::expected<Fd, int> lock_store(const std::filesystem::path& path, bool exclusive = true);

// Takes the exclusive lock (flock) of the very file now named `name` in the
// folder `dir` (a descriptor, one opened with O_PATH too), waiting for it
// (`lock_waiting`; EWOULDBLOCK past the bound):
// for a file shared with other programs, where a lock file beside it would
// be out of place. The lock is the file's own, so a holder that replaces the
// file whole (`write_file_durably_at`) leaves the file the others wait on
// without its name: once they have it, they open the name again, and each
// read–modify–write starts from the file the last one wrote. The file is
// never created (ENOENT when missing), never reached through a link, and
// only a regular one is locked (EINVAL). The descriptor, open for reading
// and locked, or the errno.
std::expected<Fd, int> lock_in_place_at(int dir, const char* name);

}  // namespace file_io
