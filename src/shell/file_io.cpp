/*
 * Wraps descriptor calls so that interrupted and partial transfers are carried on here, and system
 * call failures come back as errno values. The folder functions hold what they open in an `Fd`, so
 * an early return closes it. The read and write functions borrow the caller's descriptor and leave
 * it open.
 */
#include "shell/file_io.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/folder_reader.hpp"

namespace file_io {

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Fd::close() {
    // Ownership is given up before the close, so the destructor cannot close the same number again
    // when it may already belong to another file.
    int fd = release();
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

std::expected<std::vector<std::string>, int> names_in(int dir) {
    // Reopening "." gives a read position of its own; a dup would share the caller's.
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
        // The search starts low enough to leave room for the terminating NUL: with a PATH_MAX of
        // 4096 and `start` 0, it begins at 4094, so a piece has at most 4094 bytes.
        size_t cut = path.rfind('/', start + PATH_MAX - 2);
        if (cut == std::string_view::npos || cut < start) return std::unexpected(ENAMETOOLONG);
        std::string piece(path.substr(start, cut == start ? 1 : cut - start));
        int base = at ? at.get() : AT_FDCWD;
        // O_PATH needs no read permission on the folders passed through; only the last one is
        // opened for reading.
        Fd next(::openat(base, piece.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        // This closes the previous folder, which the next one no longer needs once open.
        at = std::move(next);
        start = cut + 1;
    }
    std::string rest = start < path.size() ? std::string(path.substr(start)) : std::string(1, '.');
    Fd fd(::openat(at ? at.get() : AT_FDCWD, rest.c_str(), last));
    if (!fd) return std::unexpected(errno);
    return fd;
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
        // The subtraction cannot wrap, since this check keeps `out` within `limit`. With a limit
        // of 10 and 8 bytes held, 3 more exceed the 2 left and fail, while exactly 2 pass.
        if (static_cast<size_t>(n) > limit - out.size()) {
            if (error) *error = EFBIG;
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

std::expected<size_t, int> read_into(int fd, char* buf, size_t n, uint64_t at) {
    size_t got = 0;
    while (got < n) {
        // pread leaves the descriptor's own position alone. For 10 bytes at 100, a first read of 6
        // is followed by one for 4 at 106.
        ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(errno);
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

std::expected<std::string, int> read_at(int fd, size_t n, uint64_t at) {
    std::string out(n, '\0');
    auto got = read_into(fd, out.data(), n, at);
    if (!got) return std::unexpected(got.error());
    // Cuts the zero padding left when the file ended early.
    out.resize(*got);
    return out;
}

}  // namespace file_io
