/*
 * Checks which cache and config folders follow from a home folder and a system, and what the
 * systems are called. Made-up homes go through a table of fixed answers; the real home is then
 * compared with what GLib reports for the user.
 */
#include "shell/layouts.hpp"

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

namespace layouts_test {

namespace {

using namespace platform_support;

TEST(PlatformLayout, FoldersPerSystem) {
    struct Case {
        std::string home;
        platform::Os os;
        std::string cache, config;
    } cases[] = {
        {"/h/x", platform::Os::Macos, "/h/x/Library/Caches", "/h/x/Library/Application Support"},
        {"/h/x", platform::Os::Windows, "/h/x/AppData/Local", "/h/x/AppData/Roaming"},
        {"/h/x/", platform::Os::Windows, "/h/x/AppData/Local", "/h/x/AppData/Roaming"},
        {"/h/x", platform::Os::Linux, "/h/x/.cache", "/h/x/.config"},
        {"/h/x", static_cast<platform::Os>(7), "/h/x/.cache", "/h/x/.config"},
    };
    // A final slash on the home must not be doubled in the result, and the system value 7 falls
    // back to the same folders as Linux.
    for (const auto& c : cases) {
        auto l = platform::layout(c.home, c.os);
        EXPECT_EQ(l.cache, c.cache) << c.home << " " << static_cast<int>(c.os);
        EXPECT_EQ(l.config, c.config) << c.home << " " << static_cast<int>(c.os);
    }
    // The user's own home, however spelled, gets the standard folders.
    std::string mine = g_get_home_dir();
    // GLib honours XDG_CACHE_HOME and XDG_CONFIG_HOME, so its answers need not lie under the home;
    // comparing with GLib keeps the check valid where those are set.
    for (const auto& home : {mine, mine + "/", mine + "/."}) {
        auto l = platform::layout(home, platform::Os::Linux);
        EXPECT_EQ(l.cache, g_get_user_cache_dir()) << home;
        EXPECT_EQ(l.config, g_get_user_config_dir()) << home;
    }
    EXPECT_EQ(platform::os_name(platform::Os::Macos), "macos");
    EXPECT_EQ(platform::os_name(platform::Os::Windows), "windows");
    // This ties the test to a Linux build.
    EXPECT_EQ(platform::os_name(platform::THIS_OS), "linux");
}

}  // namespace

}  // namespace layouts_test
