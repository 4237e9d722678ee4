// The pool of blocking workers that asynchronous commands run on, and `join`,
// which runs a closure there and waits for its value or message.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace shell {

// Grows a thread whenever no worker is idle (up to `max_threads`); an idle
// worker ends after a while. Tasks never throw out of the pool. The pool owns
// its workers: one that ended is joined by the next `submit`, and the
// destructor lets the queued tasks run, then joins every worker, so it
// returns only once all of them have ended.
class BlockingPool {
public:
    explicit BlockingPool(size_t max_threads = 128);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(std::function<void()> task);

    // Whether the calling thread is one of this pool's workers.
    bool on_worker() const;

    // Blocks until every queued and running task has finished.
    void drain();

    static BlockingPool& global();

private:
    struct Worker {
        std::thread thread;
        bool ended = false;
    };
    void worker(std::list<Worker>::iterator self);
    // Joins the workers that have ended. Called with `mu_` held.
    void reap_locked();

    std::list<Worker> workers_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;
    size_t running_ = 0;
    size_t max_threads_;
    bool stopping_ = false;
};

// The text a failed blocking task gives back.
std::string task_failure(const char* what);

// Runs `fn` on the blocking pool and waits for it. `fn` returns
// std::expected<T, std::string>; an exception escaping it comes back as the
// failure message. Called from a pool worker it runs in place.
template <class F>
auto join(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto guarded = [&]() -> R {
        try {
            return fn();
        } catch (const std::exception& e) {
            return std::unexpected(task_failure(e.what()));
        } catch (...) {
            return std::unexpected(task_failure("unknown"));
        }
    };
    auto& pool = BlockingPool::global();
    if (pool.on_worker()) return guarded();
    std::promise<R> done;
    auto result = done.get_future();
    pool.submit([&] { done.set_value(guarded()); });
    return result.get();
}

}  // namespace shell
