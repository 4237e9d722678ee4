// The startup programs and the applications through vontrel-ipc, over a
// temporary home, XDG folders of the fixture and a stand-in systemctl first
// on the search path: nothing of the machine's own entries or services is
// read or changed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "shell/process.hpp"
#include "test_support.hpp"

namespace startup_apps_ipc_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::write_file;

namespace {

// The user's service manager, as far as the listing and the switch ask it:
// units and their states in "units", every call appended to "calls".
const char* FAKE_SYSTEMCTL = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
[ "$1" = "--user" ] || exit 1
case "$2" in
  list-unit-files)
    state=${4#--state=}
    while read -r unit s; do [ "$s" = "$state" ] && echo "$unit $s enabled"; done < "$dir/units"
    exit 0 ;;
  enable|disable)
    [ "$3" = "--" ] || exit 1
    grep -v "^$4 " "$dir/units" > "$dir/units.new"
    echo "$4 ${2}d" >> "$dir/units.new"
    mv "$dir/units.new" "$dir/units"
    exit 0 ;;
esac
exit 1
)";

struct IpcRun {
    int status = -1;
    std::string out, err;
    json value() const { return json::parse(out); }
};

struct StartupAppsIpc : ::testing::Test {
    test_support::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path data = tmp / "data";
    fs::path config = home / ".config";
    fs::path user_autostart = config / "autostart";
    fs::path etc = tmp / "etc-xdg";
    fs::path system_autostart = etc / "autostart";
    fs::path share = tmp / "share";
    fs::path bin = tmp / "bin";

    void SetUp() override {
        fs::create_directories(home);
        write_file(bin / "systemctl", FAKE_SYSTEMCTL);
        fs::permissions(bin / "systemctl", fs::perms::owner_all);
        write_file(bin / "units",
                   "sync.service enabled\nbackup.service enabled\n"
                   "tmpl@.service enabled\nold.service disabled\n");
    }

