// Shared helpers of the tests: temporary folders and small file utilities.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/mountinfo.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/run_records.hpp"
#include "shell/space.hpp"

namespace test_support {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vontrel-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Test fixtures only: the folder was made by this object.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets the process-wide message language for a test and puts the former
// one back afterwards.
class English {
  public:
    explicit English(bool on = true) : was_(i18n::english()) { i18n::ENGLISH.store(on); }
    ~English() { i18n::ENGLISH.store(was_); }
    English(const English&) = delete;
    English& operator=(const English&) = delete;

  private:
    bool was_;
};

// Sets the process's file-creation mask for a test and puts the former one
// back afterwards.
class Umask {
  public:
    explicit Umask(mode_t mask) : was_(::umask(mask)) {}
    ~Umask() { ::umask(was_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t was_;
};

// Makes `folder` the process's working folder for a test (where a relative
// path would be resolved) and puts the former one back afterwards.
class WorkingFolder {
  public:
    explicit WorkingFolder(const std::filesystem::path& folder)
        : was_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() {
        std::error_code ec;
        std::filesystem::current_path(was_, ec);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    std::filesystem::path was_;
};

// Sets the tests' bound of the wait for a lock of the data folder
// (VONTREL_LOCK_WAIT_MS) and puts the former one back afterwards.
class LockWait {
  public:
    explicit LockWait(const char* ms) {
        if (const char* was = std::getenv("VONTREL_LOCK_WAIT_MS")) was_ = was;
        ::setenv("VONTREL_LOCK_WAIT_MS", ms, 1);
    }
    ~LockWait() {
        if (was_)
            ::setenv("VONTREL_LOCK_WAIT_MS", was_->c_str(), 1);
        else
            ::unsetenv("VONTREL_LOCK_WAIT_MS");
    }
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;

  private:
    std::optional<std::string> was_;
};

// How many times longer than a plain build on a quiet machine the tests may
// wait for what they expect: VONTREL_TEST_TIME_SCALE (1 to 100), which the
// build gives the tests (more under the sanitizers) and which the tests'
// vontrel-ipc takes too; 1 without it.
inline double time_scale() {
    const char* v = ::getenv("VONTREL_TEST_TIME_SCALE");
    if (!v || !*v) return 1;
    char* end = nullptr;
    const double scale = std::strtod(v, &end);
    return *end == '\0' && scale >= 1 && scale <= 100 ? scale : 1;
}

// A limit in milliseconds for a wait on something expected, scaled.
inline int scaled_ms(int ms) {
    return static_cast<int>(ms * time_scale());
}

// How many of `full` rounds a test of many processes at once makes: the
// share in percent that the build gives (VONTREL_TEST_ROUNDS_PERCENT, fewer
// under the sanitizers, where every process is slower) or the variable of
// that name when set (1 to 100), and never fewer than `least`.
inline int rounds(int full, int least = 4) {
#ifdef VONTREL_TEST_ROUNDS_PERCENT
    long percent = VONTREL_TEST_ROUNDS_PERCENT;
#else
    long percent = 100;
#endif
    if (const char* v = ::getenv("VONTREL_TEST_ROUNDS_PERCENT"); v && *v) {
        char* end = nullptr;
        const long given = std::strtol(v, &end, 10);
        if (*end == '\0' && given >= 1 && given <= 100) percent = given;
    }
    const int n = static_cast<int>((full * percent + 99) / 100);
    return std::min(full, std::max(n, least));
}

// Runs `body` in `copies` processes at once, as so many copies of the
// program: they all start when the last is made (the test closes its end of
// a pipe), and each exits with what `body` answers for its number, which
// must be 0. Within ASSERT_NO_FATAL_FAILURE, so that a test goes no further
// when a process cannot be made or waited for.
inline void processes_at_once(int copies, const std::function<int(int copy)>& body) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> started;
    for (int copy = 0; copy < copies; ++copy) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 0) ::_exit(3);
            ::_exit(body(copy));
        }
        started.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : started) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// Looks at `done` every few milliseconds until it answers true or `limit`
// (scaled by `time_scale`) has passed, and answers its last answer: a wait
// that ends on its condition, as soon on a quiet machine and as sure on a
// loaded one.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(scaled_ms(static_cast<int>(limit.count())));
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether `read` answers while the FIFO `fifo`, planted in place of a file
// it reads, has no writer. A reading that waits on the FIFO is let go once
// `limit` (scaled) has passed, by a writer that opens and closes it (an end
// of file), and the answer is false.
inline bool answers_without_a_writer(const std::filesystem::path& fifo,
                                     const std::function<void()>& read,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto done = std::async(std::launch::async, read);
    const auto wait = std::chrono::milliseconds(scaled_ms(static_cast<int>(limit.count())));
    if (done.wait_for(wait) == std::future_status::ready) {
        done.get();
        return true;
    }
    do {
        file_io::Fd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    } while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    done.get();
    return false;
}

// Runs `body` on a thread of its own that may run on only `n` of the
// processors this process may use (the first ones), as a process pinned by
// taskset would; a program it starts inherits that. False, and `body` not
// run, when the process may use fewer than `n`.
inline bool on_processors(int n, const std::function<void()>& body) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) < n) return false;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    bool pinned = false;
    std::thread([&] {
        pinned = ::sched_setaffinity(0, sizeof some, &some) == 0;
        if (pinned) body();
    }).join();
    return pinned;
}

