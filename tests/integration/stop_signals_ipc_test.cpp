// SIGTERM (a logout) and SIGINT (Ctrl+C) through vontrel-ipc: a cleanup of
// many files, a ZIP and a verified copy stopped by one end as their cancel
// ends them (the current item finishes, the report is sent and journalled,
// nothing is left half made), and the program then exits; a second signal
// ends it at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "shell/file_io.hpp"
#include "test_support.hpp"

extern char** environ;

namespace stop_signals_ipc_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::write_file;

// A loopback server that takes connections and never answers: an AI
// provider's test sent to it from inside an event holds the operation that
// emits it there, until `release` closes it (the waiting call then fails at
// once).
class Hold {
  public:
    Hold() : listener_(test_support::listen_on_loopback()) {}
    // The --then that holds the N-th event of that kind where it is emitted.
    std::vector<std::string> at(const std::string& trigger) const {
        return {"--then", trigger, "ai_test",
                json{{"provider", "ollama"}, {"baseUrl", listener_.provider_url()}, {"key", "k"}}
                    .dump()};
    }
    bool ready() const { return static_cast<bool>(listener_); }
    void release() { listener_.fd.reset(); }

  private:
    test_support::LoopbackListener listener_;
};

// vontrel-ipc started as a person's shell starts it (no signal blocked or
// ignored), its output in files, known by its process id.
class Started {
  public:
    Started(const std::vector<std::string>& argv, const fs::path& dir,
            const std::vector<std::string>& env)
        : out_(dir / "out"), err_(dir / "err") {
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        ::posix_spawn_file_actions_init(&fa);
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0600);
        ::posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0600);
        sigset_t none, stops;
        sigemptyset(&none);
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ::posix_spawnattr_setsigmask(&attr, &none);
        ::posix_spawnattr_setsigdefault(&attr, &stops);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> vars = env;
        for (char** e = environ; *e; ++e) vars.emplace_back(*e);  // the first of a name wins
        std::vector<char*> envp;
        for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&fa);
        ::posix_spawnattr_destroy(&attr);
    }
    ~Started() {
        if (pid_ <= 0 || status_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }
    // Whether the program blocks both stop signals yet (its own handling
    // has begun: before, a signal would end it).
    bool taking_signals() const {
        std::istringstream status(
            test_support::proc_file(("/proc/" + std::to_string(pid_) + "/status").c_str()));
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("SigBlk:")) {
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                const unsigned long long both = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
                return (mask & both) == both;
            }
        return false;
    }
    // The wait status once the program has ended, waiting `ms` (scaled) at
    // most.
    std::optional<int> ended(int ms) {
        test_support::eventually(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
                return status_.has_value();
            },
            std::chrono::milliseconds(ms));
        return status_;
    }

  private:
    fs::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::vector<json> lines_of(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    return lines;
}

