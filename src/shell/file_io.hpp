// File-descriptor ownership and the few whole-file reads and writes every
// module needs: written once here so each caller handles EINTR, short
// writes and private folders the same way.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dates.hpp"

namespace file_io {

// An owned file descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();
    // Closes now and answers the close's own errno (0 when none).
    int close();

  private:
    int fd_ = -1;
};

// An owned folder stream, closed when it goes.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The names in the folder `dir` refers to, "." and ".." left out, read from
// its start through a descriptor of its own (`dir` stays the caller's and
// keeps its position). The errno on failure.
std::expected<std::vector<std::string>, int> names_in(int dir);

// Opens the folder at `path` for reading, a final link not followed,
// however long the path: one longer than PATH_MAX is opened piece by piece,
// each piece relative to the folder the one before it reached. The errno on
// failure.
std::expected<Fd, int> open_folder(std::string_view path);

// The stat record of what statx answered (the fields both have).
struct stat stat_of(const struct statx& sx);

// What the kernel says of one entry, a final link not followed: its stat
// fields and where it sits among the mounts.
struct Look {
    struct stat st {};
    std::optional<uint64_t> mount_id;  // when the kernel reports one
    bool mount_root = false;           // the root of a mount (a bind mount included)
};

// The kernel's id of the mount the open file `fd` lies on (statx's mount id,
// which also tells a bind mount of the same file system apart); none when it
// cannot be asked or the kernel reports none.
std::optional<uint64_t> mount_id_of(int fd);

// `look_at(dir, name)`: the entry `name` of the folder `dir`; an empty name
// looks at `dir` itself. Never triggers an automount. The errno on failure.
std::expected<Look, int> look_at(int dir, const char* name);

// True when `entry`, found inside the folder `top` describes, lies on
// another mount: the root of a mount, another device or another mount id.
// Device numbers alone cannot see a bind mount of the same file system;
// the mount id and the mount-root flag can.
bool other_mount(const Look& entry, const Look& top);

// True when the folder open at `fd` belongs to one of the kernel's pseudo
// file systems (proc, sysfs, cgroup, debugfs, tracefs, devpts...): their
// entries describe the running system, not stored data, and reading some of
// them blocks or has effects. A folder whose file system cannot be asked
// counts as pseudo.
bool pseudo_file_system(int fd);

// Writes all of `bytes`, finishing short writes. Answers 0 or the errno.
int write_all(int fd, std::string_view bytes);

// Reads `n` bytes of `fd` at the offset `at`, finishing short reads: fewer
// only at the end of the file. The bytes read, or the errno.
std::expected<std::string, int> read_at(int fd, size_t n, uint64_t at);

// Reads `fd` to its end. Sets `error` (when given) to the errno of a failed
// read, or to EFBIG when the content grows past `limit` bytes; answers none
// then.
std::optional<std::string> read_all(int fd, int* error = nullptr,
                                    size_t limit = std::numeric_limits<size_t>::max());

// The whole content of a small file of the system, by its path: the
// pseudo-files of /proc and /sys report no size, so it is read to the end.
// None when it cannot be opened or read.
std::optional<std::string> read_system_file(const std::string& path);

// The process's file-creation mask, read without changing it (umask(2)
// cannot be read without being set, which would race with other threads
// creating files). 077 when the kernel does not say: a mode built from it
// then only ever gives less access.
mode_t creation_mask();

// Opens one of the program's own files (a data file, a desktop entry) for
// reading without ever waiting on it: O_NONBLOCK, so a FIFO or a device
// planted under the name cannot hold the caller, and only a regular file is
// answered (EISDIR for a folder, EINVAL for anything else). `flags` adds to
// O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY (O_NOFOLLOW, say); `st`, when
// given, receives the file's stat record. The errno on failure.
std::expected<Fd, int> open_regular(const std::filesystem::path& path, int flags = 0,
                                    struct stat* st = nullptr);
// The same for the entry `name` of the folder `dir`.
std::expected<Fd, int> open_regular_at(int dir, const char* name, int flags = 0,
                                       struct stat* st = nullptr);

