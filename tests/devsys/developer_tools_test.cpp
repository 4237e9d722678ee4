/*
 * Checks what the developer tools report and what their actions may delete. Package managers,
 * cargo and a container engine are replaced by small scripts, so the tests decide what a tool
 * answers, whether it fails and whether it hangs. An action first asks the tool where its data
 * lies, then runs the cleaning command and compares sizes, or refuses, or hands the folder back as
 * a row to review. The last tests look at the journal of actions and at the signs that mark a home
 * as a developer's.
 */
#include "devsys/developer_tools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devsys/fake_engine.hpp"
#include "devsys/fake_tools.hpp"
#include "repo_fixture.hpp"
#include "shell/layouts.hpp"
#include "shell/text.hpp"
#include "storage/developer_folders.hpp"
#include "test_support.hpp"

namespace developer_tools_test {

namespace fs = std::filesystem;

// Only regular files whose ending after the last dot holds nothing but digits are taken. The
// directory .3 and the link .4 are left out although their names fit, the link even though it
// points to a regular file.
TEST(LegacyCursorDatabases, OnlyNumberedRegularFilesLargestFirst) {
    test_support::TempDir home;
    const fs::path dir = home / ".config/Cursor/User/globalStorage";
    test_support::write_file(dir / "state.vscdb.corrupted.1", "aa");
    test_support::write_file(dir / "state.vscdb.corrupted.22", "aaaa");
    test_support::write_file(dir / "state.vscdb.corrupted.", "a");  // no digits: still one
    test_support::write_file(dir / "state.vscdb.corrupted.1a", "aaaaaa");
    test_support::write_file(dir / "state.vscdb", "aaaaaaa");
    fs::create_directories(dir / "state.vscdb.corrupted.3");
    fs::create_symlink(dir / "state.vscdb", dir / "state.vscdb.corrupted.4");
    auto dbs = developer_tools::legacy_cursor_databases(home.path().string());
    std::vector<std::string> names;
    // The sizes are the lengths of the contents: "aaaa" gives 4, "aa" gives 2 and "a" gives 1,
    // which is also the expected order.
    for (const auto& db : dbs) names.push_back(db.name + "=" + std::to_string(db.bytes));
    EXPECT_EQ(names,
              (std::vector<std::string>{"state.vscdb.corrupted.22=4", "state.vscdb.corrupted.1=2",
                                        "state.vscdb.corrupted.=1"}));
    EXPECT_GT(dbs[0].modifiedUnix, 0u);
    // A home that does not exist gives an empty list, not an error.
    EXPECT_TRUE(developer_tools::legacy_cursor_databases((home / "nobody").string()).empty());
}

// ---- Package-manager caches and developer actions ----

namespace {

namespace tools = developer_tools::tools;
using fake_tools::FakeTools;
using test_support::du_bytes;
using test_support::write_file;

// The result is dereferenced without a test, so `id` must be one of the ids in the table.
const tools::Tool& tool(std::string_view id) {
    return *std::ranges::find(tools::TOOLS, id, &tools::Tool::id);
}

}  // namespace

// The last line of the answer is trimmed and must be an absolute path, so greetings printed before
// it do no harm, while a warning after it makes the answer unusable. For npm the folder is its
// _cacache below the path it names.
TEST(DevTools, CacheFolderFromTheToolsAnswer) {
    struct Case {
        std::string_view id, answer;
        std::optional<std::string> dir;
    } cases[] = {
        {"npm", "/home/a/.npm\n", "/home/a/.npm/_cacache"},
        {"npm", "profile says hi\n  /home/a/.npm  \r\n", "/home/a/.npm/_cacache"},
        {"pnpm", "/home/a/.local/share/pnpm/store/v3", "/home/a/.local/share/pnpm/store/v3"},
        {"yarn", "/home/a/.cache/yarn\nwarning: something", std::nullopt},  // a warning last
        {"yarn", "relative/dir\n", std::nullopt},
        {"yarn", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = tools::cache_from_answer(tool(c.id), c.answer);
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.dir)
            << c.answer;
    }
}

TEST(DevTools, StatusOfEachToolInTableOrder) {
    FakeTools fake;
    test_support::TempDir home;
    write_file(home / ".npm/_cacache/index/a", std::string(20000, 'x'));
    // The script prints the parent folder; the status must point to _cacache below it, which is
    // where the 20000 bytes lie.
    fake.program("npm", "echo '" + (home / ".npm").string() + "'\n");
    fake.program("pnpm", "echo '" + (home / "pnpm-store").string() + "'\n");  // not made yet
    // An answer that is no absolute path makes the tool unavailable, with an empty cache path,
    // while its row and command are still given.
    fake.program("yarn", "echo not-a-path\n");
    auto rows = tools::statuses({});
    ASSERT_EQ(rows.size(), 3u);
    // Compared as text built from an ordered object, so the order of the keys is fixed along with
    // the values.
    EXPECT_EQ(tools::to_json(rows[0]).dump(),
              nlohmann::ordered_json({{"id", "npm"},
                                      {"command", "npm cache clean --force"},
                                      {"available", true},
                                      {"cachePath", (home / ".npm/_cacache").string()},
                                      {"cacheBytes", du_bytes(home / ".npm/_cacache")}})
                  .dump());
    EXPECT_TRUE(rows[1].available);
    // The tool answers but its folder does not exist yet: it is available, and the size is unknown
    // rather than 0.
    EXPECT_EQ(rows[1].cacheBytes, std::nullopt);
    EXPECT_EQ(rows[2].id, "yarn");
    EXPECT_FALSE(rows[2].available);
    EXPECT_EQ(rows[2].cachePath, "");
    EXPECT_EQ(rows[2].command, "yarn cache clean");
}

TEST(DevTools, CleaningACacheMeasuresWhatItFreed) {
    FakeTools fake;
    test_support::English en;
    test_support::TempDir home;
    const auto cache = home / "yarn-cache";
    write_file(cache / "pkg/a", std::string(50000, 'x'));
    const uint64_t before = du_bytes(cache);
    // The script is called twice, first with `dir` as its second argument to learn the folder,
    // then with `clean`, which empties it and prints three lines.
    fake.program("yarn", "case \"$2\" in\n dir) echo '" + cache.string() +
                             "' ;;\n clean) rm -rf '" + (cache / "pkg").string() +
                             "'; echo one; echo two; echo done ;;\nesac\n");
    auto r = tools::clean("yarn", {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output, "one\ntwo\ndone");
    // The freed size is the folder measured before minus the folder measured after, not anything
    // the tool says; the folder itself remains and still counts.
    EXPECT_EQ(r->freedBytes, before - du_bytes(cache));
    EXPECT_GT(r->freedBytes, 40000u);

    // This cleaning writes 90000 bytes instead of removing any. The sizes are unsigned, so the
    // difference has to stop at 0 and not wrap to a huge number.
    fake.program("pnpm", "case \"$2\" in\n path) echo '" + cache.string() +
                             "' ;;\n prune) head -c 90000 /dev/zero > '" +
                             (cache / "grown").string() + "' ;;\nesac\n");
    r = tools::clean("pnpm", {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->freedBytes, 0u) << "a cache that grew freed nothing";

    // The question about the folder succeeds and the cleaning fails with status 1; the tool's own
    // text from standard error becomes the message.
    fake.program("npm", "case \"$1\" in\n config) echo '" + home.path().string() +
                            "' ;;\n *) echo 'npm ERR! busy' >&2; exit 1 ;;\nesac\n");
    r = tools::clean("npm", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "npm ERR! busy");
    EXPECT_EQ(tools::clean("bower", {}).error(), "Unknown tool.");
    // 127 is the status a shell gives when it cannot find a command, so it is reported as a tool
    // that is not installed.
    fake.program("yarn", "exit 127\n");
    EXPECT_EQ(tools::clean("yarn", {}).error(), "yarn is not installed.");
    test_support::English fr(false);
    EXPECT_EQ(tools::clean("yarn", {}).error(), "yarn n'est pas installé.");
}

// A package manager that never ends is stopped at the limit with whatever it
// started, and the message names it.
TEST(DevTools, AToolThatHangsIsStoppedWithItsProcessGroup) {
    FakeTools fake;
    test_support::English en;
    test_support::TempDir home;
    // `config` is answered normally, so the question passes and the hang falls in the cleaning
    // step. The script enters the temporary home first, where the check after the stop looks for
    // what the hang left.
    fake.program("npm", "case \"$1\" in\n config) echo '" + home.path().string() +
                            "' ;;\n cache) cd '" + home.path().string() + "' && " +
                            test_support::HANGS + " ;;\nesac\n");
    tools::Limits limits;
    // Time enough for the tool to start, far less than its helper's sleep.
    limits.clean_ms = 5000;
    auto r = tools::clean("npm", limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "npm did not finish within 5 s and was stopped.");
    EXPECT_EQ(test_support::left_of_hang(home.path()), "");

    // The cache question has its own limit: such a tool is not available.
    fake.program("pnpm", "sleep 1000\n");
    // A limit of 300 ms against a sleep of 1000 s, so the question ends by the limit and not by an
    // answer.
    limits.question_ms = 300;
    EXPECT_FALSE(tools::status(tool("pnpm"), limits).available);
}

namespace {

// A fake cargo: "metadata" answers the build folder named in the project's
// ".target" file (else "target" in it), "clean" empties it; every call is
// logged in the project's "cargo.log".
void fake_cargo(FakeTools& fake) {
    // cargo.log is a relative name, so it lands in the project only if cargo is started with the
    // project as its working folder. The warning goes to standard error to show that only standard
    // output is read as JSON.
    fake.program("cargo", R"(echo "$1" >> cargo.log
case "$1" in
metadata)
  t="$PWD/target"; [ -f .target ] && t=$(cat .target)
  echo "warning: noise on stderr" >&2
  printf '{"packages":[],"target_directory":"%s","workspace_root":"%s"}\n' "$t" "$PWD" ;;
clean)
  t="$PWD/target"; [ -f .target ] && t=$(cat .target)
  rm -rf "$t"; echo "     Removed 3 files" ;;
esac
)");
}

}  // namespace

TEST(DevTools, CargoCleanStaysInsideTheProject) {
    FakeTools fake;
    fake_cargo(fake);
    test_support::English en;
    test_support::TempDir tmp;
    const fs::path home = tmp / "home", project = home / "code/app";
    auto roots = risk_classifier::Roots::for_os(home, 2);
    write_file(project / "Cargo.toml", "[package]\n");
    write_file(project / "target/debug/app", std::string(30000, 'x'));
    // Measured before the cleaning, because the folder is gone afterwards and its whole size must
    // be reported as freed.
    const uint64_t size = du_bytes(project / "target");

    auto r = tools::cargo_clean(project, roots, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output, "     Removed 3 files");
    EXPECT_EQ(r->freedBytes, size);
    EXPECT_TRUE(r->ran);
    EXPECT_TRUE(r->review.empty());
    EXPECT_FALSE(fs::exists(project / "target"));

    // Its configuration sends the build elsewhere: cargo is not run there,
    // and that folder becomes a row for the dry run.
    const fs::path shared = home / "builds/shared-target";
    write_file(shared / "debug/other", std::string(8000, 'x'));
    // A folder elsewhere, the project itself and its parent. The last two would take the sources
    // along, so being inside means strictly below the project.
    for (const fs::path& elsewhere : {shared, project, home / "code"}) {
        write_file(project / ".target", elsewhere.string());
        // The log is removed before each run, so that it holds the calls of this round only;
        // "metadata" alone then proves that `clean` was not started.
        fs::remove(project / "cargo.log");
        r = tools::cargo_clean(project, roots, {});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test_support::read_file(project / "cargo.log"), "metadata\n") << elsewhere;
        EXPECT_EQ(r->freedBytes, 0u);
        EXPECT_FALSE(r->ran);
        ASSERT_EQ(r->review.size(), 1u) << elsewhere;
        // The row carries the path, the size and a fingerprint of the folder, so it can be
        // reviewed like an item found by a scan.
        EXPECT_EQ(r->review[0].path, elsewhere.string());
        EXPECT_EQ(r->review[0].allocated, du_bytes(elsewhere));
        EXPECT_FALSE(r->review[0].fingerprint.empty());
        EXPECT_EQ(r->output, "cargo clean would empty " + elsewhere.string() +
                                 ", outside this project: it was not run. The folder goes "
                                 "through the dry run like any other item.");
    }
    // Neither the files of the foreign build folder nor the project's own manifest may be gone
    // after the three refusals.
    EXPECT_TRUE(fs::exists(shared / "debug/other"));
    EXPECT_TRUE(fs::exists(project / "Cargo.toml"));
}

