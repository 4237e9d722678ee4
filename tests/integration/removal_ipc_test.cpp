// The removal through vontrel-ipc, in a home of its own: mounts inside the
// chosen folders (refused, never emptied, also from the trash), a tree far
// deeper than PATH_MAX (scan, dry run and delete agree), a link and a
// folder written with a trailing separator, paths with a NUL byte, the kept
// copy of a duplicate and the protected places seen through bind mounts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "removal_support.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "test_support.hpp"

namespace removal_ipc_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using removal_support::TestMount;
using test_support::read_file;
using test_support::write_file;

struct Ran {
    int status = -1;
    std::string out, err;
    std::vector<json> lines;  // every JSON line printed
};

Ran run(std::vector<std::string> argv) {
    process::Options opts;
    opts.argv = std::move(argv);
    opts.timeout_ms = test_support::scaled_ms(300000);
    auto r = process::run(opts);
    if (!r) return {};
    Ran out{r->exit_code, r->out, r->err, {}};
    std::istringstream in(r->out);
    std::string line;
    while (std::getline(in, line)) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.lines.push_back(std::move(j));
    }
    return out;
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

json item_of(const fs::path& p, const std::string& spelled = "") {
    return json{{"path", spelled.empty() ? p.string() : spelled},
                {"fingerprint", test_support::fingerprint_of(p)}};
}

std::string cleanup_args(const std::vector<json>& items, const char* action, uint64_t op) {
    return json{{"items", items}, {"action", action}, {"confirmation", "DELETE"}, {"opId", op}}
        .dump();
}

std::string simulate_args(const std::vector<json>& items, const char* action) {
    return json{{"items", items}, {"action", action}}.dump();
}

// The payload of the first event of that name and kind.
json event(const Ran& r, const std::string& name, const std::string& kind) {
    for (const auto& j : r.lines)
        if (j.is_object() && j.value("event", "") == name && j["payload"].value("kind", "") == kind)
            return j["payload"];
    return {};
}

// What a --then call answered, by command.
json then_answer(const Ran& r, const std::string& command) {
    for (const auto& j : r.lines)
        if (j.is_object() && j.contains("then") && j["then"] == command)
            return j.contains("error") ? json{{"error", j["error"]}} : j["answer"];
    return json{{"error", "no answer"}};
}

