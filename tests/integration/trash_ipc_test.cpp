// The trash commands through vontrel-ipc, in a home of their own: items
// moved by our cleanups or by another freedesktop.org tool (GLib's gio),
// listed, put back and purged by us, and seen by other such tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "removal/restore.hpp"
#include "removal/trash_manager.hpp"
#include "removal/trash_support.hpp"
#include "services/history_manager.hpp"
#include "shell/dates.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/mountinfo.hpp"
#include "shell/process.hpp"
#include "shell/run_records.hpp"
#include "shell/space.hpp"
#include "test_support.hpp"

namespace trash_ipc_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::identity_fields;
using test_support::read_file;
using test_support::write_file;

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran run(std::vector<std::string> argv) {
    process::Options opts;
    opts.argv = std::move(argv);
    opts.timeout_ms = test_support::scaled_ms(60000);
    auto r = process::run(opts);
    if (!r) return {};
    return {r->exit_code, r->out, r->err};
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool have(const char* program) {
    auto r = run({"sh", "-c", std::string("command -v ") + program});
    return r.status == 0;
}

// HOME and XDG_DATA_HOME in a temporary folder for the programs started
// here; this process never asks GLib for them. The mounts the programs see
// are the test's too: the volumes its home lies on, and those a test mounts
// and adds (`see`), never the trash folders of other programs' volumes.
class TrashIpc : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"HOME", "XDG_DATA_HOME", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            if (const char* old = ::getenv(v)) saved.emplace_back(v, old);
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(v);
        ::setenv("LANG", "fr_FR.UTF-8", 1);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        see({});
    }
    void TearDown() override {
        mounts.reset();
        for (const char* v : {"HOME", "XDG_DATA_HOME", "LANG"}) ::unsetenv(v);
        for (const auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
    }
    // The mount table becomes the volumes the home lies on and the mounts
    // at `points`, as they are mounted now.
    void see(const std::vector<fs::path>& points) {
        mounts.reset();
        mounts.emplace(test_support::MountTable::above(home) +
                       test_support::MountTable::lines_of(points));
    }
    // No volume at all: the only trash folder is the home's.
    void see_no_volume() {
        mounts.reset();
        mounts.emplace("");
    }
    Ran ipc(std::vector<std::string> args) {
        std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    // The program run under strace, killed (SIGKILL, delivered when the
    // call is made: it is not made) at the `when`th call `call`, of the file
    // `of` only when given.
    Ran killed_ipc(const std::string& call, const std::optional<fs::path>& of, int when,
                   const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", "/dev/null"};
        if (of) argv.insert(argv.end(), {"-P", of->string()});
        argv.insert(argv.end(), {"-e", "trace=" + call, "-e",
                                 "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(when),
                                 VONTREL_IPC_BIN, "--data", data.string()});
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    json trashed() {
        auto r = ipc({"trashed_items"});
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out);
    }
    void journal_trash_run(const std::vector<json>& items) {
        history_manager::History h(data / "history.jsonl");
        ASSERT_TRUE(h.append(json{{"kind", "trash"}, {"items", items}}));
    }

    std::vector<std::pair<std::string, std::string>> saved;
    test_support::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path data_home = tmp / "home/.local/share";
    fs::path data = tmp / "data";
    fs::path home_trash = data_home / "Trash";
    std::optional<test_support::MountTable> mounts;
};

std::string status_of(const json& list, const std::string& path) {
    for (const auto& t : list)
        if (t["path"] == path) return t["status"];
    return "absent";
}

// Unmounts a test volume when it goes.
struct Mounted {
    fs::path at;
    bool mounted = false;
    ~Mounted() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
};

// Mounts a tmpfs of `size` on `at`. The answer is empty when mounted, else
// why the test cannot run here.
std::string mount_tmpfs(const fs::path& at, const std::string& size) {
    if (::geteuid() != 0) return "mounting needs root";
    if (run({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", at.string()}).status != 0)
        return "mounting a tmpfs is not permitted here";
    return {};
}

// What a move cut short or another tool leaves: a stored copy without its
// information file is counted and emptied; an information file without its
// stored copy counts for nothing and goes too. The trash of another
// program's volume mounted meanwhile is neither counted nor emptied.
TEST_F(TrashIpc, StrayCopiesAreCountedAndEmptied) {
    see_no_volume();
    const fs::path theirs = tmp / "their-volume";
    fs::create_directories(theirs);
    Mounted their_volume{theirs};
    const fs::path their_trash = theirs / (".Trash-" + std::to_string(::getuid()));
    if (mount_tmpfs(theirs, "1m").empty()) {
        their_volume.mounted = true;
        write_file(their_trash / "files/theirs.txt", "theirs");
        write_file(their_trash / "info/theirs.txt.trashinfo",
                   "[Trash Info]\nPath=theirs.txt\nDeletionDate=2024-03-01T10:20:30\n");
    }
    write_file(home_trash / "files/stray.bin", std::string(5000, 's'));
    write_file(home_trash / "files/stray folder/inner", "i");
    write_file(home_trash / "info/lost.trashinfo",
               "[Trash Info]\nPath=/h/lost\nDeletionDate=2024-03-01T10:20:30\n");
    auto info = ipc({"trash_info"});
    ASSERT_EQ(info.status, 0) << info.err;
    auto sized = json::parse(info.out);
    EXPECT_EQ(sized["items"], 2);
    ASSERT_TRUE(sized["bytes"].is_number()) << info.out;
    EXPECT_GE(sized["bytes"].get<uint64_t>(), 5000u);

    auto emptied = ipc({"empty_trash"});
    ASSERT_EQ(emptied.status, 0) << emptied.err;
    EXPECT_EQ(json::parse(emptied.out)["items"], 2);
    EXPECT_TRUE(fs::is_empty(home_trash / "files"));
    EXPECT_TRUE(fs::is_empty(home_trash / "info"));
    EXPECT_EQ(json::parse(ipc({"trash_info"}).out), (json{{"bytes", 0}, {"items", 0}}));
    if (their_volume.mounted) {
        EXPECT_EQ(read_file(their_trash / "files/theirs.txt"), "theirs");
    }
}

TEST_F(TrashIpc, ListPutBackRefuseOccupiedAndEmpty) {
    if (!have("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    // Every item counted and emptied is one of the home's trash.
    see_no_volume();
    std::string a = (home / "a.txt").string(), b = (home / "b.txt").string(),
                dir = (home / "folder").string();
    write_file(a, "original a");
    write_file(b, "b");
    write_file(dir + "/inner/x", "x");
    auto moved = run({"gio", "trash", a, b, dir});
    ASSERT_EQ(moved.status, 0) << moved.err;
    journal_trash_run({{{"path", a},
                        {"outcome", "done"},
                        {"allocated", 4096},
                        {"trashedTo", (home_trash / "files/a.txt").string()}},
                       {{"path", b}, {"outcome", "done"}},
                       {{"path", dir}, {"outcome", "failed"}}});

    // The size: each file's byte count, the folder's allocated size.
    auto info = ipc({"trash_info"});
    ASSERT_EQ(info.status, 0) << info.err;
    struct stat folder {
    }, inner{}, sub{};
    ASSERT_EQ(::lstat((home_trash / "files/folder").c_str(), &folder), 0);
    ASSERT_EQ(::lstat((home_trash / "files/folder/inner").c_str(), &sub), 0);
    ASSERT_EQ(::lstat((home_trash / "files/folder/inner/x").c_str(), &inner), 0);
    uint64_t expected = 10 + 1 + (folder.st_blocks + sub.st_blocks + inner.st_blocks) * 512;
    EXPECT_EQ(info.out, R"({"bytes":)" + std::to_string(expected) +
                            R"(,"items":3})"
                            "\n");

    auto list = trashed();
    ASSERT_EQ(list.size(), 2u) << list.dump();
    EXPECT_EQ(list[0]["trashedTo"], (home_trash / "files/a.txt").string());
    EXPECT_EQ(status_of(list, a), "inTrash");
    EXPECT_EQ(status_of(list, b), "inTrash") << "matched by original path and time";

    // Recreated meanwhile: still in the trash, and putting back is refused
    // without touching the new file.
    write_file(a, "new a");
    EXPECT_EQ(status_of(trashed(), a), "inTrash");
    auto refused = ipc({"restore_item", json{{"path", a}}.dump()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Un élément porte déjà ce nom à l'emplacement d'origine : renommez-le ou déplacez-le "
              "d'abord.\n");
    EXPECT_EQ(read_file(a), "new a");
    EXPECT_TRUE(present(home_trash / "files/a.txt"));

    fs::remove(a);
    auto back = ipc({"restore_item", json{{"path", a}}.dump()});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "null\n");
    EXPECT_EQ(read_file(a), "original a");
    EXPECT_FALSE(present(home_trash / "info/a.txt.trashinfo"));
    EXPECT_EQ(status_of(trashed(), a), "restored");
    history_manager::History h(data / "history.jsonl");
    auto newest = h.list(1).at(0);
    EXPECT_EQ(newest["kind"], "restore");
    EXPECT_EQ(newest["estimatedBytes"], 4096);

    auto unknown = ipc({"restore_item", R"({"path":"/nowhere/at/all"})"});
    EXPECT_EQ(unknown.err, "Élément inconnu de l'historique.\n");

    // Other freedesktop.org tools see what is left in the trash.
    if (have("trash-list")) {
        auto seen = run({"trash-list"});
        EXPECT_NE(seen.out.find(b), std::string::npos) << seen.out << seen.err;
        EXPECT_NE(seen.out.find(dir), std::string::npos) << seen.out << seen.err;
        EXPECT_EQ(seen.out.find(a), std::string::npos) << seen.out;
    }

    auto emptied = ipc({"empty_trash"});
    ASSERT_EQ(emptied.status, 0) << emptied.err;
    auto result = json::parse(emptied.out);
    EXPECT_EQ(result["items"], 2);
    EXPECT_TRUE(fs::is_empty(home_trash / "files"));
    EXPECT_TRUE(fs::is_empty(home_trash / "info"));
    auto record = h.list(1).at(0);
    EXPECT_EQ(record["kind"], "emptyTrash");
    EXPECT_EQ(record["items"], 2);
    EXPECT_EQ(record["freedBytes"], result["freedBytes"]);
    EXPECT_EQ(status_of(trashed(), b), "gone");

    auto nothing = ipc({"empty_trash"});
    ASSERT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_EQ(json::parse(nothing.out)["items"], 0);
    EXPECT_EQ(h.list(1).at(0)["items"], 0) << "an empty trash is journalled too";
}

// A fresh 16 MiB ext4 volume of the test's own at `at`, its image kept in
// `backing` (see test_support::LoopVolume: nothing it writes needs room on
// the machine's disks). Its `why()` says why the test cannot run here.
std::unique_ptr<test_support::LoopVolume> ext4_volume(const fs::path& backing, const fs::path& at) {
    return std::make_unique<test_support::LoopVolume>(
        backing, at, std::vector<std::string>{"mkfs.ext4", "-q", "-E", "nodiscard"});
}

// What a test read of the machine, for its failure: the mount table the
// program was given and the information files of a trash folder.
std::string what_was_read(const fs::path& trash) {
    std::string out = "mount table:\n";
    if (const char* table = ::getenv(platform::MOUNT_TABLE))
        out += read_file(table);
    else
        out += test_support::proc_file("/proc/self/mountinfo");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(trash / "info", ec))
        out += e.path().string() + ":\n" + read_file(e.path());
    return out;
}

// An item of a volume of the test's own goes to that volume's trash with
// gio, and comes back from there. The test owns what the programs see: gio
// runs in the test's home and folders, without the desktop's services, and
// the mount table the program reads holds that volume only, so that other
// programs' volumes and their trash folders stay out of it.
TEST_F(TrashIpc, ItemOnALoopMountedVolume) {
    if (!have("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    const fs::path vol = tmp / "vol";
    auto volume = ext4_volume(tmp / "backing", vol);
    if (!*volume) GTEST_SKIP() << volume->why();
    test_support::MountTable volume_mounts(test_support::MountTable::lines_of({vol}));
    ASSERT_EQ(platform::mount_points(), (std::vector<std::string>{fs::canonical(vol).string()}));

    std::string file = (vol / "docs/report.txt").string();
    write_file(file, "on the other volume");
    for (const char* d : {"config", "cache", "runtime"}) fs::create_directories(tmp / d);
    ::chmod((tmp / "runtime").c_str(), 0700);
    process::Options gio;
    gio.argv = {"gio", "trash", file};
    gio.timeout_ms = test_support::scaled_ms(60000);
    gio.env = {{"XDG_CONFIG_HOME", (tmp / "config").string()},
               {"XDG_CACHE_HOME", (tmp / "cache").string()},
               {"XDG_RUNTIME_DIR", (tmp / "runtime").string()},
               {"GIO_USE_VFS", "local"},
               {"GIO_USE_VOLUME_MONITOR", "unix"},
               {"GSETTINGS_BACKEND", "memory"},
               {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    auto moved = process::run(gio);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->exit_code, 0) << moved->err;
    fs::path vol_trash = vol / (".Trash-" + std::to_string(::getuid()));
    ASSERT_TRUE(present(vol_trash / "files/report.txt"));

    // Our reading of that trash: its relative path.
    auto dirs = trash_manager::trash_dirs(data_home, ::getuid(), {vol});
    ASSERT_EQ(dirs.size(), 2u);
    auto listing = trash_manager::list(dirs);
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 1u) << what_was_read(vol_trash);
    EXPECT_EQ(listing->at(0).original_path(), file) << what_was_read(vol_trash);

    journal_trash_run({{{"path", file}, {"outcome", "done"}}});
    EXPECT_EQ(status_of(trashed(), file), "inTrash") << what_was_read(vol_trash);
    auto back = ipc({"restore_item", json{{"path", file}}.dump()});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(file), "on the other volume");
    EXPECT_FALSE(present(vol_trash / "info/report.txt.trashinfo"));
}

json item_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return json{{"path", p.string()}, {"fingerprint", platform::fingerprint(st)}};
}

// `count` files made in `home`, PREFIX0, PREFIX1..., each holding "item N",
// as items of a cleanup.
std::vector<json> numbered_items(const fs::path& home, const std::string& prefix, int count) {
    std::vector<json> items;
    for (int i = 0; i < count; ++i) {
        write_file(home / (prefix + std::to_string(i)), "item " + std::to_string(i));
        items.push_back(item_of(home / (prefix + std::to_string(i))));
    }
    return items;
}

// The "done" report among the printed events.
json done_report(const std::string& out) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto j = json::parse(line, nullptr, false);
        if (j.is_object() && j.value("event", "") == "cleanup" && j["payload"]["kind"] == "done")
            return j["payload"]["report"];
    }
    return {};
}

TEST_F(TrashIpc, CleanupConfirmationSymlinkAndTrashRun) {
    ::setenv("LANG", "en_US.UTF-8", 1);
    write_file(home / "target/keep.txt", "keep");
    fs::create_directory_symlink(home / "target", home / "link");
    auto args = [&](const char* action, const char* word) {
        return json{{"items", json::array({item_of(home / "link")})},
                    {"action", action},
                    {"confirmation", word},
                    {"opId", 7}}
            .dump();
    };
    for (const char* wrong : {"delete", " DELETE", "DELETE ", "SUPPRIMER", ""}) {
        auto r = ipc({"start_cleanup", args("delete", wrong)});
        EXPECT_EQ(r.status, 1) << wrong;
        EXPECT_EQ(r.err, "Type “DELETE” to confirm permanent deletion.\n") << wrong;
    }
    EXPECT_TRUE(present(home / "link"));
    auto r = ipc({"--until", "cleanup:done", "start_cleanup", args("delete", "DELETE")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = done_report(r.out);
    EXPECT_EQ(report["done"], 1) << r.out;
    EXPECT_FALSE(present(home / "link"));
    EXPECT_EQ(read_file(home / "target/keep.txt"), "keep");

    if (!have("gio")) return;
    std::vector<json> items;
    for (int i = 0; i < 3; ++i) {
        write_file(home / ("t" + std::to_string(i)), "x");
        items.push_back(item_of(home / ("t" + std::to_string(i))));
    }
    r = ipc(
        {"--until", "cleanup:done", "start_cleanup",
         json{{"items", items}, {"action", "trash"}, {"confirmation", ""}, {"opId", 9}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    report = done_report(r.out);
    ASSERT_EQ(report["done"], 3) << r.out;
    EXPECT_TRUE(report["freedBytes"].is_null());
    for (int i = 0; i < 3; ++i) {
        std::string name = "t" + std::to_string(i);
        EXPECT_EQ(report["items"][i]["trashedTo"], (home_trash / "files" / name).string());
        auto info = read_file(home_trash / "info" / (name + ".trashinfo"));
        EXPECT_NE(info.find("[Trash Info]\nPath=" + (home / name).string() + "\nDeletionDate="),
                  std::string::npos)
            << info;
    }
    history_manager::History h(data / "history.jsonl");
    EXPECT_EQ(h.list(1).at(0)["kind"], "trash");
    EXPECT_EQ(status_of(trashed(), (home / "t1").string()), "inTrash");
    EXPECT_FALSE(present(data / "trash-moves.jsonl")) << "the run's record tells every move";
}

std::vector<json> json_lines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    return lines;
}

// What a --then call answered, by command (the first such call).
json then_answer(const std::string& out, const std::string& command) {
    for (const auto& j : json_lines(out))
        if (j.is_object() && j.contains("then") && j["then"] == command)
            return j.contains("error") ? json{{"error", j["error"]}} : j["answer"];
    return json{{"error", "no answer"}};
}

std::string cleanup_args(const std::vector<json>& items, const char* action, const char* word,
                         uint64_t op) {
    return json{{"items", items}, {"action", action}, {"confirmation", word}, {"opId", op}}.dump();
}

uint64_t available(const fs::path& p) {
    auto space = platform::disk_space(p.string());
    return space ? space->available : 0;
}

TEST_F(TrashIpc, TrashRunCancelledAfterTheThirdOfFive) {
    if (!have("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    std::vector<json> items = numbered_items(home, "c", 5);
    int64_t started = ::time(nullptr);
    // The cancel is sent from inside the third item's event, before the run
    // goes on to the fourth.
    auto r = ipc({"--then", "cleanup:item:3", "cancel_cleanup", "{}", "--until", "cleanup:done",
                  "start_cleanup", cleanup_args(items, "trash", "", 21)});
    const int64_t ended = ::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> order;
    for (const auto& j : json_lines(r.out)) {
        if (!j.is_object()) continue;
        if (j.contains("then")) order.push_back("then:" + j["then"].get<std::string>());
        if (j.value("event", "") == "cleanup" && j["payload"]["kind"] == "item")
            order.push_back(std::to_string(j["payload"]["index"].get<int>()));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "then:cancel_cleanup", "3", "4"}));
    EXPECT_EQ(then_answer(r.out, "cancel_cleanup"), nullptr);

    auto report = done_report(r.out);
    EXPECT_EQ(report["cancelled"], true) << r.out;
    EXPECT_EQ(report["done"], 3);
    EXPECT_EQ(report["skipped"], 2);
    for (int i = 3; i < 5; ++i) {
        EXPECT_EQ(report["items"][i]["outcome"], "skipped");
        EXPECT_EQ(report["items"][i]["message"], "Annulé avant traitement.");
        EXPECT_EQ(read_file(home / ("c" + std::to_string(i))), "item " + std::to_string(i));
    }
    history_manager::History h(data / "history.jsonl");
    auto record = h.list(1).at(0);
    EXPECT_EQ(record["kind"], "trash");
    EXPECT_EQ(record["cancelled"], true);
    EXPECT_EQ(record["done"], 3);
    EXPECT_EQ(record["items"].size(), 5u);

    // The three information files read back as the freedesktop.org layout
    // has them: the original path and a deletion time of this run.
    auto listing = trash_manager::list({{home_trash, {}}});
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& item = listing->at(static_cast<size_t>(i));
        EXPECT_EQ(item.original_path(), (home / ("c" + std::to_string(i))).string());
        // Within the run, to the second the information file keeps.
        EXPECT_GE(item.deleted_unix, started - 1) << item.id;
        EXPECT_LE(item.deleted_unix, ended + 1) << item.id;
        EXPECT_EQ(read_file(home_trash / "files" / item.name), "item " + std::to_string(i));
        EXPECT_EQ(report["items"][i]["trashedTo"], (home_trash / "files" / item.name).string());
    }
    if (have("trash-list")) {
        auto seen = run({"trash-list"});
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(
                seen.out.find((home / ("c" + std::to_string(i))).string()) != std::string::npos,
                i < 3)
                << i << ": " << seen.out << seen.err;
    }
}

TEST_F(TrashIpc, TmpfsHasNoTrash) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (!have("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    // Inside the home: elsewhere the check protects the item.
    fs::path vol = home / "tmpfs";
    fs::create_directories(vol);
    Mounted mounted{vol};
    if (run({"mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", vol.string()}).status != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    mounted.mounted = true;
    see({vol});

    // Which volumes have no trash is GLib's table of system mounts; this
    // GLib must count a tmpfs among them.
    write_file(vol / "probe", "p");
    if (run({"gio", "trash", (vol / "probe").string()}).status == 0)
        GTEST_SKIP() << "this GLib trashes on a tmpfs";

    write_file(vol / "notes.txt", "kept");
    auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                  cleanup_args({item_of(vol / "notes.txt")}, "trash", "", 31)});
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = done_report(r.out);
    EXPECT_EQ(report["failed"], 1) << r.out;
    EXPECT_EQ(report["done"], 0);
    EXPECT_EQ(report["items"][0]["outcome"], "failed");
    EXPECT_EQ(report["items"][0]["message"],
              "Ce volume n'a pas de Corbeille (volume système ou temporaire) : rien n'a été "
              "déplacé.");
    EXPECT_TRUE(report["items"][0].contains("reason")) << "the check passed; the trash refused";
    EXPECT_EQ(read_file(vol / "notes.txt"), "kept");
    EXPECT_FALSE(present(vol / (".Trash-" + std::to_string(::getuid()))));
    EXPECT_FALSE(present(home_trash / "files/notes.txt"));
    EXPECT_FALSE(present(data / "index.bin")) << "nothing was removed: nothing persisted";
}

TEST_F(TrashIpc, CleanupOnALoopVolumeTrashesThereAndMeasuresThatVolume) {
    // Inside the home: elsewhere the check protects the item.
    const fs::path vol = home / "vol";
    auto volume = ext4_volume(tmp / "backing", vol);
    if (!*volume) GTEST_SKIP() << volume->why();
    // The program sees the volumes the home lies on and this one alone.
    test_support::MountTable volume_mounts(test_support::MountTable::above(home) +
                                           test_support::MountTable::lines_of({vol}));
    fs::path vol_trash = vol / (".Trash-" + std::to_string(::getuid()));

    std::string file = (vol / "docs/report.txt").string();
    write_file(file, "on the other volume");
    auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                  cleanup_args({item_of(file)}, "trash", "", 41)});
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = done_report(r.out);
    ASSERT_EQ(report["done"], 1) << r.out;
    EXPECT_EQ(report["items"][0]["trashedTo"], (vol_trash / "files/report.txt").string());
    EXPECT_TRUE(report["freedBytes"].is_null());
    EXPECT_FALSE(present(file));
    EXPECT_FALSE(present(home_trash / "files/report.txt"));
    // The volume's own trash records the path relative to its top folder.
    EXPECT_NE(read_file(vol_trash / "info/report.txt.trashinfo").find("\nPath=docs/report.txt\n"),
              std::string::npos)
        << what_was_read(vol_trash);

    auto list = trashed();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["status"], "inTrash") << what_was_read(vol_trash);
    EXPECT_EQ(list[0]["trashedTo"], (vol_trash / "files/report.txt").string());
    auto back = ipc({"restore_item", json{{"path", file}}.dump()});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(file), "on the other volume");
    EXPECT_EQ(status_of(trashed(), file), "restored");

    // A deletion there: the free space read is that volume's, not "/"'s.
    std::string big = (vol / "big.bin").string();
    write_file(big, std::string(4 << 20, 'b'));
    ::sync();
    struct stat st {};
    ASSERT_EQ(::lstat(big.c_str(), &st), 0);
    uint64_t before = available(vol);
    r = ipc({"--until", "cleanup:done", "start_cleanup",
             cleanup_args({item_of(big)}, "delete", "SUPPRIMER", 42)});
    ASSERT_EQ(r.status, 0) << r.err;
    uint64_t after = available(vol);
    report = done_report(r.out);
    ASSERT_EQ(report["done"], 1) << r.out;
    EXPECT_EQ(report["freeBefore"], before);
    EXPECT_EQ(report["freeAfter"], after);
    EXPECT_EQ(report["freedBytes"], after - before);
    EXPECT_GE(after - before, static_cast<uint64_t>(st.st_blocks) * 512);
}

TEST_F(TrashIpc, RunKilledMidwayStillListsWhatItMoved) {
    std::vector<json> items = numbered_items(home, "k", 5);
    // From inside the third item's event, a command that waits far longer
    // than the run is given (a provider test against a loopback server that
    // takes the connection and never answers) holds the run there; the
    // time-out then kills the program with SIGKILL.
    const auto silent = test_support::listen_on_loopback();
    ASSERT_TRUE(silent);
    const std::string never = silent.provider_url();
    process::Options opts;
    opts.argv = {VONTREL_IPC_BIN,
                 "--data",
                 data.string(),
                 "--then",
                 "cleanup:item:3",
                 "ai_test",
                 json{{"provider", "ollama"}, {"baseUrl", never}, {"key", "k"}}.dump(),
                 "--until",
                 "cleanup:done",
                 "start_cleanup",
                 cleanup_args(items, "trash", "", 61)};
    opts.timeout_ms = 5000;
    auto killed = process::run(opts);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(killed->timed_out)
        << "not killed (SIGKILL at the time-out): " << killed->out << killed->err;
    std::vector<int> seen;
    for (const auto& j : json_lines(killed->out))
        if (j.is_object() && j.value("event", "") == "cleanup" && j["payload"]["kind"] == "item")
            seen.push_back(j["payload"]["index"]);
    ASSERT_EQ(seen, (std::vector<int>{0, 1, 2})) << killed->out;
    history_manager::History h(data / "history.jsonl");
    EXPECT_TRUE(h.list(SIZE_MAX).empty()) << "the run never wrote its record";

    auto list = trashed();
    ASSERT_EQ(list.size(), 3u) << list.dump();
    for (int i = 0; i < 5; ++i) {
        std::string path = (home / ("k" + std::to_string(i))).string();
        EXPECT_EQ(status_of(list, path), i < 3 ? "inTrash" : "absent") << path;
    }
    for (const auto& t : list)
        EXPECT_TRUE(t["trashedTo"].get<std::string>().starts_with((home_trash / "files").string()))
            << t.dump();
    auto back = ipc({"restore_item", json{{"path", (home / "k1").string()}}.dump()});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(home / "k1"), "item 1");

    // A later run settles only what its own record tells.
    auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                  cleanup_args({item_of(home / "k3")}, "trash", "", 62)});
    ASSERT_EQ(r.status, 0) << r.err;
    list = trashed();
    EXPECT_EQ(status_of(list, (home / "k0").string()), "inTrash");
    EXPECT_EQ(status_of(list, (home / "k1").string()), "restored");
    EXPECT_EQ(status_of(list, (home / "k2").string()), "inTrash");
    EXPECT_EQ(status_of(list, (home / "k3").string()), "inTrash");
    // The information files the killed run wrote ahead for k3 and k4 went
    // before the later run wrote its own: k3 takes its own name again, and
    // every information file left describes an entry of the trash.
    auto names_in = [](const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(names_in(home_trash / "info"),
              (std::vector<std::string>{"k0.trashinfo", "k2.trashinfo", "k3.trashinfo"}));
    EXPECT_EQ(names_in(home_trash / "files"), (std::vector<std::string>{"k0", "k2", "k3"}));
    EXPECT_TRUE(names_in(data / "trash-ahead").empty());
}

