/*
 * Runs small real commands through process::run and process::spawn and checks the exit codes,
 * signals, output and errno values that come back. A run blocks until it has a Result or an errno,
 * so the test that must act meanwhile, by cancelling, does so from a second thread. A spawn
 * returns a child that the test then waits for and kills itself. Commands that hang on purpose
 * work in a fresh temporary folder, where left_of_hang afterwards looks for what survived.
 */
#include "shell/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.hpp"

namespace process_test {

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X's in place, so the template has to be a writable string.
        std::string tmpl = (fs::temp_directory_path() / "vontrel-process-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error code, a failed removal is dropped instead of throwing out of the
        // destructor, which would end the test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs a command that is expected to start. A start failure is recorded as a test failure, but the
// caller still gets a default Result and goes on, because gtest's fatal ASSERT macros cannot be
// used in a function that returns a value.
process::Result run_ok(std::vector<std::string> argv, int timeout_ms = 20000) {
    process::Options o;
    o.argv = std::move(argv);
    o.timeout_ms = timeout_ms;
    auto r = process::run(o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : process::error_text(r.error()));
    return r.value_or(process::Result{});
}

TEST(Process, ReportsExitCodesAndOutput) {
    struct Case {
        std::vector<std::string> argv;
        int code;
        std::string out, err;
    } cases[] = {
        {{"true"}, 0, "", ""},
        {{"false"}, 1, "", ""},
        {{"sh", "-c", "printf 'a b'; printf oops >&2; exit 7"}, 7, "a b", "oops"},
        {{"echo", "x,y", "%z"}, 0, "x,y %z\n", ""},
    };
    // The echo case shows that arguments reach the program as given: with no shell or format step
    // between, "%z" comes out unchanged.
    for (const auto& c : cases) {
        auto r = run_ok(c.argv);
        EXPECT_EQ(r.exit_code, c.code) << c.argv.back();
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.success(), c.code == 0);
    }
}

TEST(Process, ReportsTheSignalThatEndedTheChild) {
    // $$ is the shell's own process id, so the shell ends itself by SIGTERM and has no exit code
    // to report; -1 stands in its place.
    auto r = run_ok({"sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_FALSE(r.success());
}

TEST(Process, StartFailuresComeBackAsErrno) {
    TempDir dir;
    auto plain = dir.path / "not-executable";
    // The script exists but mode 0644 gives nobody execute permission, which is what turns ENOENT
    // into EACCES for it.
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> cwd;
        int err;
    } cases[] = {
        {{"vontrel-no-such-program"}, std::nullopt, ENOENT},
        {{(dir.path / "missing" / "prog").string()}, std::nullopt, ENOENT},
        {{plain.string()}, std::nullopt, EACCES},
        {{"true"}, (dir.path / "no-such-folder").string(), ENOENT},
        {{}, std::nullopt, ENOENT},
    };
    // "true" can be found, so its ENOENT can only come from the missing working folder. An empty
    // argv is expected to give ENOENT too.
    for (const auto& c : cases) {
        process::Options o;
        o.argv = c.argv;
        o.cwd = c.cwd;
        auto r = process::run(o);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.err) << process::error_text(r.error());
    }
    EXPECT_FALSE(process::error_text(ENOENT).empty());
}

TEST(Process, RunsInTheGivenFolder) {
    TempDir dir;
    process::Options o;
    // -P prints the path with symbolic links resolved, so it is compared with the canonical path;
    // the temporary folder may itself be reached through a link.
    o.argv = {"pwd", "-P"};
    o.cwd = dir.path.string();
    auto r = process::run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->out, fs::canonical(dir.path).string() + "\n");
}

