#include "shell/op_slot.hpp"

#include <chrono>
#include <system_error>
#include <vector>

namespace {

// The threads that let go of their own OpThreads (see the destructor). Each
// is past its work and only unwinding; it is joined by the next one handed
// over, or at the program's end.
class Orphans {
  public:
    ~Orphans() {
        for (auto& t : threads_) t.join();
    }
    void adopt(std::thread thread) {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mu_);
            ended.swap(threads_);
            threads_.push_back(std::move(thread));
        }
        for (auto& t : ended) t.join();
    }

  private:
    std::mutex mu_;
    std::vector<std::thread> threads_;
};

Orphans& orphans() {
    static Orphans all;
    return all;
}

}  // namespace

OpThreads::~OpThreads() {
    std::list<Entry> all;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        all.swap(threads_);
    }
    cv_.notify_all();
    for (auto& e : all) {
        if (!e.thread.joinable()) continue;
        if (e.thread.get_id() == std::this_thread::get_id()) {
            // The last owner of the state let it go on one of its own
            // threads, which is past its work and only unwinding: it cannot
            // join itself, another thread does.
            orphans().adopt(std::move(e.thread));
            continue;
        }
        e.thread.join();
    }
}

std::expected<void, std::string> OpThreads::start(std::function<void()> body) {
    std::lock_guard lock(mu_);
    reap_locked();
    auto entry = threads_.emplace(threads_.end());
    ++running_;
    try {
        // The thread marks itself done under the lock, which this call holds
        // until `entry` is filled in.
        entry->thread = std::thread([this, entry, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                std::fputs("Tâche de fond : erreur interne\n", stderr);
            }
            {
                std::lock_guard done(mu_);
                entry->done = true;
                --running_;
                cv_.notify_all();
            }
            // Nothing of this object is touched from here on: what `body`
            // holds (the state itself, maybe) goes with the thread.
        });
    } catch (const std::system_error& e) {
        threads_.erase(entry);
        --running_;
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

bool OpThreads::wait(int ms) {
    std::unique_lock lock(mu_);
    auto all_ended = [&] { return running_ == 0; };
    bool ended = true;
    if (ms < 0)
        cv_.wait(lock, all_ended);
    else
        ended = cv_.wait_for(lock, std::chrono::milliseconds(ms), all_ended);
    reap_locked();
    return ended;
}

void OpThreads::stop() {
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool OpThreads::sleep_for(int ms) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped_; });
}

void OpThreads::reap_locked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = threads_.erase(it);
    }
}
