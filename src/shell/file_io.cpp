#include "shell/file_io.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "shell/dates.hpp"
#include "shell/folder_reader.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/store.hpp"
#include "shell/test_switches.hpp"
#include "shell/text.hpp"

namespace file_io {

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Fd::close() {
    int fd = release();
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

std::expected<std::vector<std::string>, int> names_in(int dir) {
    Fd copy(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy) return std::unexpected(errno);
    std::vector<std::string> names;
    folder_reader::FolderReader reader(32 * 1024);
    const int failed = reader.read(copy.get(), [&](const folder_reader::FolderReader::Entry& e) {
        names.emplace_back(e.name);
    });
    if (failed) return std::unexpected(failed);
    return names;
}

std::expected<Fd, int> open_folder(std::string_view path) {
    constexpr int last = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (path.empty()) return std::unexpected(ENOENT);
    if (path.size() < PATH_MAX) {
        Fd fd(::open(std::string(path).c_str(), last));
        if (!fd) return std::unexpected(errno);
        return fd;
    }
    // Pieces that end at a separator and stay below PATH_MAX; every name is
    // shorter than NAME_MAX, so a piece always holds at least one.
    Fd at;
    size_t start = 0;
    while (path.size() - start >= PATH_MAX) {
        size_t cut = path.rfind('/', start + PATH_MAX - 2);
        if (cut == std::string_view::npos || cut < start) return std::unexpected(ENAMETOOLONG);
        std::string piece(path.substr(start, cut == start ? 1 : cut - start));
        int base = at ? at.get() : AT_FDCWD;
        Fd next(::openat(base, piece.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        at = std::move(next);
        start = cut + 1;
    }
    std::string rest = start < path.size() ? std::string(path.substr(start)) : std::string(1, '.');
    Fd fd(::openat(at ? at.get() : AT_FDCWD, rest.c_str(), last));
    if (!fd) return std::unexpected(errno);
    return fd;
}

struct stat stat_of(const struct statx& sx) {
    struct stat st {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = sx.stx_blksize;
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    return st;
}

namespace {

std::optional<uint64_t> mount_id_in(const struct statx& sx) {
    if (!(sx.stx_mask & STATX_MNT_ID)) return std::nullopt;
    return sx.stx_mnt_id;
}

}  // namespace

std::optional<uint64_t> mount_id_of(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    return mount_id_in(sx);
}

std::expected<Look, int> look_at(int dir, const char* name) {
    struct statx sx {};
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
    if (::statx(dir, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
        return std::unexpected(errno);
    Look l;
    l.st = stat_of(sx);
    l.mount_id = mount_id_in(sx);
    l.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                   (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return l;
}

bool other_mount(const Look& entry, const Look& top) {
    if (entry.mount_root || entry.st.st_dev != top.st.st_dev) return true;
    return entry.mount_id && top.mount_id && *entry.mount_id != *top.mount_id;
}

bool pseudo_file_system(int fd) {
    struct statfs sf {};
    int rc;
    do {
        rc = ::fstatfs(fd, &sf);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return true;
    // The magic numbers of <linux/magic.h>, written out so that no kernel
    // header is needed.
    switch (static_cast<unsigned long>(sf.f_type)) {
        case 0x9fa0:      // proc
        case 0x62656572:  // sysfs
        case 0x1cd1:      // devpts
        case 0x27e0eb:    // cgroup
        case 0x63677270:  // cgroup2
        case 0x64626720:  // debugfs
        case 0x74726163:  // tracefs
        case 0x73636673:  // securityfs
        case 0x6165676c:  // pstore
        case 0xcafe4a11:  // bpf
        case 0x62656570:  // configfs
        case 0x65735543:  // fusectl
        case 0x19800202:  // mqueue
        case 0xf97cff8c:  // selinuxfs
        case 0xde5e81e4:  // efivarfs
        case 0x42494e4d:  // binfmt_misc
        case 0x6e736673:  // nsfs
        case 0x67596969:  // rpc_pipefs
        case 0x0187:      // autofs
            return true;
        default:
            return false;
    }
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

std::optional<std::string> read_all(int fd, int* error, size_t limit) {
    std::string out;
    // A regular file says how much to expect: one allocation for the lot
    // (pseudo-files of /proc and /sys say 0 and are read all the same). One
    // larger than the limit is not read at all; the allocation made ahead is
    // bounded whatever the file claims (a sparse file claims anything).
    constexpr size_t RESERVE_AT_MOST = size_t{64} << 20;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<uint64_t>(st.st_size);
        if (size > limit) {
            if (error) *error = EFBIG;
            return std::nullopt;
        }
        out.reserve(static_cast<size_t>(std::min<uint64_t>(size, RESERVE_AT_MOST)));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = errno;
            return std::nullopt;
        }
        if (n == 0) return out;
        if (static_cast<size_t>(n) > limit - out.size()) {
            if (error) *error = EFBIG;
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

std::optional<std::string> read_system_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return read_all(fd.get());
}

std::expected<Fd, int> open_regular_at(int dir, const char* name, int flags, struct stat* st) {
    Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
    if (!fd) return std::unexpected(errno);
    struct stat own {};
    struct stat& s = st ? *st : own;
    if (::fstat(fd.get(), &s) != 0) return std::unexpected(errno);
    if (S_ISDIR(s.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(s.st_mode)) return std::unexpected(EINVAL);
    return fd;
}

std::expected<Fd, int> open_regular(const std::filesystem::path& path, int flags, struct stat* st) {
    return open_regular_at(AT_FDCWD, path.c_str(), flags, st);
}

std::expected<std::string, int> read_regular(const std::filesystem::path& path, size_t limit,
                                             int flags) {
    auto fd = open_regular(path, flags);
    if (!fd) return std::unexpected(fd.error());
    int error = 0;
    if (auto out = read_all(fd->get(), &error, limit)) return std::move(*out);
    return std::unexpected(error ? error : EIO);
}

namespace {

// Reads `n` bytes at `at`, finishing short reads; fewer at the end of the
// file. The count, or -1 with errno.
ssize_t pread_full(int fd, char* buf, size_t n, uint64_t at) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// One line being gathered, from pieces of the chunks read; a line that grows
// past the bound is dropped, its further pieces ignored.
class LineParts {
  public:
    explicit LineParts(size_t bound) : bound_(bound) {}
    void add(const char* p, size_t n) {
        if (too_long_ || n == 0) return;
        if (n > bound_ - held_) {
            too_long_ = true;
            parts_.clear();
            held_ = 0;
            return;
        }
        parts_.emplace_back(p, n);
        held_ += n;
    }
    bool empty() const { return held_ == 0 && !too_long_; }
    // Passes the line (the pieces in `reversed` order when gathered from the
    // end) unless it was too long, and starts the next one. Answers the
    // visitor's word.
    bool pass(bool reversed, const std::function<bool(std::string_view)>& visit) {
        bool go = true;
        if (!too_long_) {
            std::string whole;
            whole.reserve(held_);
            if (reversed)
                for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) whole += *it;
            else
                for (const auto& part : parts_) whole += part;
            std::string_view line(whole);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            go = visit(line);
        }
        drop();
        return go;
    }
    void drop() {
        parts_.clear();
        held_ = 0;
        too_long_ = false;
    }

  private:
    size_t bound_;
    std::vector<std::string> parts_;
    size_t held_ = 0;
    bool too_long_ = false;
};

}  // namespace

std::expected<std::string, int> read_at(int fd, size_t n, uint64_t at) {
    std::string out(n, '\0');
    ssize_t got = pread_full(fd, out.data(), n, at);
    if (got < 0) return std::unexpected(errno);
    out.resize(static_cast<size_t>(got));
    return out;
}

std::expected<LinesRead, int> read_lines(const std::filesystem::path& path,
                                         const LineBounds& bounds, bool last_first,
                                         const std::function<bool(std::string_view line)>& line) {
    struct stat st {};
    auto opened = open_regular(path, 0, &st);
    if (!opened) return std::unexpected(opened.error());
    const int fd = opened->get();
    // What was there when it was opened: lines appended meanwhile are left
    // for the next reading, so a file that keeps growing ends the reading.
    const auto size = static_cast<uint64_t>(st.st_size);
    const uint64_t from = size > bounds.tail ? size - bounds.tail : 0;
    LinesRead read{from > 0};
    // The part read starts with a whole line when the byte before it ends one.
    bool whole_first = from == 0;
    if (!whole_first) {
        char before = 0;
        if (pread_full(fd, &before, 1, from - 1) < 0) return std::unexpected(errno);
        whole_first = before == '\n';
    }
    constexpr size_t CHUNK = size_t{1} << 16;
    std::vector<char> buf(CHUNK);
    LineParts current(bounds.line);

    if (!last_first) {
        bool skipping = !whole_first;  // the cut first line
        bool pending = false;          // bytes since the last line feed
        for (uint64_t at = from; at < size;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(CHUNK, size - at));
            const ssize_t n = pread_full(fd, buf.data(), want, at);
            if (n < 0) return std::unexpected(errno);
            if (n == 0) break;
            const char* p = buf.data();
            size_t left = static_cast<size_t>(n);
            while (left > 0) {
                const auto* nl = static_cast<const char*>(std::memchr(p, '\n', left));
                const size_t piece = nl ? static_cast<size_t>(nl - p) : left;
                if (!skipping) current.add(p, piece);
                if (piece > 0) pending = true;
                if (!nl) break;
                if (skipping) {
                    skipping = false;
                    current.drop();
                } else if (!current.pass(false, line)) {
                    return read;
                }
                pending = false;
                p = nl + 1;
                left -= piece + 1;
            }
            at += static_cast<uint64_t>(n);
        }
        if (pending && !skipping) current.pass(false, line);
        return read;
    }

    bool after_last_feed = true;  // the piece after the file's last line feed
    for (uint64_t pos = size; pos > from;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(CHUNK, pos - from));
        const uint64_t at = pos - want;
        const ssize_t n = pread_full(fd, buf.data(), want, at);
        if (n < 0) return std::unexpected(errno);
        // The file shrank under the reader: what it still holds is read anew
        // next time.
        if (static_cast<size_t>(n) != want) return read;
        size_t end = want;
        for (size_t i = want; i-- > 0;) {
            if (buf[i] != '\n') continue;
            current.add(buf.data() + i + 1, end - i - 1);
            // After the last line feed there is a line only when the file
            // does not end with one.
            if (!after_last_feed || !current.empty()) {
                if (!current.pass(true, line)) return read;
            }
            after_last_feed = false;
            end = i;
        }
        current.add(buf.data(), end);
        pos = at;
    }
    if (whole_first && (!after_last_feed || !current.empty())) current.pass(true, line);
    return read;
}

int lock_waiting(int fd, int how) {
    const int bound = platform::test_time_ms("VONTREL_LOCK_WAIT_MS").value_or(LOCK_WAIT_MS);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
    // Short pauses first: a lock is mostly held for a few milliseconds.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, how | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return EWOULDBLOCK;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, until - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::string held_message() {
    return i18n::tr(
        "Une autre copie du programme tient le dossier de données (elle est peut-être "
        "figée) : réessayez une fois qu'elle est fermée.",
        "Another copy of the program holds the data folder (it may be frozen): try "
        "again once it is closed.");
}

std::string lock_error_text(int error) {
    return error == EWOULDBLOCK ? held_message() : process::error_text(error);
}

std::expected<Fd, int> lock_file(const std::filesystem::path& path, bool exclusive) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                 0600));
    if (!fd) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    if (int error = lock_waiting(fd.get(), exclusive ? LOCK_EX : LOCK_SH))
        return std::unexpected(error);
    return fd;
}

namespace {

int make_folder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return 0;
    int error = errno;
    if (error != EEXIST) return error;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return ENOTDIR;
}

}  // namespace

int make_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return 0;
    int error = make_folder(dir);
    if (error != ENOENT) return error;
    std::filesystem::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return error;
    if (int up = make_private_dirs(parent)) return up;
    return make_folder(dir);
}

void sync_folder(const std::filesystem::path& dir) {
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

void sync_folder_at(int dir) {
    // A descriptor opened for its path only cannot be synced: the folder is
    // opened again for reading.
    Fd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

int sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::vector<int> sync_files(const std::vector<int>& fds) {
    std::vector<int> errors(fds.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < fds.size();) errors[i] = sync_file(fds[i]);
    };
    {
        // Eight syncs in flight share most commits on these machines; more
        // gain little.
        std::vector<std::jthread> helpers;
        const size_t wanted = std::min<size_t>(fds.size(), 8);
        for (size_t t = 1; t < wanted; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no thread to be had: this one does the rest
            }
        }
        work();
    }  // every helper joined
    return errors;
}

namespace {

// The steps of a durable write once its temporary file `temp` is open at
// `fd` (in the folder `from_dir`): the mode, the content, the sync, the
// close, the rename over `name` (in `to_dir`, AT_FDCWD for a path);
// `sync_dir` syncs the folder once the rename is done.
int finish_durably(int from_dir, Fd& fd, const char* temp, int to_dir, const char* name,
                   const std::function<int(int fd)>& fill, mode_t mode, bool replace,
                   const std::function<void()>& sync_dir) {
    // The mode is ours whatever the umask says.
    if (::fchmod(fd.get(), mode) != 0) return errno;
    if (int error = fill(fd.get())) return error;
    if (int error = sync_file(fd.get())) return error;
    if (int error = fd.close()) return error;
    if (replace) {
        if (::renameat(from_dir, temp, to_dir, name) != 0) return errno;
    } else if (int error = rename_no_replace(from_dir, temp, to_dir, name)) {
        return error;
    }
    sync_dir();
    return 0;
}

// Twelve random lower-case letters or digits: the part of a temporary name
// that no other write picks.
constexpr size_t RANDOM_LETTERS = 12;
constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string random_letters() {
    unsigned char bytes[RANDOM_LETTERS] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // Without the kernel's randomness the clock and a counter still give
    // names that differ; O_EXCL refuses any that exists.
    static std::atomic<uint64_t> counter{0};
    uint64_t mix = dates::now_unix() ^ (static_cast<uint64_t>(::getpid()) << 20) ^
                   (counter.fetch_add(1) << 40);
    std::string out;
    for (size_t i = 0; i < sizeof bytes; ++i)
        out.push_back(
            LETTERS[(bytes[i] ^ static_cast<unsigned char>(mix >> (i % 8 * 8))) % LETTERS.size()]);
    return out;
}

// A temporary name of its own beside a file of the user's: ".vontrel-"
// and twelve random letters or digits.
std::string fresh_temp_name() {
    return ".vontrel-" + random_letters() + ".tmp";
}

// flock, retried when interrupted. 0 or the errno.
int flock_of(int fd, int how) {
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// A durable write of `name` (in `to_dir`) through a new temporary named
// after `base` in `folder` (a folder open for reading), which is reached as
// `temp_dir` and `prefix` (the folder's path and a separator, for AT_FDCWD).
int write_durably_in(const Fd& folder, const std::string& base, int temp_dir,
                     const std::string& prefix, int to_dir, const char* name,
                     const std::function<int(int fd)>& fill, mode_t mode, bool replace,
                     const std::function<void()>& sync_dir) {
    // What killed writes of this file left goes first.
    (void)sweep_temporaries(folder.get(), base);

    // The temporary is made and locked while the folder's shared lock is
    // held: a sweep, which holds it exclusively, never finds it unlocked.
    const bool folder_held = lock_waiting(folder.get(), LOCK_SH) == 0;
    std::string temp;
    Fd fd;
    int error = EEXIST;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temp = prefix + temporary_name(base);
        fd = Fd(::openat(temp_dir, temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) error = errno;
        if (!fd && error != EEXIST) break;
    }
    // Where the file system has no such locks, it has no sweep either: a
    // file that cannot be locked is never removed by one.
    if (fd) (void)flock_of(fd.get(), LOCK_EX | LOCK_NB);
    if (folder_held) (void)flock_of(folder.get(), LOCK_UN);
    if (!fd) return error;
    // The lock belongs to the open file, not to this descriptor, which the
    // write closes before the rename: a second one keeps the file locked
    // until it has its name.
    Fd hold(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    struct stat made {};
    if (!hold || ::fstat(fd.get(), &made) != 0) {
        error = errno;
        fd.reset();
        ::unlinkat(temp_dir, temp.c_str(), 0);
        return error;
    }
    error = finish_durably(temp_dir, fd, temp.c_str(), to_dir, name, fill, mode, replace, sync_dir);
    if (error) {
        // Our temporary file goes, and only it: the name still leads to the
        // file this write made.
        fd.reset();
        struct stat now {};
        if (::fstatat(temp_dir, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            ::unlinkat(temp_dir, temp.c_str(), 0);
    }
    return error;
}

}  // namespace

int replace_user_file(const std::filesystem::path& path, std::string_view bytes, mode_t* found) {
    if (found) *found = 0;
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return EISDIR;
    const std::filesystem::path parent = path.parent_path();
    // The folder is reached as the user named it (a link on the way is the
    // user's own); only what stands at the final name is never followed.
    Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return errno;
    struct stat st {};
    mode_t mode = 0666 & ~creation_mask();
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (found) *found = st.st_mode & S_IFMT;
        if (S_ISLNK(st.st_mode)) return ELOOP;
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode)) return EINVAL;
        mode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
        return errno;
    }
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temp = fresh_temp_name();
        fd = Fd(::openat(dir.get(), temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) return errno;
    }
    if (!fd) return EEXIST;
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) {
        int error = errno;
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return error;
    }
    const int error = finish_durably(
        dir.get(), fd, temp.c_str(), dir.get(), name.c_str(),
        [&](int out) { return write_all(out, bytes); }, mode, true,
        [&] { sync_folder_at(dir.get()); });
    if (error) {
        // Our temporary file goes, and only it: the name still leads to the
        // file this call made.
        struct stat now {};
        if (::fstatat(dir.get(), temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            ::unlinkat(dir.get(), temp.c_str(), 0);
    }
    return error;
}

mode_t creation_mask() {
    Fd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    auto status = fd ? read_all(fd.get(), nullptr, 1 << 16) : std::nullopt;
    if (status) {
        const auto at = status->find("\nUmask:");
        if (at != std::string::npos) {
            size_t i = at + 8;
            while (i < status->size() && ((*status)[i] == ' ' || (*status)[i] == '\t')) ++i;
            mode_t mask = 0;
            size_t digits = 0;
            for (; i < status->size() && (*status)[i] >= '0' && (*status)[i] <= '7'; ++i, ++digits)
                mask = (mask << 3) | static_cast<mode_t>((*status)[i] - '0');
            if (digits > 0 && digits <= 4) return mask & 0777;
        }
    }
    return 077;
}

int write_file_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                       const std::function<int(int fd)>& fill, mode_t mode, bool replace) {
    const std::string base = temp.filename().native();
    if (base.empty()) return EINVAL;
    const std::filesystem::path parent = temp.parent_path();
    Fd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno;
    return write_durably_in(folder, base, AT_FDCWD, parent.empty() ? "" : parent.native() + "/",
                            AT_FDCWD, path.c_str(), fill, mode, replace,
                            [&] { sync_folder(path.parent_path()); });
}

int write_file_durably_at(int dir, const char* name, const char* temp, std::string_view bytes,
                          mode_t mode, bool replace) {
    if (temp[0] == 0 || std::strchr(temp, '/')) return EINVAL;
    // A descriptor opened for its path only can be neither locked nor
    // synced: the folder is opened again for reading.
    Fd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno;
    return write_durably_in(
        folder, temp, folder.get(), "", folder.get(), name,
        [&](int fd) { return write_all(fd, bytes); }, mode, replace,
        [&] { sync_folder_at(folder.get()); });
}

std::string temporary_name(std::string_view base) {
    return std::string(base) + "-" + random_letters();
}

bool is_temporary_of(std::string_view name, std::string_view base) {
    if (base.empty() || name.size() != base.size() + 1 + RANDOM_LETTERS ||
        !name.starts_with(base) || name[base.size()] != '-')
        return false;
    return name.substr(base.size() + 1).find_first_not_of(LETTERS) == std::string_view::npos;
}

size_t sweep_temporaries(int dir, std::string_view base) {
    return store::sweep_leftovers(
        dir, [base](std::string_view name) { return is_temporary_of(name, base); }, false);
}

std::expected<Fd, int> lock_store(const std::filesystem::path& path, bool exclusive) {
    if (std::filesystem::path dir = path.parent_path(); !dir.empty()) {
        if (int error = make_private_dirs(dir)) return std::unexpected(error);
    }
    std::filesystem::path lock = path;
    lock += ".lock";
    return lock_file(lock, exclusive);
}

std::expected<Fd, int> lock_in_place_at(int dir, const char* name) {
    // Each turn, the file was replaced while this one waited for it.
    for (;;) {
        struct stat st {};
        auto fd = open_regular_at(dir, name, O_NOFOLLOW, &st);
        if (!fd) return std::unexpected(fd.error());
        if (int error = lock_waiting(fd->get(), LOCK_EX)) return std::unexpected(error);
        struct stat now {};
        if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(errno);
        }
        if (now.st_dev == st.st_dev && now.st_ino == st.st_ino) return std::move(*fd);
    }
}

int write_file_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                       std::string_view bytes, mode_t mode, bool replace) {
    return write_file_durably(
        path, temp, [&](int fd) { return write_all(fd, bytes); }, mode, replace);
}

namespace {

// The append of `append_line` and `append_line_durably`: `sync` brings the
// line and, for a file the call made, its folder to the disk.
int append(const std::filesystem::path& path, std::string_view line, mode_t mode, bool sync,
           bool* made) {
    // A link at the name is never followed: the line goes to the file of
    // that name or nowhere.
    constexpr int FLAGS = O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    bool created = false;
    Fd fd(::open(path.c_str(), FLAGS));
    if (!fd && errno == ENOENT) {
        fd = Fd(::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, mode));
        created = fd.valid();
        // Another writer made it in between: append to theirs.
        if (!fd && errno == EEXIST) fd = Fd(::open(path.c_str(), FLAGS));
    }
    if (!fd) return errno;
    if (made) *made = created;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // A last line cut short (a crash in the middle of a write) is closed
    // first, so that it does not swallow this one.
    std::string out;
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
        out.push_back('\n');
    out.append(line);
    // A write or sync that fails (a full disk most often) leaves the file
    // as it was: what went in of the line is cut off again, provided no
    // other writer appended after it meanwhile.
    off_t written = 0;
    auto trim = [&](int error) {
        struct stat now {};
        if (written > 0 && ::fstat(fd.get(), &now) == 0 && now.st_size == st.st_size + written)
            if (::ftruncate(fd.get(), st.st_size) != 0) return error;
        return error;
    };
    for (std::string_view rest = out; !rest.empty();) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return trim(errno);
        written += n;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (sync) {
        if (int error = sync_file(fd.get())) return trim(error);
    }
    if (int error = fd.close()) return error;
    if (sync && created) sync_folder(path.parent_path());
    return 0;
}

}  // namespace

int append_line_durably(const std::filesystem::path& path, std::string_view line, mode_t mode) {
    return append(path, line, mode, true, nullptr);
}

int append_line(const std::filesystem::path& path, std::string_view line, mode_t mode,
                bool* created) {
    return append(path, line, mode, false, created);
}

int sync_path(const std::filesystem::path& path, bool with_folder) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (int error = sync_file(fd.get())) return error;
    if (with_folder) sync_folder(path.parent_path());
    return 0;
}

