/*
 * Refills the reader's one buffer, overwriting the records of the batch before, so name pointers
 * kept from it go stale.
 */
#include "shell/folder_reader.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace folder_reader {

long FolderReader::next_batch(int fd) {
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf_.data(), buf_.size());
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

}  // namespace folder_reader