// A git repository anywhere in the build folder (a dependency vendored from
// its sources, a worktree's ".git" file, a bare repository such as
// debug/dep.git) would go with it: cargo is not run and the folder becomes
// a row for the dry run. A folder there named like a bare repository that
// is none lets cargo clean run.
TEST(DevTools, CargoCleanLeavesABuildFolderHoldingARepository) {
    using test_support::Repo;
    FakeTools fake;
    fake_cargo(fake);
    test_support::English en;
    test_support::TempDir tmp;
    const fs::path home = tmp / "home", project = home / "code/app";
    auto roots = risk_classifier::Roots::for_os(home, 2);
    write_file(project / "Cargo.toml", "[package]\n");
    const struct {
        const char* at;  // below target
        Repo kind;
    } cases[] = {
        {"vendored-dep", Repo::work},      {"debug/deps/checkout", Repo::git_file},
        {"debug/dep.git", Repo::bare},     {"debug/mirror", Repo::by_hand},
        {"debug/x.git", Repo::look_alike},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        // Written again in each round, so that there is something to clean even if an earlier
        // round emptied the folder.
        write_file(project / "target/debug/app", std::string(30000, 'x'));
        const fs::path made = project / "target" / c.at;
        ASSERT_TRUE(test_support::fixture_repository(made, c.kind));
        // In the first round there is no log yet; fs::remove then just returns false.
        fs::remove(project / "cargo.log");
        auto r = tools::cargo_clean(project, roots, {});
        ASSERT_TRUE(r) << r.error();
        // Its name ends in .git but it is no repository, so the cleaning runs and removes the
        // whole target folder, and nothing is left to tidy up at the end of the round.
        if (c.kind == Repo::look_alike) {
            EXPECT_TRUE(r->ran);
            EXPECT_TRUE(r->review.empty());
            EXPECT_FALSE(fs::exists(project / "target"));
            continue;
        }
        EXPECT_EQ(test_support::read_file(project / "cargo.log"), "metadata\n");
        EXPECT_FALSE(r->ran);
        EXPECT_EQ(r->freedBytes, 0u);
        ASSERT_EQ(r->review.size(), 1u);
        EXPECT_EQ(r->review[0].path, (project / "target").string());
        EXPECT_EQ(r->output, "cargo clean would empty " + (project / "target").string() +
                                 ", which holds a Git repository (or cannot be read in full): it "
                                 "was not run. The folder goes through the dry run like any "
                                 "other item.");
        EXPECT_TRUE(fs::exists(made));
        // Each repository is removed before the next is made. One left behind would cause the next
        // refusal by itself and would stop the look-alike case from running.
        fs::remove_all(made);
    }
}

