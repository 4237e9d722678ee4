#include "shell/process.hpp"

#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace process {

namespace {

using Clock = std::chrono::steady_clock;

using file_io::Fd;

// Moves `fd` above the standard descriptors, so that the child's dup2 onto 1
// or 2 never meets one of our own pipe ends.
int lift_above_stdio(Fd& fd) {
    if (fd.get() > 2) return 0;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return errno;
    fd = Fd(moved);
    return 0;
}

struct Pipe {
    Fd read, write;
};

std::expected<Pipe, int> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
    Pipe p{Fd(ends[0]), Fd(ends[1])};
    if (int e = lift_above_stdio(p.read)) return std::unexpected(e);
    if (int e = lift_above_stdio(p.write)) return std::unexpected(e);
    return p;
}

class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

  private:
    posix_spawn_file_actions_t fa_;
    bool ok_ = false;
};

class SpawnAttr {
  public:
    SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttr() {
        if (ok_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
    bool ok_ = false;
};

// Starts `argv` with stdin on /dev/null, stdout and stderr on the given write
// ends (-1: /dev/null), in `cwd`, in a new process group, with default signal
// dispositions and an empty signal mask, and no descriptor above 2.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Our environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> changed_environment(const EnvChanges& changes) {
    std::vector<std::string> vars;
    for (char** e = environ; e && *e; ++e) vars.emplace_back(*e);
    for (const auto& [name, value] : changes) {
        std::erase_if(vars, [&](const std::string& v) {
            return v.size() > name.size() && v.compare(0, name.size(), name) == 0 &&
                   v[name.size()] == '=';
        });
        if (value) vars.push_back(name + "=" + *value);
    }
    return vars;
}

std::expected<pid_t, int> start(const std::vector<std::string>& argv,
                                const std::optional<std::string>& cwd, int out_fd, int err_fd,
                                const EnvChanges& env = {}) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(ENOENT);

    FileActions fa;
    if (!fa.ok()) return std::unexpected(ENOMEM);
    int e = ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    if (e == 0) {
        e = out_fd >= 0 ? ::posix_spawn_file_actions_adddup2(fa.get(), out_fd, 1)
                        : ::posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
    }
    if (e == 0) {
        e = err_fd >= 0 ? ::posix_spawn_file_actions_adddup2(fa.get(), err_fd, 2)
                        : ::posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
    }
    if (e == 0 && cwd) e = ::posix_spawn_file_actions_addchdir_np(fa.get(), cwd->c_str());
    // Descriptors opened elsewhere without O_CLOEXEC must not leak either.
    if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
    if (e != 0) return std::unexpected(e);

    SpawnAttr attr;
    if (!attr.ok()) return std::unexpected(ENOMEM);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    e = ::posix_spawnattr_setflags(
        attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (e == 0) e = ::posix_spawnattr_setsigmask(attr.get(), &none);
    if (e == 0) e = ::posix_spawnattr_setsigdefault(attr.get(), &all);
    if (e == 0) e = ::posix_spawnattr_setpgroup(attr.get(), 0);
    if (e != 0) return std::unexpected(e);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    char** envp = environ;
    std::vector<std::string> vars;
    std::vector<char*> env_ptrs;
    if (!env.empty()) {
        vars = changed_environment(env);
        for (auto& v : vars) env_ptrs.push_back(v.data());
        env_ptrs.push_back(nullptr);
        envp = env_ptrs.data();
    }

    pid_t pid = -1;
    e = ::posix_spawnp(&pid, args[0], fa.get(), attr.get(), args.data(), envp);
    if (e != 0) return std::unexpected(e);
    return pid;
}

bool wait_status(pid_t pid, int* status, int flags = 0) {
    for (;;) {
        pid_t r = ::waitpid(pid, status, flags);
        if (r == pid) return true;
        if (r == 0) return false;  // WNOHANG: still running
        if (errno != EINTR) return false;
    }
}

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the child left its group
}

}  // namespace

struct Child::State {
    pid_t pid = -1;
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool done = false;
};

namespace {

// The children nobody waits for: those of `spawn`, and those of `run` killed
// at their time limit or cancel that the kernel has not let go of yet. One
// thread, owned here, collects their exits: it sleeps while there is none,
// looks at each child after 1 ms, then at longer pauses (up to 50 ms), and is
// stopped and joined at the program's end; a child still running then is
// left to the system.
class Reaper {
  public:
    static Reaper& get() {
        static Reaper reaper;
        return reaper;
    }

    // Collects `pid` once it has ended; `state`, when given, learns it under
    // its lock.
    void watch(pid_t pid, std::shared_ptr<Child::State> state) {
        {
            std::lock_guard lock(mu_);
            children_.push_back({pid, std::move(state)});
            fresh_ = true;
        }
        cv_.notify_all();
    }
    // Looks again soon: a child was just killed.
    void poke() {
        {
            std::lock_guard lock(mu_);
            fresh_ = true;
        }
        cv_.notify_all();
    }

  private:
    struct Watched {
        pid_t pid;
        std::shared_ptr<Child::State> state;
    };

    Reaper() : thread_([this](std::stop_token stop) { loop(stop); }) {}

    // Collects `w` when it has ended; true then.
    static bool collect(const Watched& w) {
        siginfo_t info{};
        // Only looked at: the exit is collected below, under the child's
        // lock, so that its pid is never signalled once it can be reused.
        const int looked = ::waitid(P_PID, w.pid, &info, WEXITED | WNOHANG | WNOWAIT);
        if (looked == 0 && info.si_pid == 0) return false;  // still running
        if (looked != 0 && errno == EINTR) return false;
        int status;
        if (!w.state) {
            wait_status(w.pid, &status, WNOHANG);
            return true;
        }
        {
            std::lock_guard lock(w.state->mu);
            wait_status(w.pid, &status, WNOHANG);
            w.state->done = true;
        }
        w.state->cv.notify_all();
        return true;
    }

