/*
 * Checks how a program is chosen from a list of candidate paths: the first one that leads to a
 * regular file wins, and the bare program name is the answer when none does, including for an
 * empty list.
 */
#include "shell/executables.hpp"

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

namespace executables_test {

namespace {

using namespace platform_support;

TEST(PlatformDisk, ExecutableTakesTheFirstRegularCandidate) {
    TempDir t;
    write(t / "tool", "x");
    // A link to a regular file counts, and is returned under its own path rather than its
    // target's.
    fs::create_symlink(t / "tool", t / "link");
    fs::create_directory(t / "folder");
    // This link exists but leads nowhere, so it has to be passed over like a missing file.
    fs::create_symlink(t / "missing", t / "dangling");
    auto p = [&](const char* n) { return (t / n).string(); };
    struct Case {
        std::vector<std::string> candidates;
        std::string expected;
    } cases[] = {
        {{}, "prog"},
        {{p("missing"), p("dangling")}, "prog"},
        {{p("folder"), p("tool")}, p("tool")},
        {{p("missing"), p("link"), p("tool")}, p("link")},
        {{p("tool"), p("link")}, p("tool")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::executable("prog", c.candidates), c.expected);
    }
}

}  // namespace

}  // namespace executables_test
