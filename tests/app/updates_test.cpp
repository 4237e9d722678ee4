// When the program refuses to restart for an update.
#include "app/updates.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "shell/op_slot.hpp"
#include "test_support.hpp"

namespace updates_test {

namespace {

// The same refusal has two independent causes, an operation held in cleanup_op and the
// auto_cleaning flag, so the test raises them one at a time.
TEST(Updates, NoRestartWhileACleanupOrTheWatchsCleaningRuns) {
    test_support::English en;
    test_support::TempDir tmp;
    auto state = app::open_state(tmp / "data");
    EXPECT_EQ(app::restart_refusal(*state), std::nullopt);

    const std::string refused = "A cleanup is running: restart once it has finished.";
    {
        OpToken run = op_start(state->cleanup_op, 7);
        EXPECT_EQ(app::restart_refusal(*state), refused);
        op_release(run);
    }
    // The refusal must be gone here, or the one expected below could be left over from the slot
    // instead of coming from auto_cleaning.
    EXPECT_EQ(app::restart_refusal(*state), std::nullopt);

    state->auto_cleaning.store(true);
    EXPECT_EQ(app::restart_refusal(*state), refused);
    state->auto_cleaning.store(false);
    EXPECT_EQ(app::restart_refusal(*state), std::nullopt);
}

}  // namespace

}  // namespace updates_test
