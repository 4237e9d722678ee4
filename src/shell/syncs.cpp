#include "shell/syncs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "shell/file_io.hpp"

namespace file_io {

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

}  // namespace file_io