// The text of a small /proc file, "" when it cannot be read whole (its
// process may end between the listing and the read).
inline std::string proc_file(const char* path) {
    const file_io::Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    return file_io::read_all(fd.get()).value_or("");
}

// Whether no process of the process group `pgid` is alive any more: one that
// was killed and waits to be collected (a zombie) writes nothing, and counts
// as gone.
inline bool group_gone(pid_t pgid) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends while it is read answers ESRCH: it is gone.
        const std::string stat = proc_file((it->path() / "stat").c_str());
        // "pid (name) state ppid pgrp ...": the name may hold anything.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (!(rest >> state >> ppid >> pgrp)) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') return false;
    }
    return !ec;
}

// The process id a fixture's script wrote to `file`, or 0 when there is
// none yet.
inline pid_t pid_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    long pid = 0;
    return (in >> pid) && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// A shell command of a fixture that hangs, run in a folder of its own: it
// writes the id of its process group to "group" (the fifth field of a
// child's /proc stat), then starts a helper that would create "marker" after
// 30 s, and waits for it.
inline constexpr const char* HANGS =
    "set -- $(cat /proc/self/stat); echo $5 > group; (sleep 30; touch marker) & wait";

// What is wrong with the stop of a run of HANGS in `dir`, "" when it was
// stopped whole: its shell had started, no process of its group is left, and
// the helper never wrote its marker. Once the group is gone nothing can
// write it any more; a helper that outlived the stop would either still run
// or have written it.
inline std::string left_of_hang(const std::filesystem::path& dir) {
    const pid_t group = pid_in(dir / "group");
    if (group <= 0) return "the command had not started";
    if (!eventually([&] { return group_gone(group); }))
        return "a process of the command outlived its stop";
    if (std::filesystem::exists(dir / "marker")) return "a helper of the command outlived its stop";
    return "";
}

// The disks as the program under test sees them: a table of folders with
// their free and total bytes, in a temporary folder of its own, that every
// disk reading of this process (and of the programs it starts) takes while
// the object lives; `set` replaces it whole, at once for a reader running
// alongside. The former setting comes back afterwards.
class DiskSpace {
  public:
    struct Disk {
        std::string folder;
        uint64_t available = 0;
        uint64_t total = 0;
    };
    explicit DiskSpace(const std::vector<Disk>& disks) {
        if (const char* was = ::getenv(platform::DISK_SPACE_TABLE)) was_ = was;
        set(disks);
        ::setenv(platform::DISK_SPACE_TABLE, file().c_str(), 1);
    }
    ~DiskSpace() {
        if (was_)
            ::setenv(platform::DISK_SPACE_TABLE, was_->c_str(), 1);
        else
            ::unsetenv(platform::DISK_SPACE_TABLE);
    }
    DiskSpace(const DiskSpace&) = delete;
    DiskSpace& operator=(const DiskSpace&) = delete;

