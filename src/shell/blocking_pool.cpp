#include "shell/blocking_pool.hpp"

#include <chrono>
#include <thread>

namespace shell {

namespace {
thread_local const BlockingPool* current_pool = nullptr;
}

BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    idle_cv_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::submit(std::function<void()> task) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    if (idle_ == 0 && threads_ < max_threads_) {
        ++threads_;
        std::thread([this] { worker(); }).detach();
    } else {
        cv_.notify_one();
    }
}

bool BlockingPool::on_worker() const { return current_pool == this; }

void BlockingPool::drain() {
    std::unique_lock lock(mu_);
    idle_cv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void BlockingPool::worker() {
    current_pool = this;
    std::unique_lock lock(mu_);
    for (;;) {
        if (queue_.empty()) {
            ++idle_;
            bool woke = cv_.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (!woke || (stopping_ && queue_.empty())) break;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task reports its own failures; nothing may escape the pool.
        }
        lock.lock();
        --running_;
        idle_cv_.notify_all();
    }
    --threads_;
    idle_cv_.notify_all();
}

BlockingPool& BlockingPool::global() {
    // Never destroyed: detached workers may still be finishing at exit.
    static BlockingPool* pool = new BlockingPool();
    return *pool;
}

std::string task_failure(const char* what) { return std::string("task failed: ") + what; }

}  // namespace shell