// The whole content of a regular file opened by `open_regular`, read only
// when it holds at most `limit` bytes: EFBIG, without reading it, for a
// larger file (and when it grows past `limit` while being read). The one way
// every store reads its file; each store bounds it by what its file can hold,
// so that a file grown beyond reason (a sparse terabyte, say) reads as a
// damaged file instead of exhausting the memory.
std::expected<std::string, int> read_regular(const std::filesystem::path& path, size_t limit,
                                             int flags = 0);

// How much of a file of lines (JSON Lines) a reader takes.
struct LineBounds {
    // A longer line is skipped, as a line that does not read is.
    size_t line = size_t{1} << 20;
    // Of a larger file only its last `tail` bytes are read: its newest lines.
    uint64_t tail = uint64_t{64} << 20;
};

// What `read_lines` read of a file.
struct LinesRead {
    // The file was larger than the bound's tail: its first lines were left.
    bool cut = false;
};

// Passes each line of the regular file at `path` (opened as `open_regular`
// does) to `line`, without its line feed or a carriage return before it,
// from the last line to the first when `last_first`, else in file order;
// `line` answers false to stop. Never more than one line is held in memory;
// a line longer than `bounds.line`, and a first line cut by `bounds.tail`,
// are not passed. A file that ends with a line feed has no empty line after
// it; empty lines elsewhere are passed. The errno of the open or of a read.
std::expected<LinesRead, int> read_lines(const std::filesystem::path& path,
                                         const LineBounds& bounds, bool last_first,
                                         const std::function<bool(std::string_view line)>& line);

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

// Creates `dir` and its missing parents, each new folder 0700 (private to
// the user); existing folders are left as they are. Answers 0, ENOTDIR when
// something other than a folder stands in the way, or the errno of mkdir.
int make_private_dirs(const std::filesystem::path& dir);

// Puts a whole new file at `path`, the way every file of the data folder is
// written, so that a crash or a power cut leaves either the old file or the
// new one, never a part of it, and so that writers in several processes
// never take each other's file for their own:
//  - the content goes to a temporary file of this write's own beside it,
//    named after `temp` (`temporary_name`: its file name, "-" and twelve
//    random letters or digits), created exclusively (never through a link,
//    never into an existing file) with `mode`, and locked (flock) from its
//    creation until it has its name or is gone, so that a sweep tells a
//    live write from a killed one;
//  - first, the temporaries of `temp` whose writer is gone are removed
//    (`sweep_temporaries`); what stands at `temp` itself is never touched;
//  - `fill` writes the content to the descriptor and answers 0 or an errno;
//  - the file is synced to disk and closed, then renamed over `path`
//    (`replace` false: an existing `path` is kept and EEXIST answered);
//  - the folder is synced, so that the rename itself is on disk.
// Answers 0 or the errno of the step that failed. The temporary file of a
// failed write is removed (a full disk must not keep an empty one for good).
// Two writes of one `path` at once both succeed, and the file is then the
// whole content of one of them; what a writer reads before it writes is
// kept current by the store's own lock (`lock_store`).
int write_file_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                       const std::function<int(int fd)>& fill, mode_t mode = 0600,
                       bool replace = true);
int write_file_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                       std::string_view bytes, mode_t mode = 0600, bool replace = true);
// The same in the folder `dir` (a descriptor, one opened with O_PATH too):
// the temporaries of `temp` and `name` are entries of it.
int write_file_durably_at(int dir, const char* name, const char* temp, std::string_view bytes,
                          mode_t mode = 0600, bool replace = true);

// A new temporary name of a durable write based on `base` (a file name):
// `base`, "-" and twelve random lower-case letters or digits.
std::string temporary_name(std::string_view base);
// The `temp` of every store's durable write of `path`: `path` and ".tmp",
// on which `temporary_name` builds its names (and the sweep finds them).
std::filesystem::path temporary_base(const std::filesystem::path& path);
// Whether `name` is one that `temporary_name(base)` gives.
bool is_temporary_of(std::string_view name, std::string_view base);

