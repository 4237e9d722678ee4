/*
 * Takes flock locks with a limit on the wait: `lock_waiting` polls until a deadline, and
 * `lock_file`, `lock_store` and `lock_in_place_at` open a file and go through it.
 * `lock_descriptor` calls flock directly instead, and with `wait` set it blocks for as long as
 * another holder keeps the lock. The functions that open a file return the locked descriptor,
 * which the caller must keep open for as long as it needs the lock.
 */
#include "shell/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "shell/bounded_reads.hpp"
#include "shell/i18n.hpp"
#include "shell/private_folders.hpp"
#include "shell/process.hpp"
#include "shell/test_switches.hpp"

namespace file_io {

int lock_waiting(int fd, int how) {
    const int bound = platform::test_time_ms("VONTREL_LOCK_WAIT_MS").value_or(LOCK_WAIT_MS);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
    // Short pauses first: a lock is mostly held for a few milliseconds.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // flock has no timeout of its own, so each try is non-blocking and the waiting is done by
        // the sleeps below.
        if (::flock(fd, how | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        const auto now = std::chrono::steady_clock::now();
        // The deadline is looked at only after a failed try, so even a bound of 0 makes one
        // attempt.
        if (now >= until) return EWOULDBLOCK;
        // The pauses run 1, 2, 4, 8, 16, 32, then 50 ms; the last is clipped to the time left, so
        // that a final try is made near the deadline.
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
    // O_NONBLOCK keeps the open from waiting on a special file, which the type check below then
    // turns away with EINVAL; a link as the last part of the path fails with ELOOP.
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

int lock_descriptor(int fd, bool exclusive, bool wait) {
    const int how = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int unlock_descriptor(int fd) {
    while (::flock(fd, LOCK_UN) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::expected<Fd, int> lock_store(const std::filesystem::path& path, bool exclusive) {
    if (std::filesystem::path dir = path.parent_path(); !dir.empty()) {
        if (int error = make_private_dirs(dir)) return std::unexpected(error);
    }
    // The suffix is added to the name itself ("a/b.json" gives "a/b.json.lock"). A lock on the
    // store's own file would stay with the old inode once the store is replaced.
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
            // The name vanished after the open: the next turn opens it again, and answers ENOENT
            // if it is still missing.
            if (errno == ENOENT) continue;
            return std::unexpected(errno);
        }
        // Device and inode together identify the file. If inode 10 was locked but the name now
        // leads to inode 12, this lock guards nothing others will open, so the loop starts again
        // with 12.
        if (now.st_dev == st.st_dev && now.st_ino == st.st_ino) return std::move(*fd);
    }
}

}  // namespace file_io
