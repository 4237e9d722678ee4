/*
 * Runs real commands through `platform::user_shell` and checks what comes back: the trimmed output
 * on success, or an error text on failure. SHELL is set in each test because it picks the shell,
 * and the language where a fixed message is expected, so the results do not hang on who runs them.
 * The later tests cover the choice of shell, the working folder and the time limit.
 */
#include "shell/login_shell.hpp"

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

namespace login_shell_test {

namespace {

using namespace platform_support;

TEST(PlatformShell, AnswersTheLastSixLines) {
    EnvVar shell("SHELL", "/bin/sh");
    struct Case {
        std::string command, out;
    } cases[] = {
        {"for i in 1 2 3 4 5 6 7 8 9 10; do echo line$i; done",
         "line5\nline6\nline7\nline8\nline9\nline10"},
        {"printf out; printf err >&2", "outerr"},  // output then error, one line
        {"printf 'a\\r\\nb\\r\\n'", "a\nb"},
        {"true", ""},
    };
    // Ten echoed lines come back as line5 to line10. Carriage returns and the final newline are
    // dropped, so "a\r\nb\r\n" becomes "a\nb", and a silent command succeeds with an empty text.
    for (const auto& c : cases) {
        auto r = platform::user_shell(c.command, std::nullopt);
        ASSERT_TRUE(r.has_value()) << c.command << ": " << r.error();
        EXPECT_EQ(*r, c.out) << c.command;
    }
}

TEST(PlatformShell, FailuresGiveTheOutputOrAFixedMessage) {
    EnvVar shell("SHELL", "/bin/sh");
    struct Case {
        std::string command;
        bool english;
        std::string message;
    } cases[] = {
        {"exit 3", true, "The command failed."},
        {"exit 3", false, "La commande a échoué."},
        {"kill -9 $$", true, "The command failed."},
        {"echo one; echo two >&2; exit 2", false, "one\ntwo"},
    };
    // What the command printed wins over the fixed message, whatever the language. Only a silent
    // failure gets the translated text, and a shell killed by a signal counts as one just like a
    // non-zero exit.
    for (const auto& c : cases) {
        Language lang(c.english);
        auto r = platform::user_shell(c.command, std::nullopt);
        ASSERT_FALSE(r.has_value()) << c.command;
        EXPECT_EQ(r.error(), c.message) << c.command;
    }
}

TEST(PlatformShell, ChoosesTheShellFromTheEnvironment) {
    TempDir t;
    write(t / "plain-file", "#!/bin/sh\n");  // a regular file that cannot run
    fs::permissions(t / "plain-file", fs::perms::owner_read | fs::perms::owner_write);
    auto bash = on_path("bash");
    struct Case {
        std::optional<std::string> shell;
        std::string used;
    } cases[] = {
        {std::nullopt, "/bin/sh"},
        {"/no/such/shell", "/bin/sh"},
        {t.path.string(), "/bin/sh"},  // a folder
        {"", "/bin/sh"},
        {bash.string(), bash.string()},
    };
    for (const auto& c : cases) {
        // Without a path for bash there is nothing to expect, so that case is left out.
        if (c.used.empty()) continue;
        EnvVar shell("SHELL", c.shell ? c.shell->c_str() : nullptr);
        // With `-c` and no further arguments, `$0` is the name the shell was started under, which
        // shows which one ran.
        auto r = platform::user_shell("echo \"$0\"", std::nullopt);
        ASSERT_TRUE(r.has_value()) << r.error();
        // Only the text after the last newline counts, so anything a shell prints while starting
        // does not spoil the comparison.
        auto last = r->substr(r->rfind('\n') == std::string::npos ? 0 : r->rfind('\n') + 1);
        EXPECT_EQ(last, c.used) << (c.shell ? *c.shell : "(unset)");
    }
    // Unlike a missing path or a folder, a regular file without execute permission does not fall
    // back to /bin/sh: the run fails with the system's text for EACCES.
    EnvVar shell("SHELL", (t / "plain-file").c_str());
    auto r = platform::user_shell("true", std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), process::error_text(EACCES));
}

TEST(PlatformShell, RunsInTheGivenFolder) {
    EnvVar shell("SHELL", "/bin/sh");
    TempDir t;
    auto r = platform::user_shell("pwd -P", t.path.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    // `pwd -P` prints the path with links resolved, so the expected one must be canonical too in
    // case the temporary folder lies behind a link.
    EXPECT_EQ(*r, fs::canonical(t.path).string());
    auto missing = platform::user_shell("pwd", (t / "gone").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), process::error_text(ENOENT));
}

// At its limit the shell and what it started are killed, and the message
// names the program of the command.
TEST(PlatformShell, TimeOutEndsTheWholeCommand) {
    // The helper runs in the background of a shell that waits for it, so it is not a direct child
    // of the test. Killing only the outer shell would leave it running.
    EnvVar shell("SHELL", "/bin/sh");
    TempDir t;
    Language lang(true);
    // The limit leaves the shells time enough to start, far less than the
    // helper's sleep.
    auto r = platform::user_shell("sh -c '" + std::string(test_support::HANGS) + "' & wait",
                                  t.path.string(), 5000);
    ASSERT_FALSE(r.has_value());
    // The limit is passed in milliseconds and shown in seconds: 5000 becomes "5 s".
    EXPECT_EQ(r.error(), "sh did not finish within 5 s and was stopped.");
    EXPECT_EQ(test_support::left_of_hang(t.path), "");
}

}  // namespace

}  // namespace login_shell_test