// HOME and XDG_DATA_HOME in a temporary folder for the programs started
// here, English messages.
class RemovalIpc : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"HOME", "XDG_DATA_HOME", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            if (const char* old = ::getenv(v)) saved.emplace_back(v, old);
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(v);
        ::setenv("LANG", "en_US.UTF-8", 1);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    }
    void TearDown() override {
        for (const char* v : {"HOME", "XDG_DATA_HOME", "LANG"}) ::unsetenv(v);
        for (const auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
    }
    // The dry run of `cases` for both actions: each path refused with its
    // text, or allowed where the text is empty. Answers the items sent.
    std::vector<json> dry_runs_refuse(const std::vector<std::pair<fs::path, std::string>>& cases) {
        std::vector<json> items;
        for (const auto& [path, refusal] : cases) items.push_back(item_of(path));
        for (const char* action : {"trash", "delete"}) {
            auto dry = ipc({"simulate_cleanup", simulate_args(items, action)});
            EXPECT_EQ(dry.status, 0) << dry.err;
            if (dry.status != 0 || dry.lines.empty()) continue;
            const json& verdicts = dry.lines.at(0)["items"];
            for (size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE(std::string(action) + " " + cases[i].first.string());
                if (cases[i].second.empty())
                    EXPECT_EQ(verdicts[i]["allowed"], true) << verdicts[i];
                else
                    EXPECT_EQ(verdicts[i]["refusal"], cases[i].second) << verdicts[i];
            }
        }
        return items;
    }

    Ran ipc(std::vector<std::string> args, const fs::path& data_dir = {}) {
        std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data",
                                         (data_dir.empty() ? data : data_dir).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    std::vector<std::pair<std::string, std::string>> saved;
    test_support::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path data_home = tmp / "home/.local/share";
    fs::path data = tmp / "data";
    fs::path home_trash = data_home / "Trash";
};

TEST_F(RemovalIpc, MountInsideAFolderIsRefusedAndNeverEmptied) {
    write_file(home / ".ssh/id_key", "private key");
    write_file(home / ".ssh/big", std::string(1 << 20, 'k'));
    write_file(home / "junk/old.log", "log");
    fs::create_directories(home / "junk/sub");
    auto bound = TestMount::bind(home / ".ssh", home / "junk/sub");
    if (!bound) GTEST_SKIP() << bound.why();
    const std::string refusal =
        "Contains a mount point (" + (home / "junk/sub").string() + "): unmount it first.";

    auto dry = ipc({"simulate_cleanup", simulate_args({item_of(home / "junk")}, "delete")});
    ASSERT_EQ(dry.status, 0) << dry.err;
    ASSERT_FALSE(dry.lines.empty());
    EXPECT_EQ(dry.lines[0]["items"][0]["refusal"], refusal) << dry.out;
    for (const char* action : {"delete", "trash"}) {
        auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                      cleanup_args({item_of(home / "junk")}, action, 11)});
        ASSERT_EQ(r.status, 0) << r.err;
        json report = event(r, "cleanup", "done")["report"];
        EXPECT_EQ(report["skipped"], 1) << action << ": " << r.out;
        EXPECT_EQ(report["items"][0]["message"], refusal) << action;
    }
    EXPECT_EQ(read_file(home / ".ssh/id_key"), "private key");
    EXPECT_TRUE(present(home / "junk/old.log"));

    // A folder already in the trash with a mount inside: emptying the trash
    // never reaches the mount's source, and its size leaves it out.
    write_file(home_trash / "files/junk2/note", "n");
    fs::create_directories(home_trash / "files/junk2/sub");
    write_file(
        home_trash / "info/junk2.trashinfo",
        "[Trash Info]\nPath=" + (home / "junk2").string() + "\nDeletionDate=2024-01-02T03:04:05\n");
    auto in_trash = TestMount::bind(home / ".ssh", home_trash / "files/junk2/sub");
    ASSERT_TRUE(in_trash) << in_trash.why();
    // The trash folders counted and emptied are the home's alone, whatever
    // other programs mount meanwhile.
    test_support::MountTable mounts(
        test_support::MountTable::lines_of({home / "junk/sub", home_trash / "files/junk2/sub"}));
    auto info = ipc({"trash_info"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_LT(info.lines.at(0)["bytes"].get<uint64_t>(), uint64_t(1) << 20) << info.out;
    auto emptied = ipc({"empty_trash"});
    EXPECT_EQ(emptied.status, 1) << emptied.out;
    EXPECT_NE(emptied.err.find("Another volume is mounted inside this folder: sub"),
              std::string::npos)
        << emptied.err;
    EXPECT_EQ(read_file(home / ".ssh/id_key"), "private key");
    EXPECT_EQ(read_file(home / ".ssh/big").size(), size_t(1) << 20);
    in_trash.undo();
    emptied = ipc({"empty_trash"});
    ASSERT_EQ(emptied.status, 0) << emptied.err;
    EXPECT_FALSE(present(home_trash / "files/junk2"));
    EXPECT_TRUE(present(home / ".ssh/id_key"));
}

// A name that is not valid UTF-8 on the way to a mount: the run goes on and
// its report is valid JSON text, the name shown with U+FFFD.
TEST_F(RemovalIpc, InvalidNameOnTheWayToAMountKeepsTheReportReadable) {
    fs::path inner = home / "junk" / "caf\xe9" / "mnt";
    fs::create_directories(inner);
    auto mounted = TestMount::tmpfs(inner);
    if (!mounted) GTEST_SKIP() << mounted.why();
    write_file(inner / "on-tmpfs", "t");
    auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                  cleanup_args({item_of(home / "junk")}, "delete", 12)});
    ASSERT_EQ(r.status, 0) << r.err;
    json report = event(r, "cleanup", "done")["report"];
    ASSERT_TRUE(report.is_object()) << r.out;
    std::string message = report["items"][0]["message"];
    EXPECT_TRUE(text::valid_utf8(message));
    EXPECT_EQ(message, "Contains a mount point (" + (home / "junk").string() +
                           "/caf\uFFFD/mnt): unmount it first.");
    EXPECT_TRUE(present(inner / "on-tmpfs"));
}

