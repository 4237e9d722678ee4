// The walks of folders: every walk of a tree, and the per-folder steps of
// the parallel walks, go through here. Three readings of folders do not:
// the removal's emptier (`safe_remove`) takes a folder apart with its own
// stack of descriptors, a module that needs only one folder's names reads
// them with `file_io::names_in`, and the operating system's services of
// this folder read the kernel's folders (/proc, /sys) themselves.
//
// A walk goes by descriptors (each folder opened from its parent's, never
// through a link, and read only while it is still the folder its parent
// listed) within the rules of where it may go: the start's device or mount
// when asked, never into the kernel's pseudo file systems unless asked.
// Three ways in:
//
//  - `walk`: a whole tree, depth first, a visitor answering for each entry
//    (descend, skip, stop);
//  - `Scope` and `Reader`: the per-folder steps (enter one folder, read its
//    entries) for walks that schedule folders themselves, in parallel;
//  - `list`: the entries of one folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/file_io.hpp"
#include "shell/folder_reader.hpp"
#include "shell/mount_ids.hpp"

namespace walker {

// How far below its start a walk may go.
enum class Bounds {
    any,     // every file system
    device,  // the start's device only
    mount,   // the start's mount only: another device, a mount root or
             // another mount id is outside (a bind mount of the same file
             // system too)
};

struct Rules {
    Bounds bounds = Bounds::any;
    // Folders of the kernel's pseudo file systems (proc, sysfs, cgroup ...)
    // reached across a mount, or started in, are read only when asked.
    bool pseudo = false;
};

// A folder as its parent's listing saw it; {0, 0} asks for no check.
struct Key {
    uint64_t dev = 0, ino = 0;
    static Key of(const struct stat& st) {
        return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
};

// Opens the subfolder `name` of the folder open at `parent`, never through
// a link, only when it is still the folder `key` (ESTALE when something
// else took its place). The errno on failure.
std::expected<file_io::Fd, int> open_at(int parent, const char* name, Key key);
// The same by path, however long (a final link is not followed).
std::expected<file_io::Fd, int> open_path(std::string_view path, Key key);
// The same by path, a link to a folder followed (for a start that was
// resolved through one).
std::expected<file_io::Fd, int> open_following(std::string_view path, Key key);

// The path of the entry `name` of the folder at `folder`.
std::string joined(const std::string& folder, const char* name);

// Where a walk may go: its rules and its start.
class Scope {
  public:
    Scope(Rules rules, const file_io::Look& start) : rules_(rules), start_(start) {}
    // A walk that may cross every device: its start is never asked.
    explicit Scope(Rules rules) : rules_(rules) { rules_.bounds = Bounds::any; }
    // The scope of a walk from the folder at `path`: its metadata, a final
    // link not followed (`follow`: followed, the start then being what the
    // link names). The errno when it cannot be looked at.
    static std::expected<Scope, int> of(std::string_view path, Rules rules, bool follow = false);

    const Rules& rules() const { return rules_; }
    const file_io::Look& start() const { return start_; }
    uint64_t start_dev() const { return static_cast<uint64_t>(start_.st.st_dev); }

    // Whether a subfolder lies within the bounds: as its entry's lstat
    // describes it (the mount bound needs `look_at`'s answer, a stat record
    // tells only the device).
    bool inside(const struct stat& sub) const {
        return rules_.bounds == Bounds::any || static_cast<uint64_t>(sub.st_dev) == start_dev();
    }
    bool inside(const file_io::Look& sub) const;

    // Whether the folder open at `fd` may be read; `crossed`: it was reached
    // across a mount (another device than its parent's), or is the start.
    bool readable(int fd, bool crossed) const {
        return rules_.pseudo || !crossed || !file_io::pseudo_file_system(fd);
    }

    // Opens a folder of the walk (`open_at`; `enter_path`: `open_path`) and
    // applies the pseudo rule: EXDEV when it may not be read.
    std::expected<file_io::Fd, int> enter(int parent, const char* name, Key key,
                                          bool crossed) const;
    std::expected<file_io::Fd, int> enter_path(std::string_view path, Key key, bool crossed) const;

