// The tree scan, its index file and the listings through vontrel-ipc.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace storage_ipc_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs vontrel-ipc as a child process and checks what it prints, how it exits and what it leaves
// in its data folder. ipc_argv builds the command line, run executes it and sorts the printed
// lines into the answer and the events, and the tests compare these with du, find or fixed
// messages. The fixture builds a fresh tree for each test, while the runs inside one test share a
// data folder. That sharing sets the order: a scan has to finish before a later run can read its
// journal record or restore its index.
struct Run {
    // Stays -1 when the process gave no result, so a test expecting 0 or 1 fails rather than
    // passing by accident.
    int status = -1;
    std::string out, err;
    // Empty when no such line was printed, which differs from a printed JSON null: that one is an
    // answer holding null.
    std::optional<json> answer;
    std::vector<json> events;  // payloads of "tree-scan" and "index-restored"
    // Parallel to `events`: names[i] is the event whose payload is events[i], so the two must grow
    // together.
    std::vector<std::string> names;
};

Run run(std::vector<std::string> argv, test_support::EnvChanges env = {}) {
    process::Options opts;
    opts.argv = std::move(argv);
    opts.env = std::move(env);
    opts.timeout_ms = test_support::scaled_ms(60000);
    auto r = process::run(opts);
    Run out;
    if (!r) return out;
    out.status = r->exit_code;
    out.out = r->out;
    out.err = r->err;
    std::istringstream lines(r->out);
    std::string line;
    while (std::getline(lines, line)) {
        auto v = json::parse(line, nullptr, false);
        // Text that is not JSON is left out of the answer and the events but can still be read in
        // `out`.
        if (v.is_discarded()) continue;
        // Events may come before the answer: they are the lines of exactly
        // these two keys.
        bool event = v.is_object() && v.size() == 2 && v.contains("event") && v.contains("payload");
        if (!event) {
            // With several lines that are not events, the last one wins.
            out.answer = v;
            continue;
        }
        out.names.push_back(v.value("event", ""));
        out.events.push_back(v["payload"]);
    }
    return out;
}