TEST(Process, EnvironmentChangesApplyOnTopOfOurs) {
    ::setenv("VONTREL_PROCESS_KEPT", "kept", 1);
    ::setenv("VONTREL_PROCESS_GONE", "gone", 1);
    ::setenv("VONTREL_PROCESS_SET", "old", 1);
    auto show = [](const process::Options& o) {
        auto r = process::run(o);
        EXPECT_TRUE(r.has_value());
        return r ? r->out : std::string();
    };
    process::Options o;
    // ${NAME-unset} prints "unset" only where the variable is absent, so a removed variable is
    // told apart from one set to nothing.
    o.argv = {"sh", "-c",
              "echo \"${VONTREL_PROCESS_KEPT-unset} ${VONTREL_PROCESS_GONE-unset} "
              "${VONTREL_PROCESS_SET-unset} ${VONTREL_PROCESS_NEW-unset}\""};
    EXPECT_EQ(show(o), "kept gone old unset\n") << "no changes: our environment";
    // An entry without a value removes the variable, and one with a value replaces or adds it. The
    // value "a=b" checks that an equals sign inside a value survives.
    o.env = {{"VONTREL_PROCESS_GONE", std::nullopt},
             {"VONTREL_PROCESS_SET", "new"},
             {"VONTREL_PROCESS_NEW", "a=b"}};
    EXPECT_EQ(show(o), "kept unset new a=b\n");
    EXPECT_STREQ(::getenv("VONTREL_PROCESS_GONE"), "gone") << "ours stays as it was";
    // A name that only starts like another variable's does not touch it.
    o.env = {{"VONTREL_PROCESS_KEP", std::nullopt}};
    EXPECT_EQ(show(o), "kept gone old unset\n");
}

TEST(Process, DrainsBothStreamsTogether) {
    // Any strategy that reads one stream to its end before the other blocks
    // here: each burst is far larger than a pipe's buffer.
    auto r = run_ok({"sh", "-c",
                     "head -c 1000000 /dev/zero; head -c 2000000 /dev/zero >&2; "
                     "head -c 1000000 /dev/zero"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.success());
    // Standard output gets two bursts of 1000000 bytes, one on each side of the standard error
    // burst, so a reader that stopped after the first would show only half.
    EXPECT_EQ(r.out.size(), 2000000u);
    EXPECT_EQ(r.err.size(), 2000000u);
}

TEST(Process, UncapturedStreamsGoNowhere) {
    process::Options o;
    o.argv = {"sh", "-c", "echo out; echo err >&2"};
    o.capture_out = false;
    o.capture_err = false;
    auto r = process::run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->out, "");
    EXPECT_EQ(r->err, "");
}

TEST(Process, StandardInputIsEmpty) {
    // Reading any other input, cat would wait until the limit.
    auto r = run_ok({"cat"}, 60000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out, "");
}

using test_support::HANGS;
using test_support::left_of_hang;

TEST(Process, TimeOutKillsTheChildAndItsHelpers) {
    TempDir dir;
    process::Options o;
    // Killing only the shell would leave the helper running.
    o.argv = {"sh", "-c", HANGS};
    o.cwd = dir.path.string();
    // Time enough for the shell to start, far less than its helper's sleep.
    o.timeout_ms = 5000;
    auto r = process::run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->success());
    EXPECT_EQ(left_of_hang(dir.path), "");
}

TEST(Process, TimeOutAlsoCoversAChildThatClosedItsStreams) {
    TempDir dir;
    process::Options o;
    // exec with nothing but redirections closes the shell's own output streams and lets it carry
    // on. The reader sees both streams end at once, so the limit has to hold while waiting for the
    // exit as well as while reading.
    o.argv = {"sh", "-c", std::string("exec >&- 2>&-; ") + HANGS};
    o.cwd = dir.path.string();
    o.timeout_ms = 5000;
    auto r = process::run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(left_of_hang(dir.path), "");
}

