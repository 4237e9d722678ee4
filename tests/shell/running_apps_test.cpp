/*
 * Checks how a process name is folded to a common form, and that the listing of running programs
 * reports names in that form. The first test is a plain table; the second starts two real
 * processes through symlinks to one binary and polls the listing until both show up.
 */
#include "shell/running_apps.hpp"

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

namespace running_apps_test {

namespace {

using namespace platform_support;

TEST(PlatformApps, NormalisesProcessNames) {
    struct Case {
        std::string raw, name;
    } cases[] = {
        {"Firefox", "firefox"},
        {"Setup.EXE", "setup"},
        {"a.exe.Exe", "a"},
        {".exe", ""},
        {"exe", "exe"},
        {"tool.exe.bak", "tool.exe.bak"},
        {"\xC3\x89"
         "DITEUR",
         "\xC3\xA9"
         "diteur"},
        {"x\xff", "x\xEF\xBF\xBD"},
    };
    // The ending goes in any letter case and repeatedly, so "a.exe.Exe" gives "a", but only at the
    // end: "tool.exe.bak" stays whole.
    for (const auto& c : cases) EXPECT_EQ(platform::app_name(c.raw), c.name) << c.raw;
}

TEST(PlatformApps, ListsRunningPrograms) {
    TempDir t;
    auto sleep = on_path("sleep");
    ASSERT_FALSE(sleep.empty());
    // Programs run under these names: one with ".exe" endings, one longer
    // than the 15 bytes the kernel keeps.
    fs::create_symlink(sleep, t / "Zq.Exe.EXE");
    fs::create_symlink(sleep, t / "vontrel-long-probe-name");
    // Thirty seconds outlast the polling, yet let a process end by itself if an assertion leaves
    // the test early.
    auto a = process::spawn({(t / "Zq.Exe.EXE").string(), "30"});
    auto b = process::spawn({(t / "vontrel-long-probe-name").string(), "30"});
    ASSERT_TRUE(a && b);
    std::set<std::string> apps;
    // Each try replaces the whole set, so the check after the loop sees the last listing.
    EXPECT_TRUE(eventually([&] {
        apps = platform::running_apps();
        return apps.count("zq") && apps.count("vontrel-long-probe-name");
    })) << apps.size();
    EXPECT_EQ(apps.count("Zq.Exe.EXE"), 0u);
    a->kill();
    b->kill();
}

}  // namespace

}  // namespace running_apps_test