// Removes from the folder `dir` (a descriptor, one opened with O_PATH too)
// the temporary files of durable writes based on `base` whose writer is
// gone: regular files of that naming that nobody holds locked (a writer
// holds its own while it lives; a killed one left it). Anything else is left
// alone: another name, a link, a folder, a locked file, a file that its
// name no longer leads to. The folder is held locked meanwhile so that a
// writer that has just made its file and not yet locked it is never taken
// for a killed one; a sweep that finds the folder held by another sweep or
// by a writer making its file leaves its work to the next one. Answers how
// many were removed.
size_t sweep_temporaries(int dir, std::string_view base);

// The lock of one store's read–modify–write (the settings, the index, the
// watch's state, the AI answers, the startup journal, the log of moves),
// shared by every process using the data folder: the exclusive `lock_file`
// of "<path>.lock" beside the store, its folder made (private) first when it
// is missing. Readers do not take it: a store's file is always replaced
// whole. Not `exclusive`, the same lock shared: what appenders of a store
// that grows by lines hold, so that they never wait for each other but never
// append in the middle of a rewrite. The errno on failure.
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

// Puts a whole new file with `bytes` at `path`, a name the user chose in a
// folder of the user's (an export), the durable way: the content goes to a
// new temporary file of its own beside it (".vontrel-…tmp", created
// exclusively, never through a link), is synced, and is renamed over
// `path`; the folder is synced. What stands at `path` is never opened, so a
// FIFO or a device there cannot hold the caller; only a regular file is
// replaced (it keeps its permission bits; a new file has 0666 less the
// umask): a link there answers ELOOP, a folder EISDIR, anything else EINVAL,
// and nothing is written. `found` (when given) receives the type bits
// (S_IFMT) of what stood at `path`, 0 when nothing did. On any failure the
// file at `path` is as it was and the temporary file is gone. Answers 0 or
// the errno.
int replace_user_file(const std::filesystem::path& path, std::string_view bytes,
                      mode_t* found = nullptr);

// The steps of a durable write for a file written some other way (a stream,
// a download, a file whose name is its reservation): `sync_file` syncs the
// file's content to disk (retried when interrupted; 0 or the errno), and once
// the file has its name, `sync_folder` or `sync_folder_at` syncs its folder.
int sync_file(int fd);
// `sync_file` on every descriptor of `fds`, several at a time: the file
// system then writes them out in few commits of its journal, where one after
// the other each waits for its own. Answers each one's 0 or errno, in order.
std::vector<int> sync_files(const std::vector<int>& fds);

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

// Appends one line (`line` ends with its line feed) to `path` with an
// O_APPEND write and syncs it to disk (only a regular file is appended to:
// EINVAL for a FIFO or a device at `path`, never a wait; ELOOP for a link,
// which is never followed); a file the call creates (`mode`) has its folder
// synced too. When the file does not end with a line feed (a write cut
// short by a crash), one is written first, so that the new line stays
// whole. A write or sync that fails (a full disk) takes back what it wrote,
// so the file still ends with its last whole line. The folder must exist.
// Answers 0 or the errno.
int append_line_durably(const std::filesystem::path& path, std::string_view line,
                        mode_t mode = 0600);
// The same without the syncs: the line is written (a process killed after
// the call keeps it) and reaches the disk with the system's writeback or a
// later `sync_path`. `created`: set when the call made the file.
int append_line(const std::filesystem::path& path, std::string_view line, mode_t mode = 0600,
                bool* created = nullptr);
// Syncs the regular file at `path` (a link is not followed) to disk, and its
// folder when `with_folder`. Answers 0 or the errno.
int sync_path(const std::filesystem::path& path, bool with_folder = false);

// Gives `from` (in the folder `from_dir`) the name `to` (in `to_dir`) unless
// something, a link included, already has that name: then EEXIST, and
// nothing is replaced. Where the file system lacks the no-replace rename, a
// hard link is tried, then a look at the name just before a plain rename.
// Answers 0 or the errno.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

// Syncs the folder `dir` itself (its entries: a new name, a rename). Errors
// are ignored: some file systems cannot sync a folder, and the data is
// already written.
void sync_folder(const std::filesystem::path& dir);
// The same for the folder of the descriptor `dir` (one opened with O_PATH too).
void sync_folder_at(int dir);

}  // namespace file_io
