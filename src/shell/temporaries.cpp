#include "shell/temporaries.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "shell/dates.hpp"
#include "shell/store.hpp"

namespace file_io {

namespace {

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

}  // namespace

std::string user_temporary_name() {
    return ".vontrel-" + random_letters() + ".tmp";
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

std::filesystem::path temporary_base(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

size_t sweep_temporaries(int dir, std::string_view base) {
    return store::sweep_leftovers(
        dir, [base](std::string_view name) { return is_temporary_of(name, base); }, false);
}

}  // namespace file_io
