// The operation-slot protocol: claiming a slot, giving it back, the guard
// every operation thread runs under and the threads that are kept and joined.
#include "shell/op_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace op_slot_test {

TEST(OpSlot, ClaimRefusesZeroAndTheRunningIdAndSupersedesAnyOther) {
    struct Case {
        uint64_t held, id;
        std::optional<OpRefusal> refused;
        uint64_t after;
    } cases[] = {
        {0, 5, std::nullopt, 5},        // nothing runs
        {5, 6, std::nullopt, 6},        // a newer start supersedes
        {6, 5, std::nullopt, 5},        // so does any other id
        {5, 5, OpRefusal::running, 5},  // the same run twice
        {0, 0, OpRefusal::zero_id, 0},  // 0 reads as "none": never cancellable
        {7, 0, OpRefusal::zero_id, 7},  // and it does not stop the running one
    };
    for (const auto& c : cases) {
        auto slot = make_slot();
        slot->store(c.held);
        auto token = op_claim(slot, c.id);
        if (c.refused) {
            ASSERT_FALSE(token) << c.held << " " << c.id;
            EXPECT_EQ(token.error(), *c.refused);
        } else {
            ASSERT_TRUE(token) << c.held << " " << c.id;
            EXPECT_TRUE(token->live());
        }
        EXPECT_EQ(slot->load(), c.after) << c.held << " " << c.id;
    }
}

TEST(OpSlot, OfManyStartsWithOneIdExactlyOneRuns) {
    for (int round = 0; round < 50; ++round) {
        auto slot = make_slot();
        std::atomic<int> won{0};
        std::vector<std::thread> starts;
        for (int i = 0; i < 8; ++i)
            starts.emplace_back([&] { won += op_claim(slot, 42).has_value(); });
        for (auto& t : starts) t.join();
        ASSERT_EQ(won.load(), 1);
    }
}

TEST(OpSlot, ReleaseGivesBackOnlyItsOwnId) {
    auto slot = make_slot();
    auto first = op_claim(slot, 1).value();
    op_release(first);
    EXPECT_EQ(slot->load(), 0u);
    EXPECT_TRUE(op_claim(slot, 1)) << "a finished run's id can be used again";

    auto older = op_start(slot, 2);
    op_start(slot, 3);
    op_release(older);
    EXPECT_EQ(slot->load(), 3u) << "a newer start keeps its slot";
    auto cancelled = op_start(slot, 4);
    op_cancel(slot);
    op_start(slot, 5);
    op_release(cancelled);
    EXPECT_EQ(slot->load(), 5u);
}

TEST(OpGuard, AThrowBecomesTheFailureCallAndOneLine) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* why;  // nullptr: no failure
    } cases[] = {
        {"returns", [] {}, nullptr},
        {"std exception", [] { throw std::runtime_error("bad byte in a name"); },
         "bad byte in a name"},
        {"anything else", [] { throw 42; }, "exception inconnue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> failures;
        testing::internal::CaptureStderr();
        op_guard("Essai", c.body, [&](const std::string& why) { failures.push_back(why); });
        std::string err = testing::internal::GetCapturedStderr();
        if (!c.why) {
            EXPECT_TRUE(failures.empty());
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(failures, std::vector<std::string>{c.why});
        EXPECT_EQ(err, std::string("Essai : erreur interne : ") + c.why + "\n");
    }
    // A failure report that throws in turn is written down, not rethrown.
    testing::internal::CaptureStderr();
    op_guard(
        "Essai", [] { throw std::runtime_error("first"); },
        [](const std::string&) { throw std::runtime_error("second"); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("first"), std::string::npos);
    EXPECT_NE(err.find("second"), std::string::npos);
}

TEST(OpThreads, WaitJoinsEveryThreadAndStopEndsTheSleeps) {
    OpThreads threads;
    std::atomic<int> slept{0}, stopped{0};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(threads.start([&] { (threads.sleep_for(60000) ? slept : stopped)++; }));
    EXPECT_FALSE(threads.wait(50)) << "the sleepers are still there";
    // Each sleep that ran its minute out would count in `slept`.
    threads.stop();
    EXPECT_TRUE(threads.wait());
    EXPECT_EQ(stopped, 3);
    EXPECT_EQ(slept, 0);
    // After a stop, waits return at once; threads still start and are joined.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(threads.start([&] { ran = !threads.sleep_for(60000); }));
    EXPECT_TRUE(threads.wait());
    EXPECT_TRUE(ran);
}

// The last owner of what holds the threads may be one of those threads: the
// holder then goes on that thread, which cannot join itself.
TEST(OpThreads, AThreadMayEndItsOwnOwner) {
    struct Signal {
        std::promise<void> gone;
        ~Signal() { gone.set_value(); }
    };
    struct Owner {
        Signal signal;      // destroyed last, once the threads are dealt with
        OpThreads threads;  // destroyed first
    };
    auto owner = std::make_shared<Owner>();
    auto gone = owner->signal.gone.get_future();
    std::promise<void> go;
    auto started = go.get_future().share();
    ASSERT_TRUE(owner->threads.start([keep = owner, started]() mutable {
        started.wait();
        keep.reset();  // not the last one yet: the test still holds `owner`
    }));
    std::weak_ptr<Owner> watch = owner;
    owner->threads.start([keep = owner, started] { started.wait(); });
    owner.reset();
    go.set_value();
    EXPECT_EQ(gone.wait_for(std::chrono::milliseconds(test_support::scaled_ms(30000))),
              std::future_status::ready);
    EXPECT_TRUE(watch.expired());
}

// The work itself drops the last owner and goes on: the thread still ends
// cleanly once its work returns (the sanitizer build sees any touch of freed
// memory).
TEST(OpThreads, AThreadsWorkMayDropTheLastOwnerAndGoOn) {
    struct Owner {
        OpThreads threads;
    };
    auto owner = std::make_shared<Owner>();
    std::promise<void> go, after;
    auto started = go.get_future().share();
    auto finished = after.get_future();
    std::weak_ptr<Owner> watch = owner;
    ASSERT_TRUE(owner->threads.start([keep = owner, started, &after]() mutable {
        started.wait();
        keep.reset();  // the last one: the owner and its threads go here
        after.set_value();
    }));
    owner.reset();
    go.set_value();
    EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(test_support::scaled_ms(30000))),
              std::future_status::ready);
    EXPECT_TRUE(watch.expired());
}

}  // namespace op_slot_test
