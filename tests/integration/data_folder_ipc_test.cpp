// The files of the data folder as the real program writes them, watched
// through strace: every whole-file write is synced before its rename and its
// folder after it; every journal append is synced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "removal_support.hpp"
#include "shell/file_io.hpp"
#include "shell/process.hpp"
#include "storage/filesystem_scanner.hpp"
#include "test_support.hpp"

namespace data_folder_ipc_test {

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran run(std::vector<std::string> argv) {
    process::Options opts;
    opts.argv = std::move(argv);
    opts.timeout_ms = test_support::scaled_ms(120000);
    auto r = process::run(opts);
    if (!r) return {};
    return {r->exit_code, r->out, r->err};
}

// The names in `dir` of temporary files: a durable write's, or anything
// else named like one.
std::vector<std::string> temporaries_in(const fs::path& dir) {
    static const std::regex temp_re(R"re(tmp|migrating)re");
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (std::regex_search(name, temp_re)) out.push_back(name);
    }
    return out;
}

// A look at a JSON data file: "" when it is missing or whole.
std::string whole_json(const fs::path& file) {
    file_io::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    auto text = file_io::read_all(fd.get());
    if (!text) return "unreadable " + file.string();
    if (!nlohmann::json::accept(*text)) return file.filename().string() + " held: " + *text;
    return "";
}

// What the system calls of one thread did to the files.
struct Seen {
    struct Rename {
        std::string from, to;
        bool synced_before = false, folder_synced_after = false;
    };
    std::vector<Rename> renames;
    std::set<std::string> appends_synced;
};

// Reads one thread's log (strace -ff): descriptors are followed from their
// openat to their fsync.
void read_log(const std::string& text, Seen& seen) {
    static const std::regex open_re(R"re(^openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+).*\) = (\d+))re");
    static const std::regex sync_re(R"re(^f(?:data)?sync\((\d+)\)\s*= 0)re");
    static const std::regex rename_re(
        R"re(^rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)".*\) = 0)re");
    std::map<int, std::pair<std::string, std::string>> fds;  // fd -> path, flags
    std::set<std::string> synced;
    std::istringstream in(text);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, open_re)) {
            fds[std::stoi(m[3])] = {m[1], m[2]};
        } else if (std::regex_search(line, m, sync_re)) {
            auto it = fds.find(std::stoi(m[1]));
            if (it == fds.end()) continue;
            const auto& [path, flags] = it->second;
            synced.insert(path);
            if (flags.find("O_APPEND") != std::string::npos) seen.appends_synced.insert(path);
            if (flags.find("O_DIRECTORY") != std::string::npos) {
                for (auto& r : seen.renames)
                    if (fs::path(r.to).parent_path() == path) r.folder_synced_after = true;
            }
        } else if (std::regex_search(line, m, rename_re)) {
            seen.renames.push_back({m[1], m[2], synced.count(m[1]) > 0, false});
        }
    }
}

