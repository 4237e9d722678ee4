#include "devsys/git_projects.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "devsys/git_fixture.hpp"
#include "repo_fixture.hpp"
#include "test_support.hpp"

namespace git_projects_test {

namespace fs = std::filesystem;
using test_support::fixture_git;
using test_support::fixture_repo;
using test_support::TempDir;
using test_support::write_file;

TEST(GitProjects, LookupTakesTheFirstRegularFileElseTheBareNameWhenItRuns) {
    TempDir tmp;
    write_file(tmp / "b/git", "");
    fs::create_directories(tmp / "a/git");  // a folder is no program
    fs::create_symlink(tmp / "b/git", tmp / "link");
    const std::string a = (tmp / "a/git").string(), b = (tmp / "b/git").string(),
                      link = (tmp / "link").string(), missing = (tmp / "nope").string();
    EXPECT_EQ(git_projects::find_git({missing, a, b}, "no-such-git-program"), b);
    EXPECT_EQ(git_projects::find_git({link, b}, "no-such-git-program"), link) << "links followed";
    EXPECT_EQ(git_projects::find_git({missing, a}, "git"), "git") << "git --version runs";
    EXPECT_EQ(git_projects::find_git({missing}, "false"), std::nullopt) << "non-zero exit";
    EXPECT_EQ(git_projects::find_git({}, "no-such-git-program"), std::nullopt);
    EXPECT_TRUE(git_projects::git_binary().has_value()) << "git is installed here";
}

// A repository's own configuration must not run anything when we ask it.
TEST(GitProjects, RepositoryConfigurationStartsNoProgram) {
    TempDir tmp;
    const fs::path repo = tmp / "repo", marker = tmp / "ran";
    ASSERT_TRUE(fixture_repo(repo));
    write_file(repo / "file.txt", "x");
    ASSERT_TRUE(fixture_git(repo, {"add", "file.txt"}));
    write_file(tmp / "monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    ::chmod((tmp / "monitor.sh").c_str(), 0755);
    ASSERT_TRUE(fixture_git(repo, {"config", "core.fsmonitor", (tmp / "monitor.sh").string()}));
    ASSERT_TRUE(fixture_git(repo, {"config", "core.pager", (tmp / "monitor.sh").string()}));

    // Plain git does run it: the fixture shows the danger.
    ASSERT_TRUE(fixture_git(repo, {"status", "--porcelain"}));
    ASSERT_TRUE(fs::exists(marker)) << "the fixture's monitor did not run under plain git";
    fs::remove(marker);

    auto git = git_projects::git_binary();
    ASSERT_TRUE(git);
    auto status = git_projects::git(*git, repo, {"status", "--porcelain"});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "A  file.txt\n");
    auto log = git_projects::git(*git, repo, {"log", "--oneline", "-1"});
    EXPECT_FALSE(log) << "no commit yet: a failure is nothing";
    EXPECT_FALSE(fs::exists(marker)) << "the repository's fsmonitor or pager ran";
}

TEST(GitProjects, GitAnswersOutputOnlyOnSuccess) {
    TempDir tmp;
    ASSERT_TRUE(fixture_repo(tmp / "r"));
    auto git = git_projects::git_binary();
    ASSERT_TRUE(git);
    EXPECT_EQ(git_projects::git(*git, tmp / "r", {"rev-parse", "--is-inside-work-tree"}), "true\n");
    EXPECT_EQ(git_projects::git(*git, tmp / "missing", {"status"}), std::nullopt);
    EXPECT_EQ(git_projects::git("no-such-git-program", tmp / "r", {"status"}), std::nullopt);
    // Non-ASCII paths come out unquoted.
    write_file(tmp / "r/été.txt", "");
    EXPECT_EQ(git_projects::git(*git, tmp / "r", {"ls-files", "--others"}), "été.txt\n");
}

TEST(GitProjects, DiscoveryWalk) {
    TempDir tmp;
    const fs::path root = tmp / "Projects";
    auto repo = [&](const fs::path& p) { fs::create_directories(p / ".git"); };
    repo(root / "top");
    repo(root / "top/inner");          // inside a repository: never reached
    repo(root / "a/b/c/d/e/six");      // six levels below the root
    repo(root / "a/b/c/d/e/f/seven");  // seven: not found
    repo(root / ".hidden/r");
    repo(root / "node_modules/r");
    repo(root / "Library/r");
    repo(root / "vendorx/r");  // only exact names are skipped
    write_file(root / "worktree/.git", "gitdir: elsewhere\n");
    repo(tmp / "outside/r");
    fs::create_symlink(tmp / "outside", root / "linked");
    repo(root / "excluded/r");
    repo(tmp / ".rootrepo");  // a hidden root is still walked
    fs::create_symlink(tmp / "outside", tmp / "rootlink");

    auto found = git_projects::discover(
        {root, root / "top", tmp / ".rootrepo", tmp / "rootlink", tmp / "missing"},
        {root / "excluded//"}, op_always());
    // A root that is a repository is one; one reached twice is listed once.
    std::vector<fs::path> want = {tmp / ".rootrepo",  root / "a/b/c/d/e/six", root / "top",
                                  root / "vendorx/r", root / "worktree",      tmp / "rootlink/r"};
    EXPECT_EQ(found, want);

    // An exclusion inside a repository does not hide it.
    EXPECT_EQ(git_projects::discover({root / "top"}, {root / "top/inner"}, op_always()),
              std::vector<fs::path>{root / "top"});

    auto slot = make_slot();
    EXPECT_TRUE(git_projects::discover({root}, {}, OpToken{slot, 5}).empty()) << "stopped";
}

TEST(GitProjects, WalkRoots) {
    auto roots = git_projects::walk_roots({"/h/Projects", "/h/code"}, "/h", {"rel/x", "/abs/y"});
    EXPECT_EQ(roots,
              (std::vector<fs::path>{"/h/Projects", "/h/code", "/h/Documents/GitHub", "/abs/y"}));
}

// ---- Inspection ----

namespace {

using Texts = std::vector<std::string>;

std::string z(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (auto f : fields) {
        out += f;
        out += '\0';
    }
    return out;
}

TEST(GitProjects, StatusRecordsAreCounted) {
    TempDir tmp;
    for (auto d : {"node_modules", "build/node_modules", "Build", "sub/.git/target", "data"})
        fs::create_directories(tmp / d);
    write_file(tmp / "build-file/x", "");
    // Repositories further down, which no build brings back: a project
    // checked out inside another, an editable install, a dependency vendored
    // with a worktree's ".git" file.
    for (auto d : {"dist/outer/inner/.git", ".venv/src/mylib/.git"})
        fs::create_directories(tmp / d);
    write_file(tmp / "target/vendored-dep/.git", "gitdir: /elsewhere/.git/worktrees/dep\n");
    struct Case {
        std::string porcelain;
        uint32_t dirty, untracked, ignored;
        Texts rebuildable;
    } cases[] = {
        {z({"?? a.txt", "?? dir/"}), 0, 2, 0, {}},
        {z({" M f", "A  g", "D  h"}), 3, 0, 0, {}},
        // The source of a rename is never read as a record, however short.
        {z({"R  new", "a", "?? b"}), 1, 1, 0, {}},
        {z({"C  copy", "orig.txt"}), 1, 0, 0, {}},
        // Only the outermost rebuildable folder stays.
        {z({"!! node_modules/", "!! build/node_modules/", "!! build/"}),
         0,
         0,
         0,
         {"build", "node_modules"}},
        // Ignored things that no build recreates are local work.
        {z({"!! .env", "!! local.sqlite", "!! data/"}), 0, 0, 3, {}},
        {z({"!! build"}), 0, 0, 1, {}},             // a file named build
        {z({"!! Build/"}), 0, 0, 1, {}},            // names are case-sensitive
        {z({"!! sub/.git/target/"}), 0, 0, 1, {}},  // never inside a .git
        {z({"!! missing/dist/"}), 0, 0, 1, {}},     // not a folder here
        {z({"!! dist/", "!! .venv/", "!! target/", "!! node_modules/"}), 0, 0, 3, {"node_modules"}},
        {z({"ab", "", "!!"}), 0, 0, 0, {}},  // too short to be records
        {"", 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        auto st = git_projects::read_status(c.porcelain, tmp.path());
        EXPECT_EQ(st.dirty, c.dirty) << c.porcelain;
        EXPECT_EQ(st.untracked, c.untracked) << c.porcelain;
        EXPECT_EQ(st.ignored, c.ignored) << c.porcelain;
        Texts got;
        for (const auto& r : st.rebuildable)
            got.push_back(r.lexically_relative(tmp.path()).string());
        EXPECT_EQ(got, c.rebuildable) << c.porcelain;
    }
}

TEST(GitProjects, WarningsInBothLanguages) {
    git_projects::GitProject one;
    one.hasRemote = false;
    one.dirty = one.untracked = one.ignored = one.unpushed = one.stashes = 1;
    git_projects::GitProject two = one;
    two.hasRemote = true;
    two.lastCommitUnix = 5;
    two.dirty = two.untracked = two.ignored = two.unpushed = two.stashes = 2;
    two.answered = false;
    {
        test_support::English en;
        EXPECT_EQ(
            git_projects::warnings_of(one),
            (Texts{"No remote: the history only exists on this computer.",
                   "1 modified file: uncommitted changes.",
                   "1 file not tracked by Git, so never backed up.",
                   "1 file ignored by Git and kept only here (environment files, local "
                   "databases…): no build recreates them.",
                   "1 commit on no remote.", "1 local stash (git stash), only on this computer.",
                   "No commits: nothing is recorded in Git."}));
        EXPECT_EQ(
            git_projects::warnings_of(two),
            (Texts{"2 modified files: uncommitted changes.",
                   "2 files not tracked by Git, so never backed up.",
                   "2 files ignored by Git and kept only here (environment files, local "
                   "databases…): no build recreates them.",
                   "2 commits on no remote.", "2 local stashes (git stash), only on this computer.",
                   "Git did not answer every question about this project: nothing in it is "
                   "taken as backed up."}));
    }
    test_support::English fr(false);
    EXPECT_EQ(git_projects::warnings_of(one),
              (Texts{"Aucun dépôt distant : l'historique n'existe que sur cet ordinateur.",
                     "1 fichier modifié : modifications non commitées.",
                     "1 fichier non suivi par Git, donc jamais sauvegardé.",
                     "1 fichier ignoré par Git et gardé seulement ici (fichiers d'environnement, "
                     "bases locales…) : aucune compilation ne les recrée.",
                     "1 commit absent sur aucun dépôt distant.",
                     "1 remise locale (git stash), seulement sur cet ordinateur.",
                     "Aucun commit : rien n'est enregistré dans Git."}));
    auto w = git_projects::warnings_of(two);
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(w[1], "2 fichiers non suivis par Git, donc jamais sauvegardés.");
    EXPECT_EQ(w[2],
              "2 fichiers ignorés par Git et gardés seulement ici (fichiers d'environnement, "
              "bases locales…) : aucune compilation ne les recrée.");
    EXPECT_EQ(w[4], "2 remises locales (git stash), seulement sur cet ordinateur.");
}

struct Inspected {
    std::string name;
    bool hasCommit, hasRemote;
    uint32_t dirty, untracked, ignored, unpushed, stashes;
    bool synced;
    size_t warnings;
};

class GitInspection : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(git_fixture::build(home / "Projects", tmp / "remotes"));
        // A stash and a rename, on a pushed project of their own.
        const fs::path stashed = home / "Projects/stashed";
        ASSERT_TRUE(git_fixture::pushed_repo(stashed, tmp / "remotes", 50));
        write_file(stashed / "README.md", "changed\n");
        ASSERT_TRUE(fixture_git(stashed, {"stash", "-q"}));
        ASSERT_TRUE(fixture_git(stashed, {"mv", "README.md", "R"}));
        git = git_projects::git_binary();
        ASSERT_TRUE(git);
        roots = risk_classifier::Roots::for_os(home, 2);
    }
    TempDir tmp;
    fs::path home = tmp / "home";
    std::optional<std::string> git;
    risk_classifier::Roots roots;
};

TEST_F(GitInspection, StatesOfRealRepositories) {
    test_support::English en;
    Inspected want[] = {
        {"clean", true, true, 0, 0, 0, 0, 0, true, 0},
        {"unpushed", true, true, 0, 0, 0, 1, 0, false, 1},
        {"untracked", true, true, 0, 1, 0, 0, 0, false, 1},
        {"dotenv", true, true, 0, 0, 1, 0, 0, false, 1},
        {"fresh", false, false, 0, 1, 0, 0, 0, false, 3},
        {"stashed", true, true, 1, 0, 0, 0, 1, false, 2},
    };
    for (const auto& w : want) {
        auto p =
            git_projects::inspect(*git, home / "Projects" / w.name, nullptr, roots, op_always());
        ASSERT_TRUE(p) << w.name;
        EXPECT_EQ(p->entry.name, w.name);
        EXPECT_EQ(p->lastCommitUnix.has_value(), w.hasCommit) << w.name;
        EXPECT_EQ(p->hasRemote, w.hasRemote) << w.name;
        EXPECT_EQ(p->dirty, w.dirty) << w.name;
        EXPECT_EQ(p->untracked, w.untracked) << w.name;
        EXPECT_EQ(p->ignored, w.ignored) << w.name;
        EXPECT_EQ(p->unpushed, w.unpushed) << w.name;
        EXPECT_EQ(p->stashes, w.stashes) << w.name;
        EXPECT_EQ(p->synced, w.synced) << w.name;
        EXPECT_EQ(p->warnings.size(), w.warnings) << w.name;
        EXPECT_EQ(p->branch, w.hasCommit ? "main" : "") << w.name;
        EXPECT_TRUE(p->entry.allocated.has_value() && *p->entry.allocated > 0) << w.name;
    }
    auto clean = git_projects::inspect(*git, home / "Projects/clean", nullptr, roots, op_always());
    ASSERT_EQ(clean->rebuildable.size(), 1u);
    EXPECT_EQ(clean->rebuildable[0].path, (home / "Projects/clean/node_modules").string());
    auto measured =
        storage_analyzer::measure_size(home / "Projects/clean/node_modules", op_always());
    EXPECT_EQ(clean->rebuildableBytes, measured->bytes);
    EXPECT_EQ(clean->rebuildable[0].allocated, measured->bytes);
    auto dotenv =
        git_projects::inspect(*git, home / "Projects/dotenv", nullptr, roots, op_always());
    EXPECT_EQ(dotenv->warnings[0],
              "1 file ignored by Git and kept only here (environment files, local databases…): "
              "no build recreates them.");
    auto fresh = git_projects::inspect(*git, home / "Projects/fresh", nullptr, roots, op_always());
    EXPECT_EQ(fresh->warnings.front(), "No remote: the history only exists on this computer.");
    EXPECT_EQ(fresh->warnings.back(), "No commits: nothing is recorded in Git.");
    EXPECT_FALSE(git_projects::inspect(*git, home / "Projects/gone", nullptr, roots, op_always()));
}

// A repository inside the ignored node_modules of a pushed project (a
// dependency checked out from its sources, with a commit of its own; a bare
// repository or a mirror, whatever its name) is local work: the folder is
// not offered and the project is no longer synced. A folder there that only
// looks like a bare repository leaves the folder offered.
TEST_F(GitInspection, ARepositoryInsideAnIgnoredFolderIsLocalWork) {
    using test_support::Repo;
    const fs::path clean = home / "Projects/clean";
    const struct {
        const char* at;  // below node_modules
        Repo kind;
        bool local_work;
    } cases[] = {
        {"outer/inner", Repo::work, true},
        {"mirror.git", Repo::bare, true},
        {"outer/backup", Repo::by_hand, true},
        {"outer/x.git", Repo::look_alike, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const fs::path dep = clean / "node_modules" / c.at;
        ASSERT_TRUE(test_support::fixture_repository(dep, c.kind));
        if (c.kind == Repo::work) {
            write_file(dep / "index.js", "module.exports = 1;\n");
            ASSERT_TRUE(git_fixture::commit_all(dep, 3, "local fix"));
        }
        auto p = git_projects::inspect(*git, clean, nullptr, roots, op_always());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->rebuildable.empty(), c.local_work);
        EXPECT_EQ(p->rebuildableBytes == 0, c.local_work);
        EXPECT_EQ(p->ignored, c.local_work ? 1u : 0u);
        EXPECT_EQ(p->synced, !c.local_work);
        fs::remove_all(clean / "node_modules" / paths::components(c.at).front());
    }
}

// A git that cannot answer leaves nothing marked safe to remove.
TEST_F(GitInspection, AGitThatFailsNeverMakesAProjectSynced) {
    TempDir bin;
    write_file(bin / "git", "#!/bin/sh\nexit 1\n");
    ::chmod((bin / "git").c_str(), 0755);
    auto p = git_projects::inspect((bin / "git").string(), home / "Projects/clean", nullptr, roots,
                                   op_always());
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->synced);
    EXPECT_FALSE(p->answered);
    // A git that answers everything but the status is no better.
    write_file(bin / "git2",
               "#!/bin/sh\nfor a; do [ \"$a\" = status ] && exit 1; done\nexec git \"$@\"\n");
    ::chmod((bin / "git2").c_str(), 0755);
    p = git_projects::inspect((bin / "git2").string(), home / "Projects/clean", nullptr, roots,
                              op_always());
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->hasRemote);
    EXPECT_FALSE(p->synced);
}

