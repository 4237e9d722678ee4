// Small operating-system services shared by every feature: file systems and
// disks, file identity, external volumes, the user's folders, other
// processes and the desktop. None keeps state except the disk probe's flag
// and the mount table kept between two changes; each answers a fallback
// value rather than an error unless stated.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/process.hpp"

namespace platform {

// ---- File systems and disks ----

struct Space {
    uint64_t total = 0;      // blocks times fragment size
    uint64_t available = 0;  // blocks free for unprivileged users times fragment size
};

// The space of the file system holding `path`; none when it cannot be queried.
// When the variable DISK_SPACE_TABLE names a readable file, an existing path
// takes instead the figures that file's table gives it (read afresh at each
// call): that is how a test owns the disks' free space.
std::optional<Space> disk_space(const std::string& path);

inline constexpr const char* DISK_SPACE_TABLE = "VONTREL_TEST_DISK_SPACE";
// What a table of disk figures gives `path`: a JSON object whose keys are
// folders and whose values are {"available": N, "total": N}; the longest key
// at or above `path` (component-wise, as written) gives its figures. None
// when no key covers it; an error naming the fault when the text is not such
// a table (a test that writes a bad table then reads no disk at all).
std::expected<std::optional<Space>, std::string> space_in_table(std::string_view table,
                                                                std::string_view path);

// The first candidate that is a regular file (links followed), else `name`.
std::string executable(const std::string& name, const std::vector<std::string>& candidates);

// When the variable MOUNT_TABLE names a file, its text, in the form of
// /proc/self/mountinfo, stands for this process's mount table in every
// reading of it below (read afresh at each call; a file that cannot be read
// is a table that cannot be read): that is how a test owns the mounts its
// program sees, another program's volumes left out.
inline constexpr const char* MOUNT_TABLE = "VONTREL_TEST_MOUNT_TABLE";

// The mount points of a /proc/self/mountinfo text, in table order, their
// octal escapes (\040 for a space...) decoded.
std::vector<std::string> mount_points(std::string_view mountinfo);
// Those of this process's mount table; none when it cannot be read. The
// table is read again only once the kernel reports a change in it (a poll of
// the open table), so a run over many items reads it once.
std::optional<std::vector<std::string>> mount_points();

// Where an entry lies in its file system itself, whatever mount path names
// it: the file system's device as the mount table gives it (every mount of
// one file system, a bind mount or a btrfs subvolume included, shows the
// same) and its path from that file system's root. Removing what stands at
// one place takes everything whose place lies at or below it
// (`at_or_below`), however either is reached.
struct FsPlace {
    unsigned major = 0, minor = 0;
    std::string path;
    bool operator==(const FsPlace&) const = default;
};
// `inner` lies at `outer` or below it: the same device, and the components
// of `outer`'s path lead those of `inner`'s.
bool at_or_below(const FsPlace& inner, const FsPlace& outer);
// The place, by the /proc/self/mountinfo text `mountinfo`, of the absolute
// path `path` (no "." or ".." component) seen on the mount whose id is
// `mount_id`: that mount's root within its file system (the table's fourth
// field, its octal escapes decoded) joined with the part of `path` below the
// mount's point. None when the table has no such mount, `path` is not its
// point or below it, or the mount's root was deleted.
std::optional<FsPlace> place_in(std::string_view mountinfo, uint64_t mount_id,
                                std::string_view path);
// The place of what stands at `path` now (its last component not followed),
// on the mount the kernel names for it (statx's mount id) and by this
// process's mount table as `mount_points` keeps it. `path` is absolute and
// its folders are no links (as `realpath` gives them). None when it cannot
// be told (nothing there, a kernel without mount ids...).
std::optional<FsPlace> place_of(const std::string& path);

// One overlay file system of a mount table: the mount (its id and point),
// the overlay's device and the mount's root within it as the table gives
// them, and the folders it stacks whose files its names show: the upper one
// first, then the lower ones in order, their escapes undone (the data-only
// folders, whose files no name of the overlay reaches, and relative folders
// left out).
struct Overlay {
    uint64_t mount_id = 0;
    std::string point;
    unsigned major = 0, minor = 0;
    std::string root;
    std::vector<std::string> layers;
    bool operator==(const Overlay&) const = default;
};
// The overlays of a /proc/self/mountinfo text, in table order.
std::vector<Overlay> overlays(std::string_view mountinfo);

// The other names that one file or folder has through the overlays of this
// process's mount table (as `mount_points` keeps it), so that a file and
// its view in an overlay count as one copy: for `path` (absolute; its
// folders are resolved, its last component is not followed) seen on an
// overlay, what stands at the same place in each of the overlay's folders;
// for a `path` inside one of them, the same place seen on each mount of that
// overlay; and so on through overlays stacked on others. Only names where
// something stands count (a whiteout does not), in normal form, `path`
// itself left out. Empty when no overlay is mounted. A folder an overlay
// shows under another name (a redirect) is not followed.
std::vector<std::string> overlay_names(const std::string& path);

// One mounted file system: its source, mount point and type as the kernel's
// mount table gives them (the table's octal escapes, \040 for a space...,
// decoded), with its space and flags.
struct MountedFs {
    std::string device;  // the mount source: "/dev/sda1", "tmpfs"...
    std::string mount_point;
    std::string fs_type;
    uint64_t total = 0;  // as `disk_space` gives them; 0 when it cannot be queried
    uint64_t available = 0;
    bool removable = false;  // the disk that holds it reports itself removable
    bool read_only = false;
};

// The entries of a /proc/self/mountinfo text, in table order, without space
// or flags.
std::vector<MountedFs> mount_table(std::string_view mountinfo);
// Those of this process's mount table, read afresh; empty when it cannot be
// read.
std::vector<MountedFs> mount_table();
// This process's mounted file systems, read afresh, with their space and
// flags; empty when the table cannot be read.
std::vector<MountedFs> mounted_file_systems();

namespace rotational {
// True while a disk probe thread runs.
inline std::atomic<bool> PENDING{false};

// Whether the disk mounted at the longest mount point leading `path` is a hard
// disk, from the text of /proc/self/mountinfo and the folder /sys/dev/block.
// Only a disk reported as a hard disk counts: virtual block devices whose
// flag is the kernel's default (virtio "vd*", xen "xvd*", "nbd*", "zram*",
// "loop*", and device-mapper or RAID devices built only on those) are of
// undetermined kind, as are devices without a flag.
bool judge(const std::string& path, std::string_view mountinfo, const std::string& sys_dev_block);
}  // namespace rotational

// Reading threads for the disk holding `path`: 2 on a hard disk, else 8. Waits
// at most 2 seconds for the probe; answers 8 at once while one still runs.
int io_threads(const std::string& path);

// Modification time in whole seconds since the epoch; 0 before the epoch.
uint64_t mtime_secs(const struct stat& st);

// "device:inode:mtime-ns:size", the identity of one version of a file.
std::string fingerprint(const struct stat& st);
// The fingerprint, ":" and the change time in nanoseconds since the epoch (0
// before it): the identity of a copy that must stay while its duplicates go.
// Any write changes it, even one that puts the modification time back.
std::string kept_fingerprint(const struct stat& st);

struct Volume {
    std::string name;  // folder name, invalid UTF-8 replaced
    std::string path;
};

// The real, non-hidden folders directly inside /media/$USER, /run/media/$USER,
// /mnt and /media, in that order, without repeats and without /media/$USER.
std::vector<Volume> external_volumes();
// The same over the given roots; `own_folder` is the user's container folder.
std::vector<Volume> external_volumes(const std::vector<std::string>& roots,
                                     const std::string& own_folder);

enum class Os { Macos = 0, Windows = 1, Linux = 2 };
inline constexpr Os THIS_OS = Os::Linux;
// "macos", "windows", "linux".
std::string_view os_name(Os os);

struct Layout {
    std::string cache;
    std::string config;
};

// The user's cache and configuration folders for `os`. Any code other than
// macOS and Windows counts as Linux.
Layout layout(const std::string& home, Os os);

// ---- Trash folders ----

// The trash folders of the freedesktop.org layout, which no walk enters and
// which never hold a copy worth keeping: every home trash the desktop may use
// for the user whose home is `home` (the data folder's "Trash", the data
// folder being $XDG_DATA_HOME as GLib reads it when `home` is the running
// user's, and home/.local/share/Trash, where it stays when that variable
// points elsewhere), and on any volume the shared ".Trash" folder (one trash
// per user inside) and the ".Trash-UID" folders.
class TrashFolders {
  public:
    explicit TrashFolders(const std::string& home);
    // With the data folder given (empty: home/.local/share only).
    TrashFolders(const std::string& home, const std::string& data_folder);
    // The running user's.
    TrashFolders();
    // A folder met in a walk, by its path (whose last component is its name)
    // and its own device and inode: one of the trash folders.
    bool is_trash(std::string_view path, uint64_t dev, uint64_t ino) const;
    // `path` is a trash folder or lies inside one (component-wise, also
    // where a home trash resolves through links).
    bool holds(std::string_view path) const;
    // One of `path`'s components names a volume's trash folder (".Trash",
    // ".Trash-UID"), wherever it lies: what the place of an entry in its
    // file system tells when no home trash's name does.
    static bool named_in(std::string_view path);
    // The data folder's trash, as written; empty without a home.
    const std::string& home_trash() const;
    // Every home trash, as written, then where it resolves when that differs.
    const std::vector<std::string>& homes() const { return home_; }

