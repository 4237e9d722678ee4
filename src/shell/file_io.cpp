#include "shell/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace file_io {

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Fd::close() {
    int fd = release();
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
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
    // (pseudo-files of /proc and /sys say 0 and are read all the same).
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(std::min(static_cast<size_t>(st.st_size), limit));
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

}  // namespace file_io
