/*
 * Runs one reader of a time in milliseconds from an environment variable through accepted and
 * refused values.
 */
#include "shell/test_switches.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform_support.hpp"
#include "removal_support.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace test_switches_test {

namespace {

using namespace platform_support;

TEST(PlatformTestTimes, WholeMillisecondsWithinTheirBoundsOnly) {
    const char* name = "VONTREL_PLATFORM_TEST_TIME_MS";
    // A null pointer stands for an unset variable, apart from an empty one. The accepted range is
    // 1 to 600000, both ends included, and the whole text must be a number: "250ms" gives nothing
    // rather than 250.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},
        {"0", std::nullopt},     {"1", 1},
        {"600000", 600000},      {"600001", std::nullopt},
        {"-5", std::nullopt},    {"250ms", std::nullopt},
        {"2.5", std::nullopt},
    };
    for (const auto& [value, want] : cases) {
        // Built anew for each row, so the reader must look at the environment at each call.
        EnvVar v(name, value);
        EXPECT_EQ(platform::test_time_ms(name), want) << (value ? value : "(unset)");
    }
}

}  // namespace

}  // namespace test_switches_test
