// The developer tools through vontrel-ipc on a fixture home given to the
// child as its HOME: git projects with their local remotes, a package
// manager that never ends, and editor data of both families.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "devsys/git_fixture.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "test_support.hpp"

namespace devsys_ipc_test {

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

// What one run of the program left behind, sorted by ipc() into its exit status, stderr and the
// JSON lines of its output. ipc() fills it by position, so a field moved here must move there too.
struct IpcRun {
    int status = -1;
    std::string err;
    nlohmann::json answer;
    std::vector<nlohmann::json> events;  // payloads of "git-projects", in order
    bool cancelled = false;              // the --then cancel answered
};

// Google Test builds a new fixture object for each test, so every test starts from its own
// temporary home and data folder, and what one plants there is not seen by another.
class DevsysIpc : public ::testing::Test {
  protected:
    // Runs the program once to its end and splits its stdout, line by line, into answer, events
    // and the reply to a cancel. The entries of `more` are added to the child's environment.
    IpcRun ipc(std::vector<std::string> args,
               std::vector<std::pair<std::string, std::optional<std::string>>> more = {}) {
        process::Options o;
        o.argv = {VONTREL_IPC_BIN, "--data", data.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.timeout_ms = test_support::scaled_ms(120000);
        // The tests compare English messages and plant editor data under home/.config and
        // home/.cache. LC_ALL, LC_MESSAGES and LANGUAGE would take precedence over LANG, and the
        // XDG variables would point away from those folders, so these carry no value here.
        o.env = {{"HOME", home.string()},          {"GIT_CONFIG_GLOBAL", git.file()},
                 {"GIT_CONFIG_NOSYSTEM", "1"},     {"LANG", "en_US.UTF-8"},
                 {"LANGUAGE", std::nullopt},       {"LC_ALL", std::nullopt},
                 {"LC_MESSAGES", std::nullopt},    {"XDG_CONFIG_HOME", std::nullopt},
                 {"XDG_CACHE_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
        // Appended after the fixed entries. The tests here pass only names that are not in the
        // list above, so no variable occurs twice.
        o.env.insert(o.env.end(), more.begin(), more.end());
        // A run that gives no result becomes a default Result, so the caller still gets an IpcRun
        // to assert on.
        auto r = process::run(o).value_or(process::Result{});
        // No answer line reads as discarded, never as a null answer.
        IpcRun out{
            r.exit_code, r.err, nlohmann::json(nlohmann::json::value_t::discarded), {}, false};
        // Events are printed as they are emitted, so one may come before the
        // answer: the answer is the line that is neither an event nor the
        // answer of a --then.
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // With exceptions turned off, a line that is not JSON comes back as discarded and is
            // skipped, so plain text on stdout does not end the test.
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            const bool event = j.is_object() && j.contains("event") && j.contains("payload");
            const bool then = j.is_object() && j.contains("then");
            // A bare `null` line is a real answer and lands here, which is how a test can tell it
            // from no answer at all. If several lines qualify, the last one wins.
            if (!event && !then) out.answer = j;
            if (event && j["event"] == "git-projects") out.events.push_back(j["payload"]);
            if (then && j.contains("answer")) out.cancelled = true;
        }
        return out;
    }

    test_support::GitConfig git;
    test_support::TempDir tmp;
    // Built from `tmp`, which must stay declared above: members are initialised in the order of
    // declaration.
    fs::path home = tmp / "home";
    fs::path data = tmp / "data";
};

// Finds a project by name in the payload of a "done" event. The pointer goes into `done`, which
// must outlive it; an unknown name gives nullptr. `done` is const, so indexing adds no missing
// key: "projects" and each "name" must be present.
const nlohmann::json* project(const nlohmann::json& done, const std::string& name) {
    for (const auto& p : done["projects"])
        if (p["name"] == name) return &p;
    return nullptr;
}

TEST_F(DevsysIpc, GitProjectsStatesAndEventOrder) {
    ASSERT_TRUE(git_fixture::build(home / "Projects", tmp / "remotes"));
    auto run =
        ipc({"start_git_projects", R"({"extra":[],"scanId":7})", "--until", "git-projects:done"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.answer.is_null());
    ASSERT_EQ(run.events.size(), 7u);  // progress 0, five inspections, done
    // Six progress events must give the six different values 0 to 5, so a count that is repeated
    // or skipped shows up as a smaller set. Apart from the first event, their order is not
    // checked.
    std::set<uint64_t> counts;
    for (size_t i = 0; i < run.events.size(); ++i) {
        const auto& e = run.events[i];
        EXPECT_EQ(e["scanId"], 7);
        // With seven events, indices 0 to 5 must be progress and only index 6 the final "done".
        EXPECT_EQ(e["kind"], i + 1 < run.events.size() ? "progress" : "done") << i;
        if (e["kind"] == "progress") {
            EXPECT_EQ(e["total"], 5);
            counts.insert(e["done"].get<uint64_t>());
        }
    }
    EXPECT_EQ(run.events[0]["done"], 0);
    EXPECT_EQ(run.events[0]["current"], "");
    EXPECT_EQ(counts, (std::set<uint64_t>{0, 1, 2, 3, 4, 5}));

    const auto& done = run.events.back();
    EXPECT_EQ(done["gitAvailable"], true);
    Texts order, synced;
    for (const auto& p : done["projects"]) {
        order.push_back(p["name"]);
        if (p["synced"] == true) synced.push_back(p["name"]);
    }
    // Longest idle first; the repository without commits by its ".git" time.
    EXPECT_EQ(order, (Texts{"clean", "unpushed", "untracked", "dotenv", "fresh"}));
    EXPECT_EQ(synced, Texts{"clean"});

    // The numbers stand in the order dirty, untracked, unpushed: "unpushed" has 0, 0, 1 and
    // "untracked" has 0, 1, 0.
    struct Want {
        std::string name;
        uint32_t dirty, untracked, unpushed;
        bool remote;
        Texts warnings;
    } wants[] = {
        {"clean", 0, 0, 0, true, {}},
        {"unpushed", 0, 0, 1, true, {"1 commit on no remote."}},
        {"untracked", 0, 1, 0, true, {"1 file not tracked by Git, so never backed up."}},
        {"dotenv", 0, 0, 0, true, {}},
        {"fresh", 0, 1, 0, false, {}},
    };
    for (const auto& w : wants) {
        const auto* p = project(done, w.name);
        ASSERT_TRUE(p) << w.name;
        EXPECT_EQ((*p)["dirty"], w.dirty) << w.name;
        EXPECT_EQ((*p)["untracked"], w.untracked) << w.name;
        EXPECT_EQ((*p)["unpushed"], w.unpushed) << w.name;
        EXPECT_EQ((*p)["hasRemote"], w.remote) << w.name;
        // An empty list in the table means "not compared here", not "no warnings": "dotenv" and
        // "fresh" both have some, and they are checked after the loop.
        if (!w.warnings.empty()) {
            EXPECT_EQ((*p)["warnings"], w.warnings) << w.name;
        }
        EXPECT_EQ((*p)["allocated"], test_support::du_bytes(home / "Projects" / w.name)) << w.name;
    }
    // The ignored ".env" is local work that nothing rebuilds.
    const auto& dotenv = *project(done, "dotenv");
    EXPECT_EQ(dotenv["synced"], false);
    EXPECT_FALSE(dotenv["warnings"].empty());
    // The loop has already asserted that every name in the table exists, so the lookup is
    // dereferenced without another test.
    const auto& fresh = *project(done, "fresh");
    EXPECT_TRUE(fresh["lastCommitUnix"].is_null());
    EXPECT_EQ(fresh["warnings"].back(), "No commits: nothing is recorded in Git.");

    // The clean project's node_modules is the one rebuildable folder.
    const auto& clean = *project(done, "clean");
    ASSERT_EQ(clean["rebuildable"].size(), 1u);
    EXPECT_EQ(clean["rebuildable"][0]["path"], (home / "Projects/clean/node_modules").string());
    EXPECT_EQ(clean["rebuildableBytes"],
              test_support::du_bytes(home / "Projects/clean/node_modules"));
    EXPECT_FALSE(clean["fingerprint"].get<std::string>().empty());
}

TEST_F(DevsysIpc, ACancelledGitRunEndsInSilence) {
    ASSERT_TRUE(git_fixture::build(home / "Projects", tmp / "remotes"));
    // Cancelled from inside the first progress event: nothing follows it.
    auto run =
        ipc({"start_git_projects", R"({"extra":[],"scanId":9})", "--until", "git-projects:done",
             "--timeout", "15", "--then", "git-projects:progress:1", "cancel_git_projects", "{}"});
    EXPECT_EQ(run.status, 3) << run.err;  // the awaited "done" never came
    // Tells a cancel that was answered from a wait that merely ran out, since both would end
    // without "done".
    EXPECT_TRUE(run.cancelled);
    // The same fixture gives seven events when left to finish, so a single one shows that no
    // inspection was reported after the cancel.
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0]["kind"], "progress");
    EXPECT_EQ(run.events[0]["done"], 0);
}

TEST_F(DevsysIpc, APackageManagerThatNeverEndsIsStoppedAtTheLimit) {
    const fs::path bin = tmp / "bin", runs = tmp / "runs";
    // The fake npm changes into this folder before it hangs; were it missing, the `cd` would fail
    // and the command would end at once.
    fs::create_directories(runs);
    // Stands in for the user's shell and puts the fake npm first in PATH. It expects a flag and
    // then the command: `shift` drops the flag, and the command, now `$1`, is run by /bin/sh.
    test_support::write_file(tmp / "login-shell",
                             "#!/bin/sh\nPATH='" + bin.string() +
                                 "':\"$PATH\"\nexport PATH\nshift\nexec /bin/sh -c \"$1\"\n");
    ::chmod((tmp / "login-shell").c_str(), 0755);
    fs::create_directories(home / ".npm/_cacache");
    // `npm config` prints the cache folder and returns, so the status query can finish; `npm
    // cache` hangs. Any other subcommand matches no case and ends quietly.
    test_support::write_file(bin / "npm", "#!/bin/sh\ncase \"$1\" in\n config) echo '" +
                                              (home / ".npm").string() + "' ;;\n cache) cd '" +
                                              runs.string() + "' && " + test_support::HANGS +
                                              " ;;\nesac\n");
    ::chmod((bin / "npm").c_str(), 0755);
    // The limit of 5000 ms is what the message below reports as "5 s", so the two change together.
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"SHELL", (tmp / "login-shell").string()}, {"VONTREL_TOOL_TIMEOUT_MS", "5000"}};

