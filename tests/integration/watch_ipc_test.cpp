// The background watch through vontrel-ipc, on a fixture home given to the
// child as its HOME: the check against du, the notification of a scheduled
// run on a session bus, the automatic cleaning, and "watch.json" under kill -9.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "cleanup/home_fixture.hpp"
#include "repo_fixture.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace watch_ipc_test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class WatchIpc : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_fixture::build(home));
        // A second application cache besides the thumbnails.
        test_support::write_file(home / ".cache/someapp/blob", std::string(30000, 'c'));
        fs::create_directories(data);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
        return {{"HOME", home.string()},          {"GIT_CONFIG_GLOBAL", git.file()},
                {"GIT_CONFIG_NOSYSTEM", "1"},     {"LANG", "en_US.UTF-8"},
                {"LANGUAGE", std::nullopt},       {"LC_ALL", std::nullopt},
                {"LC_MESSAGES", std::nullopt},    {"XDG_CONFIG_HOME", std::nullopt},
                {"XDG_CACHE_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
    }

    process::Result run(std::vector<std::string> argv, int timeout_ms = 120000) {
        process::Options o;
        o.argv = std::move(argv);
        o.timeout_ms = test_support::scaled_ms(timeout_ms);
        o.env = env();
        return process::run(o).value_or(process::Result{});
    }

    std::vector<std::string> ipc(std::vector<std::string> args) {
        std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // The disks are the test's own (100 GB, half free unless a test says
    // otherwise): what a run reports never hangs on the host's.
    test_support::DiskSpace disks{{{"/", 50000000000, 100000000000}}};

    void settings(bool auto_clean) {
        test_support::write_file(data / "settings.json", json{{"watch",
                                                               {{"enabled", true},
                                                                {"thresholdMib", 0},
                                                                {"intervalHours", 1},
                                                                {"autoClean", auto_clean}}},
                                                              {"language", "en"}}
                                                             .dump());
    }

    // The lines of an output that are reports (not events).
    static std::vector<json> reports(const std::string& out) {
        std::vector<json> got;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("checkedUnix")) got.push_back(j);
        }
        return got;
    }

    test_support::GitConfig git;
    test_support::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path data = tmp / "data";
};