    void loop(std::stop_token stop) {
        using std::chrono::milliseconds;
        auto pause = milliseconds(1);
        std::unique_lock lock(mu_);
        while (!stop.stop_requested()) {
            if (children_.empty() && !cv_.wait(lock, stop, [&] { return !children_.empty(); }))
                break;
            std::erase_if(children_, collect);
            if (children_.empty()) continue;
            fresh_ = false;
            if (cv_.wait_for(lock, stop, pause, [&] { return fresh_; }))
                pause = milliseconds(1);
            else
                pause = std::min(pause * 2, milliseconds(50));
        }
    }

    std::mutex mu_;
    std::condition_variable_any cv_;
    std::vector<Watched> children_;
    bool fresh_ = false;
    std::jthread thread_;  // last: started once the rest is there, stopped first
};

// Collects the exit of a child that is no longer waited for.
void reap_later(pid_t pid) {
    try {
        Reaper::get().watch(pid, nullptr);
    } catch (...) {
        int status;
        wait_status(pid, &status);
    }
}

// How often a run with a cancel token looks at it.
constexpr int CANCEL_CHECK_MS = 40;

int ms_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

std::expected<Result, int> run(const Options& options) {
    Pipe out, err;
    if (options.capture_out) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        out = std::move(*p);
    }
    if (options.capture_err) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        err = std::move(*p);
    }
    auto started = start(options.argv, options.cwd, out.write.get(), err.write.get(), options.env);
    if (!started) return std::unexpected(started.error());
    pid_t pid = *started;
    out.write.reset();
    err.write.reset();

    const bool timed = options.timeout_ms >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timed ? options.timeout_ms : 0);
    const bool watched = options.cancel.has_value();
    auto stopped = [&] { return watched && !options.cancel->live(); };
    // How long one wait may last: until the deadline, and short enough to
    // notice a cancel soon; -1 for as long as it takes.
    auto wait_ms = [&] {
        int left = timed ? ms_until(deadline) : -1;
        if (watched) left = left < 0 ? CANCEL_CHECK_MS : std::min(left, CANCEL_CHECK_MS);
        return left;
    };

    Result result;
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    char buf[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (stopped()) {
            result.cancelled = true;
            break;
        }
        int n = ::poll(fds, 2, wait_ms());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // closing our ends below lets the child end on EPIPE
        }
        if (n == 0) {
            if (timed && ms_until(deadline) == 0) {
                result.timed_out = true;
                break;
            }
            continue;  // a look at the cancel
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
            }
        }
    }
    out.read.reset();
    err.read.reset();

    int status = 0;
    bool ended = false;
    if (!result.timed_out && !result.cancelled) {
        if (!timed && !watched) {
            ended = wait_status(pid, &status);
        } else {
            // The streams are closed; the child is normally gone or about to be.
            auto pause = std::chrono::milliseconds(1);
            for (;;) {
                if (wait_status(pid, &status, WNOHANG)) {
                    ended = true;
                    break;
                }
                if (timed && ms_until(deadline) == 0) {
                    result.timed_out = true;
                    break;
                }
                if (stopped()) {
                    result.cancelled = true;
                    break;
                }
                int left = wait_ms();
                auto step = left < 0 ? pause : std::min(pause, std::chrono::milliseconds(left));
                std::this_thread::sleep_for(step);
                pause = std::min(pause * 2, std::chrono::milliseconds(20));
            }
        }
    }
    if (result.timed_out || result.cancelled) {
        kill_group(pid);
        reap_later(pid);  // a child stuck in the kernel must not hold us
        return result;
    }
    if (ended) {
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

pid_t Child::pid() const {
    return state_ ? state_->pid : -1;
}

void Child::kill() {
    if (!state_) return;
    // The reaper collects the exit only under this lock, so the pid cannot be
    // handed to another process while we signal it.
    {
        std::lock_guard lock(state_->mu);
        if (state_->done) return;
        kill_group(state_->pid);
    }
    Reaper::get().poke();
}

bool Child::exited() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->done;
}

bool Child::wait_for(int timeout_ms) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&] { return state_->done; });
}

std::expected<Child, int> spawn(const std::vector<std::string>& argv) {
    auto started = start(argv, std::nullopt, -1, -1);
    if (!started) return std::unexpected(started.error());
    auto state = std::make_shared<Child::State>();
    state->pid = *started;
    try {
        Reaper::get().watch(state->pid, state);
    } catch (...) {
        kill_group(state->pid);
        int status;
        wait_status(state->pid, &status);
        return std::unexpected(EAGAIN);
    }
    Child child;
    child.state_ = std::move(state);
    return child;
}

namespace {
// strerror_r comes in two flavours; accept either.
[[maybe_unused]] const char* strerror_result(int rc, const char* buf) {
    return rc == 0 ? buf : "Unknown error";
}
[[maybe_unused]] const char* strerror_result(const char* text, const char*) {
    return text;
}
}  // namespace

std::string error_text(int err) {
    char buf[256] = {};
    return strerror_result(::strerror_r(err, buf, sizeof buf), buf);
}

std::string timed_out_message(std::string_view program, int timeout_ms) {
    const long long secs =
        std::max<long long>(1, (static_cast<long long>(timeout_ms) + 999) / 1000);
    return text::subst(i18n::tr("{} ne s'est pas terminé en {} s et a été arrêté.",
                                "{} did not finish within {} s and was stopped."),
                       {program, std::to_string(secs)});
}

}  // namespace process