  private:
    Rules rules_;
    file_io::Look start_;
};

// One entry of a folder being read. Its metadata (lstat) is asked once, when
// first needed, relative to the folder's descriptor.
class Entry {
  public:
    Entry(int folder, const folder_reader::FolderReader::Entry& e)
        : folder_(folder), name_(e.name), ino_(e.ino), type_(e.type) {}

    const char* name() const { return name_; }
    uint64_t ino() const { return ino_; }
    // DT_DIR, DT_REG, DT_LNK ... as the listing tells, DT_UNKNOWN when not.
    unsigned char type() const { return type_; }
    // The descriptor of the folder being read.
    int folder() const { return folder_; }
    // A link, a pipe, a device or a socket by the listing's word alone:
    // never a file to read nor a folder to enter.
    bool special() const {
        return type_ == DT_LNK || type_ == DT_FIFO || type_ == DT_SOCK || type_ == DT_CHR ||
               type_ == DT_BLK;
    }
    // The entry's stat record, a link not followed; nullptr when it cannot
    // be looked at (gone, denied: `error()` tells).
    const struct stat* stat() {
        if (!asked_) {
            asked_ = true;
            if (::fstatat(folder_, name_, &st_, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0)
                error_ = errno;
        }
        return error_ ? nullptr : &st_;
    }
    int error() const { return error_; }
    // A folder (asked of the metadata when the listing does not tell).
    bool is_dir() {
        if (type_ != DT_UNKNOWN) return type_ == DT_DIR;
        const struct stat* st = stat();
        return st && S_ISDIR(st->st_mode);
    }

  private:
    int folder_;
    const char* name_;
    uint64_t ino_;
    unsigned char type_;
    bool asked_ = false;
    int error_ = 0;
    struct stat st_ {};
};

// The per-folder read of a walk (one reader per thread: it keeps its buffer
// from folder to folder).
class Reader {
  public:
    explicit Reader(size_t buffer_bytes = 64 * 1024) : reader_(buffer_bytes) {}

    // Calls `each(Entry&)` for every entry of the folder open at `fd` ("."
    // and ".." left out); a callback that answers false stops the reading.
    // Answers 0, or the errno of the read that failed.
    template <class Each>
    int read(int fd, Each&& each) {
        return reader_.read(fd, [&](const folder_reader::FolderReader::Entry& raw) -> bool {
            Entry e(fd, raw);
            if constexpr (std::is_same_v<decltype(each(e)), bool>) {
                return each(e);
            } else {
                each(e);
                return true;
            }
        });
    }
    // The inode numbers "." and ".." carried in the last read (0 when not
    // met yet): a folder can be told from one put in its place without
    // asking for its metadata.
    uint64_t self_ino() const { return reader_.self_ino(); }
    uint64_t parent_ino() const { return reader_.parent_ino(); }