    auto status = ipc({"tool_status", "{}"}, env);
    ASSERT_EQ(status.status, 0) << status.err;
    ASSERT_EQ(status.answer.size(), 3u);
    EXPECT_EQ(status.answer[0]["id"], "npm");
    EXPECT_EQ(status.answer[0]["available"], true);
    // The script prints only home/.npm; the program itself adds "_cacache".
    EXPECT_EQ(status.answer[0]["cachePath"], (home / ".npm/_cacache").string());

    // The limit leaves the tool time enough to start, far less than its
    // helper's sleep.
    auto run = ipc({"run_dev_action", R"({"kind":"tool","target":"npm"})"}, env);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("npm did not finish within 5 s and was stopped."), std::string::npos)
        << run.err;
    EXPECT_EQ(test_support::left_of_hang(runs), "");
    // A failed action is not journaled.
    EXPECT_FALSE(fs::exists(data / "history.jsonl"));
}

TEST_F(DevsysIpc, EditorDataOfBothFamilies) {
    using test_support::write_file;
    const fs::path jb = home / ".config/JetBrains", jb_cache = home / ".cache/JetBrains";
    // Two versions of one product: the table below expects the older one to be recommended and the
    // newest to be kept. WebStorm has a single version, but as a cache it is recommended all the
    // same.
    write_file(jb / "IntelliJIdea2023.3/options/a.xml", std::string(3000, 'a'));
    write_file(jb / "IntelliJIdea2024.1/options/b.xml", std::string(9000, 'b'));
    write_file(jb_cache / "WebStorm2023.2/caches/c.bin", std::string(20000, 'c'));
    const fs::path code = home / ".config/Code";
    write_file(code / "CachedData/0123456789abcdef/x.bin", std::string(7000, 'x'));
    write_file(code / "CachedExtensionVSIXs/pub.tool-1.0.0", std::string(12000, 'v'));
    write_file(home / ".vscode/extensions/pub.tool-1.0.0/package.json", "{}");
    write_file(home / ".vscode/extensions/pub.tool-1.1.0/package.json", "{}");
    // Lists 1.1.0 alone, so 1.0.0 is on disk without being registered and becomes an item, while
    // 1.1.0 yields none.
    write_file(home / ".vscode/extensions/extensions.json",
               R"([{"relativeLocation":"pub.tool-1.1.0"}])");

    auto run = ipc({"ide_inventory", "{}"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, nlohmann::json> by_path;
    std::map<std::string, std::string> family;
    for (const auto& p : run.answer) {
        family[p["name"]] = p["family"];
        // Only recommended items count towards a product's total: for IntelliJIdea that is 2023.3
        // without 2024.1, and for VS Code the "CachedData" entry is left out.
        uint64_t reclaimable = 0;
        for (const auto& item : p["items"]) {
            by_path[item["path"]] = item;
            if (item["recommended"] == true) reclaimable += item["allocated"].get<uint64_t>();
        }
        EXPECT_EQ(p["reclaimable"], reclaimable) << p["name"];
    }
    EXPECT_EQ(family, (std::map<std::string, std::string>{{"IntelliJIdea", "jetbrains"},
                                                          {"WebStorm", "jetbrains"},
                                                          {"VS Code", "vscode"}}));

    struct Want {
        fs::path path;
        std::string kind, status;
        bool recommended;
    } wants[] = {
        {jb / "IntelliJIdea2023.3", "settings", "uninstalled", true},
        {jb / "IntelliJIdea2024.1", "settings", "uninstalled", false},
        {jb_cache / "WebStorm2023.2", "cache", "uninstalled", true},
        {code / "CachedData/0123456789abcdef", "cachedData", "old", false},
        {code / "CachedExtensionVSIXs", "vsix", "old", true},
        {home / ".vscode/extensions/pub.tool-1.0.0", "extension", "old", true},
    };
    // Together with the lookup of each row, the equal size shows that no path beyond the table was
    // proposed.
    EXPECT_EQ(by_path.size(), std::size(wants));
    for (const auto& w : wants) {
        // Must come before the lookup by `[]`, which would insert an empty item for a path that is
        // missing.
        ASSERT_TRUE(by_path.contains(w.path.string())) << w.path;
        const auto& item = by_path[w.path.string()];
        EXPECT_EQ(item["itemKind"], w.kind) << w.path;
        EXPECT_EQ(item["status"], w.status) << w.path;
        EXPECT_EQ(item["recommended"], w.recommended) << w.path;
        EXPECT_EQ(item["allocated"], test_support::du_bytes(w.path)) << w.path;
    }
    EXPECT_EQ(by_path[(home / ".vscode/extensions/pub.tool-1.0.0").string()]["note"],
              "pub.tool: old version, replaced");
}

TEST_F(DevsysIpc, AnOpenEditorsDataIsNeverProposed) {
    test_support::write_file(home / ".config/Code/CachedExtensionVSIXs/p-1.0.0", "v");
    // A process called "code" stands for the open editor.
    const fs::path code = tmp / "code";
    // A real binary under the new name gives a process called "code" without an editor being
    // installed.
    fs::copy_file("/bin/sleep", code);
    ::chmod(code.c_str(), 0755);
    // The sleep of 30 seconds has to outlast the inventory call, or the editor would count as
    // closed.
    auto child = process::spawn({code.string(), "30"});
    ASSERT_TRUE(child);
    auto run = ipc({"ide_inventory", "{}"});
    // Ended before the assertions, because a failing ASSERT leaves the test at once and would skip
    // this line.
    child->kill();
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.answer.size(), 1u);
    const auto& vscode = run.answer[0];
    EXPECT_EQ(vscode["running"], true);
    EXPECT_EQ(vscode["reclaimable"], 0);
    ASSERT_EQ(vscode["items"].size(), 1u);
    // The same folder is recommended in the test above, where no editor runs; the open process
    // alone makes the difference.
    EXPECT_EQ(vscode["items"][0]["recommended"], false);
    EXPECT_EQ(vscode["items"][0]["note"], "The app is open: close it before removing this data.");
}

}  // namespace

}  // namespace devsys_ipc_test