std::expected<std::string, int> keep_aside_at(int dir, const std::string& name,
                                              const std::optional<std::string>& bytes,
                                              std::time_t seconds) {
    // Names tried per second before giving up.
    constexpr int TRIES = 100;
    const std::string base = name + ".unreadable-" + std::to_string(seconds);
    int error = EEXIST;
    for (int i = 1; i <= TRIES; ++i) {
        std::string aside = i == 1 ? base : base + "-" + std::to_string(i);
        if (::linkat(dir, name.c_str(), dir, aside.c_str(), 0) == 0) return aside;
        error = errno;
        if (error == EEXIST) continue;
        if (!bytes) return std::unexpected(error);
        Fd fd(::openat(dir, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
        if (fd.get() < 0) {
            error = errno;
            if (error == EEXIST) continue;
            return std::unexpected(error);
        }
        error = write_all(fd.get(), *bytes);
        if (!error) error = fd.close();
        if (!error) return aside;
        ::unlinkat(dir, aside.c_str(), 0);
        return std::unexpected(error);
    }
    return std::unexpected(error);
}

std::expected<std::filesystem::path, int> keep_aside(const std::filesystem::path& path,
                                                     const std::optional<std::string>& bytes,
                                                     std::time_t seconds) {
    auto kept = keep_aside_at(AT_FDCWD, path.string(), bytes, seconds);
    if (!kept) return std::unexpected(kept.error());
    return std::filesystem::path(std::move(*kept));
}

std::optional<std::filesystem::path> kept_aside_already(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2)
        return std::nullopt;
    const std::filesystem::path parent =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The folder as `keep_aside` reaches it, through any link on the way.
    Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    auto names = names_in(dir.get());
    if (!names) return std::nullopt;
    const std::string prefix = path.filename().string() + ".unreadable-";
    for (const auto& name : *names) {
        if (!name.starts_with(prefix)) continue;
        struct stat other {};
        if (::fstatat(dir.get(), name.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
            other.st_dev == st.st_dev && other.st_ino == st.st_ino)
            return parent / name;
    }
    return std::nullopt;
}

namespace {

// The line on the standard error that tells where a damaged file was kept.
void tell_kept(const std::string& name, const std::string& kept) {
    const std::string line = text::subst(
        i18n::tr("Fichier {} illisible, gardé sous {}\n", "Unreadable file {}, kept as {}\n"),
        {name, kept});
    std::fputs(line.c_str(), stderr);
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, int> keep_damaged(
    const std::filesystem::path& path, const std::optional<std::string>& bytes) {
    if (kept_aside_already(path)) return std::nullopt;
    auto kept = keep_aside(path, bytes);
    if (!kept) return std::unexpected(kept.error());
    tell_kept(path.filename().string(), kept->string());
    return std::optional<std::filesystem::path>(std::move(*kept));
}

std::expected<std::string, int> move_damaged_aside_at(int dir, const std::string& name,
                                                      const std::optional<std::string>& bytes) {
    auto kept = keep_aside_at(dir, name, bytes);
    if (!kept) return std::unexpected(kept.error());
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        const int error = errno;
        ::unlinkat(dir, kept->c_str(), 0);
        return std::unexpected(error);
    }
    tell_kept(name, *kept);
    return kept;
}

}  // namespace file_io

namespace file_io {

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link is just as atomic about
    // an existing name, for files.
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        ::unlinkat(from_dir, from, 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Neither (a folder, or no hard links there): the name is looked at
    // just before the rename.
    struct stat st {};
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (::renameat(from_dir, from, to_dir, to) != 0) return errno;
    return 0;
}

}  // namespace file_io

namespace file_io {

int lock_descriptor(int fd, bool exclusive, bool wait) {
    const int how = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::filesystem::path temporary_base(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

}  // namespace file_io