std::vector<json> payloads(const std::string& out, const std::string& event,
                           const std::string& kind) {
    std::vector<json> found;
    for (const auto& j : lines_of(out))
        if (j.is_object() && j.value("event", "") == event &&
            j["payload"].value("kind", "") == kind)
            found.push_back(j["payload"]);
    return found;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry below `dir`, by its path relative to it.
std::vector<std::string> tree_of(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

bool partial_name(const std::string& name) {
    return name.ends_with(".vontrel-partiel") || name.starts_with(".vontrel-");
}

enum class Operation { cleanup, zip, copy };

struct Case {
    const char* what;  // the test's name
    Operation operation;
    int signo;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.what;
}

constexpr int ITEMS = 400;

// A home, a data folder and a destination of the test's own; the disks as
// the runs see them, roomy whatever the machine has left.
class StopSignalsIpc : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(usb);
        ASSERT_TRUE(hold.ready());
    }

    // Starts `command` with `args`, held from inside the event `trigger`,
    // and answers once the run is held there and the program takes signals.
    std::unique_ptr<Started> start_held(const std::string& trigger, const std::string& until,
                                        const std::string& command, const json& args) {
        std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
        auto then = hold.at(trigger);
        argv.insert(argv.end(), then.begin(), then.end());
        argv.insert(argv.end(), {"--until", until, command, args.dump()});
        auto started = std::make_unique<Started>(
            argv, tmp.path(),
            std::vector<std::string>{"HOME=" + home.string(), "XDG_DATA_HOME=" + data_home.string(),
                                     // A locale of no language: English, whatever
                                     // LANGUAGE lists.
                                     "LANG=C.UTF-8", "LANGUAGE=fr", "LC_ALL=", "LC_MESSAGES=",
                                     // The held call waits far longer than any test.
                                     "VONTREL_AI_TIMEOUT_MS=600000"});
        EXPECT_GT(started->pid(), 0);
        const auto event = trigger.substr(0, trigger.find(':'));
        const auto kind =
            trigger.substr(trigger.find(':') + 1, trigger.rfind(':') - trigger.find(':') - 1);
        const auto index = std::stoul(trigger.substr(trigger.rfind(':') + 1));
        EXPECT_TRUE(test_support::eventually([&] {
            return payloads(started->out(), event, kind).size() >= index;
        })) << "never held: "
            << started->out() << started->err();
        EXPECT_TRUE(test_support::eventually([&] { return started->taking_signals(); }));
        return started;
    }

    // Sends the signal and waits until the program says it took it.
    void stop(Started& run, int signo) {
        ASSERT_EQ(::kill(run.pid(), signo), 0);
        const std::string name = signo == SIGTERM ? "SIGTERM" : "SIGINT";
        ASSERT_TRUE(test_support::eventually([&] {
            return run.err().find("Stop requested (" + name + "): the running operations") !=
                   std::string::npos;
        })) << run.err();
    }

    json journal() {
        process::Options o;
        o.argv = {VONTREL_IPC_BIN, "--data", data.string(), "history", R"({"limit":10})"};
        o.timeout_ms = test_support::scaled_ms(60000);
        auto r = process::run(o);
        if (!r || r->exit_code != 0) return {};
        return json::parse(r->out, nullptr, false);
    }

    test_support::TempDir tmp;
    fs::path home = tmp / "home", data = tmp / "data", usb = tmp / "usb";
    fs::path data_home = home / ".local/share", home_trash = data_home / "Trash";
    test_support::DiskSpace disks{{{"/", uint64_t(400) << 30, uint64_t(1) << 40}}};
    Hold hold;
};

