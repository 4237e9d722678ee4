/*
 * Runs the pool-quieting call on a short-lived thread, reads that thread's CPU and I/O priorities,
 * and checks that the test's own thread kept its nice value.
 */
#include "shell/thread_priority.hpp"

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

namespace thread_priority_test {

namespace {

using namespace platform_support;

TEST(PlatformDesktop, QuietPoolLowersOnlyTheCallingThread) {
    int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // Nice values run from -20 to 19, so -100 cannot pass for a reading.
    int nice = -100;
    long io = -1;
    std::thread([&] {
        platform::quiet_pool(0);
        nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        // Who 1 with id 0 means the calling thread; 16391 is (2 << 13) | 7, best-effort class at
        // its lowest level.
        io = ::syscall(SYS_ioprio_get, 1, 0);
    }).join();
    EXPECT_EQ(nice, 10);
    EXPECT_EQ(io, 16391);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

}  // namespace

}  // namespace thread_priority_test