    void set(const std::vector<Disk>& disks) {
        nlohmann::json table = nlohmann::json::object();
        for (const auto& d : disks)
            table[d.folder] = {{"available", d.available}, {"total", d.total}};
        const auto next = dir_ / "disks.json.next";
        std::ofstream(next, std::ios::binary | std::ios::trunc) << table.dump();
        std::filesystem::rename(next, file());
    }
    std::filesystem::path file() const { return dir_ / "disks.json"; }

  private:
    TempDir dir_;
    std::optional<std::string> was_;
};

// The mounts as the program under test sees them: a mount table (the text of
// /proc/self/mountinfo) in a temporary folder of its own, that every reading
// of the mount table by this process (and by the programs it starts) takes
// while the object lives, so that the volumes of other programs, and their
// trash folders, stay out of the test. The former setting comes back
// afterwards.
class MountTable {
  public:
    explicit MountTable(const std::string& text) {
        if (const char* was = ::getenv(platform::MOUNT_TABLE)) was_ = was;
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
        // A table that could not be written would read as no mount at all.
        std::ifstream written(file(), std::ios::binary);
        if (std::string(std::istreambuf_iterator<char>(written), {}) != text)
            throw std::runtime_error("the test's mount table could not be written");
        ::setenv(platform::MOUNT_TABLE, file().c_str(), 1);
    }
    ~MountTable() {
        if (was_)
            ::setenv(platform::MOUNT_TABLE, was_->c_str(), 1);
        else
            ::unsetenv(platform::MOUNT_TABLE);
    }
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // The lines of the kernel's own mount table for this process whose mount
    // point is one of `points` (compared once resolved), in its order.
    static std::string lines_of(const std::vector<std::filesystem::path>& points) {
        std::vector<std::string> wanted;
        for (const auto& p : points) wanted.push_back(std::filesystem::weakly_canonical(p));
        return lines_where([&](const std::string& point) {
            return std::find(wanted.begin(), wanted.end(), point) != wanted.end();
        });
    }
    // Those whose mount point is `path` or a folder above it (component-wise,
    // once resolved): the volumes a test's own folder lies on, none that
    // another test mounts meanwhile.
    static std::string above(const std::filesystem::path& path) {
        const std::string inside = std::filesystem::weakly_canonical(path);
        return lines_where(
            [&](const std::string& point) { return paths::is_under(inside, point); });
    }
    std::filesystem::path file() const { return dir_ / "mountinfo"; }

  private:
    template <class Wanted>
    static std::string lines_where(const Wanted& wanted) {
        std::ifstream in("/proc/self/mountinfo");
        std::string line, out;
        while (std::getline(in, line)) {
            const auto point = platform::mount_points(line);
            if (point.size() == 1 && wanted(point[0])) out += line + "\n";
        }
        return out;
    }
    TempDir dir_;
    std::optional<std::string> was_;
};

// The fingerprint of what stands at `p` now (a link itself, not its target),
// or "missing".
inline std::string fingerprint_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    return platform::fingerprint(st);
}

// The identity a cleanup checks for a copy of a duplicate that must stay.
inline std::string kept_fingerprint_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    return platform::kept_fingerprint(st);
}