    IpcRun ipc(std::vector<std::string> args) const {
        process::Options o;
        o.argv = {VONTREL_IPC_BIN, "--data", data.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        const char* path = std::getenv("PATH");
        o.env = {{"HOME", home.string()},
                 {"XDG_CONFIG_HOME", config.string()},
                 {"XDG_CONFIG_DIRS", etc.string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"XDG_DATA_DIRS", share.string()},
                 {"XDG_CACHE_HOME", (home / ".cache").string()},
                 {"XDG_STATE_HOME", (home / ".local/state").string()},
                 {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
                 {"LANGUAGE", "en"},
                 {"LC_ALL", std::nullopt},
                 {"LC_MESSAGES", std::nullopt},
                 {"LANG", "C.UTF-8"}};
        o.timeout_ms = test_support::scaled_ms(60000);
        auto r = process::run(o);
        if (!r) return {};
        return {r->exit_code, r->out, r->err};
    }

    json list() const {
        auto r = ipc({"startup_list"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.value();
    }
    std::optional<json> listed(const std::string& id) const {
        for (const auto& item : list())
            if (item["id"] == id) return item;
        return std::nullopt;
    }
    IpcRun set(const std::string& id, bool enabled) const {
        return ipc({"startup_set", json({{"id", id}, {"enabled", enabled}}).dump()});
    }
};

// desktop-file-validate finds nothing wrong with the file.
void expect_valid_entry(const fs::path& file) {
    process::Options o;
    o.argv = {"desktop-file-validate", file.string()};
    o.timeout_ms = test_support::scaled_ms(30000);
    auto r = process::run(o);
    ASSERT_TRUE(r) << "desktop-file-validate (package desktop-file-utils) is missing";
    EXPECT_TRUE(r->success()) << file << "\n" << r->out << r->err;
    EXPECT_EQ(r->out.find("error:"), std::string::npos) << file << "\n" << r->out;
}

std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

uint64_t du_bytes(const fs::path& p) {
    process::Options o;
    o.argv = {"du", "-s", "-B1", p.string()};
    o.timeout_ms = test_support::scaled_ms(30000);
    auto r = process::run(o);
    if (!r || !r->success()) return UINT64_MAX;
    return std::stoull(r->out.substr(0, r->out.find('\t')));
}

TEST_F(StartupAppsIpc, ListsSwitchesAndJournalsStartupItems) {
    write_file(system_autostart / "clock.desktop", entry("Clock", "clock-applet"));
    write_file(system_autostart / "kde-only.desktop",
               entry("KDE only", "kthing", "X-GNOME-Autostart-enabled=false\n"));
    write_file(system_autostart / "ibus-setup.desktop", entry("Input", "ibus-daemon"));
    write_file(user_autostart / "notes.desktop", entry("Notes", "notes --tray"));
    // This program's own start at login, written as the watch writes it.
    auto watch_on = ipc({"set_watch", R"({"settings":{"enabled":true}})"});
    ASSERT_EQ(watch_on.status, 0) << watch_on.err;
    ASSERT_EQ(std::distance(fs::directory_iterator(user_autostart), fs::directory_iterator()), 2)
        << "the watch's entry beside the user's own";
    write_file(user_autostart / "vontrel-helper.desktop", entry("Vontrel helper", "helper"));

    auto items = list();
    std::vector<std::string> ids;
    for (const auto& i : items) ids.push_back(i["id"]);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"systemd|backup.service", "xdg|clock.desktop",
                                        "xdg|notes.desktop", "systemd|sync.service",
                                        "xdg|vontrel-helper.desktop", "xdg|ibus-setup.desktop"}));
    EXPECT_EQ(items[1], json::parse(R"({"id":"xdg|clock.desktop","name":"Clock",)"
                                    R"("command":"clock-applet","location":")" +
                                    (system_autostart / "clock.desktop").string() +
                                    R"(","system":true,"enabled":true,"protected":null,)"
                                    R"("publisher":null})"));
    EXPECT_EQ(items[5]["protected"], "Desktop session component: leave it on.");
    EXPECT_EQ(items[0]["location"], "systemd user service");

    // A system entry off for this user, then on again.
    auto off = set("xdg|clock.desktop", false);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.value()["enabled"], false);
    EXPECT_EQ(off.value()["location"], (user_autostart / "clock.desktop").string());
    expect_valid_entry(user_autostart / "clock.desktop");
    EXPECT_EQ(read_file(system_autostart / "clock.desktop"), entry("Clock", "clock-applet"));
    auto on = set("xdg|clock.desktop", true);
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.value()["enabled"], true);
    EXPECT_FALSE(fs::exists(user_autostart / "clock.desktop"));

    // The user's own entry, rewritten both ways and valid each time.
    ASSERT_EQ(set("xdg|notes.desktop", false).status, 0);
    expect_valid_entry(user_autostart / "notes.desktop");
    EXPECT_EQ(listed("xdg|notes.desktop").value()["enabled"], false);
    ASSERT_EQ(set("xdg|notes.desktop", true).status, 0);
    expect_valid_entry(user_autostart / "notes.desktop");
    EXPECT_EQ(read_file(user_autostart / "notes.desktop"), entry("Notes", "notes --tray"));

    // Protected and unknown items.
    auto refused = set("xdg|ibus-setup.desktop", false);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "This item is protected: it cannot be turned off here.\n");
    EXPECT_EQ(set("xdg|gone.desktop", false).err, "Item not found: refresh the list.\n");

    auto journal = ipc({"startup_journal"});
    ASSERT_EQ(journal.status, 0) << journal.err;
    auto records = journal.value();
    ASSERT_EQ(records.size(), 4u);
    std::vector<std::string> got;
    for (const auto& r : records)
        got.push_back(r["id"].get<std::string>() + (r["enabled"] ? "|on" : "|off"));
    EXPECT_EQ(got, (std::vector<std::string>{"xdg|notes.desktop|on", "xdg|notes.desktop|off",
                                             "xdg|clock.desktop|on", "xdg|clock.desktop|off"}));
    EXPECT_EQ(records[3]["name"], "Clock");
    EXPECT_EQ(json::parse(read_file(data / "startup.json")), records);
}