TEST_P(StopSignalsIpc, StopsTheOperationAsItsCancelDoesThenExits) {
    const Case& c = GetParam();
    std::unique_ptr<Started> run;
    const char* event = nullptr;
    if (c.operation == Operation::cleanup) {
        json items = json::array();
        for (int i = 0; i < ITEMS; ++i) {
            const fs::path p = home / "old" / ("f" + std::to_string(i) + ".log");
            write_file(p, "log " + std::to_string(i));
            items.push_back(
                {{"path", p.string()}, {"fingerprint", test_support::fingerprint_of(p)}});
        }
        event = "cleanup";
        run =
            start_held("cleanup:item:3", "cleanup:done", "start_cleanup",
                       {{"items", items}, {"action", "trash"}, {"confirmation", ""}, {"opId", 31}});
    } else {
        write_file(home / "Big/a.bin", test_support::random_bytes(6 << 20, 1));
        write_file(home / "Big/b.bin", test_support::random_bytes(3 << 20, 2));
        write_file(home / "note.txt", "note");
        const json paths = {(home / "Big").string(), (home / "note.txt").string()};
        if (c.operation == Operation::zip) {
            event = "compression";
            run =
                start_held("compression:progress:1", "compression:done", "start_compression",
                           {{"paths", paths}, {"target", (usb / "a.zip").string()}, {"opId", 32}});
        } else {
            event = "archive";
            run = start_held("archive:progress:1", "archive:done", "start_archive",
                             {{"paths", paths}, {"destination", usb.string()}, {"opId", 33}});
        }
    }
    stop(*run, c.signo);
    hold.release();
    auto status = run->ended(120000);
    ASSERT_TRUE(status) << "still running: " << run->err();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + c.signo)
        << "wait status " << *status << ": " << run->err();

    const std::string out = run->out();
    auto done = payloads(out, event, "done");
    ASSERT_EQ(done.size(), 1u) << out << run->err();
    const json& report = done[0]["report"];
    EXPECT_TRUE(report["cancelled"]) << report.dump();
    json records = journal();
    ASSERT_TRUE(records.is_array() && !records.empty()) << records.dump();
    EXPECT_TRUE(records[0]["cancelled"]) << records[0].dump();

    if (c.operation == Operation::cleanup) {
        // The items moved up to the held one, the rest untouched.
        EXPECT_EQ(records[0]["kind"], "trash");
        const uint64_t moved = report["done"];
        EXPECT_GE(moved, 3u);
        EXPECT_LT(moved, static_cast<uint64_t>(ITEMS));
        EXPECT_EQ(records[0]["done"], moved);
        EXPECT_EQ(report["skipped"], ITEMS - moved);
        EXPECT_EQ(report["items"][ITEMS - 1]["message"], "Cancelled before processing.");
        for (int i = 0; i < ITEMS; ++i) {
            const fs::path p = home / "old" / ("f" + std::to_string(i) + ".log");
            const bool in_trash = fs::exists(home_trash / "files" / p.filename());
            EXPECT_NE(fs::exists(p), in_trash) << p;
            EXPECT_EQ(in_trash, static_cast<uint64_t>(i) < moved) << p;
        }
        // Each information file describes an item of the trash: those
        // written ahead for the items that stayed went again.
        std::vector<std::string> described;
        for (const auto& name : names_in(home_trash / "info"))
            described.push_back(name.substr(0, name.size() - std::string(".trashinfo").size()));
        EXPECT_EQ(described, names_in(home_trash / "files"));
        EXPECT_EQ(described.size(), moved);
        EXPECT_TRUE(names_in(data / "trash-ahead").empty()) << "the run's records went too";
    } else {
        for (const auto& item : report["items"]) EXPECT_NE(item["outcome"], "verified") << item;
        if (c.operation == Operation::zip) {
            EXPECT_EQ(records[0]["kind"], "compress");
            EXPECT_TRUE(report["archive"].is_null());
            for (const auto& item : report["items"]) EXPECT_EQ(item["message"], "Cancelled.");
            EXPECT_TRUE(tree_of(usb).empty()) << "neither the archive nor its partial";
        } else {
            EXPECT_EQ(records[0]["kind"], "archive");
            EXPECT_EQ(report["items"][0]["message"], "Cancelled.");
            EXPECT_EQ(report["items"][1]["message"], "Cancelled before copying.");
            EXPECT_EQ(tree_of(usb), (std::vector<std::string>{"Vontrel Archive"}))
                << "no copy, whole or partial";
        }
        for (const auto& name : tree_of(usb)) EXPECT_FALSE(partial_name(name)) << name;
        EXPECT_TRUE(names_in(data / "partials").empty()) << "the partial's record went too";
    }
}

INSTANTIATE_TEST_SUITE_P(, StopSignalsIpc,
                         ::testing::Values(Case{"CleanupBySigterm", Operation::cleanup, SIGTERM},
                                           Case{"CleanupBySigint", Operation::cleanup, SIGINT},
                                           Case{"ZipBySigterm", Operation::zip, SIGTERM},
                                           Case{"ZipBySigint", Operation::zip, SIGINT},
                                           Case{"CopyBySigterm", Operation::copy, SIGTERM},
                                           Case{"CopyBySigint", Operation::copy, SIGINT}),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                             return param_info.param.what;
                         });

// While the operations stop, a second signal ends the program at once: the
// run is still held when it has gone, and it sent no last event.
TEST_F(StopSignalsIpc, ASecondSignalEndsTheProgramAtOnce) {
    json items = json::array();
    for (int i = 0; i < 20; ++i) {
        const fs::path p = home / ("k" + std::to_string(i));
        write_file(p, "item");
        items.push_back({{"path", p.string()}, {"fingerprint", test_support::fingerprint_of(p)}});
    }
    auto run =
        start_held("cleanup:item:2", "cleanup:done", "start_cleanup",
                   {{"items", items}, {"action", "trash"}, {"confirmation", ""}, {"opId", 41}});
    stop(*run, SIGTERM);
    ASSERT_EQ(::kill(run->pid(), SIGINT), 0);
    auto status = run->ended(60000);
    ASSERT_TRUE(status) << "the second signal did not end it: " << run->err();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGINT)
        << "wait status " << *status;
    EXPECT_TRUE(payloads(run->out(), "cleanup", "done").empty()) << run->out();
    hold.release();
}

}  // namespace

}  // namespace stop_signals_ipc_test