TEST(DevTools, CargoCleanRefusals) {
    FakeTools fake;
    fake_cargo(fake);
    test_support::TempDir tmp;
    const fs::path home = tmp / "home";
    auto roots = risk_classifier::Roots::for_os(home, 2);
    // This folder does have a manifest, so it can be refused only for lying outside the home.
    write_file(tmp / "outside/Cargo.toml", "");
    write_file(home / "plain/readme", "");
    fs::create_directories(home / "code");
    fs::create_symlink(tmp / "outside", home / "code/linked");
    const std::string not_project = "This folder is not a Cargo project in your home folder.";
    struct Case {
        fs::path folder;
        std::string message;
    } cases[] = {
        {home / "gone", "Project not found."},
        {tmp / "outside", not_project},
        {home / "code/linked", not_project},  // its real place is outside
        {home / "plain", not_project},        // no Cargo.toml
    };
    test_support::English en;
    for (const auto& c : cases) {
        auto r = tools::cargo_clean(c.folder, roots, {});
        ASSERT_FALSE(r) << c.folder;
        EXPECT_EQ(r.error(), c.message) << c.folder;
    }
    // Not even the harmless metadata question may run there: the script would have logged it.
    EXPECT_FALSE(fs::exists(tmp / "outside/cargo.log")) << "cargo ran on a refused folder";
    test_support::English fr(false);
    EXPECT_EQ(tools::cargo_clean(home / "gone", roots, {}).error(), "Projet introuvable.");
}

