/*
 * Turns stat results into text identities and compares them directly. The text forms pass times
 * through `ns_of`, which folds times before the epoch into 0, whereas the comparisons use the raw
 * seconds and nanoseconds and still tell such times apart.
 */
#include "shell/fingerprints.hpp"

namespace platform {

namespace {
// A nanosecond part out of range also gives 0. The product needs 128 bits because large 64-bit
// seconds would overflow; 2 s and 5 ns give 2000000005.
unsigned __int128 ns_of(const struct timespec& t) {
    if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1000000000) return 0;
    return static_cast<unsigned __int128>(t.tv_sec) * 1000000000u +
           static_cast<unsigned __int128>(t.tv_nsec);
}

unsigned __int128 mtime_ns(const struct stat& st) {
    return ns_of(st.st_mtim);
}

// Digits come out lowest first, so 120 is gathered as "021" and reversed. Zero is answered apart,
// as the loop would leave it empty.
std::string to_decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string digits;
    while (v != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return {digits.rbegin(), digits.rend()};
}
}  // namespace

uint64_t mtime_secs(const struct stat& st) {
    return static_cast<uint64_t>(mtime_ns(st) / 1000000000u);
}

std::string fingerprint(const struct stat& st) {
    return std::to_string(static_cast<uint64_t>(st.st_dev)) + ":" +
           std::to_string(static_cast<uint64_t>(st.st_ino)) + ":" + to_decimal(mtime_ns(st)) + ":" +
           std::to_string(static_cast<uint64_t>(st.st_size));
}

std::string kept_fingerprint(const struct stat& st) {
    return fingerprint(st) + ":" + to_decimal(ns_of(st.st_ctim));
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_times(const struct stat& a, const struct stat& b) {
    auto same = [](const struct timespec& x, const struct timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return same(a.st_mtim, b.st_mtim) && same(a.st_ctim, b.st_ctim);
}

bool same_version(const struct stat& a, const struct stat& b) {
    return same_file(a, b) && a.st_size == b.st_size && same_times(a, b);
}

}  // namespace platform
