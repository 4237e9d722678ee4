// The floor of a tree scan: a bare parallel walk that only lists folders and
// reads each entry's metadata, with the system calls a scan cannot do
// without (openat, getdents64, fstatat, close) and nothing else: no paths,
// no totals per folder, no index.
//
//   vontrel-bare-walk ROOT [THREADS]
//
// THREADS (8 by default) share one stack of open folders; a folder's
// subfolders on the same device are opened from it as they are met. The
// counts come out as one JSON line: {"entries", "dirs", "allocated", "ms"},
// "ms" the time from the opening of the root to the end of the walk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

struct Walk {
    dev_t dev = 0;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> stack;
    size_t busy = 0;  // folders taken and not yet listed
    uint64_t entries = 0, dirs = 0, allocated = 0;
};

void worker(Walk& w) {
    std::vector<char> buf(64 * 1024);
    std::vector<int> found;
    uint64_t entries = 0, dirs = 0, allocated = 0;
    std::unique_lock lock(w.mu);
    for (;;) {
        w.cv.wait(lock, [&] { return !w.stack.empty() || w.busy == 0; });
        if (w.stack.empty()) break;
        const int fd = w.stack.back();
        w.stack.pop_back();
        ++w.busy;
        lock.unlock();
        found.clear();
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                const auto* d = reinterpret_cast<const LinuxDirent64*>(buf.data() + off);
                off += d->d_reclen;
                const char* name = d->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                ++entries;
                allocated += static_cast<uint64_t>(st.st_blocks) * 512;
                if (S_ISDIR(st.st_mode) && st.st_dev == w.dev) {
                    const int sub =
                        ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub >= 0) found.push_back(sub);
                    ++dirs;
                }
            }
        }
        ::close(fd);
        lock.lock();
        --w.busy;
        w.stack.insert(w.stack.end(), found.begin(), found.end());
        if (!found.empty() || w.busy == 0) w.cv.notify_all();
    }
    w.entries += entries;
    w.dirs += dirs;
    w.allocated += allocated;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vontrel-bare-walk ROOT [THREADS]\n");
        return 2;
    }
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    // Every folder waiting on the stack holds a descriptor.
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    const auto started = std::chrono::steady_clock::now();
    Walk w;
    const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (root < 0 || ::fstat(root, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    w.dev = st.st_dev;
    w.stack.push_back(root);
    std::vector<std::thread> pool;
    for (int i = 0; i < std::max(threads, 1); ++i) pool.emplace_back(worker, std::ref(w));
    for (auto& t : pool) t.join();
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    std::printf("{\"entries\":%llu,\"dirs\":%llu,\"allocated\":%llu,\"ms\":%.1f}\n",
                static_cast<unsigned long long>(w.entries), static_cast<unsigned long long>(w.dirs),
                static_cast<unsigned long long>(w.allocated), ms);
    return 0;
}