TEST_F(WatchIpc, CheckReportsTheCachesWithTheirSizeOnDisk) {
    auto r = run(ipc({"watch_check", "{}"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto got = reports(r.out);
    ASSERT_EQ(got.size(), 1u) << r.out;
    const auto& items = got[0]["items"];
    ASSERT_FALSE(items.empty());
    uint64_t total = 0;
    for (const auto& i : items) {
        std::string path = i["path"];
        EXPECT_TRUE(fs::path(path).lexically_relative(home).string().starts_with(".cache")) << path;
        auto du = run({"du", "-s", "-B1", path});
        ASSERT_EQ(du.exit_code, 0) << du.err;
        EXPECT_EQ(i["allocated"].get<uint64_t>(), std::stoull(du.out)) << path;
        total += i["allocated"].get<uint64_t>();
    }
    EXPECT_EQ(got[0]["totalBytes"], total);
    // A check asked for never notifies, but it is the last check now.
    auto state = json::parse(test_support::read_file(data / "watch.json"));
    EXPECT_EQ(state["lastCheckUnix"], got[0]["checkedUnix"]);
    EXPECT_EQ(state["lastNotifiedUnix"], 0);
}

TEST_F(WatchIpc, ScheduledRunsNotifyOnceOnTheSessionBus) {
    if (!fs::exists("/usr/bin/dbus-run-session")) GTEST_SKIP() << "no dbus-run-session";
    // Only the volumes the test's folder lies on: the trash of a volume
    // another test mounts meanwhile is not this one's to report.
    test_support::MountTable mounts(test_support::MountTable::above(tmp.path()));
    settings(false);
    struct Case {
        uint64_t available;  // of 100 GB
        const char* title;
        const char* body;
    } cases[] = {
        {50000000000, "can be freed", "App caches and old logs, recreated when needed."},
        {5000000000, "Disk almost full", "of caches and logs can be safely freed."},
    };
    for (const auto& c : cases) {
        disks.set({{"/", c.available, 100000000000}});
        fs::remove(data / "watch.json");
        fs::path log = tmp / "notify.log";
        fs::remove(log);
        // A notification service stand-in on a bus of our own, then two
        // scheduled runs in a row: the second comes within the day and stays
        // quiet.
        std::string script =
            "/usr/bin/python3 -m dbusmock --session --template notification_daemon -l \"$1\" "
            ">/dev/null 2>&1 & mock=$!; "
            "for i in $(seq 100); do dbus-send --session --print-reply "
            "--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
            "string:org.freedesktop.Notifications 2>/dev/null | grep -q true && break; sleep 0.1; "
            "done; shift; \"$@\"; status=$?; kill $mock; exit $status";
        std::vector<std::string> argv = {"dbus-run-session", "--", "sh", "-c", script, "sh",
                                         log.string()};
        for (auto& a : ipc({"--bus-notify", "--watch-runs", "2", "--background"}))
            argv.push_back(a);
        auto r = run(argv);
        ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
        auto got = reports(r.out);
        ASSERT_EQ(got.size(), 2u) << r.out;
        EXPECT_EQ(got[0]["lowDisk"], std::string(c.title) == "Disk almost full") << c.available;
        std::string text = test_support::read_file(log);
        size_t notes = 0;
        for (size_t at = text.find(" Notify "); at != std::string::npos;
             at = text.find(" Notify ", at + 1))
            ++notes;
        EXPECT_EQ(notes, 1u) << text;
        // Sent as the window sends it: Notify(app_name, replaces_id, app_icon,
        // summary, body, actions, hints, timeout) by the application, with its
        // icon and the hint naming its desktop entry.
        std::smatch call;
        ASSERT_TRUE(
            std::regex_search(text, call, std::regex(R"re(Notify "([^"]*)" \d+ "([^"]*)")re")))
            << text;
        EXPECT_EQ(call[1].str(), "Vontrel") << text;
        EXPECT_EQ(call[2].str(), "com.vontrel.desktop") << text;
        EXPECT_TRUE(std::regex_search(
            text, std::regex(R"re("desktop-entry": <?"com\.vontrel\.desktop">?)re")))
            << text;
        EXPECT_NE(text.find(c.title), std::string::npos) << c.available << text;
        EXPECT_NE(text.find(c.body), std::string::npos) << c.available << text;
        auto state = json::parse(test_support::read_file(data / "watch.json"));
        EXPECT_NE(state["lastNotifiedUnix"], 0);
    }
}

// A cache folder in use by a running program is left where it is, whatever
// the way it is used: as its working folder, as the place of its program,
// or by a file mapped into its memory with no descriptor left open.
TEST_F(WatchIpc, AutomaticCleaningSkipsAFolderAProgramUses) {
    const fs::path held = home / ".cache/thumbnails";
    const fs::path free = home / ".cache/someapp";
    struct Case {
        const char* how;
        std::vector<std::string> argv;  // the program, with the held folder as $1
        std::string name;               // the program as the refusal names it
        std::string link;               // what /proc/PID/... reads once it is ready
        std::string proc_entry;
    } cases[] = {
        {"working folder",
         {"sh", "-c", "cd \"$1\" && exec sleep 120", "sh", held.string()},
         "sleep",
         held.string(),
         "cwd"},
        {"program",
         {"sh", "-c", "cp /bin/sleep \"$1/sleeper\" && cd / && exec \"$1/sleeper\" 120", "sh",
          held.string()},
         "sleeper",
         (held / "sleeper").string(),
         "exe"},
        {"mapped file",
         // mmap(2) itself: Python's own mmap keeps a descriptor of the file.
         {"python3", "-c",
          "import ctypes, os, sys, time\n"
          "libc = ctypes.CDLL(None, use_errno=True)\n"
          "libc.mmap.restype = ctypes.c_void_p\n"
          "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,\n"
          "                      ctypes.c_int, ctypes.c_long]\n"
          "fd = os.open(os.path.join(sys.argv[1], 'large/a.png'), os.O_RDONLY)\n"
          "if libc.mmap(None, 5000, 1, 1, fd, 0) in (None, ctypes.c_void_p(-1).value):\n"
          "    sys.exit(1)\n"
          "os.close(fd)\n"
          "os.chdir('/')\n"
          "with open('/proc/self/comm', 'w') as comm:\n"
          "    comm.write('mapper')\n"
          "time.sleep(120)\n",
          held.string()},
         "mapper",
         "",
         "comm"},
    };
    for (const auto& c : cases) {
        if (c.how != std::string("working folder")) {
            fs::remove_all(home);
            fs::remove_all(data);
            SetUp();
        }
        settings(true);
        ASSERT_TRUE(fs::exists(held) && fs::exists(free)) << c.how;
        auto user = process::spawn(c.argv);
        ASSERT_TRUE(user) << c.how;
        // The program uses the folder under its final name once its /proc
        // entries read so (a shell that has changed folder may not have run
        // `exec` yet). However slow the machine, the wait ends only then, or
        // when the program ended without getting there.
        const std::string proc = "/proc/" + std::to_string(user->pid()) + "/";
        auto ready = [&] {
            std::error_code ec;
            return test_support::read_file(proc + "comm").starts_with(c.name) &&
                   (c.link.empty() || fs::read_symlink(proc + c.proc_entry, ec) == c.link);
        };
        test_support::eventually([&] { return ready() || user->exited(); });
        ASSERT_TRUE(ready()) << c.how;
        auto r = run(ipc({"--watch-runs", "1", "--background"}));
        user->kill();
        user->wait_for(test_support::scaled_ms(60000));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(fs::exists(held)) << c.how;
        EXPECT_FALSE(fs::exists(free)) << c.how;
        EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/someapp")) << c.how;
        // The journal tells both: the folder in use skipped, and why.
        std::istringstream lines(test_support::read_file(data / "history.jsonl"));
        std::string last;
        for (std::string line; std::getline(lines, line);) last = line;
        auto record = json::parse(last);
        EXPECT_EQ(record["auto"], true);
        EXPECT_GE(record["done"].get<int>(), 1);
        bool told = false;
        for (const auto& i : record["items"])
            if (i["path"] == held.string()) {
                EXPECT_EQ(i["outcome"], "skipped");
                const std::string why = i["message"].is_string() ? i["message"] : json("");
                EXPECT_NE(why.find(c.name), std::string::npos) << i;
                told = true;
            }
        EXPECT_TRUE(told) << c.how << ": " << last;
        // The report the run ends with no longer lists what went.
        auto got = reports(r.out);
        ASSERT_EQ(got.size(), 1u);
        for (const auto& i : got[0]["items"]) EXPECT_NE(i["path"], free.string());
    }
}

// The outcome and message the last journal record gives each path.
std::map<std::string, std::pair<std::string, std::string>> last_record_items(const fs::path& data) {
    std::istringstream lines(test_support::read_file(data / "history.jsonl"));
    std::string last;
    for (std::string line; std::getline(lines, line);) last = line;
    std::map<std::string, std::pair<std::string, std::string>> out;
    auto record = json::parse(last, nullptr, false);
    if (!record.is_object() || !record["items"].is_array()) return out;
    for (const auto& i : record["items"])
        out[i["path"]] = {i["outcome"], i["message"].is_string() ? i["message"] : json("")};
    return out;
}

// Nobody watches an automatic cleaning: a cache folder that holds a git
// repository with a commit, directly or further down (a checkout a tool made
// there), or a bare repository (a mirror, whatever its name), or that is a
// worktree's own folder moved there, stays, just before acting as well as
// when the cleaning starts, and its worktree still works; the other caches
// go, one holding a folder named like a bare repository that is none too.
TEST_F(WatchIpc, AutomaticCleaningLeavesAFolderHoldingARepository) {
    using test_support::Repo;
    const fs::path direct = home / ".cache/appD", nested = home / ".cache/appE";
    const fs::path mirrors = home / ".cache/mirrors", by_hand = home / ".cache/appF";
    const fs::path free = home / ".cache/someapp", alike = home / ".cache/appG";
    const fs::path worktree = home / ".cache/c8";
    ASSERT_TRUE(test_support::fixture_moved_worktree(tmp / "main", tmp / "wt", worktree,
                                                     test_support::Common::absolute));
    for (const fs::path& repo : {direct, nested / "checkouts/lib"}) {
        test_support::write_file(repo / "work.txt", std::string(20000, 'w'));
        ASSERT_TRUE(test_support::fixture_repo(repo));
        ASSERT_TRUE(test_support::fixture_git(repo, {"add", "work.txt"}));
        ASSERT_TRUE(test_support::fixture_git(repo, {"commit", "-q", "-m", "work"}));
    }
    const std::pair<fs::path, Repo> bare[] = {{mirrors / "backup.git", Repo::bare},
                                              {by_hand / "mirror", Repo::by_hand},
                                              {alike / "x.git", Repo::look_alike}};
    for (const auto& [at, kind] : bare) {
        ASSERT_TRUE(test_support::fixture_repository(at, kind)) << at;
        test_support::write_file(at.parent_path() / "data.bin", std::string(20000, 'd'));
    }
    settings(true);
    auto r = run(ipc({"--watch-runs", "1", "--background"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(free));
    EXPECT_FALSE(fs::exists(alike));
    const std::string left = "Holds a Git repository: an automatic cleaning leaves it in place.";
    auto items = last_record_items(data);
    EXPECT_TRUE(fs::exists(direct / ".git") && fs::exists(nested / "checkouts/lib/.git"));
    EXPECT_TRUE(fs::exists(mirrors / "backup.git/HEAD") && fs::exists(by_hand / "mirror/HEAD"));
    for (const fs::path& folder : {direct, nested, mirrors, by_hand, worktree})
        EXPECT_EQ(items[folder.string()], (std::pair<std::string, std::string>{"skipped", left}))
            << folder;
    EXPECT_TRUE(test_support::fixture_git(tmp / "wt", {"status", "--porcelain"}));
    EXPECT_EQ(items[free.string()].first, "done");
    EXPECT_EQ(items[alike.string()].first, "done");
}

// A program of a mount namespace of its own, where the cache is bound under
// another path (as in a container), uses the folder: by working in it or by
// holding one of its files open. What its links reach is the cache's own
// folder, whatever their text says, and the folder stays.
TEST_F(WatchIpc, AutomaticCleaningSeesAProgramOfAnotherMountNamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace with a bind mount needs root";
    if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "unshare is not installed";
    const fs::path held = home / ".cache/thumbnails";
    const fs::path mnt = tmp / "mnt";
    struct Case {
        const char* how;
        std::string body;  // run with the cache folder bound on $2
    } cases[] = {
        {"working folder", "cd \"$2/large\" && exec sleep 120"},
        {"open file", "exec 3<\"$2/large/a.png\" && cd / && exec sleep 120"},
    };
    for (const auto& c : cases) {
        fs::remove_all(home);
        fs::remove_all(data);
        SetUp();
        settings(true);
        fs::create_directories(mnt);
        auto user = process::spawn({"unshare", "-m", "--propagation", "private", "sh", "-c",
                                    "mount --bind \"$1\" \"$2\" && " + c.body, "sh", held.string(),
                                    mnt.string()});
        ASSERT_TRUE(user) << c.how;
        const std::string comm = "/proc/" + std::to_string(user->pid()) + "/comm";
        test_support::eventually(
            [&] { return test_support::read_file(comm).starts_with("sleep") || user->exited(); });
        ASSERT_TRUE(test_support::read_file(comm).starts_with("sleep")) << c.how;
        auto r = run(ipc({"--watch-runs", "1", "--background"}));
        user->kill();
        user->wait_for(5000);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(fs::exists(held / "large/a.png")) << c.how;
        EXPECT_FALSE(fs::exists(home / ".cache/someapp")) << c.how;
        auto items = last_record_items(data);
        EXPECT_EQ(items[held.string()].first, "skipped") << c.how;
        EXPECT_NE(items[held.string()].second.find("sleep"), std::string::npos) << c.how;
    }
}

// The watch of a user who cannot read other users' processes: a cache file
// that another user's program holds open stays, as does a cache whose files
// the kernel cannot answer for (one of them belongs to another user, so no
// lease can be asked on it) while processes that cannot be read run; a cache
// that nothing holds still goes.
TEST_F(WatchIpc, AutomaticCleaningOfAUserWhoCannotReadOtherProcesses) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the watch as another user needs root";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
    const std::vector<std::string> as_user = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
    auto reach = as_user;
    reach.insert(reach.end(), {VONTREL_IPC_BIN, "--help"});
    if (run(reach).exit_code != 0)
        GTEST_SKIP() << "another user cannot run " << VONTREL_IPC_BIN << " from here";
    const fs::path held = home / ".cache/thumbnails";
    const fs::path foreign = home / ".cache/shared";
    const fs::path free = home / ".cache/someapp";
    test_support::write_file(foreign / "data", std::string(30000, 's'));
    settings(true);
    // The test's folders are the user's (nobody's); one file stays root's.
    const uid_t user = 65534;
    for (const auto& p : fs::recursive_directory_iterator(tmp.path()))
        ASSERT_EQ(::lchown(p.path().c_str(), user, user), 0) << p.path();
    ASSERT_EQ(::lchown(tmp.path().c_str(), user, user), 0);
    ASSERT_EQ(::lchown((foreign / "data").c_str(), 0, 0), 0);
    fs::permissions(disks.file().parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec);
    // Root's program holds a thumbnail open; the user cannot read its links.
    auto holder = process::spawn({"tail", "-f", (held / "large/a.png").string()});
    ASSERT_TRUE(holder);
    test_support::eventually([&] {
        std::error_code ec;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(holder->pid()) + "/fd", ec))
            if (fs::read_symlink(fd.path(), ec) == held / "large/a.png") return true;
        return holder->exited();
    });
    ASSERT_FALSE(holder->exited());
    auto argv = as_user;
    for (auto& a : ipc({"--watch-runs", "1", "--background"})) argv.push_back(a);
    auto r = run(argv);
    holder->kill();
    holder->wait_for(5000);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_TRUE(fs::exists(held / "large/a.png"));
    EXPECT_TRUE(fs::exists(foreign / "data"));
    EXPECT_FALSE(fs::exists(free));
    EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/someapp"));
    auto items = last_record_items(data);
    EXPECT_EQ(
        items[held.string()],
        std::make_pair(std::string("skipped"),
                       std::string("Open in another app: close that app before deleting it.")));
    EXPECT_EQ(items[foreign.string()].first, "skipped");
    EXPECT_TRUE(items[foreign.string()].second.starts_with("Possibly in use by "))
        << items[foreign.string()].second;
    EXPECT_EQ(items[free.string()].first, "done");
}

TEST_F(WatchIpc, TheStateFileSurvivesAKillDuringItsWrite) {
    // Checks run back to back, each writing "watch.json", and the process is
    // killed at varying moments: the file is always whole.
    std::vector<std::string> argv = {"env", "HOME=" + home.string(), "LANG=en_US.UTF-8",
                                     "GIT_CONFIG_GLOBAL=" + git.file(), "GIT_CONFIG_NOSYSTEM=1"};
    for (auto& a : ipc({"--watch-runs", "100000"})) argv.push_back(a);
    uint64_t last = 0;
    for (int round = 0; round < 8; ++round) {
        auto child = process::spawn(argv);
        ASSERT_TRUE(child);
        // The first round lets one check finish (a slow build may take
        // seconds to start), so that later rounds kill a process that is
        // rewriting a file already there.
        if (round == 0) {
            test_support::eventually([&] { return fs::exists(data / "watch.json"); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 97 * round));
        child->kill();
        child->wait_for(test_support::scaled_ms(60000));
        if (!fs::exists(data / "watch.json")) continue;
        auto text = test_support::read_file(data / "watch.json");
        auto state = json::parse(text, nullptr, false);
        ASSERT_TRUE(state.is_object()) << "round " << round << ": " << text;
        ASSERT_EQ(state.size(), 3u) << text;
        EXPECT_GE(state["lastCheckUnix"].get<uint64_t>(), last);
        last = state["lastCheckUnix"];
        for (const auto& e : fs::directory_iterator(data))
            EXPECT_FALSE(e.path().filename().string().starts_with("watch.json.unreadable"));
    }
    EXPECT_GT(last, 0u);
}

}  // namespace

}  // namespace watch_ipc_test