// Every name in a folder, sorted; none for a folder that is not there.
std::vector<std::string> names_of(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// What the trash must hold whatever happened: each information file beside
// its stored copy and each stored copy beside its information file.
void expect_trash_whole(const fs::path& trash) {
    std::vector<std::string> infos;
    for (const auto& n : names_of(trash / "info"))
        if (n.ends_with(".trashinfo")) infos.push_back(n.substr(0, n.size() - 10));
    EXPECT_EQ(infos, names_of(trash / "files")) << "an information file without its copy, or the "
                                                   "other way round";
}

// A cleanup and a put-back killed at every system call of a kind
// (strace delivers SIGKILL when the call is made, the Nth time): what is
// left is whole once the trash is listed again. Each item is in its place
// or in the trash, where the program lists it and can put it back; no
// information file describes nothing; no record of a run is left.
TEST_F(TrashIpc, AKillAtAnyStepLosesNoMoveAndNoPutBack) {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    // A kill at a kind of call, or at the opening of one file (a call that
    // follows the one that matters: SIGKILL at a call stops it from being
    // made).
    struct Kill {
        std::string call;
        std::optional<fs::path> of;
        std::string name() const { return call + (of ? " of " + of->filename().string() : ""); }
    };
    auto killed_at = [&](const Kill& kill, int when, std::vector<std::string> args) {
        return killed_ipc(kill.call, kill.of, when, args);
    };
    const int files = 3;
    auto fresh = [&] {
        fs::remove_all(home);
        fs::remove_all(data);
        return numbered_items(home, "k", files);
    };
    // Everything of the items as the program lists them: in place, or in
    // the trash and put back from there.
    auto expect_nothing_lost = [&](bool put_back) {
        auto list = trashed();
        expect_trash_whole(home_trash);
        EXPECT_EQ(names_of(data / "trash-ahead"), std::vector<std::string>{})
            << "a record of an ended run is left";
        for (int i = 0; i < files; ++i) {
            const fs::path p = home / ("k" + std::to_string(i));
            SCOPED_TRACE(p.string());
            if (present(p)) {
                EXPECT_EQ(read_file(p), "item " + std::to_string(i));
                EXPECT_NE(status_of(list, p.string()), "inTrash");
                continue;
            }
            EXPECT_EQ(status_of(list, p.string()), "inTrash") << list.dump();
            if (!put_back) continue;
            auto back = ipc({"restore_item", json{{"path", p.string()}}.dump()});
            EXPECT_EQ(back.status, 0) << back.err;
            EXPECT_EQ(read_file(p), "item " + std::to_string(i));
        }
        expect_trash_whole(home_trash);
    };
    int kills = 0;
    // The opening of the log of moves comes right after a move.
    for (const Kill& kill : {Kill{"renameat2", {}}, Kill{"fsync", {}}, Kill{"unlinkat", {}},
                             Kill{"openat", data / "trash-moves.jsonl"}}) {
        for (int when = 1; when < 40; ++when) {
            SCOPED_TRACE("cleanup killed at " + kill.name() + " " + std::to_string(when));
            auto items = fresh();
            auto r = killed_at(
                kill, when,
                {"--until", "cleanup:done", "start_cleanup", cleanup_args(items, "trash", "", 90)});
            if (r.status == -1 && r.err.find("ptrace") != std::string::npos)
                GTEST_SKIP() << "tracing is not permitted here: " << r.err;
            const bool whole = r.status == 0 && !done_report(r.out).is_null();
            kills += !whole;
            expect_nothing_lost(true);
            if (whole) break;
        }
    }
    EXPECT_GT(kills, 6) << "the kills met the moves";

    // A put-back killed: either whole (back, journalled, its information
    // file gone) or not begun (still listed in the trash, put back later).
    kills = 0;
    // The opening of the journal comes right after the put-back.
    for (const Kill& kill : {Kill{"renameat2", {}}, Kill{"unlinkat", {}}, Kill{"fsync", {}},
                             Kill{"openat", data / "history.jsonl"}}) {
        for (int when = 1; when < 40; ++when) {
            SCOPED_TRACE("put-back killed at " + kill.name() + " " + std::to_string(when));
            auto items = fresh();
            auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                          cleanup_args({items[0]}, "trash", "", 91)});
            ASSERT_EQ(done_report(r.out)["done"], 1) << r.out << r.err;
            const std::string k0 = (home / "k0").string();
            auto back = killed_at(kill, when, {"restore_item", json{{"path", k0}}.dump()});
            const bool whole = back.status == 0;
            kills += !whole;
            auto list = trashed();
            expect_trash_whole(home_trash);
            EXPECT_EQ(names_of(data / "trash-ahead"), std::vector<std::string>{});
            if (present(k0)) {
                EXPECT_EQ(read_file(k0), "item 0");
                EXPECT_EQ(status_of(list, k0), "restored");
                EXPECT_TRUE(names_of(home_trash / "info").empty());
                history_manager::History h(data / "history.jsonl");
                EXPECT_EQ(h.list(1).at(0)["kind"], "restore") << "the put-back is journalled";
            } else {
                EXPECT_EQ(status_of(list, k0), "inTrash");
                auto again = ipc({"restore_item", json{{"path", k0}}.dump()});
                EXPECT_EQ(again.status, 0) << again.err;
                EXPECT_EQ(read_file(k0), "item 0");
            }
            if (whole) break;
        }
    }
    EXPECT_GT(kills, 2) << "the kills met the put-backs";
}