  private:
    // A relative base (no home) adds nothing: it would name a folder of the
    // working folder.
    void add(const std::string& base);
    // Each home trash as written, then where it resolves when that differs.
    std::vector<std::string> home_;
    std::vector<std::pair<uint64_t, uint64_t>> ids_;  // device and inode of those that exist
};

// ---- Processes and desktop ----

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

// Runs `command` with the user's login shell ($SHELL when it names a regular
// file, else /bin/sh) as "-lc command", and answers the last 6 lines of its
// output and error; a failing command fails with them or a fixed message.
// Past `timeout_ms` the shell and everything it started are killed and the
// run fails with the time-out message naming the command's first word.
inline constexpr int USER_SHELL_TIMEOUT_MS = 10 * 60 * 1000;
// The same run with its streams as they came: fails only when the shell
// cannot start (the system's text) or at the limit (the time-out message).
std::expected<process::Result, std::string> login_shell(const std::string& command,
                                                        const std::optional<std::string>& cwd,
                                                        int timeout_ms);
// What `user_shell` makes of a finished run: the last 6 lines of its output
// then error, or the failure with them or the fixed message.
std::expected<std::string, std::string> shell_answer(const process::Result& done);
std::expected<std::string, std::string> user_shell(const std::string& command,
                                                   const std::optional<std::string>& cwd,
                                                   int timeout_ms = USER_SHELL_TIMEOUT_MS);

// Lower-cased names of every running process, each trailing ".exe" removed.
std::set<std::string> running_apps();
// The normalised form of one process name.
std::string app_name(std::string_view raw);

// Shows the item in the file manager, or at least opens its folder.
std::expected<void, std::string> reveal(const std::string& path);
// The percent-encoded file URI of an absolute path.
std::expected<std::string, std::string> file_uri(const std::string& path);

// Starts the desktop's opener on a web address without waiting; when it cannot
// be started, fails with a sentence that says so and gives the address to open
// by hand.
std::expected<void, std::string> open_url(const std::string& target);

// True when the machine has mains supplies and all of them are off line.
bool on_battery();
bool on_battery(const std::string& power_supply_dir);

// Start hook of background worker threads: nice 10 and the lowest
// best-effort I/O priority for the calling thread. Failures are ignored.
void quiet_pool(size_t worker_index);

// A time the tests may set through the environment variable `name`, in
// whole milliseconds from 1 to 600000; none when it is unset or anything else.
std::optional<int> test_time_ms(const char* name);

}  // namespace platform
