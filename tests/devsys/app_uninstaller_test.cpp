#include "devsys/app_uninstaller.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
namespace au = app_uninstaller;
using test_support::write_file;

namespace {

// What `du` counts for a path: allocated bytes, hard links once.
uint64_t du_bytes(const fs::path& p) {
    process::Options o;
    o.argv = {"du", "-s", "-B1", p.string()};
    o.timeout_ms = 30000;
    auto r = process::run(o);
    if (!r || !r->success()) return UINT64_MAX;
    return std::stoull(r->out.substr(0, r->out.find('\t')));
}

void fill(const fs::path& p, size_t bytes) {
    write_file(p, std::string(bytes, 'x'));
}

std::string launcher(const std::string& name, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/usr/bin/" + name +
           "-bin --flag %U\n" + extra;
}

struct Apps : ::testing::Test {
    test_support::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path user_apps = home / ".local/share/applications";
    fs::path system_apps = tmp / "usr/share/applications";
    fs::path flatpak_user = home / ".local/share/flatpak";
    fs::path flatpak_system = tmp / "var/lib/flatpak";
    au::Places places;
    risk_classifier::Roots roots;

    void SetUp() override {
        fs::create_directories(home);
        places.home = home.string();
        places.config = (home / ".config").string();
        places.cache = (home / ".cache").string();
        places.data = (home / ".local/share").string();
        places.state = (home / ".local/state").string();
        places.app_dirs = {user_apps.string(), system_apps.string(),
                           (flatpak_system / "exports/share/applications").string()};
        places.flatpak_dirs = {flatpak_user.string(), flatpak_system.string()};
        places.snap_dir = (tmp / "snap").string();
        places.snap_files = (tmp / "var/lib/snapd/snaps").string();
        roots = risk_classifier::Roots::for_os(home, 2);
    }
};

TEST(AppIdentifier, OneComponentOnly) {
    for (const char* ok : {"org.example.App", "firefox", "a.b-c_d", ".hidden"})
        EXPECT_TRUE(au::valid_identifier(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a..b", "x/"})
        EXPECT_FALSE(au::valid_identifier(bad)) << bad;
    EXPECT_FALSE(au::valid_identifier(std::string("a\0b", 3)));
}

TEST_F(Apps, ListsLaunchersFlatpakSnapAndRemovedOnes) {
    write_file(user_apps / "editor.desktop", launcher("Editor"));
    write_file(system_apps / "editor.desktop", launcher("System editor"));  // shadowed
    write_file(system_apps / "zeta.desktop", launcher("zeta"));
    write_file(system_apps / "handler.desktop", launcher("Handler", "NoDisplay=true\n"));
    write_file(system_apps / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\n");
    write_file(system_apps / "evil.desktop", launcher("Evil", "X-Flatpak=../../..\n"));
    write_file(system_apps / "snappy_snappy.desktop",
               launcher("Snappy", "X-SnapInstanceName=snappy\n"));
    // An installed Flatpak application with its exported launcher.
    const fs::path exports = flatpak_system / "exports/share/applications";
    write_file(exports / "org.example.Viewer.desktop",
               launcher("Viewer", "X-Flatpak=org.example.Viewer\n"));
    fill(flatpak_system / "app/org.example.Viewer/x86_64/stable/files/bin/viewer", 70000);
    fill(home / ".var/app/org.example.Viewer/config/settings", 100);  // still installed
    // Removed applications whose data stayed.
    fill(home / ".var/app/org.example.Gone/data/big", 300000);
    fill(home / "snap/oldsnap/common/file", 5000);
    fill(tmp / "var/lib/snapd/snaps/snappy_12.snap", 40000);
    fs::create_directories(tmp / "snap/snappy/12");
    fs::create_directories(home / "snap/snappy");  // installed: not a removed one

    au::Processes now;
    now.names = {"editor-bin"};
    now.groups = {"0::/user.slice/app-flatpak-org.example.Gone-42.scope\n"};
    auto apps = au::list_apps(places, now);
    std::vector<std::string> got;
    for (const auto& a : apps)
        got.push_back(a.name + "|" + std::string(au::source_name(a.source)) + "|" + *a.bundleId +
                      (a.installed ? "" : "|removed") + (a.running ? "|running" : ""));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Editor|desktop|editor|running",
                       "oldsnap|snap|oldsnap|removed",
                       "org.example.Gone|flatpak|org.example.Gone|removed|running",
                       "Snappy|snap|snappy",
                       "Viewer|flatpak|org.example.Viewer",
                       "zeta|desktop|zeta",
                   }));
    auto find = [&](const std::string& id) {
        return *std::ranges::find_if(apps, [&](const auto& a) { return a.bundleId == id; });
    };
    EXPECT_EQ(find("org.example.Viewer").allocated,
              du_bytes(flatpak_system / "app/org.example.Viewer"));
    EXPECT_EQ(find("org.example.Gone").allocated, du_bytes(home / ".var/app/org.example.Gone"));
    EXPECT_EQ(find("org.example.Gone").path, (home / ".var/app/org.example.Gone").string());
    EXPECT_EQ(find("snappy").allocated, du_bytes(tmp / "var/lib/snapd/snaps/snappy_12.snap"));
    EXPECT_EQ(find("editor").path, (user_apps / "editor.desktop").string());
    EXPECT_EQ(find("editor").key, find("editor").path);

    auto j = au::to_json(find("zeta"));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "key", "path", "bundleId", "publisher",
                                              "version", "apple", "running", "allocated",
                                              "uninstaller", "installed", "source"}));
    EXPECT_EQ(j["publisher"], nullptr);
    EXPECT_EQ(j["allocated"], 0);
}

