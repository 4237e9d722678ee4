// Operation slots: the atomic cell through which a long operation of one kind
// is started, superseded and cancelled. 0 means none runs; ids are never 0.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using OpSlot = std::shared_ptr<std::atomic<uint64_t>>;

inline OpSlot make_slot() { return std::make_shared<std::atomic<uint64_t>>(0); }

// What a worker keeps: its slot and its own id. It goes on while `live()`.
struct OpToken {
    OpSlot slot;
    uint64_t id = 0;
    bool live() const { return slot && slot->load() == id; }
};

// Stores `id` in the slot (a start, or 0 for a cancel) and hands back the
// token a worker compares against.
inline OpToken op_start(const OpSlot& slot, uint64_t id) {
    slot->exchange(id);
    return OpToken{slot, id};
}
inline void op_cancel(const OpSlot& slot) { slot->exchange(0); }

// Why a start command did not store its id.
enum class OpRefusal {
    zero_id,  // 0 is the slot's "none": such a run could never be cancelled
    running,  // a run with this very id is going on: a second one would
              // share its id, its cancel and its events
};

// The start of a command: stores `id` unless it is 0 or the id of the run
// going on (compared and swapped in one step); any other id supersedes the
// running one, as a start always does.
inline std::expected<OpToken, OpRefusal> op_claim(const OpSlot& slot, uint64_t id) {
    if (id == 0) return std::unexpected(OpRefusal::zero_id);
    uint64_t held = slot->load();
    do {
        if (held == id) return std::unexpected(OpRefusal::running);
    } while (!slot->compare_exchange_weak(held, id));
    return OpToken{slot, id};
}

// The end of a run started by `op_claim`: the slot goes back to 0 unless a
// cancel or a newer start has changed it meanwhile, so that "running" means
// running.
inline void op_release(const OpToken& token) {
    uint64_t mine = token.id;
    if (token.slot) token.slot->compare_exchange_strong(mine, 0);
}

// A token that always stays live: for callers that must get a result.
inline OpToken op_always() {
    auto slot = make_slot();
    slot->store(1);
    return OpToken{slot, 1};
}

// Runs the body of a long operation's thread so that no exception ends the
// thread, and with it the program: a throw becomes one line on standard
// error (`what` names the operation, in French like every such line) and a
// call of `failed` with its text, which should send the operation's last
// event. A throw out of `failed` is only written down.
template <class Body, class Failed>
void op_guard(const char* what, Body&& body, Failed&& failed) noexcept {
    auto why = [](const std::exception_ptr& e) -> std::string {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            return x.what();
        } catch (...) {
            return "exception inconnue";
        }
    };
    std::exception_ptr error;
    try {
        body();
        return;
    } catch (...) {
        error = std::current_exception();
    }
    std::string text = why(error);
    std::fprintf(stderr, "%s : erreur interne : %s\n", what, text.c_str());
    try {
        failed(text);
    } catch (...) {
        std::fprintf(stderr, "%s : erreur interne en la signalant : %s\n", what,
                     why(std::current_exception()).c_str());
    }
}

// The threads of the long operations and of the start-up tasks. Every thread
// started here is kept and joined, so none outlives what it works on and a
// test can wait for one to end instead of guessing a time. The application
// state holds one; `wait` and the destructor join.
class OpThreads {
  public:
    OpThreads() = default;
    // Stops the waits (`stop`) and joins every thread. Run on one of its own
    // threads (the last holder let go there), it hands that thread to the
    // program's owner of such threads, which joins it once it has ended.
    ~OpThreads();
    OpThreads(const OpThreads&) = delete;
    OpThreads& operator=(const OpThreads&) = delete;

    // Runs `body` on a new thread. `body` must not throw (run it under
    // op_guard). The system's text when no thread can be created.
    std::expected<void, std::string> start(std::function<void()> body);

    // Waits until every thread started so far has ended, at most `ms`
    // milliseconds (negative: as long as it takes). True when all have.
    bool wait(int ms = -1);

    // Ends every `sleep_for` under way and makes later ones return at once:
    // the exit step's call, so a start-up task that waits does not hold it.
    void stop();
    // Sleeps `ms` milliseconds, or less when `stop` is called; false then.
    bool sleep_for(int ms);

  private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };
    // What the threads touch once their work is over. Each thread holds it,
    // so a thread whose work let go of the last owner (the destructor then
    // ran on it) still marks itself done on live memory.
    struct Book {
        std::mutex mu;
        std::condition_variable cv;
        std::list<Entry> threads;
        size_t running = 0;
        bool stopped = false;
        // Joins the threads that have ended. Called with `mu` held.
        void reap_locked();
    };
    std::shared_ptr<Book> book_ = std::make_shared<Book>();
};
