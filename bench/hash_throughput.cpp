// The duplicate finder's whole-file hashing beside a plain read of the same
// files, both from the page cache, on the pool the finder would use:
//
//   vontrel-hash-bench ROOT [MIN_BYTES] [ROUNDS]
//
// The files are the regular files of at least MIN_BYTES (1 MiB by default)
// below ROOT whose blocks hold their data (sparse files left out). Each round
// reads them all once in parallel with the finder's 1 MiB buffer, then hashes
// them all with `duplicate_finder::full_hash`; then the same on one thread.
// The medians come out as one JSON line: {"files", "bytes", "threads",
// "readGBps", "hashGBps", "ratio", "readGBps1", "hashGBps1"} (GB = 10^9
// bytes; "1": one thread).
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/disk_kinds.hpp"
#include "shell/file_io.hpp"
#include "storage/duplicate_finder.hpp"

namespace fs = std::filesystem;
namespace df = duplicate_finder;

namespace {

uint64_t read_whole(const std::string& path, uint8_t* buf) {
    file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return 0;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    uint64_t total = 0;
    while (true) {
        ssize_t n = ::read(fd.get(), buf, df::FULL_BUFFER);
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
    }
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [MIN_BYTES] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const uint64_t min = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : df::FULL_BUFFER;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    std::vector<df::Candidate> files;
    uint64_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto size = static_cast<uint64_t>(st.st_size);
        if (size < min || static_cast<uint64_t>(st.st_blocks) * 512 < size * 9 / 10) continue;
        df::Candidate c;
        c.path = it->path().native();
        c.size = size;
        c.dev = static_cast<uint64_t>(st.st_dev);
        c.ino = static_cast<uint64_t>(st.st_ino);
        files.push_back(std::move(c));
        bytes += size;
    }
    if (files.empty()) {
        std::fprintf(stderr, "no file of at least %llu bytes below %s\n",
                     static_cast<unsigned long long>(min), root.c_str());
        return 1;
    }
    // The largest first, as the finder hands out its largest groups first.
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.size > b.size; });
    const size_t threads = df::pool_for(root);

    auto timed = [&](tbb::task_arena& arena, auto&& each) {
        auto t0 = std::chrono::steady_clock::now();
        arena.execute([&] {
            tbb::parallel_for(
                size_t(0), files.size(), [&](size_t i) { each(files[i]); },
                tbb::simple_partitioner());
        });
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    auto read_pass = [&](tbb::task_arena& arena) {
        return timed(arena, [](const df::Candidate& c) {
            thread_local std::unique_ptr<uint8_t[]> buf(new uint8_t[df::FULL_BUFFER]());
            read_whole(c.path, buf.get());
        });
    };
    std::atomic<uint64_t> counter{0};
    auto hash_pass = [&](tbb::task_arena& arena) {
        return timed(arena,
                     [&](const df::Candidate& c) { (void)df::full_hash(c, op_always(), counter); });
    };
    const double gb = static_cast<double>(bytes) / 1e9;
    // Medians of the rates of reading and hashing everything, on `n` threads.
    auto rates = [&](size_t n) {
        tbb::task_arena arena(static_cast<int>(n));
        read_pass(arena);  // into the page cache
        std::vector<double> reads, hashes;
        for (int r = 0; r < rounds; ++r) {
            reads.push_back(read_pass(arena));
            hashes.push_back(hash_pass(arena));
        }
        return std::pair{gb / median(reads), gb / median(hashes)};
    };
    const auto [read_rate, hash_rate] = rates(threads);
    const auto [read_one, hash_one] = rates(1);
    std::printf(
        "{\"files\":%zu,\"bytes\":%llu,\"threads\":%zu,\"readGBps\":%.2f,\"hashGBps\":%.2f,"
        "\"ratio\":%.2f,\"readGBps1\":%.2f,\"hashGBps1\":%.2f}\n",
        files.size(), static_cast<unsigned long long>(bytes), threads, read_rate, hash_rate,
        hash_rate / read_rate, read_one, hash_one);
    return 0;
}
