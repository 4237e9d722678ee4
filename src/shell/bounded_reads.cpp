/*
 * Opens and reads files with failures given as errno values. The regular-file readers all go
 * through `open_regular_at`, which checks the type before handing out a descriptor.
 */
#include "shell/bounded_reads.hpp"

#include <fcntl.h>

#include <cerrno>

namespace file_io {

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
    // The check is made on the open descriptor, not the path, so a file swapped in under the name
    // afterwards cannot get past it. `st` is filled even when the type is then refused.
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
    // A failed read that left no errno still has to report an error, hence EIO.
    return std::unexpected(error ? error : EIO);
}

}  // namespace file_io