  private:
    folder_reader::FolderReader reader_;
};

// ------------------------------------------------------------- whole walks

enum class Step { descend, skip, stop };

// `walk(root, rules, visit, unreadable)`: the tree under the folder `root`,
// depth first in each folder's own order. `visit(Entry&, const std::string&
// folder_path)` is called for every entry and answers a Step: `descend`
// enters a folder (within the rules, never through a link, only when it is
// still the folder listed; ignored for anything else), `skip` goes on with
// the next entry, `stop` ends the walk (a cancelled walk answers stop).
// `unreadable(path, errno)` hears of every folder that could not be opened
// or read (the walk goes on with the others), the root included. `follow`:
// a root that is a link is followed. Answers false when stopped.
struct WalkOptions {
    Rules rules;
    bool follow_root = false;
};

namespace detail {
struct Frame {
    file_io::Fd fd;
    std::string path;
    struct Sub {
        std::string name;
        Key key;
        bool crossed;
    };
    std::vector<Sub> subs;
    size_t next = 0;
};
// Folders deeper than this keep no descriptor: theirs are opened by path.
constexpr size_t HELD_DEPTH = 64;
}  // namespace detail

template <class Visit, class Unreadable>
bool walk(const std::string& root, const WalkOptions& options, Visit&& visit,
          Unreadable&& unreadable) {
    auto scope = Scope::of(root, options.rules, options.follow_root);
    if (!scope) {
        unreadable(root, scope.error());
        return true;
    }
    if (!S_ISDIR(scope->start().st.st_mode)) {
        unreadable(root, ENOTDIR);
        return true;
    }
    Reader reader;
    std::vector<detail::Frame> stack;
    // Reads one opened folder into a new frame; false when the visitor
    // stopped.
    auto read_into = [&](file_io::Fd fd, std::string path) -> bool {
        detail::Frame frame;
        frame.path = std::move(path);
        const uint64_t dev = [&] {
            struct stat self {};
            return ::fstat(fd.get(), &self) == 0 ? static_cast<uint64_t>(self.st_dev) : 0;
        }();
        bool stopped = false;
        const int failed = reader.read(fd.get(), [&](Entry& e) -> bool {
            const Step step = visit(e, std::as_const(frame.path));
            if (step == Step::stop) {
                stopped = true;
                return false;
            }
            if (step != Step::descend || !e.is_dir()) return true;
            const struct stat* st = e.stat();
            if (!st || !S_ISDIR(st->st_mode)) return true;
            if (scope->rules().bounds == Bounds::mount) {
                auto look = file_io::look_at(e.folder(), e.name());
                if (!look || !scope->inside(*look)) return true;
            } else if (!scope->inside(*st)) {
                return true;
            }
            frame.subs.push_back(
                {e.name(), Key::of(*st), static_cast<uint64_t>(st->st_dev) != dev});
            return true;
        });
        if (stopped) return false;
        if (failed) unreadable(frame.path, failed);
        if (stack.size() < detail::HELD_DEPTH) frame.fd = std::move(fd);
        stack.push_back(std::move(frame));
        return true;
    };
    {
        auto fd = options.follow_root ? open_following(root, Key{}) : open_path(root, Key{});
        if (fd && !scope->readable(fd->get(), true)) fd = std::unexpected(EXDEV);
        if (!fd) {
            unreadable(root, fd.error());
            return true;
        }
        if (!read_into(std::move(*fd), root)) return false;
    }
    while (!stack.empty()) {
        detail::Frame& top = stack.back();
        if (top.next == top.subs.size()) {
            stack.pop_back();
            continue;
        }
        const auto& sub = top.subs[top.next++];
        std::string path = joined(top.path, sub.name.c_str());
        auto fd = top.fd ? scope->enter(top.fd.get(), sub.name.c_str(), sub.key, sub.crossed)
                         : scope->enter_path(path, sub.key, sub.crossed);
        if (!fd) {
            unreadable(path, fd.error());
            continue;
        }
        if (!read_into(std::move(*fd), std::move(path))) return false;
    }
    return true;
}

// ------------------------------------------------------------ one folder

struct Listed {
    std::string name;
    unsigned char type;  // DT_DIR, DT_REG ..., DT_UNKNOWN when not told
};

struct Listing {
    std::vector<Listed> entries;
    int failed = 0;  // the errno of a read that failed part way (the entries before it are kept)
};

// The entries of the folder at `path` in the order it yields them, "." and
// ".." left out; a final link is not followed unless `follow`. The errno
// when it cannot be opened.
std::expected<Listing, int> list(std::string_view path, bool follow = false);
// The same for the folder open at `fd` (read from its current position).
Listing list_at(int fd);
// The paths of the entries of the folder `folder` (`folder / name`), in its
// order; none when it cannot be opened. `follow`: a folder named through a
// link is read as the folder the link names.
std::vector<std::filesystem::path> children(const std::filesystem::path& folder, bool follow);

}  // namespace walker