TEST(DevTools, ImageRemoval) {
    const std::string a(64, 'a'), b(64, 'b');
    // The engine lists one container, c1, which uses image b, and two images, a and b; so a can be
    // removed and b cannot.
    fake_engine::FakeEngine engine("c1\n", "c1 sha256:" + b + "\n",
                                   "sha256:" + a + "|web|1|5MB\nsha256:" + b + "|db|2|9MB\n");
    test_support::English en;
    // An ID is "sha256:" and 64 hex digits: 63, 65, a "g" or another prefix is refused for its
    // form. Capital letters pass that test but match no listed image, which gives a different
    // message.
    struct Case {
        std::string id, message;
    } cases[] = {
        {"sha256:" + std::string(63, 'a'), "Invalid image ID."},
        {"sha256:" + std::string(65, 'a'), "Invalid image ID."},
        {"sha512:" + a, "Invalid image ID."},
        {"sha256:" + std::string(63, 'a') + "g", "Invalid image ID."},
        {"sha256:" + std::string(64, 'A'), "This image no longer exists."},  // compared exactly
        {"sha256:" + b, "A container uses this image: it is kept."},
    };
    for (const auto& c : cases) {
        auto r = tools::docker_remove_image(c.id, engine.program, {});
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error(), c.message) << c.id;
    }
    // The refusals must come before the engine is asked to delete, so its log may hold questions
    // but no rmi.
    for (const auto& call : engine.calls()) EXPECT_FALSE(call.starts_with("rmi")) << call;
    auto r = tools::docker_remove_image("sha256:" + a, engine.program, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output, "Deleted: sha256:" + a);
    // No size is claimed for an image, although the engine lists one of 5MB.
    EXPECT_EQ(r->freedBytes, 0u);
    EXPECT_EQ(engine.calls().back(), "rmi sha256:" + a) << "never forced";
    // The file makes the fake engine refuse this image, so the same call that worked above now
    // shows how a refusal is worded.
    write_file(engine.dir / "refuse", "sha256:" + a + "\n");
    EXPECT_EQ(tools::docker_remove_image("sha256:" + a, engine.program, {}).error(),
              "Docker refused to delete it (the image is used by another image or a container).");
}