// A stored name is given again after every put-back: a cleanup killed
// between its move and its line in the log of moves, whose item took the
// stored name of an item trashed and put back before, is listed all the
// same, and put back from there.
TEST_F(TrashIpc, AMoveToAStoredNameUsedBeforeIsListedAfterAKill) {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* name;
        fs::path before, after;  // trashed and put back; then trashed and killed
    } cases[] = {
        {"another path of that name", home / "a/x", home / "b/x"},
        {"the same path again", home / "a/x", home / "a/x"},
    };
    uint64_t op = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::remove_all(data);
        write_file(c.before, "before");
        auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                      cleanup_args({item_of(c.before)}, "trash", "", ++op)});
        ASSERT_EQ(done_report(r.out)["done"], 1) << r.out << r.err;
        auto back = ipc({"restore_item", json{{"path", c.before.string()}}.dump()});
        ASSERT_EQ(back.status, 0) << back.err;
        ASSERT_EQ(read_file(c.before), "before");
        fs::remove(c.before);

        write_file(c.after, "after");
        // The log of moves is opened right after the move.
        r = killed_ipc("openat", data / "trash-moves.jsonl", 1,
                       {"--until", "cleanup:done", "start_cleanup",
                        cleanup_args({item_of(c.after)}, "trash", "", ++op)});
        if (r.status == -1 && r.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "tracing is not permitted here: " << r.err;
        ASSERT_FALSE(present(c.after)) << "the move was made";
        ASSERT_EQ(read_file(home_trash / "files/x"), "after");

        auto list = trashed();
        EXPECT_EQ(status_of(list, c.after.string()), "inTrash") << list.dump();
        auto again = ipc({"restore_item", json{{"path", c.after.string()}}.dump()});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(read_file(c.after), "after");
        expect_trash_whole(home_trash);
        EXPECT_TRUE(names_of(home_trash / "info").empty());
    }
}