TEST_F(StartupAppsIpc, AnUnreadableUserEntryMakesTheSwitchFail) {
    write_file(system_autostart / "clock.desktop", entry("Clock", "clock-applet"));
    const std::string garbled = "[Desktop Entry]\nName=\xc3\x28\n";
    write_file(user_autostart / "clock.desktop", garbled);
    auto r = set("xdg|clock.desktop", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("clock.desktop: this file is not readable UTF-8 text."), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(user_autostart / "clock.desktop"), garbled);
    EXPECT_FALSE(fs::exists(data / "startup.json"));
}

// A dotfiles setup: the autostart folder is a link to a folder kept
// elsewhere. What a switch writes through the link, the listing reads
// through it: the entry shows off, comes back on, and the journal says so.
TEST_F(StartupAppsIpc, ALinkedAutostartFolderIsReadWhereItIsWritten) {
    write_file(system_autostart / "clock.desktop", entry("Clock", "clock-applet"));
    const fs::path dotfiles = tmp / "dotfiles/autostart";
    fs::create_directories(dotfiles);
    fs::create_directories(config);
    fs::create_directory_symlink(dotfiles, user_autostart);

    auto off = set("xdg|clock.desktop", false);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.value()["enabled"], false);
    EXPECT_TRUE(fs::exists(dotfiles / "clock.desktop"));
    EXPECT_EQ(listed("xdg|clock.desktop").value()["enabled"], false);
    auto on = set("xdg|clock.desktop", true);
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.value()["enabled"], true);
    EXPECT_FALSE(fs::exists(dotfiles / "clock.desktop"));
    EXPECT_TRUE(fs::is_symlink(user_autostart));
    auto journal = ipc({"startup_journal"}).value();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["enabled"], true);
    EXPECT_EQ(journal[1]["enabled"], false);
    EXPECT_EQ(read_file(system_autostart / "clock.desktop"), entry("Clock", "clock-applet"));
}

// The configuration folder outside the home folder: a system entry switched
// off there is switched on again (its marked copy removed).
TEST_F(StartupAppsIpc, ASystemEntryComesBackOnWithTheConfigurationOutsideTheHome) {
    config = tmp / "elsewhere/config";
    user_autostart = config / "autostart";
    write_file(system_autostart / "clock.desktop", entry("Clock", "clock-applet"));
    ASSERT_EQ(set("xdg|clock.desktop", false).status, 0);
    EXPECT_TRUE(fs::exists(user_autostart / "clock.desktop"));
    auto on = set("xdg|clock.desktop", true);
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.value()["enabled"], true);
    EXPECT_FALSE(fs::exists(user_autostart / "clock.desktop"));
}

TEST_F(StartupAppsIpc, ADisabledServiceIsStillListedThreeHundredChangesLater) {
    write_file(user_autostart / "notes.desktop", entry("Notes", "notes"));
    auto off = set("systemd|sync.service", false);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.value()["enabled"], false);
    EXPECT_NE(read_file(bin / "calls").find("--user disable -- sync.service"), std::string::npos);
    // 295 switches of another item, as they leave the journal (newest
    // first, in front of the service's record), then 5 more through the
    // command: each of those rewrites and trims the journal.
    auto records = json::parse(read_file(data / "startup.json"));
    ASSERT_EQ(records.size(), 1u);
    json earlier = json::array();
    for (int i = 0; i < 295; ++i)
        earlier.push_back({{"unix", 1700000295 - i},
                           {"id", "xdg|notes.desktop"},
                           {"name", "Notes"},
                           {"enabled", i % 2 == 0}});
    earlier.push_back(records[0]);
    write_file(data / "startup.json", earlier.dump(2));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(set("xdg|notes.desktop", i % 2 == 1).status, 0) << i;
    auto journal = ipc({"startup_journal"}).value();
    ASSERT_EQ(journal.size(), 201u) << "the 200 newest and the record of the service left off";
    EXPECT_EQ(journal[200]["id"], "systemd|sync.service");
    auto sync = listed("systemd|sync.service");
    ASSERT_TRUE(sync) << "the switched-off service is gone from the list";
    EXPECT_EQ((*sync)["enabled"], false);
    // old.service was switched off elsewhere: not shown.
    EXPECT_FALSE(listed("systemd|old.service"));
    ASSERT_EQ(set("systemd|sync.service", true).status, 0);
    EXPECT_NE(read_file(bin / "units").find("sync.service enabled"), std::string::npos);
}