// A cancel ends the child and its helpers whether or not its streams are
// read, also when the token was stopped before the run.
TEST(Process, CancelKillsTheChildAndItsHelpers) {
    struct Case {
        bool capture;
        bool before_start;  // the token is stopped before the run
    } cases[] = {{true, false}, {false, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "capture " << c.capture << ", before " << c.before_start);
        TempDir dir;
        auto slot = make_slot();
        // The token is taken before any cancel of its slot, so in the last case the run receives a
        // token that is already stopped.
        OpToken token = op_start(slot, 7);
        if (c.before_start) op_cancel(slot);
        process::Options o;
        o.argv = {"sh", "-c", HANGS};
        o.cwd = dir.path.string();
        o.capture_out = o.capture_err = c.capture;
        o.cancel = token;
        // The cancel comes once the command runs, its helper started.
        std::thread canceller([&] {
            if (c.before_start) return;
            // Waits until the command has written its id to "group"; cancelling sooner could miss
            // the helper this test is about.
            test_support::eventually([&] { return test_support::pid_in(dir.path / "group") > 0; });
            op_cancel(slot);
        });
        auto r = process::run(o);
        // Joined before the checks, since a failing ASSERT leaves the function, and destroying a
        // thread that is still joinable ends the program. The thread also uses this round's folder
        // and slot by reference.
        canceller.join();
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->cancelled);
        EXPECT_FALSE(r->timed_out);
        EXPECT_FALSE(r->success());
        // A run stopped before it starts may have started its shell, killed
        // before it wrote its id, and then before any helper.
        if (!c.before_start || test_support::pid_in(dir.path / "group") > 0) {
            EXPECT_EQ(left_of_hang(dir.path), "");
        }
    }
}

TEST(Process, AWatchedRunThatEndsOnItsOwnIsNotCancelled) {
    process::Options o;
    o.argv = {"sh", "-c", "echo hi"};
    o.cancel = op_always();
    auto r = process::run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->out, "hi\n");
}

TEST(Process, TimedOutMessageNamesTheProgramAndTheLimit) {
    struct Case {
        bool english;
        int ms;
        std::string want;
    } cases[] = {
        {true, 30000, "npm did not finish within 30 s and was stopped."},
        {true, 200, "npm did not finish within 1 s and was stopped."},
        {true, 1500, "npm did not finish within 2 s and was stopped."},
        {false, 600000, "npm ne s'est pas terminé en 600 s et a été arrêté."},
    };
    // The limit is shown in whole seconds, rounded up: 200 ms reads as 1 s and 1500 ms as 2 s, so
    // a short limit never reads as 0 s.
    for (const auto& c : cases) {
        test_support::English lang(c.english);
        EXPECT_EQ(process::timed_out_message("npm", c.ms), c.want);
    }
}

TEST(Process, ChildInheritsNoStrayDescriptor) {
    // Opened without O_CLOEXEC, as careless code elsewhere might.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The copy dup2 makes has no close-on-exec flag, so descriptor 100 would pass through a plain
    // exec. Had the child inherited it, readlink would print its target and exit with 0.
    ASSERT_EQ(::dup2(fd, 100), 100);
    ::close(fd);
    auto r = run_ok({"readlink", "/proc/self/fd/100"});
    ::close(100);
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(Process, ManyThreadsRunAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 15; ++i) {
                // Each of the 120 runs echoes its own word, such as "3-7", so output that reached
                // the wrong run would be counted.
                std::string word = std::to_string(t) + "-" + std::to_string(i);
                process::Options o;
                o.argv = {"echo", word};
                auto r = process::run(o);
                if (!r || r->out != word + "\n" || !r->success()) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Process, SpawnedChildIsKilledAndCollected) {
    auto child = process::spawn({"sleep", "30"});
    ASSERT_TRUE(child.has_value());
    pid_t pid = child->pid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(child->exited());
    // The sleep lasts 30 s, so a 50 ms wait has to give up and report that the child is still
    // running.
    EXPECT_FALSE(child->wait_for(50));
    child->kill();
    EXPECT_TRUE(child->wait_for(test_support::scaled_ms(60000)));
    EXPECT_TRUE(child->exited());
    // Collected, not left as a zombie.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    child->kill();  // harmless once it has ended
}

TEST(Process, SpawnedChildEndingOnItsOwnIsCollected) {
    auto child = process::spawn({"true"});
    ASSERT_TRUE(child.has_value());
    EXPECT_TRUE(child->wait_for(test_support::scaled_ms(60000)));
    // A zombie keeps its /proc entry until its parent waits for it, so a missing entry shows the
    // child was reaped. pid() still gives the old id after that.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(child->pid())));
}

// The failure to execute reaches the caller as an errno from spawn itself, not as a child that
// starts and then exits with an error code.
TEST(Process, SpawnOfAMissingProgramFails) {
    auto child = process::spawn({"vontrel-no-such-program"});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), ENOENT);
}

}  // namespace

}  // namespace process_test