TEST_F(Apps, RemovedFlatpakLeftoversProposedWithTheirSizes) {
    test_support::English en;
    const fs::path data = home / ".var/app/org.example.Gone";
    fill(data / "config/a", 12000);
    fill(data / "cache/b", 250000);
    fs::create_hard_link(data / "cache/b", data / "cache/b-again");
    fill(home / ".config/autostart/org.example.Gone.desktop", 300);
    fill(home / ".config/org.example.Gone/x", 10);  // not a Flatpak place

    auto rows = au::leftovers(places, data.string(), nullptr, roots, {});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    const auto& container = (*rows)[0];
    EXPECT_EQ(container.entry.path, data.string());
    EXPECT_EQ(container.entry.allocated, std::optional<uint64_t>(du_bytes(data)));
    EXPECT_EQ(container.note, "Container (data and settings)");
    EXPECT_TRUE(container.recommended);
    const auto& autostart = (*rows)[1];
    EXPECT_EQ(autostart.note, "Launch at login");
    EXPECT_EQ(
        autostart.entry.allocated,
        std::optional<uint64_t>(du_bytes(home / ".config/autostart/org.example.Gone.desktop")));
    EXPECT_FALSE(autostart.entry.fingerprint.empty());

    auto j = au::to_json(container);
    EXPECT_EQ(j.begin().key(), "name");
    EXPECT_EQ(j["note"], "Container (data and settings)");
    EXPECT_EQ(j["recommended"], true);

    // Still running: listed, never proposed.
    au::Processes now;
    now.groups = {"0::/app-flatpak-org.example.Gone-7.scope"};
    rows = au::leftovers(places, data.string(), nullptr, roots, now);
    ASSERT_TRUE(rows);
    for (const auto& row : *rows) {
        EXPECT_FALSE(row.recommended);
        EXPECT_TRUE(row.note.ends_with(" · app is open")) << row.note;
    }
    // Installed again: the same.
    fs::create_directories(flatpak_user / "app/org.example.Gone");
    rows = au::leftovers(places, data.string(), nullptr, roots, {});
    ASSERT_TRUE(rows);
    for (const auto& row : *rows) {
        EXPECT_FALSE(row.recommended);
        EXPECT_TRUE(row.note.ends_with(" · app still installed")) << row.note;
    }
}

TEST_F(Apps, LauncherLeftoversByIdentifierAndByNameNeverProposed) {
    test_support::English en;
    write_file(system_apps / "code.desktop",
               "[Desktop Entry]\nType=Application\nName=Code editor\nExec=env A=1 /usr/bin/code "
               "%F\nStartupWMClass=Code\n");
    fill(home / ".config/code/settings.json", 2000);
    fill(home / ".config/Code/User/settings.json", 9000);  // holds protected data
    fill(home / ".cache/code/c", 50000);
    fill(home / ".local/state/code/log", 100);

    auto rows = au::leftovers(places, (system_apps / "code.desktop").string(), nullptr, roots, {});
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> got;
    for (const auto& r : *rows)
        got.push_back(fs::path(r.entry.path).lexically_relative(home).string() + "|" + r.note +
                      (r.recommended ? "|proposed" : ""));
    EXPECT_EQ(got, (std::vector<std::string>{
                       ".cache/code|Cache · app still installed",
                       ".config/Code|Settings · contains protected data",
                       ".config/code|Settings · app still installed",
                       ".local/state/code|State and logs · app still installed",
                   }));
    // Largest first.
    for (size_t i = 1; i < rows->size(); ++i)
        EXPECT_GE((*rows)[i - 1].entry.allocated, (*rows)[i].entry.allocated);

    // Found by name only, for an application that is gone: a look, not a proposal.
    std::vector<au::Candidate> found = {{(home / ".cache/code").string(), "Cache", false},
                                        {(home / ".config/code").string(), "Settings", true},
                                        {(home / "missing").string(), "Cache", true}};
    auto measured = au::measured(found, nullptr, roots, au::Still::gone);
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_EQ(measured[0].note, "Cache · found by name, check it");
    EXPECT_FALSE(measured[0].recommended);
    EXPECT_EQ(measured[1].note, "Settings");
    EXPECT_TRUE(measured[1].recommended);
}

TEST_F(Apps, IdentifiersThatWouldLeaveTheirFolderAreRefused) {
    test_support::English en;
    fill(home / ".var/app/x", 10);
    write_file(system_apps / "evil.desktop", launcher("Evil", "X-Flatpak=../../..\n"));
    write_file(system_apps / "evil2.desktop", launcher("Evil", "X-SnapInstanceName=a/b\n"));
    const std::pair<std::string, const char*> cases[] = {
        {(home / ".var/app/..").string(), "App identifier refused: .."},
        {(home / "snap/..").string(), "App identifier refused: .."},
        {(system_apps / "evil.desktop").string(), "App identifier refused: ../../.."},
        {(system_apps / "evil2.desktop").string(), "App identifier refused: a/b"},
        {(home / "Documents").string(), "Cannot read the app identifier."},
        {(system_apps / "missing.desktop").string(), "Cannot read the app identifier."},
        {(tmp / "elsewhere/x.desktop").string(), "Cannot read the app identifier."},
        {"relative/x", "Cannot read the app identifier."},
    };
    for (const auto& [path, message] : cases) {
        auto rows = au::leftovers(places, path, nullptr, roots, {});
        ASSERT_FALSE(rows) << path;
        EXPECT_EQ(rows.error(), message) << path;
    }
}

}  // namespace