TEST(DataFolderIpc, WholeFilesAreSyncedBeforeTheirRenameAndAppendsAreSynced) {
    if (run({"sh", "-c", "command -v strace"}).status != 0)
        GTEST_SKIP() << "strace is not installed";
    test_support::TempDir tmp;
    fs::path data = tmp / "data", logs = tmp / "logs", root = tmp / "root";
    test_support::write_file(root / "a/b.txt", "b");
    fs::create_directories(logs);
    auto traced = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {"strace",
                                         "-ff",
                                         "-qq",
                                         "-s",
                                         "4096",
                                         "-o",
                                         (logs / "log").string(),
                                         "-e",
                                         "trace=openat,fsync,fdatasync,rename,renameat,renameat2",
                                         VONTREL_IPC_BIN,
                                         "--data",
                                         data.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    };
    auto r = traced({"set_exclusions", R"({"paths":["/x"]})"});
    if (r.status != 0 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "tracing is not permitted here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    r = traced({"--until", "tree-scan:done", "--linger", "1", "start_tree_scan",
                nlohmann::json{{"root", root.native()}, {"scanId", 1}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;

    Seen seen;
    for (const auto& e : fs::directory_iterator(logs))
        read_log(test_support::read_file(e.path()), seen);
    for (const char* name : {"settings.json", "index.bin"}) {
        SCOPED_TRACE(name);
        std::string target = (data / name).string();
        bool found = false;
        for (const auto& rn : seen.renames) {
            if (rn.to != target) continue;
            found = true;
            EXPECT_TRUE(rn.synced_before) << rn.from;
            EXPECT_TRUE(rn.folder_synced_after);
        }
        EXPECT_TRUE(found);
    }
    for (const char* name : {"history.jsonl", "disk-history.jsonl"})
        EXPECT_TRUE(seen.appends_synced.count((data / name).string())) << name;
}

// What reads each data file, through the real commands.
using Commands = std::vector<std::vector<std::string>>;
const std::pair<const char*, Commands> READERS[] = {
    {"watch.json", {{"get_language"}, {"watch_status"}}},
    {"history.jsonl",
     {{"history", R"({"limit":10})"},
      {"support_report", R"({"full":false})"},
      {"export_history", R"({"path":"EXPORT"})"}}},
    {"startup.json", {{"startup_list"}, {"startup_journal"}}},
    {"settings.json", {{"get_settings"}}},
    {"disk-history.jsonl", {{"disk_history"}}},
    {"index.bin", {{"--restore", "tree_summary"}}},
    {"ai-cache.json", {{"ai_cached", R"({"path":"/nowhere"})"}}},
    {"trash-moves.jsonl", {{"trashed_items"}}},
    {".env", {{"ai_status"}}},
};

// Runs every reader of a data file in place of which `plant` put something
// the program never wrote: each answers at once and the program carries on.
void every_reader_answers(const std::function<void(const fs::path& file)>& plant) {
    for (const auto& [file, commands] : READERS) {
        SCOPED_TRACE(file);
        test_support::TempDir tmp;
        fs::path data = tmp / "data", home = tmp / "home";
        fs::create_directories(data);
        fs::create_directories(home);
        plant(data / file);
        for (auto command : commands) {
            SCOPED_TRACE(command.back());
            if (command.back() == R"({"path":"EXPORT"})")
                command.back() = nlohmann::json{{"path", (tmp / "export.json").string()}}.dump();
            process::Options o;
            o.argv = {VONTREL_IPC_BIN, "--data", data.string()};
            o.argv.insert(o.argv.end(), command.begin(), command.end());
            o.env = {{"HOME", home.string()},
                     {"XDG_CONFIG_HOME", (home / ".config").string()},
                     {"XDG_DATA_HOME", (home / ".local/share").string()},
                     {"XDG_CACHE_HOME", (home / ".cache").string()}};
            o.cwd = tmp.path().string();
            o.timeout_ms = test_support::scaled_ms(20000);
            auto r = process::run(o);
            ASSERT_TRUE(r);
            EXPECT_FALSE(r->timed_out);
            EXPECT_EQ(r->exit_code, 0) << r->err;
        }
    }
}

// A FIFO planted under the name of a data file holds nothing: the program
// starts, and every command that reads the file answers at once, taking the
// file for missing. The FIFO itself is left alone.
TEST(DataFolderIpc, AFifoInPlaceOfADataFileHoldsNoCommand) {
    every_reader_answers([](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); });
    test_support::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "watch.json").c_str(), 0600), 0);
    ASSERT_EQ(run({VONTREL_IPC_BIN, "--data", tmp.path().string(), "watch_status"}).status, 0);
    struct stat st {};
    EXPECT_EQ(::lstat((tmp / "watch.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A data file grown beyond reason (a sparse terabyte) is read as damaged, or
// only its newest part is read: no command runs out of memory or takes long.
TEST(DataFolderIpc, ADataFileLargerThanItCanBeStopsNoCommand) {
    every_reader_answers(
        [](const fs::path& file) { test_support::sparse_file(file, uint64_t{1} << 40, "{}"); });
}

// A record nested a hundred thousand deep, in a data file or from the page,
// is refused as unreadable: writing it out again would end the program.
TEST(DataFolderIpc, ARecordNestedTooDeepIsRefused) {
    test_support::TempDir tmp;
    fs::path data = tmp / "data";
    test_support::write_file(data / "history.jsonl", "{\"kind\":\"scan\"}\n{\"items\":" +
                                                         test_support::nested_json(100000) + "}\n");
    auto r = run({VONTREL_IPC_BIN, "--data", data.string(), "history", R"({"limit":10})"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).size(), 1u) << r.out;
    r = run({VONTREL_IPC_BIN, "--data", data.string(), "export_history",
             nlohmann::json{{"path", (tmp / "export.json").string()}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    // As the page sends it (one argument of a command line holds 128 KiB).
    r = run({VONTREL_IPC_BIN, "--data", data.string(), "save_settings",
             "{\"settings\":{\"globalCleanup\":" + test_support::nested_json(50000) + "}}"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(fs::exists(data / "settings.json"));
}

// On a full disk a save that fails says so in the answer or the event, and
// leaves no temporary file behind.
TEST(DataFolderIpc, AFullDiskIsToldAndLeavesNoTemporaryFile) {
    test_support::TempDir tmp;
    fs::path data = tmp / "data", home = tmp / "home", root = tmp / "root";
    fs::path autostart = data / "config/autostart";
    test_support::write_file(root / "a.txt", "a");
    fs::create_directories(data);
    fs::create_directories(home);
    auto mounted = removal_support::TestMount::tmpfs(data, "1m");
    if (!mounted) GTEST_SKIP() << mounted.why();
    test_support::write_file(autostart / "tool.desktop",
                             "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n");
    {
        // Filled to the last byte.
        file_io::Fd fill(::open((data / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fill);
        const std::string block(4096, 'x');
        while (::write(fill.get(), block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
    }
    auto ipc = [&](std::vector<std::string> args) {
        process::Options o;
        o.argv = {VONTREL_IPC_BIN, "--data", data.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"HOME", home.string()},
                 {"XDG_CONFIG_HOME", (data / "config").string()},
                 {"XDG_CONFIG_DIRS", (tmp / "etc-xdg").string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"XDG_CACHE_HOME", (home / ".cache").string()},
                 {"LANGUAGE", "en"}};
        o.timeout_ms = test_support::scaled_ms(60000);
        auto r = process::run(o);
        return r ? Ran{r->exit_code, r->out, r->err} : Ran{};
    };
    const std::string full = "No space left on device";

    auto r = ipc({"--until", "tree-scan:done", "start_tree_scan",
                  nlohmann::json{{"root", root.native()}, {"scanId", 1}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::optional<nlohmann::json> done;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("event", "") == "tree-scan" && j["payload"]["kind"] == "done")
            done = j["payload"];
    }
    ASSERT_TRUE(done) << r.out;
    EXPECT_EQ((*done)["indexError"], "The scan could not be saved for the next start (" +
                                         (data / "index.bin").string() + "): " + full);
    EXPECT_EQ(temporaries_in(data), std::vector<std::string>{});

    r = ipc({"watch_check"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::optional<nlohmann::json> report;
    lines = std::istringstream(r.out);
    for (std::string line; std::getline(lines, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("checkedUnix")) report = j;
    }
    ASSERT_TRUE(report) << r.out;
    EXPECT_EQ((*report)["saveError"], "The watch's state could not be saved (" +
                                          (data / "watch.json").string() + "): " + full);
    EXPECT_EQ(temporaries_in(data), std::vector<std::string>{});

    r = ipc({"startup_set", R"({"id":"xdg|tool.desktop","enabled":false})"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(full), std::string::npos) << r.err;
    EXPECT_EQ(temporaries_in(autostart), std::vector<std::string>{});
    EXPECT_EQ(test_support::read_file(autostart / "tool.desktop"),
              "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n");
}

// ---- Several processes on one data folder at once ----

// What goes wrong in rounds of vontrel-ipc calls made by several processes
// at once on one data folder. Every round starts all the processes at
// once, so a few rounds may show a race as many do: where a quarter of
// them was seen failing on the unlocked writes, the sanitizer build makes
// that many (test_support::rounds).
class Together {
  public:
    explicit Together(const fs::path& tmp)
        : data_(tmp / "data"), home_(tmp / "home"), etc_(tmp / "etc-xdg") {
        fs::create_directories(home_);
    }
    const fs::path& data() const { return data_; }

    // One vontrel-ipc call with this test's own home.
    Ran call(const std::vector<std::string>& args) const {
        process::Options o;
        o.argv = {VONTREL_IPC_BIN, "--data", data_.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"HOME", home_.string()},
                 {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                 {"XDG_CONFIG_DIRS", etc_.string()},
                 {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                 {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                 {"LANGUAGE", "en"}};
        o.timeout_ms = test_support::scaled_ms(120000);
        auto r = process::run(o);
        return r ? Ran{r->exit_code, r->out, r->err} : Ran{};
    }

    // A loop: for each round, the arguments of its call; and a check of
    // what the call answered ("" when it is right).
    struct Loop {
        std::function<std::vector<std::string>(int round)> args;
        std::function<std::string(const Ran&)> check = [](const Ran& r) {
            return r.status == 0 ? std::string()
                                 : "status " + std::to_string(r.status) + ": " + r.err;
        };
    };

    // Runs every loop for `rounds` rounds, each in a thread of its own,
    // while `look` (when given) looks at the data folder over and over;
    // answers what went wrong.
    std::vector<std::string> run(const std::vector<Loop>& loops, int rounds,
                                 const std::function<std::string()>& look = {}) const {
        std::mutex mu;
        std::vector<std::string> wrong;
        auto note = [&](std::string what) {
            std::lock_guard hold(mu);
            if (wrong.size() < 20) wrong.push_back(std::move(what));
        };
        std::atomic<bool> done{false};
        std::thread looker;
        if (look)
            looker = std::thread([&] {
                while (!done) {
                    if (auto what = look(); !what.empty()) note("seen: " + what);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        std::vector<std::thread> threads;
        for (size_t l = 0; l < loops.size(); ++l)
            threads.emplace_back([&, l] {
                for (int round = 0; round < rounds; ++round) {
                    auto args = loops[l].args(round);
                    if (auto what = loops[l].check(call(args)); !what.empty())
                        note(args.front() + " (loop " + std::to_string(l) + ", round " +
                             std::to_string(round) + "): " + what);
                }
            });
        for (auto& t : threads) t.join();
        done = true;
        if (looker.joinable()) looker.join();
        return wrong;
    }

  private:
    fs::path data_, home_, etc_;
};

// Loops of single-key writers in ten processes at once (the language, the
// exclusions, the profile), with readers: every save answers success, no
// reader ever finds the file half written, each key ends with its writer's
// last value, and no temporary file stays.
TEST(DataFolderIpc, SettingsWritersInManyProcessesLoseNothing) {
    test_support::TempDir tmp;
    Together at(tmp.path());
    const int rounds = test_support::rounds(24);
    std::vector<Together::Loop> loops;
    for (int p = 0; p < 7; ++p)
        loops.push_back({[p, rounds](int round) -> std::vector<std::string> {
            const bool en = round == rounds - 1 || (round + p) % 2 == 1;
            return {"set_language", nlohmann::json{{"choice", en ? "en" : "fr"}}.dump()};
        }});
    loops.push_back({[](int round) -> std::vector<std::string> {
        return {"set_exclusions",
                nlohmann::json{{"paths", {"/kept/" + std::to_string(round), "/kept/all"}}}.dump()};
    }});
    loops.push_back({[rounds](int round) -> std::vector<std::string> {
        return {
            "set_profile",
            nlohmann::json{{"choice", round % 2 == 1 || round == rounds - 1 ? "dev" : "general"}}
                .dump()};
    }});
    loops.push_back({[](int) -> std::vector<std::string> { return {"get_settings"}; },
                     [](const Ran& r) -> std::string {
                         if (r.status != 0 || !r.err.empty() || !nlohmann::json::accept(r.out))
                             return "status " + std::to_string(r.status) + ": " + r.out + r.err;
                         return "";
                     }});
    const fs::path file = at.data() / "settings.json";
    EXPECT_EQ(at.run(loops, rounds, [&] { return whole_json(file); }), std::vector<std::string>{});

    auto saved = nlohmann::json::parse(test_support::read_file(file));
    EXPECT_EQ(saved["language"], "en");
    EXPECT_EQ(saved["exclusions"],
              (nlohmann::json{"/kept/" + std::to_string(rounds - 1), "/kept/all"}));
    EXPECT_EQ(saved["profile"], "dev");
    EXPECT_EQ(temporaries_in(at.data()), std::vector<std::string>{});
    for (const auto& e : fs::directory_iterator(at.data()))
        EXPECT_FALSE(e.path().filename().string().starts_with("settings.json.unreadable"))
            << "nothing was ever damaged";
}

// Whole records saved by four processes at once: every save answers
// success, a reader always finds one whole record, and the file ends with
// the last record of one of them, all of it.
TEST(DataFolderIpc, WholeSettingsSavedByManyProcessesStayWhole) {
    test_support::TempDir tmp;
    Together at(tmp.path());
    // All the rounds in every build: a quarter of them did not show the
    // race of the unlocked writes under the sanitizers.
    const int rounds = 24;
    auto record = [](int p, int round) {
        const std::string mark = std::to_string(p) + "-" + std::to_string(round);
        return nlohmann::json{{"aiModel", "model-" + mark},
                              {"aiConsentProvider", "provider-" + mark},
                              {"exclusions", {"/saved/" + mark}},
                              {"language", p % 2 ? "en" : "fr"}};
    };
    std::vector<Together::Loop> loops;
    for (int p = 0; p < 4; ++p)
        loops.push_back({[p, &record](int round) -> std::vector<std::string> {
            return {"save_settings", nlohmann::json{{"settings", record(p, round)}}.dump()};
        }});
    const fs::path file = at.data() / "settings.json";
    EXPECT_EQ(at.run(loops, rounds, [&] { return whole_json(file); }), std::vector<std::string>{});

    auto saved = nlohmann::json::parse(test_support::read_file(file));
    const std::string model = saved["aiModel"];
    int writer = -1;
    for (int p = 0; p < 4; ++p)
        if (model == "model-" + std::to_string(p) + "-" + std::to_string(rounds - 1)) writer = p;
    ASSERT_GE(writer, 0) << "not the last record of any writer: " << saved.dump();
    auto last = record(writer, rounds - 1);
    for (const auto& [key, value] : last.items()) EXPECT_EQ(saved[key], value) << key;
    EXPECT_EQ(temporaries_in(at.data()), std::vector<std::string>{});
}

// Two scans at once, round after round, each saving the index: every save
// answers success ("done" carries no "indexError"), the file always loads
// whole, and it ends as one of the two scans wrote it.
TEST(DataFolderIpc, TwoScansAtOnceLeaveAWholeIndex) {
    test_support::TempDir tmp;
    Together at(tmp.path());
    const fs::path roots[] = {tmp / "first", tmp / "second"};
    for (int i = 0; i < 200; ++i) {
        fs::create_directories(roots[0] / std::to_string(i) / "a");
        fs::create_directories(roots[1] / ("d" + std::to_string(i)));
    }
    // All the rounds in every build, as above.
    const int rounds = 20;
    std::vector<Together::Loop> loops;
    for (int s = 0; s < 2; ++s)
        loops.push_back(
            {[&, s](int round) -> std::vector<std::string> {
                 return {"--until", "tree-scan:done", "start_tree_scan",
                         nlohmann::json{{"root", roots[s].native()}, {"scanId", round + 1}}.dump()};
             },
             [](const Ran& r) -> std::string {
                 if (r.status != 0) return "status " + std::to_string(r.status) + ": " + r.err;
                 std::istringstream lines(r.out);
                 for (std::string line; std::getline(lines, line);) {
                     auto j = nlohmann::json::parse(line, nullptr, false);
                     if (j.is_object() && j.value("event", "") == "tree-scan" &&
                         j["payload"]["kind"] == "done")
                         return j["payload"].contains("indexError")
                                    ? j["payload"]["indexError"].get<std::string>()
                                    : "";
                 }
                 return "no done event: " + r.out;
             }});
    const fs::path file = at.data() / "index.bin";
    auto look = [&]() -> std::string {
        if (!fs::exists(file)) return "";
        auto loaded = filesystem_scanner::ScanIndex::load(file);
        return loaded ? "" : "index.bin: " + loaded.error();
    };
    EXPECT_EQ(at.run(loops, rounds, look), std::vector<std::string>{});

    auto loaded = filesystem_scanner::ScanIndex::load(file);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->root == roots[0] || loaded->root == roots[1]) << loaded->root;
    EXPECT_EQ(loaded->dirs.size(), loaded->root == roots[0] ? 401u : 201u);
    EXPECT_EQ(temporaries_in(at.data()), std::vector<std::string>{});
}

// Watch checks run by three processes at once each record their time:
// every report says its state was saved, and the state file stays whole.
TEST(DataFolderIpc, WatchChecksInManyProcessesSaveTheirState) {
    test_support::TempDir tmp;
    Together at(tmp.path());
    std::vector<Together::Loop> loops;
    for (int p = 0; p < 3; ++p)
        loops.push_back({[](int) -> std::vector<std::string> {
                             return {"--watch-runs", "3"};
                         },
                         [](const Ran& r) -> std::string {
                             if (r.status != 0)
                                 return "status " + std::to_string(r.status) + ": " + r.err;
                             std::istringstream lines(r.out);
                             for (std::string line; std::getline(lines, line);) {
                                 auto j = nlohmann::json::parse(line, nullptr, false);
                                 if (j.is_object() && j.contains("saveError"))
                                     return j["saveError"].get<std::string>();
                             }
                             return "";
                         }});
    const fs::path file = at.data() / "watch.json";
    EXPECT_EQ(at.run(loops, 6, [&] { return whole_json(file); }), std::vector<std::string>{});
    auto state = nlohmann::json::parse(test_support::read_file(file));
    EXPECT_GT(state["lastCheckUnix"].get<uint64_t>(), 0u);
    EXPECT_EQ(temporaries_in(at.data()), std::vector<std::string>{});
}

}  // namespace

}  // namespace data_folder_ipc_test
