#include "shell/shared_pool.hpp"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "shell/disk_kinds.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace shared_pool_test {
namespace {

TEST(SharedPool, ItsThreadsAndBoundFollowTheProcessors) {
    struct Case {
        unsigned processors;
        size_t own_count;  // what oneTBB counts
        unsigned threads;
        std::optional<size_t> bound;
    };
    // Not known (0): oneTBB's own count stands; the last row: oneTBB
    // already counts fewer, as under a CPU quota.
    const Case cases[] = {
        {0, 16, 1, std::nullopt}, {1, 1, 1, std::nullopt}, {2, 2, 1, std::nullopt},
        {3, 3, 2, std::nullopt},  {9, 9, 8, std::nullopt}, {10, 10, 8, 9},
        {16, 16, 8, 9},           {64, 64, 8, 9},          {16, 4, 8, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.processors);
        EXPECT_EQ(shared_pool::threads_for(c.processors), c.threads);
        EXPECT_EQ(shared_pool::bound_for(c.processors, c.own_count), c.bound);
    }
}

// The distinct threads that take part in a parallel section of `items`
// steps, each of which waits until `want` threads took part (or one gave up
// waiting), then holds a moment so that any other thread could join.
template <class Run>
size_t threads_taking_part(size_t want, Run&& run) {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::thread::id> seen;
    bool gave_up = false;
    run([&] {
        std::unique_lock lock(mu);
        seen.insert(std::this_thread::get_id());
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::milliseconds(test_support::scaled_ms(20000)),
                         [&] { return seen.size() >= want || gave_up; }))
            gave_up = true;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    return seen.size();
}

void parallel_steps(const std::function<void()>& step) {
    tbb::parallel_for(
        size_t{0}, size_t{256}, [&](size_t) { step(); }, tbb::simple_partitioner());
}

// In processes pinned to 2, to 3 and to all the processors this one may
// use, once the pool is started: a parallel section outside any pool of its
// own runs on the pool's threads and its caller, and, past nine processors,
// a pool of a walk's own still has its 8 threads.
TEST(SharedPool, AParallelSectionRunsOnThePoolsThreadsAndItsCaller) {
    const char* const MARK = "VONTREL_SHARED_POOL_PINNED";
    if (const char* pinned = std::getenv(MARK)) {
        const unsigned n = static_cast<unsigned>(std::stoul(pinned));
        ASSERT_EQ(platform::processors(), n);
        shared_pool::start();
        const size_t want = shared_pool::threads_for(n) + 1;
        EXPECT_EQ(threads_taking_part(want, parallel_steps), want);
        if (n >= 10) {
            tbb::task_arena own(8);
            EXPECT_EQ(threads_taking_part(8,
                                          [&](const std::function<void()>& step) {
                                              own.execute([&] { parallel_steps(step); });
                                          }),
                      8u);
        }
        return;
    }
    const unsigned all = platform::processors();
    std::set<unsigned> counts{2, 3, all};
    size_t ran = 0;
    for (unsigned n : counts) {
        if (n < 2 || n > all) continue;
        SCOPED_TRACE(n);
        std::expected<process::Result, int> child = std::unexpected(0);
        ASSERT_TRUE(test_support::on_processors(static_cast<int>(n), [&] {
            process::Options o;
            o.argv = {
                "/proc/self/exe",
                "--gtest_filter=SharedPool.AParallelSectionRunsOnThePoolsThreadsAndItsCaller"};
            o.env = {{MARK, std::to_string(n)}};
            o.timeout_ms = test_support::scaled_ms(120000);
            child = process::run(o);
        }));
        ASSERT_TRUE(child.has_value()) << child.error();
        EXPECT_TRUE(child->success()) << child->out << child->err;
        EXPECT_NE(child->out.find("[  PASSED  ] 1 test"), std::string::npos) << child->out;
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "a single processor";
}

}  // namespace
}  // namespace shared_pool_test
