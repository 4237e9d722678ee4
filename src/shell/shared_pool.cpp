#include "shell/shared_pool.hpp"

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <mutex>

#include "shell/disk_kinds.hpp"

namespace shared_pool {

unsigned threads_for(unsigned n) {
    if (n == 0) return 1;
    return std::clamp(n - 1, 1u, 8u);
}

std::optional<size_t> bound_for(unsigned n, size_t default_concurrency) {
    if (n == 0) return std::nullopt;
    // oneTBB's callers work beside its workers: the pool's threads and one.
    const size_t bound = threads_for(n) + size_t{1};
    if (bound >= default_concurrency) return std::nullopt;
    return bound;
}

void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto bound = bound_for(platform::processors(),
                                     static_cast<size_t>(tbb::info::default_concurrency()));
        if (!bound) return;
        try {
            // Alive for the whole process: a bound ends with its object,
            // and oneTBB must outlive it, so it is never destroyed.
            static auto* held =
                new tbb::global_control(tbb::global_control::max_allowed_parallelism, *bound);
            (void)held;
        } catch (...) {
            // Without the bound the pool keeps oneTBB's own count.
        }
    });
}

}  // namespace shared_pool
