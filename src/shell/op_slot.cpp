#include "shell/op_slot.hpp"

#include <chrono>
#include <iterator>
#include <system_error>
#include <vector>

namespace {

// The threads that let go of their own OpThreads (see the destructor). Each
// is at the end of its work or past it; it is joined by the next one handed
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
    auto& b = *book_;
    std::list<Entry> all;
    {
        std::lock_guard lock(b.mu);
        b.stopped = true;
        // The calling thread's own entry stays in the book, which that thread
        // holds: it may still be inside its work and mark itself done later.
        for (auto it = b.threads.begin(); it != b.threads.end();) {
            auto next = std::next(it);
            if (it->thread.get_id() != std::this_thread::get_id())
                all.splice(all.end(), b.threads, it);
            it = next;
        }
    }
    b.cv.notify_all();
    for (auto& e : all)
        if (e.thread.joinable()) e.thread.join();
    std::thread self;
    {
        std::lock_guard lock(b.mu);
        for (auto& e : b.threads)
            if (e.thread.joinable()) self = std::move(e.thread);
    }
    // The last owner let go on one of its own threads: it cannot join itself,
    // another thread does once it has ended.
    if (self.joinable()) orphans().adopt(std::move(self));
}

std::expected<void, std::string> OpThreads::start(std::function<void()> body) {
    auto& b = *book_;
    std::lock_guard lock(b.mu);
    b.reap_locked();
    auto entry = b.threads.emplace(b.threads.end());
    ++b.running;
    try {
        // The thread marks itself done under the lock, which this call holds
        // until `entry` is filled in.
        entry->thread = std::thread([book = book_, entry, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                std::fputs("Tâche de fond : erreur interne\n", stderr);
            }
            std::lock_guard done(book->mu);
            entry->done = true;
            --book->running;
            book->cv.notify_all();
            // What `body` holds (the owner itself, maybe) goes with the
            // thread; the book stays alive as long as the thread holds it.
        });
    } catch (const std::system_error& e) {
        b.threads.erase(entry);
        --b.running;
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

bool OpThreads::wait(int ms) {
    auto& b = *book_;
    std::unique_lock lock(b.mu);
    auto all_ended = [&] { return b.running == 0; };
    bool ended = true;
    if (ms < 0)
        b.cv.wait(lock, all_ended);
    else
        ended = b.cv.wait_for(lock, std::chrono::milliseconds(ms), all_ended);
    b.reap_locked();
    return ended;
}

void OpThreads::stop() {
    {
        std::lock_guard lock(book_->mu);
        book_->stopped = true;
    }
    book_->cv.notify_all();
}

bool OpThreads::sleep_for(int ms) {
    auto& b = *book_;
    std::unique_lock lock(b.mu);
    return !b.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return b.stopped; });
}

void OpThreads::Book::reap_locked() {
    for (auto it = threads.begin(); it != threads.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = threads.erase(it);
    }
}