// No application bundles here: the listing and the uninstaller refuse at
// once with their messages in either language; the leftovers of a bundle
// need its identifier; the row of any path and whether it exists answer.
TEST_F(StartupAppsIpc, ApplicationsAreRefusedAndPathsAnswer) {
    // A launcher the desktop lists makes no difference.
    write_file(share / "applications/editor.desktop", entry("Editor", "editor %F"));
    const struct {
        const char* language;
        const char* apps;
        const char* uninstaller;
    } languages[] = {
        {"en", "Uninstalling applications is available on macOS and Windows.\n",
         "Developer uninstaller: Windows only.\n"},
        {"fr", "La désinstallation d'applications est disponible sous macOS et Windows.\n",
         "Désinstalleur d'éditeur : Windows uniquement.\n"},
    };
    for (const auto& l : languages) {
        ASSERT_EQ(ipc({"set_language", json({{"choice", l.language}}).dump()}).status, 0);
        auto apps = ipc({"list_apps"});
        EXPECT_EQ(apps.status, 1) << apps.out;
        EXPECT_EQ(apps.out, "");
        EXPECT_EQ(apps.err, l.apps);
        // Whatever it is sent, its key or none, the same message.
        for (const char* sent : {R"({"key":"k"})", "{}", R"({"key":5})"}) {
            auto run = ipc({"run_uninstaller", sent});
            EXPECT_EQ(run.status, 1) << sent << run.out;
            EXPECT_EQ(run.err, l.uninstaller) << sent;
        }
    }
    ASSERT_EQ(ipc({"set_language", R"({"choice":"en"})"}).status, 0);

    // A bundle without its description: no identifier, whether or not plutil is there.
    const fs::path bundle = tmp / "Applications/Editor.app";
    write_file(bundle / "Contents/MacOS/editor", "#!/bin/sh\n");
    write_file(home / "Library/Caches/Editor/c", std::string(3000, 'c'));
    auto unknown =
        ipc({"app_leftovers", json({{"path", bundle.string()}, {"name", "Editor"}}).dump()});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Cannot read the app identifier.\n");
    // A path with a ".." component is refused before it is looked at.
    auto dots = ipc(
        {"app_leftovers", json({{"path", (home / "Library/..").string()}, {"name", "x"}}).dump()});
    EXPECT_EQ(dots.status, 1);
    EXPECT_EQ(dots.err, "Path refused: “" + (home / "Library/..").string() +
                            "” has a “.” or “..” component.\n");

    const fs::path folder = home / "Library/Caches/Editor";
    auto entry_row = ipc({"app_entry", json({{"path", folder.string()}}).dump()});
    ASSERT_EQ(entry_row.status, 0) << entry_row.err;
    EXPECT_EQ(entry_row.value()["path"], folder.string());
    EXPECT_EQ(entry_row.value()["allocated"], du_bytes(folder));
    EXPECT_EQ(entry_row.value()["fingerprint"], test_support::fingerprint_of(folder));
    EXPECT_EQ(ipc({"app_entry", R"({"path":"/nowhere/at/all"})"}).err, "Application not found.\n");
    EXPECT_EQ(ipc({"app_installed", json({{"key", folder.string()}}).dump()}).out, "true\n");
    EXPECT_EQ(ipc({"app_installed", R"({"key":"/nowhere/at/all"})"}).out, "false\n");
    fs::create_symlink(tmp / "gone", home / "dangling");
    EXPECT_EQ(ipc({"app_installed", json({{"key", (home / "dangling").string()}}).dump()}).out,
              "false\n");
}

}  // namespace

}  // namespace startup_apps_ipc_test
