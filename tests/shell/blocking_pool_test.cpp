#include "shell/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace blocking_pool_test {

namespace {

// What a worker thread holds until it ends: its thread-local objects go
// after the pool's own code has returned.
struct LastWord {
    std::atomic<int>* said = nullptr;
    ~LastWord() {
        if (!said) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ++*said;
    }
};
thread_local LastWord last_word;

}  // namespace

// The pool joins its workers: when it is gone, so are they, to the end of
// their threads, whether they were running a task or idle.
TEST(BlockingPool, ItsDestructorReturnsOnceEveryWorkerHasEnded) {
    std::atomic<int> said{0};
    {
        shell::BlockingPool pool(4);
        for (int i = 0; i < 3; ++i)
            pool.submit([&] {
                last_word.said = &said;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            });
        pool.drain();  // the workers are idle now, waiting for more
        pool.submit([&] { last_word.said = &said; });
    }
    // One thread per task at most, each ended and its last word said.
    EXPECT_GE(said.load(), 1);
    EXPECT_LE(said.load(), 3);
    const int ended = said.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(said.load(), ended) << "a worker was still ending after the pool had gone";
}

}  // namespace blocking_pool_test
