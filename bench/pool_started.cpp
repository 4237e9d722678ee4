// Loaded ahead of a program (LD_PRELOAD), starts oneTBB's worker threads
// before its main: a walk timed afterwards then finds them running, as a
// walk in the app does once the overview's measures have run on oneTBB.
// What is left is the walk's own scheduling, without the library's one-off
// start in a fresh process.
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

__attribute__((constructor)) void start_workers() {
    const int wanted = std::min(8, tbb::info::default_concurrency());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::atomic<int> met{0};
    tbb::task_arena arena(wanted);
    arena.execute([&] {
        tbb::task_group group;
        for (int i = 0; i < wanted; ++i)
            group.run([&] {
                met.fetch_add(1);
                while (met.load() < wanted && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            });
        group.wait();
    });
}

}  // namespace