// A path trashed twice (a new file of that name in between) is two stored
// copies: each is listed on its own row and put back on its own; once the
// newer is back, the older is still listed in the trash, as trash-cli
// lists it, and goes back where it was once the place is free.
TEST_F(TrashIpc, APathTrashedTwiceIsListedAndPutBackOncePerCopy) {
    const fs::path doc = home / "doc";
    uint64_t op = 90;
    for (const char* content : {"older", "newer"}) {
        write_file(doc, content);
        auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                      cleanup_args({item_of(doc)}, "trash", "", ++op)});
        ASSERT_EQ(done_report(r.out)["done"], 1) << r.out << r.err;
    }
    const std::string older = (home_trash / "files/doc").string(),
                      newer = (home_trash / "files/doc.2").string();
    auto rows = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& t : trashed())
            if (t["path"] == doc.string()) out.emplace_back(t["trashedTo"], t["status"]);
        return out;
    };
    using Rows = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(rows(), (Rows{{newer, "inTrash"}, {older, "inTrash"}}));

    auto back = ipc({"restore_item", json{{"path", doc.string()}, {"trashedTo", newer}}.dump()});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(doc), "newer");
    EXPECT_EQ(rows(), (Rows{{newer, "restored"}, {older, "inTrash"}}));
    if (have("trash-list")) {
        auto listed = run({"trash-list"});
        EXPECT_NE(listed.out.find(doc.string()), std::string::npos) << listed.out << listed.err;
    }
    // The older copy's place is taken by the newer: refused, nothing moves.
    back = ipc({"restore_item", json{{"path", doc.string()}, {"trashedTo", older}}.dump()});
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(read_file(doc), "newer");
    fs::rename(doc, home / "doc-newer");
    // Without its stored copy named, the one still in the trash.
    back = ipc({"restore_item", json{{"path", doc.string()}}.dump()});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(doc), "older");
    EXPECT_EQ(rows(), (Rows{{newer, "restored"}, {older, "restored"}}));
    EXPECT_TRUE(names_of(home_trash / "info").empty());
    EXPECT_TRUE(names_of(home_trash / "files").empty());
}

// A put-back of an item whose folders are gone, killed at each call of a
// kind it makes (the folders made, the lines of its record written and
// synced, the renames): one that did not complete leaves no folder it made
// once the trash is listed again, at its name or at the name it was made
// at, and the item is still in the trash, put back from there. A folder the
// user makes, after the kill, at the name of one the put-back had not made
// yet, stays.
TEST_F(TrashIpc, APutBackKilledAtAnyStepLeavesNoFolderItMade) {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    const fs::path item = home / "pp/a/b/f";
    int cut_after_its_folders = 0, users = 0;
    uint64_t op = 100;
    for (const char* call : {"renameat2", "mkdirat", "write", "fsync"}) {
        for (int when = 1; when < 30; ++when) {
            SCOPED_TRACE(std::string("put-back killed at ") + call + " " + std::to_string(when));
            fs::remove_all(home);
            fs::remove_all(data);
            write_file(item, "deep");
            auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                          cleanup_args({item_of(item)}, "trash", "", ++op)});
            ASSERT_EQ(done_report(r.out)["done"], 1) << r.out << r.err;
            fs::remove_all(home / "pp");
            auto back = killed_ipc(call, std::nullopt, when,
                                   {"restore_item", json{{"path", item.string()}}.dump()});
            if (back.status == -1 && back.err.find("ptrace") != std::string::npos)
                GTEST_SKIP() << "tracing is not permitted here: " << back.err;
            const bool whole = back.status == 0;
            const bool cut = !present(item);
            cut_after_its_folders += cut && !trash_support::making_names_below(home).empty();
            // The user's own folder where the put-back had not made one yet.
            const bool users_folder = cut && !present(home / "pp");
            if (users_folder) {
                ++users;
                fs::create_directories(home / "pp");
            }
            auto list = trashed();
            EXPECT_EQ(names_of(data / "trash-ahead"), std::vector<std::string>{});
            EXPECT_EQ(trash_support::making_names_below(home), std::vector<std::string>{});
            if (!cut) {
                EXPECT_EQ(read_file(item), "deep");
            } else {
                EXPECT_EQ(present(home / "pp"), users_folder)
                    << "a folder the put-back made is left";
                if (users_folder) {
                    EXPECT_TRUE(fs::is_empty(home / "pp"));
                }
                EXPECT_EQ(status_of(list, item.string()), "inTrash");
                auto again = ipc({"restore_item", json{{"path", item.string()}}.dump()});
                EXPECT_EQ(again.status, 0) << again.err;
                EXPECT_EQ(read_file(item), "deep");
            }
            expect_trash_whole(home_trash);
            if (whole) break;
        }
    }
    EXPECT_GT(cut_after_its_folders, 0) << "a kill met the put-back while it made its folders";
    EXPECT_GT(users, 0) << "a kill met the put-back before it made a folder";
}

// A cleanup on a volume killed once its information files are written,
// before any move; a cleanup made while that volume is unmounted keeps the
// record, and once the volume is back the next listing removes them.
TEST_F(TrashIpc, TheRecordOfAVolumeAwayWaitsForIt) {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    const fs::path vol = home / "vol";
    auto volume = ext4_volume(tmp / "vol-backing", vol);
    if (!*volume) GTEST_SKIP() << volume->why();
    see({vol});
    const fs::path vol_trash = vol / (".Trash-" + std::to_string(::getuid()));
    std::vector<json> items;
    for (int i = 0; i < 8; ++i) {
        write_file(vol / ("v" + std::to_string(i)), "on the volume");
        items.push_back(item_of(vol / ("v" + std::to_string(i))));
    }
    // The record is named by the first rename; the first move is the second.
    auto r =
        run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
             "inject=renameat2:signal=SIGKILL:when=2", VONTREL_IPC_BIN, "--data", data.string(),
             "--until", "cleanup:done", "start_cleanup", cleanup_args(items, "trash", "", 95)});
    // The first group's files are written (a busy machine may close a group
    // after fewer than eight items), none of its items moved.
    ASSERT_FALSE(names_of(vol_trash / "info").empty()) << r.err;
    ASSERT_TRUE(names_of(vol_trash / "files").empty());

    ASSERT_TRUE(volume->unmount());
    see({});
    write_file(home / "elsewhere.txt", "x");
    r = ipc({"--until", "cleanup:done", "start_cleanup",
             cleanup_args({item_of(home / "elsewhere.txt")}, "trash", "", 96)});
    ASSERT_EQ(done_report(r.out)["done"], 1) << r.out << r.err;
    EXPECT_EQ(names_of(data / "trash-ahead").size(), 1u) << "the volume's record is kept";

    ASSERT_TRUE(volume->remount());
    see({vol});
    trashed();
    EXPECT_TRUE(names_of(vol_trash / "info").empty()) << "information files that describe nothing";
    EXPECT_TRUE(names_of(data / "trash-ahead").empty());
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(present(vol / ("v" + std::to_string(i))));
}