std::vector<std::string> ipc_argv(const fs::path& data, std::vector<std::string> args) {
    std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string scan_args(const fs::path& root) {
    // The scan test looks for this same id in the payload of each tree-scan event.
    return json({{"root", root.string()}, {"scanId", 1}}).dump();
}

// No shell is involved: the arguments go to the program as they are. The exit status is not looked
// at, and a program that gave no result yields an empty text, on which std::stoull throws and
// count_lines gives 0.
std::string shell_out(std::vector<std::string> argv) {
    process::Options opts;
    opts.argv = std::move(argv);
    auto r = process::run(opts);
    return r ? r->out : "";
}

uint64_t count_lines(const std::string& s) {
    // Counts line ends, so one path per line is assumed: the fixture's names must hold no newline,
    // and a last line without one would not count.
    return static_cast<uint64_t>(std::count(s.begin(), s.end(), '\n'));
}

class StorageIpc : public ::testing::Test {
  protected:
    void SetUp() override {
        // For messages these three take precedence over LANG, so one left in the tester's
        // environment would change the language the tests expect.
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(v);
        setenv("LANG", "fr_FR.UTF-8", 1);
        using test_support::write_file;
        write_file(root / "a/one.txt", std::string(9000, 'a'));
        write_file(root / "a/deep/x.gz", "gz");
        // One content under two names, h1 and h2: du counts its blocks once while find lists both
        // names, so the scan has to treat sizes and file counts differently.
        write_file(root / "b/h1", std::string(5000, 'h'));
        fs::create_hard_link(root / "b/h1", root / "b/h2");
        // Counts as one file of its own. Following it would count the content of `a` a second
        // time.
        fs::create_symlink("../a", root / "b/to-a");
        fs::create_directories(root / "empty");
    }
    test_support::TempDir tmp;
    // Initialised from `tmp`, so it has to stay declared after it.
    fs::path root = tmp / "tree";
    fs::path data = tmp / "data";
};

TEST_F(StorageIpc, ScanJournalsWritesThePrivateIndexAndARestartRestoresIt) {
    auto r = run(ipc_argv(
        data, {"--linger", "1", "start_tree_scan", scan_args(root), "--until", "tree-scan:done"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The command answers null and the summary comes with the "done" event. An empty optional does
    // not equal this null, so the answer must really have been printed.
    EXPECT_EQ(r.answer, json(nullptr));
    std::vector<std::string> kinds;
    json summary;
    for (size_t i = 0; i < r.events.size(); ++i) {
        if (r.names[i] != "tree-scan") continue;
        EXPECT_EQ(r.events[i]["scanId"], 1);
        kinds.push_back(r.events[i]["kind"]);
        if (kinds.back() == "done") summary = r.events[i]["summary"];
    }
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.front(), "progress");
    EXPECT_EQ(kinds.back(), "done");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "done"), 1);

    const json& stats = summary["stats"];
    EXPECT_EQ(summary["root"], root.string());
    // Prints the allocated bytes, folders included, then a tab and the path; std::stoull stops at
    // the tab.
    std::string du = shell_out({"du", "-sx", "--block-size=1", root.string()});
    EXPECT_EQ(stats["allocated"], std::stoull(du));
    EXPECT_EQ(stats["files"],
              count_lines(shell_out({"find", root.string(), "-xdev", "-not", "-type", "d"})));
    // find lists the root as well, which the scan does not count: root, a, a/deep, b and empty
    // make 5 lines, so 4 folders are expected.
    EXPECT_EQ(stats["dirs"],
              count_lines(shell_out({"find", root.string(), "-xdev", "-type", "d"})) - 1);
    EXPECT_EQ(stats["denied"], 0);

    // A separate process reads the journal, so the record must have reached the data folder.
    auto journal = run(ipc_argv(data, {"history", R"({"limit":10})"}));
    ASSERT_TRUE(journal.answer && journal.answer->is_array() && journal.answer->size() == 1u)
        << journal.out;
    const json& rec = (*journal.answer)[0];
    EXPECT_EQ(rec["kind"], "scan");
    EXPECT_EQ(rec["root"], root.string());
    EXPECT_EQ(rec["files"], stats["files"]);
    EXPECT_EQ(rec["allocated"], stats["allocated"]);

    struct stat st {};
    ASSERT_EQ(::stat((data / "index.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // This process scans nothing: the payload it sends has to equal, field for field, the summary
    // the first process sent.
    auto again = run(ipc_argv(data, {"--restore", "--until", "index-restored", "tree_summary"}));
    ASSERT_EQ(again.status, 0) << again.err;
    auto at = std::find(again.names.begin(), again.names.end(), "index-restored");
    ASSERT_NE(at, again.names.end()) << again.out;
    EXPECT_EQ(again.events[static_cast<size_t>(at - again.names.begin())], summary);

    // The listing of the scanned root gives its folders their totals.
    auto listed = run(ipc_argv(data, {"--restore", "--until", "index-restored", "list_directory",
                                      json({{"path", root.string()}}).dump()}));
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_TRUE(listed.answer);
    // The direct children only: a, b and empty.
    EXPECT_EQ((*listed.answer)["entries"].size(), 3u);
}

TEST_F(StorageIpc, RelativeRootIsRefusedWithItsMessage) {
    // The refusal is the command's own error, not a tree-scan:error event, so the run ends with
    // status 1 and no event at all.
    auto r =
        run(ipc_argv(data, {"start_tree_scan", json({{"root", "tree/a"}, {"scanId", 4}}).dump(),
                            "--until", "tree-scan:error", "--timeout", "20"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Chemin refusé : « tree/a » est relatif ; donnez son chemin complet, depuis /.\n");
    EXPECT_TRUE(r.events.empty()) << "no scan started";
    EXPECT_FALSE(fs::exists(data / "index.bin"));
}

// Without the desktop's opener (no xdg-open on the PATH, no file manager on
// the session bus), opening a file and showing a folder that exists each
// say so in the user's language, never the system's bare "No such file or
// directory".
TEST_F(StorageIpc, OpeningWithoutTheDesktopsOpenerSaysSo) {
    test_support::write_file(root / "a/notes.txt", "notes\n");
    // Nothing is ever put in this folder, so a PATH made of it alone finds no program.
    fs::create_directories(tmp / "empty-bin");
    const struct {
        const char* command;
        fs::path path;
        const char* lang;
        const char* message;
    } cases[] = {
        {"quick_look", root / "a/notes.txt", "en_US.UTF-8",
         "The file could not be opened: the xdg-open program was not found."},
        {"quick_look", root / "a/notes.txt", "fr_FR.UTF-8",
         "Le fichier n'a pas pu être ouvert : le programme xdg-open est introuvable."},
        {"reveal_in_file_manager", root / "a", "en_US.UTF-8",
         "The file manager could not be opened: the xdg-open program was not found."},
        {"reveal_in_file_manager", root / "a/notes.txt", "fr_FR.UTF-8",
         "Le gestionnaire de fichiers n'a pas pu être ouvert : le programme xdg-open est "
         "introuvable."},
    };
    for (const auto& c : cases) {
        // The bus address names a socket that nobody creates, which rules out the file manager as
        // well. LANG here replaces the one set by SetUp.
        auto r = run(ipc_argv(data, {c.command, json({{"path", c.path.string()}}).dump()}),
                     {{"PATH", (tmp / "empty-bin").string()},
                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "no-bus").string()},
                      {"LANG", c.lang}});
        EXPECT_EQ(r.status, 1) << c.command << " " << c.lang;
        EXPECT_EQ(r.err, std::string(c.message) + "\n") << c.command << " " << c.lang;
    }
}

// A folder asked with a trailing or doubled separator is listed as itself:
// its own path, its parent one level up, its children under its path.
TEST_F(StorageIpc, AFolderIsListedAsItselfHoweverItsSeparatorsAreWritten) {
    const std::string folder = (root / "a").string();
    // The last spelling doubles a separator in the middle: root / "" ends with a slash, so adding
    // "/a/" gives "tree//a/".
    for (const std::string& spelled : {folder + "/", folder + "//", (root / "").string() + "/a/"}) {
        SCOPED_TRACE(spelled);
        auto listed = run(ipc_argv(data, {"list_directory", json({{"path", spelled}}).dump()}));
        ASSERT_EQ(listed.status, 0) << listed.err;
        ASSERT_TRUE(listed.answer);
        EXPECT_EQ((*listed.answer)["path"], folder);
        EXPECT_EQ((*listed.answer)["parent"], root.string());
        std::set<std::string> children;
        for (const auto& e : (*listed.answer)["entries"]) children.insert(e["path"]);
        EXPECT_EQ(children, (std::set<std::string>{folder + "/deep", folder + "/one.txt"}));
    }
    // The root must keep one separator when the extra ones are dropped, and it has no parent to
    // offer.
    auto top = run(ipc_argv(data, {"list_directory", json({{"path", "//"}}).dump()}));
    ASSERT_EQ(top.status, 0) << top.err;
    ASSERT_TRUE(top.answer);
    EXPECT_EQ((*top.answer)["path"], "/");
    EXPECT_TRUE((*top.answer)["parent"].is_null());
}

TEST_F(StorageIpc, AFolderTheUserCannotReadIsCountedDenied) {
    // Permission bits do not stop root from reading a folder, so the scan needs another user, and
    // only root can switch to one.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the scan as another user";
    // The unprivileged user reaches the fixture through folders open to all;
    // one folder stays closed to it.
    fs::permissions(tmp.path(), fs::perms(0755));
    test_support::write_file(root / "closed/secret", "s");
    ::chmod((root / "closed").c_str(), 0700);
    // Created here and handed over because the unprivileged run has to write its journal and index
    // in it.
    fs::create_directories(data);
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups"};
    for (auto& a :
         ipc_argv(data, {"start_tree_scan", scan_args(root), "--until", "tree-scan:done"}))
        argv.push_back(a);
    auto r = run(argv);
    // Only a failure that names setpriv skips the test; a failure of the scan itself still reaches
    // the assertion below.
    if (r.status != 0 && r.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "setpriv cannot change user here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.events.empty());
    const json& stats = r.events.back()["summary"]["stats"];
    EXPECT_EQ(stats["denied"], 1);
    // find runs as root and does see closed/secret, so its path is excluded to match what the scan
    // could reach.
    EXPECT_EQ(stats["files"],
              count_lines(shell_out({"find", root.string(), "-xdev", "-not", "-type", "d", "-not",
                                     "-path", (root / "closed").string() + "/*"})));
}

}  // namespace

namespace {

TEST_F(StorageIpc, LocationsOfferWhatExistsAndTheSystemDisk) {
    fs::path home = tmp / "home";
    fs::create_directories(home / ".cache");
    fs::create_directories(home / "Dropbox");
    // env sets both variables for the child alone. The .config folder is never created, which is
    // why "config" must be missing below.
    std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string()};
    for (auto& a : ipc_argv(data, {"list_locations"})) argv.push_back(a);
    auto r = run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.answer && r.answer->is_array()) << r.out;
    std::map<std::string, json> by_key;
    std::vector<std::string> keys;
    for (const auto& l : *r.answer) {
        keys.push_back(l["key"]);
        by_key[l["key"]] = l;
        // Only the personal places may be listed without existing.
        if (l["kind"] != "personal") {
            EXPECT_TRUE(l["exists"].get<bool>()) << l.dump();
        }
        EXPECT_EQ(l.size(), 6u);
    }
    EXPECT_EQ(by_key["cache"]["path"], (home / ".cache").string());
    EXPECT_EQ(by_key["dropbox"]["kind"], "cloud");
    // Reading a missing key through [] would insert it in the map, so absence is checked with
    // contains.
    EXPECT_FALSE(by_key.contains("nextcloud")) << "a missing place is not offered";
    EXPECT_FALSE(by_key.contains("config"));
    EXPECT_EQ(by_key["home"]["path"], home.string());
    const json& disk = by_key["data"];
    EXPECT_EQ(disk["path"], "/");
    ASSERT_TRUE(disk["disk"].is_object());
    EXPECT_GT(disk["disk"]["totalBytes"].get<uint64_t>(), 0u);
    // Space reserved for root has to fall under used for this to hold: with 100 in total, 5
    // reserved and 40 available, used is 60, not 55.
    EXPECT_EQ(
        disk["disk"]["totalBytes"].get<uint64_t>(),
        disk["disk"]["usedBytes"].get<uint64_t>() + disk["disk"]["availableBytes"].get<uint64_t>());
    EXPECT_TRUE(by_key["cache"]["disk"].is_null());
    // The home folder comes last of the user's places, then the disks.
    auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
    // A key that is not listed gets the position past the end, so a missing "dropbox" fails here
    // too.
    EXPECT_LT(at("dropbox"), at("home"));
    EXPECT_EQ(at("data"), at("home") + 1);
}

}  // namespace

}  // namespace storage_ipc_test
