// The trash commands through vontrel-ipc, in a home of their own: items
// moved by GLib (the same g_file_trash our cleanups call), listed, put back
// and purged by us, and seen by other freedesktop.org tools.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "safety/trash_manager.hpp"
#include "shell/history_manager.hpp"
#include "shell/platform.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::write_file;

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran run(std::vector<std::string> argv) {
    process::Options opts;
    opts.argv = std::move(argv);
    opts.timeout_ms = 60000;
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
// here; this process never asks GLib for them.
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
    }
    void TearDown() override {
        for (const char* v : {"HOME", "XDG_DATA_HOME", "LANG"}) ::unsetenv(v);
        for (const auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
    }
    Ran ipc(std::vector<std::string> args) {
        std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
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
};

std::string status_of(const json& list, const std::string& path) {
    for (const auto& t : list)
        if (t["path"] == path) return t["status"];
    return "absent";
}

TEST_F(TrashIpc, ListPutBackRefuseOccupiedAndEmpty) {
    if (!have("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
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

TEST_F(TrashIpc, ItemOnALoopMountedVolume) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (!have("gio") || !have("mkfs.ext4")) GTEST_SKIP() << "gio or mkfs.ext4 missing";
    fs::path image = tmp / "vol.img", vol = tmp / "vol";
    fs::create_directories(vol);
    write_file(image, "");
    ASSERT_EQ(::truncate(image.c_str(), 16 << 20), 0);
    ASSERT_EQ(run({"mkfs.ext4", "-q", image.string()}).status, 0);
    if (run({"mount", "-o", "loop", image.string(), vol.string()}).status != 0)
        GTEST_SKIP() << "loop devices are not available here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{vol};

    std::string file = (vol / "docs/report.txt").string();
    write_file(file, "on the other volume");
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    auto moved = run({"gio", "trash", file});
    ASSERT_EQ(moved.status, 0) << moved.err;
    fs::path vol_trash = vol / (".Trash-" + std::to_string(::getuid()));
    ASSERT_TRUE(present(vol_trash / "files/report.txt"));

    // Our reading of that trash: its relative path, and the stored copy
    // found again by device and inode.
    auto dirs = trash_manager::trash_dirs(data_home, ::getuid(), {vol});
    ASSERT_EQ(dirs.size(), 2u);
    auto listing = trash_manager::list(dirs);
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ(listing->at(0).original_path(), file);
    EXPECT_EQ(trash_manager::find_stored(dirs, file, before.st_dev, before.st_ino),
              (vol_trash / "files/report.txt").string());

    journal_trash_run({{{"path", file}, {"outcome", "done"}}});
    EXPECT_EQ(status_of(trashed(), file), "inTrash");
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
}

}  // namespace
