// The restore-point, snapshot and system-space commands through the
// dispatcher: journal records of deletions, refused ids, and a cancelled
// measure answering null.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/commands.hpp"
#include "app/overview_commands.hpp"

#include <fcntl.h>
#include <map>
#include "repo_fixture.hpp"
#include "test_support.hpp"

namespace overview_commands_test {

namespace fs = std::filesystem;
using app::Answer;
using nlohmann::json;
using test_support::write_file;

namespace {

struct Wired {
    test_support::TempDir dir;
    test_support::TempDir tools;
    std::shared_ptr<app::AppState> state = app::open_state(dir.path());
    app::Dispatcher d{app::App{std::make_shared<shell::RecordingDesktop>(), state}};
    Wired() {
        app::wire_all(d);
        // Fake tools in a folder of the test's own: a Snapper that logs its
        // arguments and an elevation helper that runs what it is given.
        state->restore_tools.folders = {tools.path().string()};
        state->restore_tools.owner = ::getuid();
        state->restore_tools.elevation = (tools / "pkexec").string();
        state->restore_tools.administrator = false;
        script("pkexec", "exec \"$@\"\n");
        script("snapper", "echo \"$@\" >> '" + (tools / "log").string() + "'\n");
    }
    void script(const std::string& name, const std::string& body) {
        write_file(tools / name, "#!/bin/sh\n" + body);
        ::chmod((tools / name).c_str(), 0755);
    }
    std::future<Answer> invoke(const std::string& name, const json& args) {
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        EXPECT_TRUE(d.invoke(name, args, [p](Answer a) { p->set_value(std::move(a)); }));
        return f;
    }
    Answer call(const std::string& name, const json& args) { return invoke(name, args).get(); }
    std::vector<json> journal() { return state->history->list(SIZE_MAX); }
};

}  // namespace

TEST(OverviewCommands, RestorePointDeletionIsJournalled) {
    test_support::English en;
    Wired w;
    auto refused = w.call("delete_restore_points", {{"ids", {"0", "x; reboot"}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No valid restore point to delete.");
    EXPECT_FALSE(fs::exists(w.tools / "log")) << "no program ran";
    EXPECT_TRUE(w.journal().empty());

    auto done = w.call("delete_restore_points", {{"ids", {"3", "bad", "5"}}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ((*done)["deleted"], 2);
    EXPECT_EQ(test_support::read_file(w.tools / "log"), "delete 3 5\n");
    auto records = w.journal();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["kind"], "restorePoints");
    EXPECT_EQ(records[0]["items"], 2);
    EXPECT_EQ(records[0]["freedBytes"], (*done)["freedBytes"]);
    EXPECT_TRUE(records[0].contains("dateUnix"));

    // A tool failure is its message, and nothing is journalled.
    w.script("snapper", "echo 'Snapshot 3 not found.' >&2; exit 1\n");
    auto failed = w.call("delete_restore_points", {{"ids", {"3"}}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Snapshot 3 not found.");
    EXPECT_EQ(w.journal().size(), 1u);

    auto missing = w.call("delete_restore_points", json::object());
    EXPECT_FALSE(missing) << "ids are required";
}

TEST(OverviewCommands, SnapshotCommandsGiveTheirLinuxAnswers) {
    test_support::English en;
    Wired w;
    auto info = w.call("snapshot_info", json::object());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ((*info)["snapshots"], json::array());
    EXPECT_TRUE((*info)["containerFree"].is_null());
    EXPECT_TRUE((*info)["available"].is_number());
    auto refused = w.call("delete_snapshots", {{"ids", json::array()}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "These snapshots no longer exist.");
    EXPECT_TRUE(w.journal().empty());
}

TEST(OverviewCommands, CancelledSystemSpaceAnswersNull) {
    Wired w;
    test_support::TempDir home;
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    // Once the measure holds the slot, a cancel makes it answer null. A
    // measure may be over before this thread sees it hold the slot (a busy
    // machine): it is measured again over a tree four times larger, and a
    // cancel that is never heeded answers the rows each time.
    bool cancelled_in_time = false;
    size_t files = 0;
    for (int round = 0; round < 5 && !cancelled_in_time; ++round) {
        for (const size_t until = files == 0 ? 400 : files * 4; files < until; ++files)
            write_file(
                home / (".cache/d" + std::to_string(files % 40) + "/f" + std::to_string(files)),
                "x");
        auto pending = w.invoke("system_space", {{"measureId", 41u}});
        const bool answered_first = !test_support::eventually([&] {
            return w.state->system_space_op->load() == 41u ||
                   pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }) || w.state->system_space_op->load() != 41u;
        if (!answered_first) {
            ASSERT_TRUE(w.call("cancel_system_space", json::object()));
        }
        auto answer = pending.get();
        ASSERT_TRUE(answer) << answer.error();
        cancelled_in_time = !answered_first && answer->get().is_null();
        if (!cancelled_in_time) {
            EXPECT_TRUE(answer->get().is_array()) << *answer;
        }
    }
    EXPECT_TRUE(cancelled_in_time)
        << "no cancelled measure of up to " << files << " files answered null";

    auto measured = w.call("system_space", {{"measureId", 42u}});
    ::setenv("HOME", old_home.c_str(), 1);
    ASSERT_TRUE(measured) << measured.error();
    ASSERT_TRUE(measured->get().is_array());
    bool caches = false;
    for (const auto& row : *measured)
        if (row["key"] == "caches") caches = row["path"] == (home / ".cache").string();
    EXPECT_TRUE(caches);
    EXPECT_FALSE(w.call("system_space", json::object())) << "measureId is required";
}

TEST(OverviewCommands, AnArtefactWithoutAReadableDateHasNone) {
    test_support::TempDir root;
    write_file(root / "app/Cargo.toml", "[package]\n");
    write_file(root / "app/target/debug/bin", std::string(5000, 'x'));
    write_file(root / "lib/Cargo.toml", "[package]\n");
    write_file(root / "lib/target/debug/bin", "y");
    const struct timespec epoch[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "app/target").c_str(), epoch, 0), 0);
    auto jobs = app::overview_sources().artefacts(root.path(), op_always());
    ASSERT_EQ(jobs.size(), 2u);
    std::map<std::string, json> by_project;
    for (auto& job : jobs) {
        auto item = job(op_always());
        ASSERT_TRUE(item);
        by_project[(*item)["project"]] = *item;
    }
    EXPECT_TRUE(by_project["app"]["modifiedUnix"].is_null());
    EXPECT_GT(by_project["lib"]["modifiedUnix"].get<int64_t>(), 0);
}

// A rebuildable folder holding a git repository at any depth (a project
// checked out inside a build folder, an editable install in a virtual
// environment, a dependency vendored with a worktree's ".git" file, a bare
// repository or a mirror, whatever its name) is not offered, nor announced;
// a plain one is, and so is one holding a folder named like a bare
// repository that is none. A stopped search offers nothing.
TEST(OverviewCommands, AnArtefactHoldingARepositoryIsNotOffered) {
    test_support::TempDir root;
    using test_support::Repo;
    const struct {
        const char* marker;
        const char* at;
        Repo kind;
    } cases[] = {
        {"outer/Cargo.toml", "outer/target/inner", Repo::work},
        {"py/pyproject.toml", "py/.venv/src/mylib", Repo::work},
        {"vend/Cargo.toml", "vend/target/vendored-dep", Repo::git_file},
        {"web/package.json", "web/node_modules/outer/inner", Repo::work},
        {"dep/Cargo.toml", "dep/target/debug/dep.git", Repo::bare},
        {"mods/package.json", "mods/node_modules/mirror", Repo::by_hand},
        {"env/pyproject.toml", "env/.venv/backup.git", Repo::bare},
        {"alike/Cargo.toml", "alike/target/debug/x.git", Repo::look_alike},
    };
    for (const auto& c : cases) {
        write_file(root / c.marker, "");
        ASSERT_TRUE(test_support::fixture_repository(root / c.at, c.kind)) << c.at;
    }
    write_file(root / "plain/Cargo.toml", "[package]\n");
    write_file(root / "plain/target/debug/bin", "x");
    auto jobs = app::overview_sources().artefacts(root.path(), op_always());
    std::vector<std::string> offered;
    for (auto& job : jobs)
        if (auto item = job(op_always())) offered.push_back((*item)["path"]);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{(root / "alike/target").string(),
                                                 (root / "plain/target").string()}));

    auto slot = make_slot();
    const OpToken stopped{slot, 1};
    EXPECT_TRUE(app::overview_sources().artefacts(root.path(), stopped).empty());
}

// Inside a git working copy, the developer tools' list (and the dashboard's
// count, which is its length) offers a rebuildable folder only when git
// ignores it and tracks nothing in it, as the global cleanup and the Git
// projects do: an untracked one ("?? target/") is work not committed yet.
// Outside any working copy a plain one is offered.
TEST(OverviewCommands, InAWorkingCopyOnlyTheFoldersGitIgnoresAreOffered) {
    test_support::ProcessGitConfig config;
    test_support::TempDir root;
    const fs::path repo = root / "repo";
    ASSERT_TRUE(test_support::fixture_repo(repo));
    write_file(repo / ".gitignore", "/ignored/target/\n/tracked/target/\n");
    ASSERT_TRUE(test_support::fixture_git(repo, {"add", ".gitignore"}));
    const struct {
        const char* folder;
        bool offered;
    } cases[] = {
        {"repo/ignored", true},     // "!! ignored/target/"
        {"repo/untracked", false},  // "?? untracked/"
        {"repo/tracked", false},    // ignored, with a file added before the rule
        {"outside", true},          // in no working copy
    };
    for (const auto& c : cases) {
        write_file(root / c.folder / "Cargo.toml", "[package]\n");
        write_file(root / c.folder / "target/debug/bin", "x");
    }
    ASSERT_TRUE(test_support::fixture_git(repo, {"add", "-f", "tracked/target/debug/bin"}));
    auto jobs = app::overview_sources().artefacts(root.path(), op_always());
    std::vector<std::string> offered, expected;
    for (auto& job : jobs)
        if (auto item = job(op_always())) offered.push_back((*item)["path"]);
    for (const auto& c : cases)
        if (c.offered) expected.push_back((root / c.folder / "target").string());
    std::ranges::sort(offered);
    std::ranges::sort(expected);
    EXPECT_EQ(offered, expected);
}

}  // namespace overview_commands_test