// A git that does not answer in time (a status that sleeps 30 s) is stopped
// at a limit of a few seconds: the project is not taken as synced, and its
// warnings say which program was stopped. A real git behind the same
// program, given far more time than any machine needs, fails on its own and
// names nothing.
TEST_F(GitInspection, AGitStoppedAtItsLimitIsNamed) {
    test_support::English en;
    TempDir bin;
    write_file(
        bin / "git",
        "#!/bin/sh\nfor a; do [ \"$a\" = status ] && exec sleep 30; done\nexec git \"$@\"\n");
    ::chmod((bin / "git").c_str(), 0755);
    const std::string program = (bin / "git").string();
    constexpr int LIMIT_MS = 3000;
    const std::string stopped = program + " did not finish within 3 s and was stopped.";
    auto p = git_projects::inspect(program, home / "Projects/clean", nullptr, roots, op_always(),
                                   LIMIT_MS);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->synced);
    EXPECT_FALSE(p->answered);
    EXPECT_NE(std::ranges::find(p->warnings, stopped), p->warnings.end());
    auto out = git_projects::git_answer(program, home / "Projects/clean", {"status"}, std::nullopt,
                                        LIMIT_MS);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), stopped);
    // A git that fails without running out of time names nothing.
    out = git_projects::git_answer(program, home / "nowhere", {"log"}, std::nullopt,
                                   test_support::scaled_ms(120000));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "");
}

