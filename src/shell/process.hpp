// The one way this program starts other programs: an argument vector, never a
// command line for a shell. Standard input is always empty (/dev/null), no
// descriptor of ours leaks into the child, and every child runs in a process
// group of its own so that a time-out can stop it together with its helpers.
// Safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/op_slot.hpp"

namespace process {

struct Options {
    // argv[0] is the program: a bare name looked up on PATH, or a path.
    std::vector<std::string> argv;
    // Working folder of the child; the caller's when absent.
    std::optional<std::string> cwd;
    // false sends that stream to /dev/null.
    bool capture_out = true;
    bool capture_err = true;
    // -1 waits for ever. Otherwise, once this many milliseconds have passed,
    // the child's process group is killed (SIGKILL) and `timed_out` is set.
    int timeout_ms = -1;
    // When given, the child's process group is killed (SIGKILL) as soon as
    // the token is no longer live (a user's cancel), and `cancelled` is set.
    // Checked every few tens of milliseconds.
    std::optional<OpToken> cancel;
    // Changes to the child's environment, applied in order over ours: a value
    // sets the variable, nullopt removes it. Empty: our environment unchanged.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

struct Result {
    int exit_code = -1;  // the exit status of a normal exit, else -1
    int signal = 0;      // the signal that ended the child, else 0
    bool timed_out = false;
    bool cancelled = false;
    std::string out;  // raw bytes of standard output
    std::string err;  // raw bytes of standard error
    // A normal exit with status 0.
    bool success() const { return !timed_out && !cancelled && signal == 0 && exit_code == 0; }
};

// Runs a program and waits for it (or for the time-out). Both captured streams
// are drained together, so a child that writes a lot on either never blocks.
// Fails with errno when the program cannot be started: ENOENT, EACCES, or the
// error of changing into `cwd`.
std::expected<Result, int> run(const Options& options);

// A started program that nobody waits for. Its exit is collected in the
// background, so it never lingers as a zombie. Copies share one process.
class Child {
  public:
    pid_t pid() const;
    // SIGKILL to the child's process group; nothing when it has already ended.
    void kill();
    bool exited() const;
    // Waits at most `timeout_ms` for the child to end; true when it has.
    bool wait_for(int timeout_ms) const;

    struct State;

  private:
    friend std::expected<Child, int> spawn(const std::vector<std::string>& argv);
    std::shared_ptr<State> state_;
};

// Starts a program with standard input, output and error on /dev/null and
// returns at once. Fails with errno when it cannot be started.
std::expected<Child, int> spawn(const std::vector<std::string>& argv);

// The system's description of an errno value.
std::string error_text(int err);

// The message of a program stopped at its time limit: "{program} did not
// finish within {n} s and was stopped.", n the limit in whole seconds
// (rounded up, at least 1), in the current language.
std::string timed_out_message(std::string_view program, int timeout_ms);

}  // namespace process
