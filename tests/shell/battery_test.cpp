/*
 * Lays out folders of power supply entries on disk, one layout per table row, and checks that
 * platform::on_battery, given the folder's path, tells a machine running on battery from one on
 * mains.
 */
#include "shell/battery.hpp"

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

namespace battery_test {

namespace {

using namespace platform_support;

// True needs at least one Mains entry and a readable 0 from it; a single mains at 1 outweighs
// another at 0. Other entries don't count: BAT0 at 1 beside AC at 0 still gives true, and BAT0
// alone at 0 gives false. Whitespace around a type is ignored, its case is not.
TEST(PlatformDesktop, OnBatteryOnlyWhenEveryMainsSupplyIsOffline) {
    struct Supply {
        std::string name;
        // nullopt leaves the file out altogether, which is how a row stands for an unreadable
        // value.
        std::optional<std::string> type, online;
    };
    struct Case {
        std::string what;
        std::vector<Supply> supplies;
        bool battery;
    } cases[] = {
        {"unplugged laptop", {{"AC", "Mains\n", "0"}, {"BAT0", "Battery\n", "1"}}, true},
        {"online with line break", {{"AC", "Mains", "0\n"}}, true},
        {"plugged in", {{"AC", "Mains\n", "1\n"}, {"BAT0", "Battery", "1"}}, false},
        {"desktop without supplies", {}, false},
        {"battery only", {{"BAT0", "Battery", "0"}}, false},
        {"one of two mains online", {{"AC0", "Mains", "0"}, {"AC1", "Mains", "1"}}, false},
        {"online unreadable", {{"AC", "Mains", std::nullopt}}, false},
        {"type padded", {{"AC", "  Mains \n", "0"}}, true},
        {"type in other case", {{"AC", "mains", "0"}}, false},
        {"entry without type", {{"odd", std::nullopt, "1"}, {"AC", "Mains", "0"}}, true},
    };
    for (const auto& c : cases) {
        // A new folder for each row: AC recurs, and an online file left from an earlier row would
        // spoil "online unreadable".
        TempDir t;
        // Made even when the row has no supplies, so that row tests an empty folder and not a
        // missing one.
        fs::create_directories(t / "ps");
        for (const auto& s : c.supplies) {
            fs::create_directories(t / "ps" / s.name);
            if (s.type) write(t / "ps" / s.name / "type", *s.type);
            if (s.online) write(t / "ps" / s.name / "online", *s.online);
        }
        EXPECT_EQ(platform::on_battery((t / "ps").string()), c.battery) << c.what;
    }
    // A folder that doesn't exist counts as not on battery, like an empty one.
    EXPECT_FALSE(platform::on_battery("/no/such/vontrel/folder"));
}

}  // namespace

}  // namespace battery_test