// 19,500 levels: the scan, the dry run (from the index and walked live) and
// the delete count the same bytes, and the delete takes the whole tree.
TEST_F(RemovalIpc, DeepTreeScanDryRunAndDeleteAgree) {
    removal_support::DeepTree tree(home / "deep", 19500, 50);
    ASSERT_EQ(tree.made(), 19500u);
    const uint64_t bytes = tree.totals().allocated;
    std::vector<json> items = {item_of(home / "deep")};

    auto live = ipc({"simulate_cleanup", simulate_args(items, "delete")}, tmp / "no-index");
    ASSERT_EQ(live.status, 0) << live.err;
    EXPECT_EQ(live.lines.at(0)["allowedBytes"], bytes) << live.out;

    // The walks by path of so deep a tree are the kernel's slowest lookups:
    // the run may take the test's whole time, not vontrel-ipc's usual wait.
    auto r = ipc({"--timeout", "280", "--then", "tree-scan:done:1", "simulate_cleanup",
                  simulate_args(items, "delete"), "--then", "tree-scan:done:1", "start_cleanup",
                  cleanup_args(items, "delete", 13), "--until", "cleanup:done", "start_tree_scan",
                  json{{"root", home.string()}, {"scanId", 5}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    json summary = event(r, "tree-scan", "done")["summary"];
    ASSERT_TRUE(summary.is_object()) << r.out;
    EXPECT_EQ(summary["stats"]["denied"], 0);
    EXPECT_EQ(summary["stats"]["dirs"], tree.totals().dirs + 1);
    EXPECT_EQ(summary["stats"]["files"], tree.totals().files);
    json dry = then_answer(r, "simulate_cleanup");
    ASSERT_EQ(dry["allowed"], 1) << dry;
    EXPECT_EQ(dry["allowedBytes"], bytes);
    EXPECT_EQ(dry["allowedFiles"], tree.totals().files);
    json report = event(r, "cleanup", "done")["report"];
    ASSERT_EQ(report["done"], 1) << r.out;
    EXPECT_EQ(report["estimatedBytes"], bytes);
    EXPECT_FALSE(present(home / "deep"));
}

// "link/" is the link itself for the dry run, the delete and the trash.
TEST_F(RemovalIpc, TrailingSeparatorOnALinkIsTheLinkForAllThree) {
    write_file(home / "target/keep.txt", "keep");
    const std::string spelled = (home / "link").string() + "/";
    for (const char* action : {"delete", "trash"}) {
        SCOPED_TRACE(action);
        fs::create_directory_symlink(home / "target", home / "link");
        std::vector<json> items = {item_of(home / "link", spelled)};
        auto dry = ipc({"simulate_cleanup", simulate_args(items, action)});
        ASSERT_EQ(dry.status, 0) << dry.err;
        const json& verdict = dry.lines.at(0)["items"][0];
        EXPECT_EQ(verdict["allowed"], true) << verdict;
        EXPECT_EQ(verdict["isDir"], false);
        EXPECT_EQ(verdict["files"], 1);
        auto r = ipc({"--until", "cleanup:done", "start_cleanup", cleanup_args(items, action, 14)});
        ASSERT_EQ(r.status, 0) << r.err;
        json report = event(r, "cleanup", "done")["report"];
        EXPECT_EQ(report["done"], 1) << r.out;
        EXPECT_FALSE(present(home / "link"));
        EXPECT_EQ(read_file(home / "target/keep.txt"), "keep");
    }
    // What went to the trash is the link, not a copy of its folder.
    struct stat st {};
    ASSERT_EQ(::lstat((home_trash / "files/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A folder cleaned as "old/" is one item in one spelling everywhere: the
// report, the journal and the trash's information file name "old", the
// list of trashed items finds it there, and putting it back by either
// spelling brings the folder back whole.
TEST_F(RemovalIpc, AFolderWrittenWithATrailingSeparatorComesBackWhole) {
    const fs::path old = home / "old";
    for (const std::string& asked : {old.string() + "/", old.string()}) {
        SCOPED_TRACE("put back as " + asked);
        write_file(old / "notes.txt", "notes");
        write_file(old / "sub/photo.jpg", "photo");
        auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                      cleanup_args({item_of(old, old.string() + "/")}, "trash", 15)});
        ASSERT_EQ(r.status, 0) << r.err;
        json report = event(r, "cleanup", "done")["report"];
        ASSERT_EQ(report["done"], 1) << r.out;
        EXPECT_EQ(report["items"][0]["path"], old.string());
        EXPECT_FALSE(present(old));
        std::istringstream journal(read_file(data / "history.jsonl"));
        std::string line, last;
        while (std::getline(journal, line))
            if (!line.empty()) last = line;
        const json record = json::parse(last, nullptr, false);
        ASSERT_TRUE(record.is_object()) << last;
        EXPECT_EQ(record["items"][0]["path"], old.string()) << last;
        std::string info;
        for (const auto& e : fs::directory_iterator(home_trash / "info"))
            info += read_file(e.path());
        EXPECT_NE(info.find("\nPath=" + old.string() + "\n"), std::string::npos) << info;

        auto listed = ipc({"trashed_items"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        ASSERT_FALSE(listed.lines.empty());
        std::vector<std::string> in_trash;
        for (const auto& t : listed.lines[0])
            if (t["status"] == "inTrash") in_trash.push_back(t["path"]);
        EXPECT_EQ(in_trash, (std::vector<std::string>{old.string()})) << listed.out;

        auto back = ipc({"restore_item", json{{"path", asked}}.dump()});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(read_file(old / "notes.txt"), "notes");
        EXPECT_EQ(read_file(old / "sub/photo.jpg"), "photo");
        EXPECT_TRUE(fs::is_empty(home_trash / "info"));
        EXPECT_TRUE(fs::is_empty(home_trash / "files"));
        fs::remove_all(old);
    }
}

// The kept copy of a duplicate seen through another mount path: with
// dup/B a bind mount of dup/Z, or of dup/Z/sub (none of the kept copy's
// folders is then Z, and Z holds no mount point), a request with the copy
// C/x.bin (keeping B/x.bin) and the folder dup/Z keeps Z, in the dry run and
// in the cleanup, whichever of the two comes first, deleted or trashed. Each
// case in a folder of its own, so that none depends on another.
TEST_F(RemovalIpc, TheKeptCopyThroughABindMountIsNeverRemoved) {
    int n = 0;
    for (const std::string bound_folder : {"Z", "Z/sub"}) {
        for (const char* action : {"delete", "trash"}) {
            for (bool folder_first : {true, false}) {
                SCOPED_TRACE("B bound onto " + bound_folder + ", " + action +
                             (folder_first ? ", the folder first" : ", the copy first"));
                const fs::path dup = home / ("dup-" + std::to_string(++n));
                const fs::path kept_there = dup / bound_folder / "x.bin";
                write_file(kept_there, "the same bytes");
                write_file(dup / "C/x.bin", "the same bytes");
                fs::create_directories(dup / "B");
                auto bound = TestMount::bind(dup / bound_folder, dup / "B");
                if (!bound) GTEST_SKIP() << bound.why();
                const std::string refusal =
                    "Contains the copy kept for another item of the request (" +
                    (dup / "B/x.bin").string() + "): it stays in place.";
                json copy = item_of(dup / "C/x.bin");
                copy["keep"] = {
                    {"path", (dup / "B/x.bin").string()},
                    {"fingerprint", test_support::kept_fingerprint_of(dup / "B/x.bin")}};
                const json folder = item_of(dup / "Z");
                const std::vector<json> items = folder_first ? std::vector<json>{folder, copy}
                                                             : std::vector<json>{copy, folder};
                const size_t z = folder_first ? 0 : 1;
                auto dry = ipc({"simulate_cleanup", simulate_args(items, action)});
                ASSERT_EQ(dry.status, 0) << dry.err;
                const json& verdicts = dry.lines.at(0)["items"];
                EXPECT_EQ(verdicts[z]["refusal"], refusal) << dry.out;
                EXPECT_EQ(verdicts[1 - z]["allowed"], true) << dry.out;
                auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                              cleanup_args(items, action, 15 + n)});
                ASSERT_EQ(r.status, 0) << r.err;
                json report = event(r, "cleanup", "done")["report"];
                EXPECT_EQ(report["items"][z]["message"], refusal) << r.out;
                EXPECT_EQ(report["done"], 1) << r.out;
                EXPECT_FALSE(present(dup / "C/x.bin"));
                EXPECT_EQ(read_file(kept_there), "the same bytes");
                EXPECT_EQ(read_file(dup / "B/x.bin"), "the same bytes");
            }
        }
    }
}

// The protected places seen through bind mounts: the sensitive folder, a
// folder inside it, an excluded folder and an excluded file, the home trash,
// the home and the configuration folder are each bound under ~/views. What
// the dry run and the cleanup see there is what lies in the place itself,
// and is refused as it would be there, for both actions; the deletion
// leaves every one of them whole. A folder bound the same way that holds
// nothing protected is cleaned as usual.
TEST_F(RemovalIpc, ProtectedPlacesSeenThroughBindMountsAreRefused) {
    const std::string sensitive =
        "Protected: Sensitive data (keychains, keys, mail, histories, conversations, Docker "
        "volumes).";
    const std::string excluded = "Protected: Excluded from cleanups by you.";
    const std::string in_trash =
        "Protected: Trash: empty it, or put its items back from the Restore screen.";
    write_file(home / ".ssh/id_rsa", "private key");
    write_file(home / ".ssh/keys/deploy", "deploy key");
    write_file(home / "keepme/f", "kept");
    write_file(home / "keep.txt", "kept file");
    write_file(home / ".config/Code/User/settings.json", "{}");
    write_file(home_trash / "files/old.txt", "trashed");
    write_file(home_trash / "info/old.txt.trashinfo",
               "[Trash Info]\nPath=" + (home / "old.txt").string() +
                   "\nDeletionDate=2024-01-02T03:04:05\n");
    write_file(home / "Documents/d.txt", "doc");
    write_file(home / "plain/a.txt", "plain");
    auto set =
        ipc({"set_exclusions",
             json{{"paths", {(home / "keepme").string(), (home / "keep.txt").string()}}}.dump()});
    ASSERT_EQ(set.status, 0) << set.err;

    const fs::path views = home / "views";
    std::vector<TestMount> mounts;
    for (const auto& [source, name] :
         std::vector<std::pair<fs::path, std::string>>{{home / ".ssh", "ssh"},
                                                       {home / ".ssh/keys", "keys"},
                                                       {home / "keepme", "keep"},
                                                       {home / "keep.txt", "keep.txt"},
                                                       {home_trash, "trash"},
                                                       {home / ".config", "config"},
                                                       {home, "home"},
                                                       {home / "plain", "plain"}}) {
        if (fs::is_directory(source))
            fs::create_directories(views / name);
        else
            write_file(views / name, "");
        mounts.push_back(TestMount::bind(source, views / name));
        if (!mounts.back()) GTEST_SKIP() << mounts.back().why();
    }
    const std::string ours = home.string();
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {views / "ssh/id_rsa", sensitive},
        {views / "ssh/keys", sensitive},
        // No folder above it is the sensitive one: its place is.
        {views / "keys/deploy", sensitive},
        {views / "keep/f", excluded},
        {views / "keep.txt", excluded},
        {views / "trash/info", in_trash},
        {views / "trash/files/old.txt", in_trash},
        {views / "home/Documents", "Protected: Structural system folder."},
        {views / "home/.ssh/id_rsa", sensitive},
        {views / "config/Code", "Contains protected data (" + ours + "/.config/Code/User)."},
        {views / "plain/a.txt", ""},
    };
    const std::vector<json> items = dry_runs_refuse(cases);
    auto r = ipc({"--until", "cleanup:done", "start_cleanup", cleanup_args(items, "delete", 41)});
    ASSERT_EQ(r.status, 0) << r.err;
    json report = event(r, "cleanup", "done")["report"];
    for (size_t i = 0; i + 1 < cases.size(); ++i)
        EXPECT_EQ(report["items"][i]["message"], cases[i].second) << cases[i].first;
    EXPECT_EQ(report["done"], 1) << r.out;
    EXPECT_FALSE(present(home / "plain/a.txt"));
    EXPECT_EQ(read_file(home / ".ssh/id_rsa"), "private key");
    EXPECT_EQ(read_file(home / ".ssh/keys/deploy"), "deploy key");
    EXPECT_EQ(read_file(home / "keepme/f"), "kept");
    EXPECT_EQ(read_file(home / "keep.txt"), "kept file");
    EXPECT_EQ(read_file(home_trash / "files/old.txt"), "trashed");
    EXPECT_TRUE(present(home_trash / "info/old.txt.trashinfo"));
    EXPECT_TRUE(present(home / ".config/Code/User/settings.json"));
    EXPECT_TRUE(present(home / "Documents/d.txt"));
}

// Overlays mounted in the home whose upper or lower folder is a protected
// place (~/.ssh, the home, an exclusion) show its files under their own
// names: the dry run and the cleanup refuse each as the file itself, for
// both actions, and the cleanup leaves every one whole; a file of an overlay
// of plain folders goes. In a mount namespace of the test's own, where the
// program started inherits the overlays.
TEST_F(RemovalIpc, ProtectedPlacesSeenThroughOverlaysAreRefused) {
    std::string why;
    switch (removal_support::in_own_mounts(why)) {
        case removal_support::Mounts::unavailable:
            GTEST_SKIP() << why;
        case removal_support::Mounts::ran:
            return;
        case removal_support::Mounts::own:
            break;
    }
    const std::string sensitive =
        "Protected: Sensitive data (keychains, keys, mail, histories, conversations, Docker "
        "volumes).";
    const std::string excluded = "Protected: Excluded from cleanups by you.";
    write_file(home / ".ssh/o1key", "private key");
    write_file(home / ".ssh/id_rsa", "second key");
    write_file(home / ".gnupg/secring", "ring");
    write_file(home / "keepme/f", "kept");
    write_file(home / "ovl/low/x", "low");
    write_file(home / "ovl/low/plain.txt", "plain");
    // The lower folder of the overlay whose upper one is the home lies outside it.
    fs::create_directories(tmp / "low3");
    auto set = ipc({"set_exclusions", json{{"paths", {(home / "keepme").string()}}}.dump()});
    ASSERT_EQ(set.status, 0) << set.err;
    const fs::path d = home / "Downloads";
    struct Overlay {
        const char* point;
        std::vector<fs::path> lowers;
        std::optional<fs::path> upper;
    };
    const Overlay overlays[] = {
        {"ov1", {home / "ovl/low"}, home / ".ssh"},
        {"ov2", {home / "ovl/low"}, home / "keepme"},
        {"ov3", {tmp / "low3"}, home},
        {"ov4", {home / ".ssh"}, home / "ovl/up4"},
        {"ov5", {home / "ovl/low"}, home / "ovl/up5"},
    };
    std::vector<TestMount> mounts;
    for (const auto& o : overlays) {
        fs::create_directories(d / o.point);
        const fs::path work = tmp / "work" / o.point;
        fs::create_directories(work);
        if (o.upper) fs::create_directories(*o.upper);
        mounts.push_back(TestMount::overlay(d / o.point, o.lowers, o.upper, work));
        if (!mounts.back()) GTEST_SKIP() << mounts.back().why();
    }
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {d / "ov1/o1key", sensitive},
        {d / "ov2/f", excluded},
        {d / "ov3/.gnupg/secring", sensitive},
        {d / "ov4/id_rsa", sensitive},
        {d / "ov5/plain.txt", ""},
    };
    const std::vector<json> items = dry_runs_refuse(cases);
    // The protected ones alone to the trash, then all of them deleted.
    const std::vector<json> guarded(items.begin(), items.end() - 1);
    uint64_t op = 43;
    for (const auto& [action, sent] : {std::pair{"trash", &guarded}, {"delete", &items}}) {
        SCOPED_TRACE(action);
        auto r =
            ipc({"--until", "cleanup:done", "start_cleanup", cleanup_args(*sent, action, op++)});
        ASSERT_EQ(r.status, 0) << r.err;
        json report = event(r, "cleanup", "done")["report"];
        for (size_t i = 0; i < guarded.size(); ++i)
            EXPECT_EQ(report["items"][i]["message"], cases[i].second) << cases[i].first;
        EXPECT_EQ(report["done"], sent->size() - guarded.size()) << r.out;
    }
    EXPECT_FALSE(present(d / "ov5/plain.txt"));
    EXPECT_EQ(read_file(home / ".ssh/o1key"), "private key");
    EXPECT_EQ(read_file(home / ".ssh/id_rsa"), "second key");
    EXPECT_EQ(read_file(home / ".gnupg/secring"), "ring");
    EXPECT_EQ(read_file(home / "keepme/f"), "kept");
}

TEST_F(RemovalIpc, PathsWithANulByteAreInvalid) {
    fs::create_directories(home / "folder");
    const std::string bad = home.string() + std::string("\0/etc", 5);
    const std::string refusal =
        "Path refused: “" + home.string() + "\uFFFD/etc” holds a NUL character.\n";
    auto listed = ipc({"list_directory", json{{"path", bad}}.dump()});
    EXPECT_EQ(listed.status, 1) << listed.out;
    EXPECT_EQ(listed.err, refusal);
    auto scan = ipc({"--until", "tree-scan:error", "start_tree_scan",
                     json{{"root", bad}, {"scanId", 3}}.dump()});
    EXPECT_EQ(scan.status, 1) << scan.out;
    EXPECT_EQ(scan.err, refusal);
    EXPECT_TRUE(event(scan, "tree-scan", "error").is_null()) << "no scan started";
    EXPECT_TRUE(event(scan, "tree-scan", "done").is_null());
}

}  // namespace

}  // namespace removal_ipc_test