TEST_F(GitInspection, RunSendsProgressThenTheSortedProjects) {
    std::vector<nlohmann::json> events;
    filesystem_scanner::IndexHolder index;
    git_projects::run(
        {}, index, roots, op_always(), [&](const nlohmann::json& e) { events.push_back(e); }, git);
    ASSERT_EQ(events.size(), 8u);  // progress 0, six inspections, done
    EXPECT_EQ(events[0].dump(), R"({"current":"","done":0,"kind":"progress","total":6})");
    std::set<uint64_t> counts;
    for (size_t i = 1; i < 7; ++i) {
        EXPECT_EQ(events[i]["kind"], "progress");
        EXPECT_EQ(events[i]["total"], 6);
        counts.insert(events[i]["done"].get<uint64_t>());
    }
    EXPECT_EQ(counts, (std::set<uint64_t>{1, 2, 3, 4, 5, 6}));
    const auto& done = events.back();
    EXPECT_EQ(done["kind"], "done");
    EXPECT_EQ(done["gitAvailable"], true);
    Texts order;
    for (const auto& p : done["projects"]) order.push_back(p["name"]);
    // Longest idle first; the project without commits by its .git, made last.
    EXPECT_EQ(order, (Texts{"clean", "unpushed", "untracked", "stashed", "dotenv", "fresh"}));
    const auto& clean = done["projects"][0];
    EXPECT_EQ(clean["synced"], true);
    EXPECT_EQ(clean["rebuildable"].size(), 1u);
    EXPECT_TRUE(clean.contains("fingerprint") && clean.contains("risk"));

    // Without git: one "done" only.
    events.clear();
    git_projects::run(
        {}, index, roots, op_always(), [&](const nlohmann::json& e) { events.push_back(e); },
        std::nullopt);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"gitAvailable":false,"kind":"done","projects":[]})");

    // A cancel after the first progress: nothing more that counts, no "done".
    events.clear();
    auto slot = make_slot();
    OpToken op = op_start(slot, 9);
    git_projects::run(
        {}, index, roots, op,
        [&](const nlohmann::json& e) {
            if (op.live()) events.push_back(e);
            op_cancel(slot);
        },
        git);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["done"], 0);
}

}  // namespace

}  // namespace git_projects_test
