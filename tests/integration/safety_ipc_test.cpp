// The dry run and the exclusions through vontrel-ipc, on a temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell/fingerprints.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace safety_ipc_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The result of one vontrel-ipc process. The status stays at -1 when the process gave no result,
// so a check for 0 or for 1 fails in that case.
struct IpcRun {
    int status = -1;
    std::string out, err;
};

// Everything that identifies the tree: each entry's path, kind, size,
// modification time and, for files, content.
std::string manifest(const fs::path& root) {
    // Entries are added in the order the iterator meets them, unsorted, so two manifests compare
    // equal only while that order holds too.
    std::string m;
    // The iterator does not follow links to folders by default: Projects/app-link is recorded as
    // one entry and the app tree is not walked twice.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Zeroed first, so an lstat that fails adds zeros to the text rather than stale stack
        // content.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // The nanoseconds tell apart two writes within the same second, the mode also covers
        // permission bits, and the link count shows a hard link added or removed elsewhere.
        m += it->path().native() + " " + std::to_string(st.st_mode) + " " +
             std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_nlink) + "\n";
        if (S_ISREG(st.st_mode)) m += test_support::read_file(it->path()) + "\n";
    }
    return m;
}

// Googletest builds a new fixture for each test, so each gets its own home and data folders. Every
// ipc call starts a new process on the same data folder, which is how a setting made by one call
// is seen by the next.
class SafetyIpc : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old values are kept before anything is overwritten. An unset variable is stored as
        // nullopt, distinct from one set to an empty text, so that TearDown can unset it again.
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "LANGUAGE"}) {
            const char* old = getenv(v);
            saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
        // English also when a damaged settings file loses the language.
        setenv("LANGUAGE", "en", 1);
        // The tree holds one case of each kind the tests need: a project with sources and build
        // output, a reinstallable node_modules, a plain file and a link to a folder.
        test_support::write_file(home / "Projects/app/src/main.c",
                                 "int main(void) { return 0; }\n");
        test_support::write_file(home / "Projects/app/build/out.o", std::string(5000, 'o'));
        test_support::write_file(home / "Projects/keep/node_modules/dep/index.js", "x");
        test_support::write_file(home / "Projects/notes.txt", "notes\n");
        fs::create_symlink(home / "Projects/app", home / "Projects/app-link");
        // This goes through the command itself, so the tests can compare exact English messages. A
        // failed ASSERT here keeps the test body from running, while TearDown still restores the
        // variables saved above.
        auto r = ipc({"set_language", R"({"choice":"en"})"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The environment belongs to the whole test process, so values left behind would reach the
    // tests that run after this one.
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    // Runs the binary with the data folder first, then the given arguments, and waits for its end
    // within a scaled timeout. A process that ran and failed returns its own exit code and error
    // text.
    IpcRun ipc(std::vector<std::string> args) {
        std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        process::Options opts;
        opts.argv = argv;
        opts.timeout_ms = test_support::scaled_ms(60000);
        auto r = process::run(opts);
        // No result at all becomes the default IpcRun, with status -1 and empty texts.
        if (!r) return {};
        return {r->exit_code, r->out, r->err};
    }

    // Builds an item as a cleanup command takes it: a path with the fingerprint of what is there
    // now. lstat describes a link itself, not its target. A file edited after this call no longer
    // matches its item.
    json item(const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return {{"path", p.native()}, {"fingerprint", platform::fingerprint(st)}};
    }

    // Returns the parsed answer, or a null JSON value when the command failed. EXPECT is used
    // because ASSERT needs a function that returns void, so callers check is_object() before they
    // index the answer.
    json simulate(const json& items, const char* action) {
        auto r = ipc({"simulate_cleanup", json{{"items", items}, {"action", action}}.dump()});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? json::parse(r.out) : json();
    }

    // The lines vontrel-ipc printed, each read as JSON (the answer first).
    static std::vector<json> lines(const std::string& out) {
        std::vector<json> got;
        std::istringstream in(out);
        // Parsing without exceptions turns a line that is not JSON into a discarded value. It
        // keeps its place in the list, and readers test is_object() before looking inside.
        for (std::string line; std::getline(in, line);)
            got.push_back(json::parse(line, nullptr, false));
        return got;
    }
    // Keeps the payloads of the event lines of one kind, in printed order. The lines are const,
    // and indexing a const object needs the key to exist, so each event line must carry a payload.
    static std::vector<json> events(const std::vector<json>& got, const char* kind) {
        std::vector<json> out;
        for (const auto& l : got)
            if (l.is_object() && l.contains("event") && l["payload"]["kind"] == kind)
                out.push_back(l["payload"]);
        return out;
    }

    // Must stay declared before home and data, whose initializers use it: members are initialized
    // in the order of declaration.
    test_support::TempDir tmp;
    fs::path home = tmp / "home/u";
    // Beside the home, not inside it, so settings written by the commands never show up in
    // manifest(home).
    fs::path data = tmp / "data";
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(SafetyIpc, DryRunVerdictsAndNothingChanges) {
    fs::path app = home / "Projects/app";
    // The fingerprint is taken before the edit on the next line, which makes this item stale on
    // purpose.
    json listed_notes = item(home / "Projects/notes.txt");
    test_support::write_file(home / "Projects/notes.txt", "notes, edited after the listing\n");
    // Taken after that edit, so that only the dry run lies between the two manifests.
    std::string before = manifest(home);

    // The checks below go by index: 0 the folder, 1 a file inside it, 2 the stale file, 3 the link
    // itself, 4 a path through the link, 5 node_modules, 6 the folder a second time.
    json items =
        json::array({item(app), item(app / "src/main.c"), listed_notes,
                     item(home / "Projects/app-link"), item(home / "Projects/app-link/src"),
                     item(home / "Projects/keep/node_modules"), item(app)});
    json sim = simulate(items, "delete");
    ASSERT_TRUE(sim.is_object());
    EXPECT_EQ(sim["action"], "delete");
    ASSERT_EQ(sim["items"].size(), items.size());
    const json& folder = sim["items"][0];
    EXPECT_EQ(folder["allowed"], true);
    EXPECT_EQ(folder["isDir"], true);
    EXPECT_EQ(folder["risk"]["level"], "prudence");
    // The folder's figure has to include what lies beneath it: out.o alone holds 5000 bytes and
    // main.c comes on top.
    EXPECT_GT(folder["allocated"].get<uint64_t>(), 5000u);
    EXPECT_EQ(sim["items"][1]["refusal"], "Already included in " + app.native() + ".");
    EXPECT_EQ(sim["items"][2]["refusal"],
              "Changed since the scan: refresh the list before deleting it.");
    // The link is judged as itself: allowed, and not a directory although it points to one. Going
    // through it, as item 4 does, is refused.
    EXPECT_EQ(sim["items"][3]["allowed"], true);
    EXPECT_EQ(sim["items"][3]["isDir"], false);
    EXPECT_EQ(sim["items"][4]["refusal"],
              "The path goes through a symbolic link: open its real destination.");
    // A repeated path gets the same refusal as a nested one, so the folder is counted once.
    EXPECT_EQ(sim["items"][6]["refusal"], "Already included in " + app.native() + ".");
    EXPECT_EQ(sim["items"][5]["allowed"], true);
    EXPECT_EQ(sim["items"][5]["warnings"][0], "npm dependencies, reinstallable with npm install");
    // Items 0, 3 and 5 are allowed and 1, 2, 4 and 6 refused, which makes the seven.
    EXPECT_EQ(sim["allowed"], 3);
    EXPECT_EQ(sim["refused"], 4);
    // Only the allowed items count towards the total. Adding items 1 or 6 would count bytes of the
    // app folder twice.
    uint64_t sum = 0;
    for (int i : {0, 3, 5}) sum += sim["items"][i]["allocated"].get<uint64_t>();
    EXPECT_EQ(sim["allowedBytes"].get<uint64_t>(), sum);

    EXPECT_EQ(manifest(home), before) << "the dry run changed something on disk";
    EXPECT_TRUE(fs::exists(app / "build/out.o"));
}

// Browser profiles, the KDE wallet and cloud credentials are refused for
// both actions while the browsers' caches under ~/.cache are allowed; the
// home trash, its two folders and what they hold are refused too (emptying
// the trash is a command of its own).
TEST_F(SafetyIpc, ProfilesCredentialsAndTheTrashAreRefused) {
    using test_support::write_file;
    const std::string h = home.native();
    const std::string sensitive =
        "Protected: Sensitive data (keychains, keys, mail, histories, conversations, Docker "
        "volumes).";
    const std::string in_trash =
        "Protected: Trash: empty it, or put its items back from the Restore screen.";
    // The files are really created, so each item carries a true fingerprint and its refusal comes
    // from the protection, not from a missing path.
    write_file(home / ".config/google-chrome/Default/Login Data", "logins");
    write_file(home / ".config/chromium/Default/Cookies", "cookies");
    write_file(home / ".config/BraveSoftware/Brave-Browser/Default/History", "history");
    write_file(home / ".local/share/kwalletd/kdewallet.kwl", "wallet");
    write_file(home / ".aws/credentials", "[default]\n");
    write_file(home / ".config/gcloud/credentials.db", "db");
    write_file(home / ".kube/config", "clusters: []\n");
    write_file(home / ".docker/config.json", "{}");
    write_file(home / ".cache/google-chrome/Default/Cache/data_0", "cache");
    write_file(home / ".local/share/Trash/files/old.txt", "trashed");
    write_file(home / ".local/share/Trash/info/old.txt.trashinfo", "[Trash Info]\n");
    // Each path with the refusal it must get. Some paths lie inside others of the list, such as
    // Login Data under Default, and the protection must still be the reason given rather than the
    // inclusion. The .docker folder is refused only for the file it holds, hence its other
    // message.
    const std::pair<fs::path, std::string> cases[] = {
        {home / ".config/google-chrome/Default", sensitive},
        {home / ".config/google-chrome/Default/Login Data", sensitive},
        {home / ".config/chromium", sensitive},
        {home / ".config/BraveSoftware", sensitive},
        {home / ".local/share/kwalletd", sensitive},
        {home / ".aws/credentials", sensitive},
        {home / ".config/gcloud", sensitive},
        {home / ".kube/config", sensitive},
        {home / ".docker/config.json", sensitive},
        {home / ".docker", "Contains protected data (" + h + "/.docker/config.json)."},
        {home / ".local/share/Trash", in_trash},
        {home / ".local/share/Trash/info", in_trash},
        {home / ".local/share/Trash/files/old.txt", in_trash},
        {home / ".cache/google-chrome", ""},
    };
    json items = json::array();
    for (const auto& [path, refusal] : cases) items.push_back(item(path));
    // The dry run changes nothing, so the same items and fingerprints serve both actions.
    for (const char* action : {"trash", "delete"}) {
        json sim = simulate(items, action);
        ASSERT_TRUE(sim.is_object());
        for (size_t i = 0; i < std::size(cases); ++i) {
            // Names the action and the path in a failure, which the index alone would not tell.
            SCOPED_TRACE(std::string(action) + " " + cases[i].first.native());
            const json& got = sim["items"][i];
            // A case without a refusal text must be allowed, and as a cache.
            if (cases[i].second.empty()) {
                EXPECT_EQ(got["allowed"], true) << got;
                EXPECT_EQ(got["risk"]["level"], "cache") << got;
            } else {
                EXPECT_EQ(got["refusal"], cases[i].second) << got;
            }
        }
    }
}

TEST_F(SafetyIpc, ExclusionsRefuseAndPersist) {
    fs::path keep = home / "Projects/keep";
    // A relative entry protects nothing: the whole list is refused, nothing
    // is stored, and the user is told.
    auto r = ipc(
        {"set_exclusions", json{{"paths", {keep.native(), "relative/x", keep.native()}}}.dump()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err,
              "Path refused: “relative/x” is relative: give its full path, starting from /.\n");
    // The valid path stood both before and after the relative one, so an empty list shows that
    // nothing was stored in part.
    r = ipc({"get_settings"});
    EXPECT_EQ(json::parse(r.out)["exclusions"], json::array());

    // The same path given twice is accepted and stored once, as the settings read back below show.
    r = ipc({"set_exclusions", json{{"paths", {keep.native(), keep.native()}}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    r = ipc({"get_settings"});
    EXPECT_EQ(json::parse(r.out)["exclusions"], json::array({keep.native()}));

    // The exclusions are stored outside the home, so this manifest must still hold at the end,
    // after all the commands that follow.
    std::string before = manifest(home);
    // A later start reads the stored exclusions back into the roots.
    json sim =
        simulate(json::array({item(keep / "node_modules"), item(home / "Projects")}), "trash");
    ASSERT_TRUE(sim.is_object());
    // node_modules is refused because its parent is excluded. Projects also holds the excluded
    // folder, but its own protection is the reason reported.
    EXPECT_EQ(sim["items"][0]["refusal"], "Protected: Excluded from cleanups by you.");
    EXPECT_EQ(sim["items"][1]["refusal"], "Protected: Structural system folder.");
    EXPECT_EQ(sim["allowed"], 0);

    // A folder that holds an excluded one is refused as a whole.
    fs::path build = home / "Projects/app/build";
    // Each call replaces the whole list, so keep is given again next to build.
    r = ipc({"set_exclusions", json{{"paths", {keep.native(), build.native()}}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    sim = simulate(json::array({item(home / "Projects/app"), item(home / "Projects/app/src")}),
                   "trash");
    EXPECT_EQ(sim["items"][0]["refusal"], "Contains protected data (" + build.native() + ").");
    // The src folder lies beside the excluded build. Its parent is in the list too but was
    // refused, so src is not taken as included in it and is allowed on its own.
    EXPECT_EQ(sim["items"][1]["allowed"], true);
    // An empty list lifts the exclusions. The same folder is then allowed, which shows that the
    // exclusion was the only thing holding it back.
    r = ipc({"set_exclusions", R"({"paths":[]})"});
    ASSERT_EQ(r.status, 0) << r.err;
    sim = simulate(json::array({item(keep / "node_modules")}), "trash");
    EXPECT_EQ(sim["items"][0]["allowed"], true);
    EXPECT_EQ(sim["items"][0]["risk"]["reason"],
              "npm dependencies, reinstallable with npm install");
    EXPECT_EQ(manifest(home), before);
}

TEST_F(SafetyIpc, MalformedArgumentsRunNothing) {
    // In order: an action in the wrong case, an item without its fingerprint, items that are not a
    // list, no items, and no action.
    const char* bad[] = {
        R"({"items":[],"action":"Trash"})",
        R"({"items":[{"path":"/a"}],"action":"trash"})",
        R"({"items":"x","action":"trash"})",
        R"({"action":"trash"})",
        R"({"items":[]})",
    };
    for (const char* args : bad) {
        auto r = ipc({"simulate_cleanup", args});
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find("simulate_cleanup"), std::string::npos) << r.err;
    }
    auto r = ipc({"set_exclusions", R"({"paths":"/a"})"});
    EXPECT_EQ(r.status, 1);
    // An empty list is well formed and gives zero totals. The output is compared as text, which
    // also fixes the order of the keys.
    r = ipc({"simulate_cleanup", R"({"items":[],"action":"trash"})"});
    EXPECT_EQ(r.out, R"({"action":"trash","items":[],"allowed":0,"refused":0,"allowedBytes":0,)"
                     R"("allowedFiles":0})"
                     "\n");
}

// A settings file that cannot be read at all says nothing of what the user
// protected: every cleanup waits, with a message that says why and how to
// put it right. One that still reads in part keeps protecting with what it
// holds.
TEST_F(SafetyIpc, DamagedSettingsPauseCleanupsOrKeepTheirExclusions) {
    fs::path keep = home / "Projects/keep";
    fs::path settings = data / "settings.json";
    // The list and the object are never closed, so the text is not valid JSON even though the path
    // in it is legible.
    const std::string cut = "{\"exclusions\":[\"" + keep.native() + "\"";
    test_support::write_file(settings, cut);
    const std::string paused =
        "Cleanups are paused: the settings file " + settings.native() +
        " is damaged and your exclusions cannot be read. Set your exclusions again in Settings, "
        "or repair that file and restart Vontrel.";
    // notes.txt was never excluded, yet it must wait as well, since the list cannot be known.
    json items = json::array({item(home / "Projects/notes.txt"), item(keep / "node_modules")});
    json sim = simulate(items, "trash");
    ASSERT_TRUE(sim.is_object());
    EXPECT_EQ(sim["allowed"], 0);
    for (const auto& i : sim["items"]) EXPECT_EQ(i["refusal"], paused);

    std::string before = manifest(home);
    // A real run with a complete confirmation and a nonzero id, so the pause is what stops it.
    auto r =
        ipc({"start_cleanup",
             json{{"items", items}, {"action", "delete"}, {"confirmation", "DELETE"}, {"opId", 1}}
                 .dump()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(paused), std::string::npos) << r.err;
    EXPECT_EQ(manifest(home), before);
    // The damaged file must be left as it was, because the message invites the user to repair it.
    EXPECT_EQ(test_support::read_file(settings), cut);

    // A wrong type elsewhere and a stray element in the list: the paths it
    // still names keep protecting, the rest may go.
    test_support::write_file(settings,
                             "{\"language\":5,\"exclusions\":[\"" + keep.native() + "\",7]}");
    // The items are still current, as neither the dry run nor the refused start touched them.
    sim = simulate(items, "trash");
    ASSERT_TRUE(sim.is_object());
    EXPECT_EQ(sim["items"][0]["allowed"], true);
    EXPECT_EQ(sim["items"][1]["refusal"], "Protected: Excluded from cleanups by you.");
}

// An exclusion typed through a link (or with "..") protects the place it
// leads to; without it the same items are allowed.
TEST_F(SafetyIpc, ExclusionThroughALinkProtectsItsRealPlace) {
    test_support::write_file(home / "real/keep/x.txt", "x");
    test_support::write_file(home / "real/other.txt", "o");
    test_support::write_file(home / "up/keep/y.txt", "y");
    fs::create_symlink(home / "real", home / "linkdir");
    // Built once and used before and after the exclusions: the commands in between leave these
    // files alone, so the fingerprints stay valid.
    json items =
        json::array({item(home / "real/keep/x.txt"), item(home / "real/keep"), item(home / "real"),
                     item(home / "real/other.txt"), item(home / "up/keep/y.txt")});
    json sim = simulate(items, "delete");
    ASSERT_TRUE(sim.is_object());
    // Before the exclusions: the folder and the other tree are allowed, the
    // rest only refused as included in the folder.
    EXPECT_EQ(sim["items"][2]["allowed"], true);
    EXPECT_EQ(sim["items"][4]["allowed"], true);
    // Both real/keep and real cover this file, and the message names the nearer one.
    EXPECT_EQ(sim["items"][0]["refusal"],
              "Already included in " + (home / "real/keep").native() + ".");

    // A path that does not name its place directly is refused, whole.
    auto r =
        ipc({"set_exclusions", json{{"paths", {(home / "Projects/../up/keep").native()}}}.dump()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Path refused: “" + (home / "Projects/../up/keep").native() +
                         "” has a “.” or “..” component.\n");
    // linkdir leads to real, so linkdir/keep has to protect real/keep, though no item is spelled
    // through the link.
    r = ipc(
        {"set_exclusions",
         json{{"paths", {(home / "linkdir/keep").native(), (home / "up/keep").native()}}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    sim = simulate(items, "delete");
    ASSERT_TRUE(sim.is_object());
    const std::string excluded = "Protected: Excluded from cleanups by you.";
    EXPECT_EQ(sim["items"][0]["refusal"], excluded);
    EXPECT_EQ(sim["items"][1]["refusal"], excluded);
    // The message shows the exclusion as the user typed it, through linkdir, not its resolved
    // place.
    EXPECT_EQ(sim["items"][2]["refusal"],
              "Contains protected data (" + (home / "linkdir/keep").native() + ").");
    // The folder real is now refused, so it no longer covers this file, which is allowed by
    // itself.
    EXPECT_EQ(sim["items"][3]["allowed"], true);
    EXPECT_EQ(sim["items"][4]["refusal"], excluded);
}

// Exclusions set while a run goes on apply to the items it has not reached.
TEST_F(SafetyIpc, ExclusionsSetDuringARunApplyToItsRemainingItems) {
    fs::path run = home / "Projects/run";
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) test_support::write_file(run / name, name);
    json items = json::array({item(run / "a.txt"), item(run / "b.txt"), item(run / "c.txt")});
    // The command after --then, set_exclusions, is sent when the first item event arrives. The
    // last command, start_cleanup, is the run itself, followed until its done event.
    auto r =
        ipc({"--until", "cleanup:done", "--then", "cleanup:item:1", "set_exclusions",
             json{{"paths", {run.native()}}}.dump(), "start_cleanup",
             json{{"items", items}, {"action", "delete"}, {"confirmation", "DELETE"}, {"opId", 11}}
                 .dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = lines(r.out);
    auto done = events(got, "done");
    ASSERT_EQ(done.size(), 1u) << r.out;
    const json& report = done[0]["report"];
    // a.txt was removed before the exclusion came. b.txt and c.txt are checked again at their turn
    // and skipped, so one done and two skipped make the three items.
    EXPECT_EQ(report["done"], 1);
    EXPECT_EQ(report["skipped"], 2);
    for (int i : {1, 2})
        EXPECT_EQ(report["items"][i]["message"], "Protected: Excluded from cleanups by you.");
    EXPECT_FALSE(fs::exists(run / "a.txt"));
    EXPECT_TRUE(fs::exists(run / "b.txt"));
    EXPECT_TRUE(fs::exists(run / "c.txt"));
}

// An id the cancel cannot reach is refused at the start, and so is a second
// start with the id of the run going on: the run is done once, its bytes
// counted once.
TEST_F(SafetyIpc, IdZeroAndARunningIdAreRefused) {
    fs::path dir = home / "Projects/ids";
    test_support::write_file(dir / "a.bin", std::string(9000, 'a'));
    test_support::write_file(dir / "b.bin", std::string(9000, 'b'));
    json items = json::array({item(dir / "a.bin"), item(dir / "b.bin")});
    // Everything but the id is valid, so the id alone can be the cause of the refusal.
    json args = {{"items", items}, {"action", "delete"}, {"confirmation", "DELETE"}, {"opId", 0}};
    auto r = ipc({"start_cleanup", args.dump()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("invalid args `opId` for command `start_cleanup`"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(dir / "a.bin"));

    // The refused start removed nothing, so the same items can be used again with a usable id.
    args["opId"] = 5;
    // The first start_cleanup belongs to --then and is sent while the last one is running, both
    // with id 5.
    r = ipc({"--until", "cleanup:done", "--linger", "0.5", "--then", "cleanup:item:1",
             "start_cleanup", args.dump(), "start_cleanup", args.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = lines(r.out);
    // Stays false if no line answers the second start, or if that answer carries no error, because
    // value() then yields an empty text.
    bool refused = false;
    for (const auto& l : got)
        if (l.is_object() && l.contains("then"))
            refused = l.value("error", "") == "An operation with id 5 is already running.";
    EXPECT_TRUE(refused) << r.out;
    auto done = events(got, "done");
    // A second run would show here as another done event, and in the item events as more than two.
    ASSERT_EQ(done.size(), 1u) << r.out;
    EXPECT_EQ(done[0]["report"]["done"], 2);
    EXPECT_EQ(events(got, "item").size(), 2u);
    uint64_t sum = 0;
    for (const auto& i : done[0]["report"]["items"]) sum += i["allocated"].get<uint64_t>();
    EXPECT_EQ(done[0]["report"]["estimatedBytes"], sum);
}

// A name that is not UTF-8 inside a removed folder ends nothing: the run
// reports every item and the process lives on. A volume mounted inside
// makes the removal name that entry in its message.
TEST_F(SafetyIpc, ANameThatIsNotUtf8EndsNoRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    fs::path folder = home / "Projects/odd";
    // The byte 0xFF never occurs in valid UTF-8, so this name cannot be read as text.
    fs::path inner = folder / "bad\xFF";
    fs::create_directories(inner);
    // The mount can be denied even to root, for instance in a container, and the test is then
    // skipped rather than failed.
    if (::mount("vontrel-test", inner.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Only the parent folder is named, because dump() throws on a string that is not valid UTF-8.
    json items = json::array({item(folder), item(home / "Projects/notes.txt")});
    auto r =
        ipc({"--until", "cleanup:done", "start_cleanup",
             json{{"items", items}, {"action", "delete"}, {"confirmation", "DELETE"}, {"opId", 21}}
                 .dump()});
    ::umount2(inner.c_str(), MNT_DETACH);
    // The checks come after the unmount, since a failed ASSERT leaves the function at once and
    // would leave the volume mounted in the temporary home.
    ASSERT_EQ(r.status, 0) << r.err;
    auto done = events(lines(r.out), "done");
    ASSERT_EQ(done.size(), 1u) << r.out;
    const json& report = done[0]["report"];
    EXPECT_EQ(report["items"].size(), 2u);
    // The mount point cannot be removed, so the folder is not done, but the run must still go on
    // to the second item.
    EXPECT_NE(report["items"][0]["outcome"], "done");
    EXPECT_EQ(report["items"][1]["outcome"], "done");
    EXPECT_TRUE(fs::exists(inner));
}

// A name that is not UTF-8 reaches the page with its invalid bytes
// replaced: its row says so, and the dry run refuses it for what it is
// while it is there, not as an item that no longer exists.
TEST_F(SafetyIpc, ANameThatIsNotTextIsRefusedForWhatItIs) {
    const fs::path projects = home / "Projects";
    // The bytes E9 and E8 each open a longer UTF-8 sequence that the next character does not
    // continue, so each becomes one replacement character in the name expected below.
    test_support::write_file(projects / "caf\xE9 cr\xE8me.txt", "odd");
    test_support::write_file(projects / "d\xE9j\xE0/inner.txt", "inside");
    auto r = ipc({"list_directory", json{{"path", projects.native()}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    const json listing = json::parse(r.out);
    // Indexed by name, so the checks do not depend on the order of the listing.
    json rows = json::object();
    for (const auto& e : listing["entries"]) rows[e["name"].get<std::string>()] = e;
    const std::string odd = "caf\uFFFD cr\uFFFDme.txt";
    ASSERT_TRUE(rows.contains(odd)) << r.out;
    // The path is replaced like the name, so sent back as it is it matches no file on disk. The
    // dry run has to look for an entry that reads the same.
    EXPECT_EQ(rows[odd]["path"], (projects / odd).native());
    EXPECT_EQ(rows[odd]["unrepresentable"], true);
    EXPECT_EQ(rows["notes.txt"]["unrepresentable"], false);

    const std::string cannot =
        "Its name cannot be represented: rename it from the file manager to be able to clean "
        "it up.";
    struct Case {
        json item;
        std::string refusal;
    };
    // The fingerprints of the last two cases are made up. The expected refusals show that the name
    // is judged first, as neither is reported as changed since the scan.
    const Case cases[] = {
        {json{{"path", rows[odd]["path"]}, {"fingerprint", rows[odd]["fingerprint"]}}, cannot},
        // A folder on the way whose name is not text.
        {json{{"path", (projects / "d\uFFFDj\uFFFD/inner.txt").native()},
              {"fingerprint", "1:2:3:4"}},
         cannot},
        // Nothing there reads as that name: gone indeed.
        {json{{"path", (projects / "gone\uFFFD.txt").native()}, {"fingerprint", "1:2:3:4"}},
         "This item no longer exists."},
    };
    json items = json::array();
    for (const auto& c : cases) items.push_back(c.item);
    json sim = simulate(items, "trash");
    // Checked first, so that the loop below does not index past the answers.
    ASSERT_EQ(sim["items"].size(), std::size(cases)) << sim.dump();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(sim["items"][i]["allowed"], false) << i;
        EXPECT_EQ(sim["items"][i]["refusal"], cases[i].refusal) << i;
    }
    // The file is looked up by its real bytes, to show that the dry run neither renamed nor
    // removed it.
    EXPECT_TRUE(fs::exists(projects / "caf\xE9 cr\xE8me.txt"));
}

}  // namespace

}  // namespace safety_ipc_test