// An engine that does not answer is stopped at the limit, whether it hangs
// while listing the images or while removing one, and the message names it
// (never "Docker refused").
TEST(DevTools, AnEngineThatHangsIsStoppedAndNamed) {
    const std::string a(64, 'a');
    fake_engine::FakeEngine engine("", "", "sha256:" + a + "|web|1|5MB\n");
    test_support::English en;
    const fs::path hangs = engine.dir / "hangs", hangs_on_rmi = engine.dir / "hangs-on-rmi";
    const fs::path runs = engine.dir / "runs";
    const std::string hang = "{ cd '" + runs.string() + "' && " + test_support::HANGS + "; }";
    write_file(hangs, "#!/bin/sh\n" + hang + "\n");
    // Only rmi hangs here. Other commands are passed on to the `docker` script in the same folder,
    // so the listing works and the image is found before the removal hangs.
    write_file(hangs_on_rmi, "#!/bin/sh\n[ \"$1\" = rmi ] && " + hang +
                                 " && exit 0\nexec \"$(dirname \"$0\")/docker\" \"$@\"\n");
    for (const auto& p : {hangs, hangs_on_rmi}) {
        SCOPED_TRACE(p.filename().string());
        // Emptied for each program, so that traces of the first hang are not taken for those of
        // the second.
        fs::remove_all(runs);
        fs::create_directories(runs);
        ::chmod(p.c_str(), 0755);
        tools::Limits limits;
        // Time enough for the engine to start, far less than its hang.
        limits.docker_ms = 5000;
        auto r = tools::docker_remove_image("sha256:" + a, p.string(), limits);
        ASSERT_FALSE(r);
        // The message begins with the program as it was given, here its full path, and the limit
        // of 5000 ms is shown as 5 s.
        EXPECT_EQ(r.error(), p.string() + " did not finish within 5 s and was stopped.");
        EXPECT_EQ(test_support::left_of_hang(runs), "");
    }
}