// A data folder with no room left: the records of a move cannot be written,
// so nothing moves (each item skipped, saying why), and the report says the
// journal could not be saved; a deletion says so too, and the journal keeps
// only whole lines. Once there is room again, all goes as before.
TEST_F(TrashIpc, AFullDataFolderMovesNothingUnrecordedAndSaysSo) {
    fs::create_directories(data);
    auto full = mount_tmpfs(data, "256k");
    if (!full.empty()) GTEST_SKIP() << full;
    Mounted mounted{data, true};
    see({data});
    std::vector<json> items;
    for (int i = 0; i < 3; ++i) {
        write_file(home / ("f" + std::to_string(i)), "item");
        items.push_back(item_of(home / ("f" + std::to_string(i))));
    }
    {
        file_io::Fd filler(::open((data / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const std::string block(4096, 'x');
        while (::write(filler.get(), block.data(), block.size()) > 0) {
        }
    }
    auto r = ipc({"--until", "cleanup:done", "start_cleanup", cleanup_args(items, "trash", "", 2)});
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = done_report(r.out);
    EXPECT_EQ(report["done"], 0) << r.out;
    EXPECT_EQ(report["skipped"], 3);
    ASSERT_TRUE(report.contains("journalError")) << r.out;
    EXPECT_TRUE(report["journalError"].get<std::string>().starts_with(
        "Le journal n'a pas pu être enregistré : "))
        << report["journalError"];
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(present(home / ("f" + std::to_string(i))));
        EXPECT_TRUE(report["items"][i]["message"].get<std::string>().starts_with(
            "Non déplacé : la trace de ce déplacement n'a pas pu être enregistrée ("))
            << report["items"][i];
    }
    expect_trash_whole(home_trash);
    EXPECT_TRUE(names_of(home_trash / "info").empty());

    write_file(home / "big.bin", std::string(64 << 10, 'b'));
    r = ipc({"--until", "cleanup:done", "start_cleanup",
             cleanup_args({item_of(home / "big.bin")}, "delete", "SUPPRIMER", 3)});
    report = done_report(r.out);
    EXPECT_EQ(report["done"], 1) << r.out;
    EXPECT_TRUE(
        report.value("journalError", "").starts_with("Le journal n'a pas pu être enregistré : "))
        << r.out;
    // What could not be written whole was taken back.
    for (const char* name : {"history.jsonl", "trash-moves.jsonl"})
        if (present(data / name)) {
            EXPECT_EQ(read_file(data / name), "") << name;
        }

    fs::remove(data / "filler");
    r = ipc({"--until", "cleanup:done", "start_cleanup", cleanup_args(items, "trash", "", 4)});
    report = done_report(r.out);
    EXPECT_EQ(report["done"], 3) << r.out;
    EXPECT_FALSE(report.contains("journalError")) << r.out;
    auto list = trashed();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(status_of(list, (home / ("f" + std::to_string(i))).string()), "inTrash");
    history_manager::History h(data / "history.jsonl");
    EXPECT_EQ(h.list(SIZE_MAX).size(), 1u);
}

// Runs vontrel-ipc as the user "nobody" (65534), in this test's home.
Ran ipc_as_nobody(const fs::path& data, std::vector<std::string> args) {
    std::vector<std::string> argv = {"setpriv",        "--reuid=65534", "--regid=65534",
                                     "--clear-groups", VONTREL_IPC_BIN, "--data",
                                     data.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

TEST_F(TrashIpc, NoRightToMoveLeavesNoInformationFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    if (!have("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    fs::create_directories(data);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    // The mount table the program reads as that user.
    ASSERT_EQ(::chmod(mounts->file().parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(mounts->file().c_str(), 0644), 0);
    for (const auto& p : {home, data}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    // A folder of root's in the user's home: its entries cannot be renamed.
    fs::path locked = home / "locked";
    write_file(locked / "item.txt", "kept");
    auto r = ipc_as_nobody(data, {"--until", "cleanup:done", "start_cleanup",
                                  cleanup_args({item_of(locked / "item.txt")}, "trash", "", 71)});
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = done_report(r.out);
    ASSERT_EQ(report["failed"], 1) << r.out;
    EXPECT_EQ(report["items"][0]["message"],
              "Droits insuffisants : placez cet élément dans la Corbeille depuis le gestionnaire "
              "de fichiers (droits administrateur).");
    EXPECT_EQ(read_file(locked / "item.txt"), "kept");
    ASSERT_TRUE(present(home_trash / "info")) << "the information file came first";
    EXPECT_TRUE(fs::is_empty(home_trash / "info")) << "and went again";
    EXPECT_TRUE(fs::is_empty(home_trash / "files"));
}

// The local time as an information file writes it.
std::string local_date_now() {
    time_t now = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

TEST_F(TrashIpc, VolumeTrashFoldersMustPassTheChecks) {
    // Inside the home: elsewhere the check protects the items.
    const fs::path vol = home / "vol";
    auto volume = ext4_volume(tmp / "backing", vol);
    if (!*volume) GTEST_SKIP() << volume->why();
    test_support::MountTable volume_mounts(test_support::MountTable::above(home) +
                                           test_support::MountTable::lines_of({vol}));
    std::string id = std::to_string(::getuid());
    fs::create_directories(vol / ".Trash");
    ASSERT_EQ(::chmod((vol / ".Trash").c_str(), 01777), 0);

    // Another user made "$topdir/.Trash/$uid" first and planted an item for
    // a path of ours, deleted "just now".
    fs::path theirs = vol / ".Trash" / id;
    write_file(theirs / "files/planted.txt", "planted");
    write_file(theirs / "info/planted.txt.trashinfo",
               "[Trash Info]\nPath=docs/planted.txt\nDeletionDate=" + local_date_now() + "\n");
    for (const auto& p : {theirs, theirs / "files", theirs / "info", theirs / "files/planted.txt",
                          theirs / "info/planted.txt.trashinfo"})
        ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
    std::string planted = (vol / "docs/planted.txt").string();
    journal_trash_run({{{"path", planted}, {"outcome", "done"}}});
    EXPECT_EQ(status_of(trashed(), planted), "gone");
    auto refused = ipc({"restore_item", json{{"path", planted}}.dump()});
    EXPECT_EQ(refused.err,
              "Cet élément n'est plus dans la Corbeille (elle a sans doute été vidée).\n");
    EXPECT_FALSE(present(planted));

    // Nor is it used for a move: the volume's own "$topdir/.Trash-$uid" is.
    std::string mine = (vol / "docs/mine.txt").string();
    write_file(mine, "mine");
    auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                  cleanup_args({item_of(mine)}, "trash", "", 81)});
    ASSERT_EQ(r.status, 0) << r.err;
    auto report = done_report(r.out);
    ASSERT_EQ(report["done"], 1) << r.out;
    EXPECT_EQ(report["items"][0]["trashedTo"],
              (vol / (".Trash-" + id) / "files/mine.txt").string());
    EXPECT_EQ(read_file(theirs / "files/planted.txt"), "planted");

    // Gone, the user's folder of the shared trash is made (0700) and used.
    fs::remove_all(theirs);
    std::string second = (vol / "docs/second.txt").string();
    write_file(second, "second");
    r = ipc({"--until", "cleanup:done", "start_cleanup",
             cleanup_args({item_of(second)}, "trash", "", 82)});
    ASSERT_EQ(r.status, 0) << r.err;
    report = done_report(r.out);
    ASSERT_EQ(report["done"], 1) << r.out;
    EXPECT_EQ(report["items"][0]["trashedTo"], (theirs / "files/second.txt").string());
    struct stat st {};
    ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_NE(read_file(theirs / "info/second.txt.trashinfo").find("\nPath=docs/second.txt\n"),
              std::string::npos);
    auto list = trashed();
    EXPECT_EQ(status_of(list, mine), "inTrash") << what_was_read(vol / (".Trash-" + id));
    EXPECT_EQ(status_of(list, second), "inTrash") << what_was_read(theirs);
}

uint64_t du_bytes(const fs::path& p) {
    auto r = run({"du", "-sx", "--block-size=1", p.string()});
    return std::stoull(r.out);
}

uint64_t count_found(const fs::path& p, std::vector<std::string> test) {
    std::vector<std::string> argv = {"find", p.string(), "-xdev"};
    argv.insert(argv.end(), test.begin(), test.end());
    auto out = run(argv).out;
    return static_cast<uint64_t>(std::count(out.begin(), out.end(), '\n'));
}

// An entry of a listing, by name.
json entry_named(const json& listing, const std::string& name) {
    for (const auto& e : listing["entries"])
        if (e["name"] == name) return e;
    return {};
}

TEST_F(TrashIpc, CleanupKeepsTheHeldIndexAndItsFileCurrent) {
    fs::path tree = home / "tree";
    write_file(tree / "a/sub/f1", std::string(8000, 'f'));
    write_file(tree / "a/sub/deeper/f2", std::string(20000, 'g'));
    write_file(tree / "a/big.bin", std::string(11 << 20, 'B'));
    write_file(tree / "a/keep.txt", std::string(3000, 'k'));
    write_file(tree / "b/other.txt", std::string(5000, 'o'));
    std::vector<json> items = {item_of(tree / "a/sub"), item_of(tree / "a/big.bin")};

    // The scan installs its index; from inside its "done" event the cleanup
    // starts, and from inside the cleanup's own the listings are asked.
    auto r = ipc({"--then",          "tree-scan:done:1",
                  "start_cleanup",   cleanup_args(items, "delete", "SUPPRIMER", 51),
                  "--then",          "cleanup:done:1",
                  "list_directory",  json{{"path", tree.string()}}.dump(),
                  "--then",          "cleanup:done:1",
                  "large_files",     R"({"minBytes":0,"limit":100})",
                  "--then",          "cleanup:done:1",
                  "tree_summary",    "{}",
                  "--until",         "cleanup:done",
                  "--linger",        "3",
                  "start_tree_scan", json{{"root", tree.string()}, {"scanId", 50}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(done_report(r.out)["done"], 2) << r.out;

    // What a new scan would find now.
    json a_now = {{"allocated", du_bytes(tree / "a")},
                  {"files", count_found(tree / "a", {"-not", "-type", "d"})},
                  {"dirs", count_found(tree / "a", {"-type", "d"}) - 1}};
    json root_now = {{"allocated", du_bytes(tree)},
                     {"files", count_found(tree, {"-not", "-type", "d"})},
                     {"dirs", count_found(tree, {"-type", "d"}) - 1}};
    auto totals = [](const json& j) {
        return json{{"allocated", j["allocated"]}, {"files", j["files"]}, {"dirs", j["dirs"]}};
    };
    auto listing = then_answer(r.out, "list_directory");
    EXPECT_EQ(totals(entry_named(listing, "a")), a_now) << listing.dump();
    EXPECT_EQ(totals(entry_named(listing, "b")),
              (json{{"allocated", du_bytes(tree / "b")}, {"files", 1}, {"dirs", 0}}));
    EXPECT_EQ(totals(then_answer(r.out, "tree_summary")["stats"]), root_now);
    auto large = then_answer(r.out, "large_files");
    ASSERT_TRUE(large.is_array()) << large.dump();
    for (const auto& f : large)
        EXPECT_NE(f["path"], (tree / "a/big.bin").string()) << "a removed file is still listed";

    // The index file was written after the cleanup: a restart restores the
    // trimmed totals.
    auto restarted = ipc({"--restore", "--until", "index-restored", "--then", "index-restored::1",
                          "list_directory", json{{"path", tree.string()}}.dump(), "tree_summary"});
    ASSERT_EQ(restarted.status, 0) << restarted.err;
    EXPECT_EQ(totals(entry_named(then_answer(restarted.out, "list_directory"), "a")), a_now);
    for (const auto& j : json_lines(restarted.out)) {
        if (j.is_object() && j.value("event", "") == "index-restored") {
            EXPECT_EQ(totals(j["payload"]["stats"]), root_now);
        }
    }
}

TEST_F(TrashIpc, PutBackReturnsIntoTheHeldIndexAndItsFile) {
    fs::path tree = home / "tree";
    write_file(tree / "a/sub/f1", std::string(8000, 'f'));
    write_file(tree / "a/sub/deeper/f2", std::string(20000, 'g'));
    write_file(tree / "a/sub/deeper/huge.iso", std::string(12 << 20, 'H'));
    write_file(tree / "a/big.bin", std::string(11 << 20, 'B'));
    write_file(tree / "a/keep.txt", std::string(3000, 'k'));
    const fs::path sub = tree / "a/sub", big = tree / "a/big.bin";
    auto totals = [](const json& j) {
        return json{{"allocated", j["allocated"]}, {"files", j["files"]}, {"dirs", j["dirs"]}};
    };
    // What a scan finds in `a` and at the root, with everything in place.
    auto measured = [&] {
        return json{{"a",
                     {{"allocated", du_bytes(tree / "a")},
                      {"files", count_found(tree / "a", {"-not", "-type", "d"})},
                      {"dirs", count_found(tree / "a", {"-type", "d"}) - 1}}},
                    {"root",
                     {{"allocated", du_bytes(tree)},
                      {"files", count_found(tree, {"-not", "-type", "d"})},
                      {"dirs", count_found(tree, {"-type", "d"}) - 1}}}};
    };
    const json before = measured();

    auto r = ipc({"--then", "tree-scan:done:1", "start_cleanup",
                  cleanup_args({item_of(sub), item_of(big)}, "trash", "", 61), "--until",
                  "cleanup:done", "--linger", "3", "start_tree_scan",
                  json{{"root", tree.string()}, {"scanId", 60}}.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(done_report(r.out)["done"], 2) << r.out;
    ASSERT_FALSE(present(sub));

    // Each put back in a program of its own, which restores the index file
    // the run before it left.
    for (const auto& item : {sub, big}) {
        auto back = ipc({"--restore", "--until", "index-restored", "--then", "index-restored::1",
                         "restore_item", json{{"path", item.string()}}.dump(), "tree_summary"});
        ASSERT_EQ(back.status, 0) << back.err;
        ASSERT_EQ(then_answer(back.out, "restore_item"), nullptr) << back.out;
    }
    ASSERT_TRUE(present(tree / "a/sub/deeper/huge.iso"));
    ASSERT_EQ(measured(), before);

    auto now = ipc({"--restore", "--until", "index-restored", "--then", "index-restored::1",
                    "list_directory", json{{"path", tree.string()}}.dump(), "--then",
                    "index-restored::1", "large_files", R"({"minBytes":0,"limit":100})", "--then",
                    "index-restored::1", "tree_summary", "{}", "platform_info"});
    ASSERT_EQ(now.status, 0) << now.err;
    EXPECT_EQ(totals(entry_named(then_answer(now.out, "list_directory"), "a")), before["a"]);
    EXPECT_EQ(totals(then_answer(now.out, "tree_summary")["stats"]), before["root"]) << now.out;
    std::vector<std::string> large;
    for (const auto& f : then_answer(now.out, "large_files")) large.push_back(f["path"]);
    std::sort(large.begin(), large.end());
    EXPECT_EQ(large, (std::vector<std::string>{big.string(), (sub / "deeper/huge.iso").string()}));
}

// Every row of these listings, by name: its allocated and logical bytes, its
// files and folders (null where the index does not cover it).
json rows_of(const std::vector<json>& listings) {
    json out = json::object();
    for (const auto& l : listings) {
        if (!l.contains("entries")) continue;
        json& rows = out[l["path"].get<std::string>()];
        for (const auto& e : l["entries"])
            rows[e["name"].get<std::string>()] = {e["allocated"], e["logical"], e["files"],
                                                  e["dirs"]};
    }
    return out;
}

// What every "--then" call of `command` answered, in order.
std::vector<json> then_answers(const std::string& out, const std::string& command) {
    std::vector<json> all;
    for (const auto& j : json_lines(out))
        if (j.is_object() && j.value("then", "") == command && j.contains("answer"))
            all.push_back(j["answer"]);
    return all;
}

// With the home trash inside the scanned folder, what goes to the trash
// stays in the tree: after the move, after putting everything back and after
// the trash is emptied, every folder from the items and from the trash up to
// the root reads exactly as a fresh scan reads it. Also when the cleanup is
// what made the trash, and across a restart (the index file).
TEST_F(TrashIpc, TrashInsideTheScannedTreeKeepsEveryFolderTrue) {
    for (bool trash_before : {false, true}) {
        SCOPED_TRACE(trash_before ? "a trash there at the scan" : "a trash the cleanup makes");
        see({});
        fs::remove_all(home);
        fs::remove_all(data);
        write_file(home / "docs/report.pdf", std::string(30000, 'r'));
        write_file(home / "docs/photos/a.jpg", std::string(12000, 'a'));
        write_file(home / "docs/photos/raw/b.raw", std::string(40000, 'b'));
        write_file(home / "docs/keep.txt", std::string(3000, 'k'));
        write_file(home / "notes.txt", std::string(500, 'n'));
        write_file(data_home / "app/state", std::string(100, 's'));
        if (trash_before) {
            write_file(home_trash / "files/old.bin", std::string(7000, 'o'));
            write_file(home_trash / "info/old.bin.trashinfo",
                       "[Trash Info]\nPath=" + (home / "old.bin").string() +
                           "\nDeletionDate=2024-03-01T10:20:30\n");
        }
        const fs::path report = home / "docs/report.pdf", photos = home / "docs/photos";
        const std::vector<fs::path> folders = {
            tmp.path(), home,       home / "docs",        home / ".local",
            data_home,  home_trash, home_trash / "files", home_trash / "info"};
        auto listings_args = [&](const std::string& event) {
            std::vector<std::string> args;
            for (const auto& f : folders)
                for (const std::string& a :
                     {std::string("--then"), event, std::string("list_directory"),
                      json{{"path", f.string()}}.dump()})
                    args.push_back(a);
            return args;
        };
        // The rows the held index gives now, read back from its file.
        auto held = [&] {
            std::vector<std::string> args = {"--restore", "--until", "index-restored"};
            auto more = listings_args("index-restored::1");
            args.insert(args.end(), more.begin(), more.end());
            args.push_back("platform_info");
            auto r = ipc(args);
            EXPECT_EQ(r.status, 0) << r.err;
            return rows_of(then_answers(r.out, "list_directory"));
        };
        // The rows of a fresh scan, in a data folder of its own.
        auto fresh = [&] {
            test_support::TempDir other;
            std::vector<std::string> args = {VONTREL_IPC_BIN, "--data", other.path().string()};
            auto more = listings_args("tree-scan:done:1");
            args.insert(args.end(), more.begin(), more.end());
            for (const std::string& a : {std::string("--until"), std::string("tree-scan:done"),
                                         std::string("start_tree_scan"),
                                         json{{"root", home.string()}, {"scanId", 9}}.dump()})
                args.push_back(a);
            auto r = run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            return rows_of(then_answers(r.out, "list_directory"));
        };

        auto r = ipc({"--then", "tree-scan:done:1", "start_cleanup",
                      cleanup_args({item_of(report), item_of(photos)}, "trash", "", 71), "--until",
                      "cleanup:done", "--linger", "3", "start_tree_scan",
                      json{{"root", home.string()}, {"scanId", 70}}.dump()});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(done_report(r.out)["done"], 2) << r.out;
        ASSERT_TRUE(present(home_trash / "files/photos/raw/b.raw"));
        json moved = held();
        EXPECT_EQ(moved, fresh()) << "after the move to the trash";
        EXPECT_FALSE(moved[home_trash.string()]["files"][2].is_null()) << moved.dump();

        for (const auto& item : {report, photos}) {
            auto back =
                ipc({"--restore", "--until", "index-restored", "--then", "index-restored::1",
                     "restore_item", json{{"path", item.string()}}.dump(), "platform_info"});
            ASSERT_EQ(back.status, 0) << back.err;
            ASSERT_EQ(then_answer(back.out, "restore_item"), nullptr) << back.out;
        }
        ASSERT_TRUE(present(photos / "raw/b.raw"));
        EXPECT_EQ(held(), fresh()) << "after putting back";

        // What is emptied is the home's trash alone.
        see_no_volume();
        auto emptied = ipc({"--restore", "--until", "index-restored", "--then", "index-restored::1",
                            "empty_trash", "{}", "platform_info"});
        ASSERT_EQ(emptied.status, 0) << emptied.err;
        ASSERT_TRUE(then_answer(emptied.out, "empty_trash").contains("freedBytes")) << emptied.out;
        EXPECT_EQ(held(), fresh()) << "after emptying the trash";
    }
}

// The lines of trash-cli's listing that name a path below `below`.
size_t listed_by_trash_cli(const fs::path& below) {
    auto seen = run({"trash-list"});
    size_t n = 0;
    std::istringstream in(seen.out);
    for (std::string line; std::getline(in, line);)
        n += line.find(below.string()) != std::string::npos;
    return n;
}

// A cleanup of twenty files held right after its first move while the trash
// is emptied, by this program (its empty_trash) or by trash-cli's
// trash-empty: the information files the cleanup wrote ahead for the other
// nineteen describe nothing yet. None of them lands in the trash without
// its own: each is listed by us and by trash-cli, and can be put back.
TEST_F(TrashIpc, AnEmptyDuringACleanupLosesNoMove) {
    ::setenv("LANG", "en_US.UTF-8", 1);
    struct Case {
        const char* name;
        bool ours;  // else trash-empty
    } cases[] = {{"empty_trash", true}, {"trash-empty", false}};
    bool without_trash_cli = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.ours && !have("trash-empty")) {
            without_trash_cli = true;
            continue;
        }
        fs::remove_all(home);
        fs::remove_all(data);
        const int files = 20;
        std::vector<json> items = numbered_items(home, "e", files);
        const fs::path request = tmp / "request.json";
        write_file(request, cleanup_args(items, "trash", "", 95));
        Ran r;
        if (c.ours) {
            r = ipc({"--until", "cleanup:done", "--then", "cleanup:item:1", "empty_trash", "{}",
                     "start_cleanup", "@" + request.string()});
        } else {
            // From inside the first item's event, a provider test against a
            // loopback server of ours holds the run: the server takes the
            // connection, runs trash-empty on the home's trash alone, then
            // closes it, and the run goes on.
            const auto server = test_support::listen_on_loopback();
            ASSERT_TRUE(server);
            Ran emptied;
            std::thread held([&] {
                pollfd p{server.fd.get(), POLLIN, 0};
                if (::poll(&p, 1, test_support::scaled_ms(60000)) != 1) return;
                file_io::Fd peer(::accept4(server.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
                emptied = run({"trash-empty", "--trash-dir=" + home_trash.string()});
            });
            r = ipc({"--until", "cleanup:done", "--then", "cleanup:item:1", "ai_test",
                     json{{"provider", "ollama"}, {"baseUrl", server.provider_url()}, {"key", "k"}}
                         .dump(),
                     "start_cleanup", "@" + request.string()});
            held.join();
            ASSERT_EQ(emptied.status, 0) << "trash-empty did not run: " << emptied.err;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        auto report = done_report(r.out);
        EXPECT_EQ(report["done"], files) << r.out;
        // The first item, moved before the emptying, went with it.
        auto list = trashed();
        for (int i = 0; i < files; ++i) {
            const fs::path p = home / ("e" + std::to_string(i));
            EXPECT_EQ(status_of(list, p.string()), i == 0 ? "gone" : "inTrash") << p;
        }
        expect_trash_whole(home_trash);
        if (have("trash-list")) {
            EXPECT_EQ(listed_by_trash_cli(home / "e"), size_t(files - 1));
        }
        auto back = ipc({"restore_item", json{{"path", (home / "e7").string()}}.dump()});
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(read_file(home / "e7"), "item 7");
        EXPECT_TRUE(names_of(data / "trash-ahead").empty());
    }
    if (without_trash_cli) GTEST_SKIP() << "trash-empty (trash-cli) is not installed";
}

// An empty killed at each removal it makes (strace delivers SIGKILL at the
// Nth unlinkat): whatever it left, an item is either in the trash whole,
// listed there, counted and put back, or gone, listed as gone and said to
// be when asked for; what is left without its information file goes with
// the next empty.
TEST_F(TrashIpc, AKilledEmptyListsNothingGoneAsInTheTrash) {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    ::setenv("LANG", "en_US.UTF-8", 1);
    const std::vector<std::string> inner = {"a", "b", "c", "d", "e"};
    // Each item and what it holds: a file, or a folder of files.
    auto whole = [&](const fs::path& p) {
        if (p.filename() != "dir") return read_file(p) == "item " + p.filename().string();
        for (const auto& n : inner)
            if (!present(p / n) || read_file(p / n) != "inner " + n) return false;
        return names_of(p).size() == inner.size();
    };
    int kills = 0;
    for (int when = 1; when < 60; ++when) {
        SCOPED_TRACE("empty killed at unlinkat " + std::to_string(when));
        fs::remove_all(home);
        fs::remove_all(data);
        std::vector<fs::path> paths = {home / "dir", home / "k0", home / "k1"};
        for (const auto& n : inner) write_file(home / "dir" / n, "inner " + n);
        write_file(home / "k0", "item k0");
        write_file(home / "k1", "item k1");
        std::vector<json> items;
        for (const auto& p : paths) items.push_back(item_of(p));
        auto moved =
            ipc({"--until", "cleanup:done", "start_cleanup", cleanup_args(items, "trash", "", 96)});
        ASSERT_EQ(done_report(moved.out)["done"], 3) << moved.out << moved.err;
        auto r = run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                      "inject=unlinkat:signal=SIGKILL:when=" + std::to_string(when),
                      VONTREL_IPC_BIN, "--data", data.string(), "empty_trash"});
        if (r.status == -1 && r.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "tracing is not permitted here: " << r.err;
        const bool done = r.status == 0;
        kills += !done;

        auto list = trashed();
        // What the trash counts is what it holds: each item listed in it and
        // each copy left without its information file.
        size_t in_trash = 0, strays = 0;
        for (const auto& p : paths) in_trash += status_of(list, p.string()) == "inTrash";
        for (const auto& n : names_of(home_trash / "files"))
            strays += !present(home_trash / "info" / (n + ".trashinfo"));
        auto info = ipc({"trash_info"});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(json::parse(info.out)["items"], in_trash + strays) << list.dump();
        for (const auto& p : paths) {
            SCOPED_TRACE(p.string());
            const std::string status = status_of(list, p.string());
            auto back = ipc({"restore_item", json{{"path", p.string()}}.dump()});
            if (status == "inTrash") {
                EXPECT_EQ(back.status, 0) << back.err;
                EXPECT_TRUE(whole(p)) << "put back whole";
            } else {
                EXPECT_EQ(status, "gone") << list.dump();
                EXPECT_EQ(back.err,
                          "This item is no longer in the Trash (it was probably emptied).\n");
                EXPECT_FALSE(present(p));
            }
        }
        auto again = ipc({"empty_trash"});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(names_of(home_trash / "files").empty());
        EXPECT_TRUE(names_of(home_trash / "info").empty());
        if (done) break;
    }
    EXPECT_GT(kills, 5) << "the kills met the removals";
}

// A record of the trash folder's runs is data: whatever folder and file it
// names, only an information file inside a trash folder the program uses
// (by the folder's device and inode), and only the very file the record
// describes, is ever removed. A record that names a folder outside any
// trash (a project's ".git", the user's documents), one that looks like a
// trash but is not one of ours, or (for a put-back) another file than the
// recorded one, touches nothing, writes nothing in the journal, and is kept
// aside under a name no sweep reads. A put-back record of the earlier form,
// which cannot tell its file, is kept aside too. Genuine records still
// settle.
TEST_F(TrashIpc, ARecordNamingAnythingButOurTrashTouchesNothing) {
    see_no_volume();
    const std::string uid = std::to_string(::getuid());
    const fs::path git = home / "Projects/app/.git", docs = home / "Documents",
                   looks = home / "Projects" / (".Trash-" + uid),
                   other_home = tmp / "other-data/Trash";
    const fs::path records = data / "trash-ahead";
    // A file of the user's that is back where a put-back would leave it.
    const fs::path back_file = home / "back.txt";
    enum Kind { ahead, back, earlier_back };
    struct Case {
        const char* what;
        Kind kind;
        fs::path trash;    // the folder the record names
        std::string name;  // the file in its "info" folder
        bool recorded;     // the record holds that file's identity (else another's)
        bool settles;      // a genuine record: settled and gone
        bool kept_aside;   // kept aside as damaged
    } cases[] = {
        {"a put-back out of a project's .git", back, git, "exclude", true, false, true},
        {"an earlier put-back out of a project's .git", earlier_back, git, "exclude", true, false,
         true},
        {"a move written ahead in the documents", ahead, docs, "notes.trashinfo", true, false,
         true},
        {"a put-back out of the documents", back, docs, "notes.trashinfo", true, false, true},
        {"a move ahead in a .Trash-UID that is no volume's", ahead, looks, "notes.trashinfo", true,
         false, true},
        {"a put-back out of a .Trash-UID that is no volume's", back, looks, "notes.trashinfo", true,
         false, true},
        {"a move ahead in another data folder's Trash", ahead, other_home, "notes.trashinfo", true,
         false, true},
        {"a put-back out of another data folder's Trash", back, other_home, "notes.trashinfo", true,
         false, true},
        {"a put-back from our trash of another file", back, home_trash, "notes.trashinfo", false,
         false, true},
        // Another tool's file made at the name of a killed batch's: what the
        // record was for is done, and their file stays.
        {"a move ahead in our trash of another file", ahead, home_trash, "notes.trashinfo", false,
         false, false},
        {"an earlier put-back from our trash", earlier_back, home_trash, "notes.trashinfo", true,
         false, true},
        {"a killed batch's own file", ahead, home_trash, "notes.trashinfo", true, true, false},
        {"a killed put-back's own file", back, home_trash, "notes.trashinfo", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data);
        fs::remove_all(home);
        fs::remove_all(tmp / "other-data");
        const fs::path target = c.trash / "info" / c.name;
        const std::string text =
            "[Trash Info]\nPath=/somewhere\nDeletionDate=2024-03-01T10:20:30\n";
        write_file(target, text);
        write_file(c.trash / "files/kept", "another item");
        write_file(back_file, "put back");
        write_file(home / "another", "another file");
        const std::string id =
            c.recorded ? identity_fields(target) : identity_fields(home / "another");
        std::string line;
        const auto hex = [](const fs::path& p) { return run_records::hex(p.string()); };
        if (c.kind == ahead) {
            line = "made " + hex(c.trash) + " " + hex(c.name) + " " + id + " end\n";
        } else {
            struct stat st {};
            ASSERT_EQ(::lstat(back_file.c_str(), &st), 0);
            // The stored copy is gone from the trash: it is back at its path.
            line = "back " + hex(c.trash) + " " + hex(c.name) + " " + hex("gone") + " " +
                   hex(back_file) + " " + std::to_string(st.st_dev) + " " +
                   std::to_string(st.st_ino) + " " + hex(back_file) + " 8 1700000000" +
                   (c.kind == back ? " " + id : "") + " end\n";
        }
        const std::string record = std::string("1-1-00") + (c.kind == ahead ? ".ahead" : ".back");
        fs::create_directories(records);
        ::chmod(records.c_str(), 0700);
        write_file(records / record, line);

        trashed();
        EXPECT_EQ(present(target), !c.settles);
        if (!c.settles) {
            EXPECT_EQ(read_file(target), text);
        }
        EXPECT_EQ(read_file(c.trash / "files/kept"), "another item");
        EXPECT_EQ(read_file(back_file), "put back");
        auto left = names_of(records);
        if (c.kept_aside) {
            EXPECT_EQ(left.size(), 1u);
            for (const auto& kept : left) {
                EXPECT_TRUE(kept.starts_with(record + ".unreadable-")) << kept;
                EXPECT_EQ(read_file(records / kept), line);
            }
        } else {
            EXPECT_EQ(left, std::vector<std::string>{});
        }
        history_manager::History h(data / "history.jsonl");
        const bool journalled = c.settles && c.kind == back;
        EXPECT_EQ(h.list(SIZE_MAX).size(), journalled ? 1u : 0u);
        if (journalled && !h.list(1).empty()) {
            EXPECT_EQ(h.list(1).at(0)["kind"], "restore");
        }
        // Swept once: a record kept aside is not read again.
        trashed();
        EXPECT_EQ(names_of(records), left);
        EXPECT_EQ(present(target), !c.settles);
    }
}

// A put-back record forged in the data folder (or left there by another
// program) that names, by their true identities, folders no put-back made:
// an empty "~/.ssh" and an empty folder outside the home, whatever trash it
// names (one that is not there, the real home trash) and wherever its
// item's path lies (elsewhere, or below those folders). Listing removes
// neither folder and journals nothing; the record waits for its trash, or
// is kept aside. The items our cleanup moved are still listed, and go back
// by the program and by trash-cli.
TEST_F(TrashIpc, AForgedPutBackRecordRemovesNoFolder) {
    const fs::path ssh = home / ".ssh", outside = tmp / "outside", records = data / "trash-ahead";
    const fs::path mine = home / "mine.txt", theirs = home / "docs/theirs.txt";
    write_file(mine, "mine");
    write_file(theirs, "theirs");
    auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                  cleanup_args({item_of(mine), item_of(theirs)}, "trash", "", 70)});
    ASSERT_EQ(done_report(r.out)["done"], 2) << r.out << r.err;
    const fs::path nowhere = tmp / "no-such/Trash";
    struct Case {
        const char* what;
        fs::path trash, original;
        std::vector<fs::path> named;
        bool waits;  // kept as it is, for its trash to come
    } cases[] = {
        {"a trash not there, folders elsewhere",
         nowhere,
         home / "nowhere/f",
         {ssh, outside},
         false},
        {"a trash not there, ~/.ssh on the way", nowhere, ssh / "x/f", {ssh}, true},
        {"the home trash, folders elsewhere",
         home_trash,
         home / "nowhere/f",
         {ssh, outside},
         false},
        {"the home trash, ~/.ssh on the way", home_trash, ssh / "x/f", {ssh}, false},
        {"the home trash, the folder outside on the way",
         home_trash,
         outside / "x/f",
         {outside},
         false},
    };
    const auto hex = [](const fs::path& p) { return run_records::hex(p.string()); };
    fs::create_directories(ssh);
    fs::create_directories(outside);
    // Older than the records, by more than the step the sweep allows for
    // file times.
    ASSERT_TRUE(test_support::made_later_than(outside, std::chrono::seconds(1)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(records);
        std::string text = "back " + hex(c.trash) + " " + hex("f.trashinfo") + " " + hex("f") +
                           " " + hex(c.original) + " 0 0 " + hex(c.original) +
                           " 8 1700000000 0 0 -1 -1 -1 -1 end\n";
        for (const auto& p : c.named)
            text += "folder " + hex(p) + " " + identity_fields(p) + " end\n";
        fs::create_directories(records);
        ::chmod(records.c_str(), 0700);
        write_file(records / "1-1-00.back", text);
        for (int listing = 0; listing < 2; ++listing) trashed();
        EXPECT_TRUE(present(ssh));
        EXPECT_TRUE(present(outside));
        auto left = names_of(records);
        ASSERT_EQ(left.size(), 1u);
        if (c.waits) {
            EXPECT_EQ(left[0], "1-1-00.back");
        } else {
            EXPECT_TRUE(left[0].starts_with("1-1-00.back.unreadable-")) << left[0];
        }
        EXPECT_EQ(read_file(records / left[0]), text);
        history_manager::History h(data / "history.jsonl");
        EXPECT_EQ(h.list(SIZE_MAX).size(), 1u) << "only the cleanup is journalled";
    }
    auto list = trashed();
    EXPECT_EQ(status_of(list, mine.string()), "inTrash");
    EXPECT_EQ(status_of(list, theirs.string()), "inTrash");
    auto back = ipc({"restore_item", json{{"path", mine.string()}}.dump()});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(mine), "mine");
    const bool trash_cli = have("trash-restore");
    if (trash_cli) {
        auto restored = run({"sh", "-c", "echo 0 | trash-restore \"$1\"", "sh", theirs.string()});
        EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
    } else {
        back = ipc({"restore_item", json{{"path", theirs.string()}}.dump()});
        EXPECT_EQ(back.status, 0) << back.err;
    }
    EXPECT_EQ(read_file(theirs), "theirs");
    list = trashed();
    EXPECT_EQ(status_of(list, mine.string()), "restored");
    EXPECT_EQ(status_of(list, theirs.string()), "restored");
    EXPECT_TRUE(names_of(home_trash / "info").empty());
    if (!trash_cli) GTEST_SKIP() << "trash-restore (trash-cli) is not installed";
}

// Another copy of the program stopped (SIGSTOP, a frozen window) while it
// holds a lock of the data folder (here the test holds it, as that copy
// would): the command waits for it only a bounded time (shortened here),
// then fails or stops saying so, instead of waiting for good. Once the lock
// is free, the same command goes through.
TEST_F(TrashIpc, ALockHeldByAStoppedCopyEndsTheCommandSayingSo) {
    const std::string held =
        "Another copy of the program holds the data folder (it may be frozen): try again once it "
        "is closed.";
    struct Case {
        const char* what;
        const char* lock;
        bool cleanup;  // a cleanup run, else the save of the exclusions
    } cases[] = {
        {"the exclusions while the settings are held", "settings.json.lock", false},
        {"a cleanup while the log of moves is held", "trash-moves.jsonl.lock", true},
        {"a cleanup while the journal is held", "history.jsonl.lock", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data);
        fs::create_directories(data);
        ::chmod(data.c_str(), 0700);
        std::vector<json> items;
        for (const char* f : {"a", "b"}) {
            write_file(home / f, f);
            items.push_back(item_of(home / f));
        }
        auto command = [&](uint64_t op) {
            process::Options opts;
            opts.argv = {VONTREL_IPC_BIN, "--data", data.string()};
            if (c.cleanup)
                opts.argv.insert(opts.argv.end(), {"--until", "cleanup:done", "start_cleanup",
                                                   cleanup_args(items, "trash", "", op)});
            else
                opts.argv.insert(opts.argv.end(),
                                 {"set_exclusions",
                                  json{{"paths", json::array({(home / "kept").string()})}}.dump()});
            opts.env = {{"VONTREL_LOCK_WAIT_MS", "300"}, {"LANG", "en_US.UTF-8"}};
            opts.timeout_ms = test_support::scaled_ms(60000);
            return process::run(opts);
        };
        file_io::Fd lock(::open((data / c.lock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(lock);
        ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
        auto r = command(70);
        ASSERT_TRUE(r);
        ASSERT_FALSE(r->timed_out) << "still waiting for the lock: " << r->out << r->err;
        if (c.cleanup) {
            EXPECT_EQ(r->exit_code, 0) << r->err;
            auto report = done_report(r->out);
            ASSERT_FALSE(report.is_null()) << r->out;
            EXPECT_NE(report.dump().find(held), std::string::npos) << report.dump();
            // The run's record is written all the same.
            auto journal = history_manager::History(data / "history.jsonl").list(1);
            ASSERT_EQ(journal.size(), 1u);
            EXPECT_EQ(journal[0]["kind"], "trash");
        } else {
            EXPECT_EQ(r->exit_code, 1);
            EXPECT_EQ(r->err, held + "\n");
        }
        lock.reset();
        for (const char* f : {"a", "b"})
            if (!present(home / f)) write_file(home / f, f);
        items.clear();
        for (const char* f : {"a", "b"}) items.push_back(item_of(home / f));
        r = command(71);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_code, 0) << r->err;
        if (c.cleanup) {
            EXPECT_EQ(done_report(r->out)["done"], 2) << r->out;
        }
    }
}

// The program under strace, its entry's move into the trash (a renameat2
// out of the folder `from`) held once made, until `meanwhile` has run, that
// is once `moved_to` holds the entry: strace is then killed, which lets the
// program go on at once (the kernel detaches it). The answer of a run whose
// move was never seen is empty, with the reason in `err`.
Ran held_after_its_move(const fs::path& scratch, const fs::path& data, const fs::path& from,
                        const fs::path& moved_to, const std::function<void()>& meanwhile,
                        const std::vector<std::string>& args) {
    const fs::path pid_file = scratch / "strace.pid";
    std::vector<std::string> argv = {"sh",
                                     "-c",
                                     "echo $$ > \"$0\" && exec \"$@\"",
                                     pid_file.string(),
                                     "strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     "/dev/null",
                                     "-P",
                                     from.string(),
                                     "-e",
                                     "trace=renameat2",
                                     "-e",
                                     "inject=renameat2:delay_exit=600000000",
                                     VONTREL_IPC_BIN,
                                     "--data",
                                     data.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran r;
    std::thread program([&] { r = run(argv); });
    const bool seen = test_support::eventually(
        [&] { return present(moved_to) && !present(from / moved_to.filename()); },
        std::chrono::seconds(30));
    if (seen) meanwhile();
    pid_t tracer = 0;
    std::istringstream(read_file(pid_file)) >> tracer;
    if (tracer > 0) ::kill(tracer, SIGKILL);
    program.join();
    if (!seen) return {-1, r.out, "the move was never seen: " + r.err};
    return r;
}

// Another program (trash-cli's trash-empty) empties the trash right after
// the move of an item, before the program looks at it in the trash. The
// item was moved (its place is empty): it is reported and journalled as
// moved, then emptied; the list of trashed items shows it gone, and a
// put-back says it was emptied. Nothing is moved back or left behind.
TEST_F(TrashIpc, AnItemEmptiedByAnotherProgramRightAfterItsMoveIsReportedMoved) {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    if (!have("trash-empty")) GTEST_SKIP() << "trash-empty (trash-cli) is not installed";
    ::setenv("LANG", "en_US.UTF-8", 1);
    const fs::path doc = home / "doc";
    write_file(doc, "the doc");
    Ran emptied;
    auto r = held_after_its_move(
        tmp.path(), data, home, home_trash / "files/doc",
        [&] {
            emptied = run({"trash-empty", "--trash-dir=" + home_trash.string()});
        },
        {"--until", "cleanup:done", "start_cleanup",
         cleanup_args({item_of(doc)}, "trash", "", 97)});
    if (r.status == -1 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "tracing is not permitted here: " << r.err;
    ASSERT_EQ(emptied.status, 0) << "trash-empty did not run: " << r.err << emptied.err;
    auto report = done_report(r.out);
    ASSERT_FALSE(report.is_null()) << r.out << r.err;
    EXPECT_EQ(report["done"], 1);
    EXPECT_EQ(report["failed"], 0);
    const std::string emptied_note =
        "Moved to the Trash, which another program emptied right away: the item is no longer "
        "there.";
    const json& item = report["items"][0];
    EXPECT_EQ(item["outcome"], "done") << item.dump();
    EXPECT_EQ(item["message"], emptied_note);
    EXPECT_EQ(item["trashedTo"], (home_trash / "files/doc").string());
    history_manager::History h(data / "history.jsonl");
    const json journalled = h.list(1).at(0)["items"][0];
    EXPECT_EQ(journalled["outcome"], "done");
    EXPECT_EQ(journalled["message"], emptied_note);
    EXPECT_EQ(status_of(trashed(), doc.string()), "gone");
    auto back = ipc({"restore_item", json{{"path", doc.string()}}.dump()});
    EXPECT_EQ(back.err, "This item is no longer in the Trash (it was probably emptied).\n");
    EXPECT_FALSE(present(doc));
    EXPECT_TRUE(names_of(home_trash / "files").empty());
    EXPECT_TRUE(names_of(home_trash / "info").empty());
    EXPECT_TRUE(names_of(data / "trash-ahead").empty());
}

// Once the trash is emptied, another program may trash a new file of the
// same path under the stored name our move had: its item, deleted well
// outside the window of our run's record, is not ours. Ours is "gone", its
// put-back refused, and the other program's item stays where it is.
TEST_F(TrashIpc, AnotherProgramsItemAtOurStoredNameIsNotTakenForOurs) {
    if (!have("trash-empty") || !have("trash-put"))
        GTEST_SKIP() << "trash-empty and trash-put (trash-cli) are not installed";
    ::setenv("LANG", "en_US.UTF-8", 1);
    const fs::path doc = home / "doc";
    write_file(doc, "ours");
    auto r = ipc({"--until", "cleanup:done", "start_cleanup",
                  cleanup_args({item_of(doc)}, "trash", "", 98)});
    ASSERT_EQ(done_report(r.out)["done"], 1) << r.out << r.err;
    const fs::path stored = home_trash / "files/doc", info = home_trash / "info/doc.trashinfo";
    ASSERT_EQ(done_report(r.out)["items"][0]["trashedTo"], stored.string());
    auto emptied = run({"trash-empty"});
    ASSERT_EQ(emptied.status, 0) << emptied.err;
    ASSERT_FALSE(present(stored));

    write_file(doc, "theirs");
    auto put = run({"trash-put", doc.string()});
    ASSERT_EQ(put.status, 0) << put.err;
    ASSERT_EQ(read_file(stored), "theirs") << "trashed under the name our move had";
    // Its deletion date, as its information file says, well past the window
    // of our run's record.
    std::string text = read_file(info);
    const size_t at = text.find("DeletionDate=");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, text.find('\n', at) - at,
                 "DeletionDate=" + dates::local_date_time(static_cast<time_t>(
                                       dates::now_unix() + restore::MATCH_WINDOW_SECS + 600)));
    write_file(info, text);

    const json list = trashed();
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["trashedTo"], stored.string());
    EXPECT_EQ(list[0]["status"], "gone");
    auto back = ipc({"restore_item", json{{"path", doc.string()}}.dump()});
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.err, "This item is no longer in the Trash (it was probably emptied).\n");
    EXPECT_FALSE(present(doc));
    EXPECT_EQ(read_file(stored), "theirs");
    EXPECT_EQ(read_file(info), text);
}

// A cleanup held at its first item while another program empties the
// trash (taking out the information files the cleanup wrote ahead for the
// items still to come) and trashes a file of its own under the name one of
// those had; the cleanup is then cancelled. The moves given up take nothing
// of the other program's: its item stays listed by trash-cli, is put back
// by trash-restore, and no later empty takes it for a stray.
TEST_F(TrashIpc, AMoveGivenUpLeavesTheItemAnotherProgramTrashedUnderItsName) {
    for (const char* tool : {"trash-empty", "trash-put", "trash-list", "trash-restore"})
        if (!have(tool)) GTEST_SKIP() << tool << " (trash-cli) is not installed";
    ::setenv("LANG", "en_US.UTF-8", 1);
    const int files = 50;
    std::vector<json> items = numbered_items(home, "f", files);
    const fs::path request = tmp / "request.json";
    write_file(request, cleanup_args(items, "trash", "", 98));
    // From inside the first item's event, a provider test against a
    // loopback server of ours holds the run while the server empties the
    // trash and trashes another program's file named as the last item
    // whose information file the run wrote ahead.
    const auto server = test_support::listen_on_loopback();
    ASSERT_TRUE(server);
    std::string name;
    Ran emptied, put;
    std::thread held([&] {
        pollfd p{server.fd.get(), POLLIN, 0};
        if (::poll(&p, 1, test_support::scaled_ms(60000)) != 1) return;
        file_io::Fd peer(::accept4(server.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        for (int i = files - 1; i >= 2 && name.empty(); --i)
            if (present(home_trash / "info" / ("f" + std::to_string(i) + ".trashinfo")))
                name = "f" + std::to_string(i);
        emptied = run({"trash-empty", "--trash-dir=" + home_trash.string()});
        if (name.empty()) return;
        write_file(tmp / "other" / name, "theirs");
        put = run({"trash-put", (tmp / "other" / name).string()});
    });
    auto r =
        ipc({"--until", "cleanup:done", "--then", "cleanup:item:1", "ai_test",
             json{{"provider", "ollama"}, {"baseUrl", server.provider_url()}, {"key", "k"}}.dump(),
             "--then", "cleanup:item:2", "cancel_cleanup", "{}", "start_cleanup",
             "@" + request.string()});
    held.join();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(name.empty()) << "no information file was written ahead of the run's moves";
    ASSERT_EQ(emptied.status, 0) << emptied.err;
    ASSERT_EQ(put.status, 0) << put.err;
    auto report = done_report(r.out);
    EXPECT_EQ(report["cancelled"], true) << r.out;
    EXPECT_EQ(report["done"], 2);
    const fs::path theirs = tmp / "other" / name;
    EXPECT_NE(
        read_file(home_trash / "info" / (name + ".trashinfo")).find("Path=" + theirs.string()),
        std::string::npos);
    EXPECT_EQ(read_file(home_trash / "files" / name), "theirs");
    expect_trash_whole(home_trash);
    EXPECT_EQ(listed_by_trash_cli(theirs), 1u);
    EXPECT_EQ(listed_by_trash_cli(home / "f1"), 1u);
    auto list = trashed();
    EXPECT_EQ(status_of(list, (home / "f0").string()), "gone");
    EXPECT_EQ(status_of(list, (home / "f1").string()), "inTrash");
    auto restored = run({"sh", "-c", "echo 0 | trash-restore \"$0\"", theirs.string()});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(read_file(theirs), "theirs");
    auto back = ipc({"restore_item", json{{"path", (home / "f1").string()}}.dump()});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(home / "f1"), "item 1");
    for (int i = 2; i < files; ++i)
        EXPECT_EQ(read_file(home / ("f" + std::to_string(i))), "item " + std::to_string(i));
    EXPECT_TRUE(names_of(data / "trash-ahead").empty());
}

// The information file of an item just moved is taken out, its folder then
// takes no new entry (as on a full disk), and a new file takes the item's
// name at its place: the item cannot go back, and stays in the trash's
// files, where the report says it is. Its record stays, so that once the
// folder takes entries again the next reading of the trash writes the file
// again: the item is then listed by the program and by trash-cli, and put
// back.
TEST_F(TrashIpc, AMoveWhoseInformationFileCannotBeWrittenStaysAndIsListedOnceItCan) {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    if (!have("trash-list")) GTEST_SKIP() << "trash-list (trash-cli) is not installed";
    ::setenv("LANG", "en_US.UTF-8", 1);
    const fs::path doc = home / "doc";
    write_file(doc, "the only copy");
    std::optional<test_support::ImmutableFolder> full;
    auto r = held_after_its_move(tmp.path(), data, home, home_trash / "files/doc",
                                 [&] {
                                     fs::remove(home_trash / "info/doc.trashinfo");
                                     full.emplace(home_trash / "info");
                                     write_file(doc, "a new doc");
                                 },
                                 {"--until", "cleanup:done", "start_cleanup",
                                  cleanup_args({item_of(doc)}, "trash", "", 99)});
    const bool immutable = full && *full;
    const bool lifted = !full || full->lift();
    if (r.status == -1 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "tracing is not permitted here: " << r.err;
    if (!immutable) GTEST_SKIP() << "this file system keeps no immutable flag for the test to set";
    ASSERT_TRUE(lifted);
    auto report = done_report(r.out);
    ASSERT_FALSE(report.is_null()) << r.out << r.err;
    const std::string stored = (home_trash / "files/doc").string();
    const json& item = report["items"][0];
    EXPECT_EQ(item["outcome"], "done") << item.dump();
    EXPECT_EQ(item["trashedTo"], stored);
    EXPECT_EQ(item["message"],
              "Moved to the Trash (" + stored +
                  "), but its information file could not be written (Operation not permitted): "
                  "the Trash will list the item once that file is written again, at the next "
                  "cleanup, listing of trashed items or put-back.");
    EXPECT_EQ(read_file(stored), "the only copy");
    EXPECT_EQ(names_of(data / "trash-ahead").size(), 1u) << "the record of the move stays";

    auto list = trashed();
    EXPECT_EQ(status_of(list, doc.string()), "inTrash") << list.dump();
    expect_trash_whole(home_trash);
    EXPECT_TRUE(names_of(data / "trash-ahead").empty());
    EXPECT_EQ(listed_by_trash_cli(doc), 1u);
    auto occupied = ipc({"restore_item", json{{"path", doc.string()}}.dump()});
    EXPECT_EQ(occupied.status, 1);
    fs::rename(doc, home / "doc.new");
    auto back = ipc({"restore_item", json{{"path", doc.string()}}.dump()});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(doc), "the only copy");
    EXPECT_EQ(read_file(home / "doc.new"), "a new doc");
}

// An item of a path thousands of bytes long whose stored name collides with
// fifteen hundred names the trash holds already: the record of its move
// keeps one line for it, not one per name tried, so that after a kill right
// after the move the sweep reads it, lists the item and puts it back.
TEST_F(TrashIpc, AMoveAmongManyNamesTakenIsListedAfterAKill) {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    fs::path folder = home;
    while (folder.native().size() < 3400) folder /= std::string(200, 'd');
    const fs::path item = folder / "data";
    write_file(item, "the data");
    write_file(home_trash / "info/data.trashinfo", "");
    for (int n = 2; n <= 1500; ++n)
        write_file(home_trash / "info" / ("data." + std::to_string(n) + ".trashinfo"), "");
    // Killed at the opening of the log of moves, right after the move.
    auto r = killed_ipc("openat", data / "trash-moves.jsonl", 1,
                        {"--until", "cleanup:done", "start_cleanup",
                         cleanup_args({item_of(item)}, "trash", "", 100)});
    if (r.status == -1 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "tracing is not permitted here: " << r.err;
    ASSERT_NE(r.status, 0) << "not killed: " << r.out;
    ASSERT_TRUE(done_report(r.out).empty()) << "not killed: " << r.out;
    ASSERT_FALSE(present(item));
    ASSERT_EQ(read_file(home_trash / "files/data.1501"), "the data");
    auto records = names_of(data / "trash-ahead");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_LT(fs::file_size(data / "trash-ahead" / records[0]), uint64_t{1} << 20);

    EXPECT_EQ(status_of(trashed(), item.string()), "inTrash");
    EXPECT_TRUE(names_of(data / "trash-ahead").empty());
    auto back = ipc({"restore_item", json{{"path", item.string()}}.dump()});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(read_file(item), "the data");
}

}  // namespace

}  // namespace trash_ipc_test