// Gives `p` (a link itself, not what it points to) `secs` as its access and
// modification times.
inline void set_mtime(const std::filesystem::path& p, int64_t secs) {
    const struct timeval tv[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
    ::lutimes(p.c_str(), tv);
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The identity of the entry at `path` as a run's record writes it: "DEV INO
// BIRTH GENERATION CTIME SIZE" (-1 for what the file system does not give);
// empty when there is nothing there.
inline std::string identity_fields(const std::filesystem::path& path) {
    file_io::Fd dir(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstatat(dir.get(), path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    auto id = run_records::identity_of(dir.get(), path.filename(), st);
    auto field = [](const auto& v) { return v ? std::to_string(*v) : std::string("-1"); };
    return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + field(id.birth) + " " +
           field(id.generation) + " " + field(id.ctime) + " " + field(id.size);
}

// The time of birth of the entry at `path` in nanoseconds (its change time
// where the file system keeps no birth time); none when nothing is there.
inline std::optional<int64_t> birth_time(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &sx) != 0)
        return std::nullopt;
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Waits until a file made now is born more than `margin` after the entry at
// `path` (file times move by the clock's ticks): what a test makes next is
// then younger than it by that much. False when that never comes.
inline bool made_later_than(const std::filesystem::path& path, std::chrono::nanoseconds margin) {
    const auto then = birth_time(path);
    const auto probe = path.parent_path() / ".clock-probe";
    return then && eventually([&] {
               std::error_code ec;
               std::filesystem::remove(probe, ec);
               write_file(probe, "");
               const auto now = birth_time(probe);
               std::filesystem::remove(probe, ec);
               return now && *now - *then > margin.count();
           });
}

// A file of `size` bytes that takes no room on the disk (a sparse file, all
// zeros), optionally starting with `head`: a data file grown beyond reason.
inline void sparse_file(const std::filesystem::path& p, uint64_t size,
                        const std::string& head = "") {
    write_file(p, head);
    std::filesystem::resize_file(p, size);
}

// A JSON text of `depth` nested arrays around a number: "[[[1]]]" for 3.
inline std::string nested_json(size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// Changes to a child's environment, as `process::Options::env` takes them.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// An empty git configuration file in a temporary folder of its own, for a
// test's git to take as the user's while the object lives: git reads no
// configuration of the machine's, and a git that writes its global settings
// writes them there.
class GitConfig {
  public:
    GitConfig() { std::ofstream(file(), std::ios::binary | std::ios::trunc); }
    GitConfig(const GitConfig&) = delete;
    GitConfig& operator=(const GitConfig&) = delete;
    std::string file() const { return (dir_ / "gitconfig").string(); }
    // GIT_CONFIG_GLOBAL naming the file and GIT_CONFIG_NOSYSTEM, for a
    // child's environment.
    EnvChanges env() const { return {{"GIT_CONFIG_GLOBAL", file()}, {"GIT_CONFIG_NOSYSTEM", "1"}}; }

  private:
    TempDir dir_;
};

// A GitConfig that this process and the programs it starts take, set in the
// environment while the object lives; the former settings come back after.
class ProcessGitConfig {
  public:
    ProcessGitConfig() {
        for (const auto& [name, value] : config_.env()) {
            const char* was = ::getenv(name.c_str());
            was_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
            ::setenv(name.c_str(), value->c_str(), 1);
        }
    }
    ~ProcessGitConfig() {
        for (const auto& [name, was] : was_) {
            if (was)
                ::setenv(name.c_str(), was->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ProcessGitConfig(const ProcessGitConfig&) = delete;
    ProcessGitConfig& operator=(const ProcessGitConfig&) = delete;
    std::string file() const { return config_.file(); }

  private:
    GitConfig config_;
    EnvChanges was_;
};

// Runs the real git for a fixture, with no user or system configuration and
// a fixed identity. True when it exits with 0.
inline bool fixture_git(const std::filesystem::path& dir, std::vector<std::string> args,
                        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    process::Options o;
    o.argv = {"git",
              "-C",
              dir.string(),
              "-c",
              "user.name=Fixture",
              "-c",
              "user.email=fixture@example.invalid",
              "-c",
              "init.defaultBranch=main"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    GitConfig config;
    o.env = config.env();
    o.env.insert(o.env.end(), {{"GIT_DIR", std::nullopt}, {"GIT_WORK_TREE", std::nullopt}});
    for (const auto& [name, value] : env) o.env.emplace_back(name, value);
    o.timeout_ms = scaled_ms(30000);
    auto r = process::run(o);
    return r && r->success();
}

// What `du` says a path takes on disk, in bytes (hard links counted once).
inline uint64_t du_bytes(const std::filesystem::path& p) {
    process::Options o;
    o.argv = {"du", "-s", "-B1", "--", p.string()};
    o.timeout_ms = scaled_ms(30000);
    auto r = process::run(o);
    if (!r || !r->success()) return 0;
    return std::stoull(r->out);
}

// A new repository in `dir` (created when missing).
inline bool fixture_repo(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    return fixture_git(dir, {"init", "-q"});
}

// `n` bytes of noise that no compressor shrinks, the same for one seed.
inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// `n` bytes of plain text that compresses well: numbered lines that repeat
// every `period` lines.
inline std::string text_bytes(size_t n, unsigned period) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i % period) + " of some plain text\n";
    s.resize(n);
    return s;
}

// Runs a program with the given arguments, at most two minutes (scaled); an
// empty result when it could not start.
inline process::Result run_program(std::vector<std::string> argv) {
    process::Options o;
    o.argv = std::move(argv);
    o.timeout_ms = scaled_ms(120000);
    return process::run(o).value_or(process::Result{});
}

// A volume of a test's own, mounted at `at` through a loop device: a file
// system made by `mkfs` (its program and options; the image is its last
// argument) on an image of `mib` MiB. The image lies on a tmpfs of its own
// (mounted at `backing`) and takes all its room when it is made: a sparse
// image on the machine's disk would take its blocks from that disk as the
// volume is written, and another program filling that disk would make the
// volume fail under the test (its writes lost, the volume read-only). Both
// are unmounted when it goes. `why()` tells why it could not be had (not
// root, no such mkfs, no loop devices).
class LoopVolume {
  public:
    LoopVolume(std::filesystem::path backing, std::filesystem::path at,
               std::vector<std::string> mkfs, int mib = 16)
        : backing_(std::move(backing)), at_(std::move(at)) {
        if (::geteuid() != 0) {
            why_ = "mounting needs root";
            return;
        }
        std::filesystem::create_directories(backing_);
        std::filesystem::create_directories(at_);
        const std::string size = "size=" + std::to_string(mib + 4) + "m";
        if (!run_program({"mount", "-t", "tmpfs", "-o", size, "tmpfs", backing_.string()})
                 .success()) {
            why_ = "mounting a tmpfs is not permitted here";
            return;
        }
        backed_ = true;
        const auto image = (backing_ / "vol.img").string();
        {
            file_io::Fd fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!fd || ::posix_fallocate(fd.get(), 0, off_t(mib) << 20) != 0) {
                why_ = "the volume's image cannot be made";
                return;
            }
        }
        mkfs.push_back(image);
        if (!run_program(mkfs).success()) {
            why_ = mkfs[0] + " is missing or failed";
            return;
        }
        // The loop device stays attached while the volume is away, so that
        // it comes back as the same device whatever other loops were made
        // meanwhile.
        auto attached = run_program({"losetup", "--find", "--show", image});
        device_ = attached.out.substr(0, attached.out.find('\n'));
        if (!attached.success() || device_.empty()) {
            why_ = "loop devices are not available here: " + attached.err;
            device_.clear();
            return;
        }
        auto mounted = run_program({"mount", device_, at_.string()});
        if (!mounted.success()) {
            why_ = "the loop device cannot be mounted: " + mounted.err;
            return;
        }
        mounted_ = true;
    }
    ~LoopVolume() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
        if (!device_.empty()) (void)run_program({"losetup", "--detach", device_});
        if (backed_) ::umount2(backing_.c_str(), MNT_DETACH);
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    const std::filesystem::path& path() const { return at_; }
    const std::string& why() const { return why_; }
    explicit operator bool() const { return mounted_; }

    // Takes the volume away, as a disk pulled out, and brings it back with
    // what it held.
    bool unmount() {
        if (!mounted_ || ::umount2(at_.c_str(), 0) != 0) return false;
        mounted_ = false;
        return true;
    }
    bool remount() {
        if (mounted_ || !backed_) return false;
        mounted_ = !device_.empty() && run_program({"mount", device_, at_.string()}).success();
        return mounted_;
    }

  private:
    std::filesystem::path backing_, at_;
    std::string device_;  // the loop device, attached until the end
    bool backed_ = false, mounted_ = false;
    std::string why_;
};

// The `mkfs` of a LoopVolume that keeps no birth time: ext2 with 128-byte
// inodes, where a freed inode is given again with nothing to tell the new
// file from the old one but its generation, change time and size.
inline const std::vector<std::string> EXT2_WITHOUT_BIRTH_TIME = {
    "mkfs.ext2", "-q", "-F", "-I", "128", "-E", "nodiscard"};

// The same with a journal (ext3): the lowest free inode of a folder's group
// is given to the next file made there, one just freed included, where ext2,
// without a journal, passes over an inode freed in an earlier second for a
// while.
inline const std::vector<std::string> EXT3_WITHOUT_BIRTH_TIME = {
    "mkfs.ext3", "-q", "-F", "-I", "128", "-E", "nodiscard"};

// Whether a file made in `dir` gets a birth time; none when statx fails.
inline std::optional<bool> keeps_birth_time(const std::filesystem::path& dir) {
    const auto probe = dir / ".birth-time-probe";
    write_file(probe, "");
    struct statx sx {};
    const int got = ::statx(AT_FDCWD, probe.c_str(), 0, STATX_BTIME, &sx);
    std::filesystem::remove(probe);
    if (got != 0) return std::nullopt;
    return (sx.stx_mask & STATX_BTIME) != 0;
}

// While it lives, a file this process writes may take `bytes` at most and
// SIGXFSZ is ignored: a write past the limit fails with EFBIG, as on a full
// disk. The limit and the signal's handling are put back after.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (::sigaction(SIGXFSZ, &ignore, &old_action_) != 0) return;
        handled_ = true;
        if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
        struct rlimit lower = old_;
        lower.rlim_cur = bytes;
        limited_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() {
        if (limited_) ::setrlimit(RLIMIT_FSIZE, &old_);
        if (handled_) ::sigaction(SIGXFSZ, &old_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // The limit is in force.
    explicit operator bool() const { return limited_; }

  private:
    struct sigaction old_action_ {};
    struct rlimit old_ {};
    bool handled_ = false, limited_ = false;
};

// While it lives, until `lift`, the folder `dir` takes no new entry and
// loses none, for root too (the file system's immutable flag): the files
// written there fail as on a full disk or a quota reached. On a file system
// that keeps no such flag nothing is set, and the object reads false.
class ImmutableFolder {
  public:
    explicit ImmutableFolder(const std::filesystem::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        int flags = 0;
        if (!fd_ || ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) != 0) return;
        flags |= FS_IMMUTABLE_FL;
        set_ = ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
    ~ImmutableFolder() { lift(); }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    // The folder takes and loses entries again; false when it could not be.
    bool lift() {
        int flags = 0;
        if (!set_) return true;
        if (::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags &= ~FS_IMMUTABLE_FL;
        if (::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) != 0) return false;
        set_ = false;
        return true;
    }
    // The flag is set.
    explicit operator bool() const { return set_; }

  private:
    file_io::Fd fd_;
    bool set_ = false;
};

// A socket listening on the loopback at a port the kernel picks, owned by
// the test; false when it could not be set up.
struct LoopbackListener {
    file_io::Fd fd;
    uint16_t port = 0;
    explicit operator bool() const { return port != 0; }
    // The address of a model provider served there.
    std::string provider_url() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }
};

inline LoopbackListener listen_on_loopback(int backlog = 4) {
    LoopbackListener l{file_io::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (!l.fd || ::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&at), len) != 0 ||
        ::listen(l.fd.get(), backlog) != 0 ||
        ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&at), &len) != 0)
        return {};
    l.port = ntohs(at.sin_port);
    return l;
}

}  // namespace test_support
