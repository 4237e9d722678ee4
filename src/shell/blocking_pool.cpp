#include "shell/blocking_pool.hpp"

#include <chrono>
#include <thread>

namespace shell {

namespace {
thread_local const BlockingPool* current_pool = nullptr;
}

BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

BlockingPool::~BlockingPool() {
    std::list<Worker> all;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // The workers go on with their iterators into the list it now is.
        all.swap(workers_);
    }
    cv_.notify_all();
    for (auto& w : all) w.thread.join();
}

void BlockingPool::submit(std::function<void()> task) {
    std::lock_guard lock(mu_);
    reap_locked();
    queue_.push_back(std::move(task));
    if (idle_ == 0 && threads_ < max_threads_ && !stopping_) {
        auto self = workers_.emplace(workers_.end());
        try {
            // The worker starts by taking the lock this call holds until
            // `self` is filled in.
            self->thread = std::thread([this, self] { worker(self); });
            ++threads_;
        } catch (...) {
            workers_.erase(self);
            if (threads_ == 0) {
                queue_.pop_back();
                throw;
            }
            cv_.notify_one();  // a worker already there takes it
        }
    } else {
        cv_.notify_one();
    }
}

bool BlockingPool::on_worker() const { return current_pool == this; }

void BlockingPool::drain() {
    std::unique_lock lock(mu_);
    idle_cv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void BlockingPool::worker(std::list<Worker>::iterator self) {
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
    // From here the thread only gives the lock back and ends: whoever
    // takes the lock next may join it.
    self->ended = true;
    idle_cv_.notify_all();
}

void BlockingPool::reap_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->ended) {
            ++it;
            continue;
        }
        it->thread.join();
        it = workers_.erase(it);
    }
}

BlockingPool& BlockingPool::global() {
    static BlockingPool pool;
    return pool;
}

std::string task_failure(const char* what) { return std::string("task failed: ") + what; }

}  // namespace shell