TEST(DevTools, ActionsAreJournaledOnlyWhenTheyRan) {
    FakeTools fake;
    fake_cargo(fake);
    test_support::English en;
    test_support::TempDir tmp;
    const fs::path home = tmp / "home", project = home / "code/app";
    auto roots = risk_classifier::Roots::for_os(home, 2);
    write_file(project / "Cargo.toml", "[package]\n");
    write_file(project / "target/x", std::string(9000, 'x'));
    const uint64_t size = du_bytes(project / "target");
    history_manager::History history(tmp / "history.jsonl");
    // The action holds a pointer to the journal, which therefore has to live as long as the action
    // is used.
    tools::Action action{roots, {}, "no-such-engine", &history};

    auto r = tools::run_action("cargo", project.string(), action);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(tools::run_action("flatpak", "x", action).error(), "Unknown action.");
    EXPECT_FALSE(tools::run_action("tool", "bower", action));
    EXPECT_FALSE(tools::run_action("docker", "sha256:x", action));
    // The build folder is outside the project, so cargo is not run, and it does not exist, so
    // there is no row to review either. The call still succeeds.
    write_file(project / ".target", (home / "elsewhere").string());
    r = tools::run_action("cargo", project.string(), action);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->ran);
    EXPECT_TRUE(r->review.empty()) << "nothing there to review";

    auto records = history.list(SIZE_MAX);
    // Five calls, one record: the unknown kind, the two refusals and the cleaning that was not run
    // leave nothing in the journal.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["kind"], "cargoClean");
    EXPECT_EQ(records[0]["detail"], project.string());
    EXPECT_EQ(records[0]["freedBytes"], size);
    EXPECT_TRUE(records[0].contains("id") && records[0].contains("dateUnix"));
    EXPECT_EQ(tools::to_json(*r).begin().key(), "freedBytes");
}

// The developer signals that decide the automatic profile, and the projects
// folder they begin with.
TEST(Overview, ProjectsRootAndDeveloperSignals) {
    test_support::TempDir home;
    // The layout is asked for by name, so the test gives the same result on whatever system it
    // runs.
    const auto layout = platform::layout(home.path().string(), platform::Os::Linux);
    EXPECT_FALSE(developer_folders::projects_root(home.path()));
    EXPECT_TRUE(developer_tools::developer_signals(home.path(), layout).empty());

    // `workspace` is made before `code`, yet `code` is chosen: the fixed order of the candidates
    // decides, not the order of creation. Sites/localhost/rust then comes before both.
    fs::create_directories(home / "workspace");
    fs::create_directories(home / "code");
    EXPECT_EQ(developer_folders::projects_root(home.path()), home / "code") << "the model's order";
    fs::create_directories(home / "Sites/localhost/rust");
    EXPECT_EQ(developer_folders::projects_root(home.path()), home / "Sites/localhost/rust");

    write_file(home / ".gitconfig", "");
    fs::create_directories(home / ".cache/pip");
    fs::create_directories(home / "go/pkg");
    fs::create_directories(home / ".config/Code");
    // A name that merely begins like a marker does not count, so this folder adds no entry to the
    // list below.
    fs::create_directories(home / ".m2-elsewhere");
    fs::create_symlink(home / "missing", home / ".nuget");  // a dangling link is no marker
    // One label for each kind of sign, in a fixed order: the projects folder, .gitconfig, the pip
    // cache, go/pkg and the editor's settings.
    EXPECT_EQ(developer_tools::developer_signals(home.path(), layout),
              (std::vector<std::string>{"projets", "Git", "Python", "Go", "IDE"}));
}

}  // namespace developer_tools_test
