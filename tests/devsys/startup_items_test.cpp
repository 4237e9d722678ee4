/*
 * Checks the listing of programs started at login, the switch that turns one on or off, and the
 * journal of those switches. list merges the .desktop entries of the user and system folders with
 * the user services that systemctl reports; set_enabled finds an item by its id, edits a file or
 * calls systemctl, and then adds a record to the journal. The journal feeds back into the listing:
 * a disabled service is shown when its latest record says it was switched off here. The fixture
 * puts temporary folders and a fake service manager in place of the real ones.
 */
#include "devsys/startup_items.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "shell/text.hpp"
#include "test_support.hpp"

namespace startup_items_test {

namespace fs = std::filesystem;
namespace si = startup_items;
using test_support::read_file;
using test_support::write_file;

namespace {

// One parsed text answers both questions, so a case fixes the state and the name together. An
// entry is on unless Hidden is exactly true or the GNOME switch is exactly false; the values True
// and no leave it on.
TEST(EntryText, ParsesTheDesktopEntryGroupOnly) {
    struct Case {
        const char* what;
        const char* text;
        bool enabled;
        const char* name;  // the first Name, or "" for none
    };
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nName=A\nExec=a\n", true, "A"},
        {"hidden", "[Desktop Entry]\nName=A\nHidden=true\n", false, "A"},
        {"capital True stays on", "[Desktop Entry]\nHidden=True\n", true, ""},
        {"gnome switch", "[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=false\n", false,
         ""},
        {"only the first Hidden counts", "[Desktop Entry]\nHidden=no\nHidden=true\n", true, ""},
        {"other group ignored",
         "[Desktop Entry]\nName=A\n[Desktop Action new]\nName=B\nHidden=true\n", true, "A"},
        {"header in other case", "[desktop entry]\nName=A\nHidden=true\n", true, ""},
        {"localised key is its own", "[Desktop Entry]\nName[fr]=Bonjour\n", true, ""},
        {"comments, blanks, CRLF, spaces",
         "# c\r\n\r\n  [Desktop Entry]  \r\n#Hidden=true\r\n Name = Spaced \r\nnoequals\r\n", true,
         "Spaced"},
        {"no final line feed", "[Desktop Entry]\nHidden=true", false, ""},
    };
    for (const auto& c : cases) {
        auto pairs = si::parse_entry(c.text);
        EXPECT_EQ(si::desktop_enabled(pairs), c.enabled) << c.what;
        // A missing Name and an empty one look alike here because of value_or; the next test tells
        // them apart.
        EXPECT_EQ(si::value_of(pairs, "Name").value_or(""), c.name) << c.what;
    }
}

TEST(EntryText, FirstEqualsSplitsAndEmptyNameCounts) {
    // The value begins after the first equals sign, so the one inside the command survives.
    // Repeated keys are kept, which makes three pairs, and value_of takes the first, so an empty
    // Name hides the later one.
    auto pairs = si::parse_entry("[Desktop Entry]\nName=\nExec=env A=B prog\nName=Later\n");
    EXPECT_EQ(si::value_of(pairs, "Name"), std::optional<std::string>(""));
    EXPECT_EQ(si::value_of(pairs, "Exec"), std::optional<std::string>("env A=B prog"));
    EXPECT_EQ(pairs.size(), 3u);
}

TEST(Protection, WordsAnywhereFirstListWins) {
    test_support::English en;
    // A null reason means that the item is not protected and may be switched off.
    struct Case {
        const char* text;
        const char* command;
        const char* reason;
    };
    // A word counts wherever it stands in the text, and the order of the lists decides when
    // several match. The fifth case holds a security word and a desktop session word and gets the
    // security reason.
    const Case cases[] = {
        {"Reset helper reset.desktop", "", "Security or encryption: leave it on."},
        {"Touchpad", "/usr/bin/synaptics-daemon", "Hardware driver: leave it on."},
        {"com.apple.thing x.desktop", "", "System component: leave it on."},
        {"Power org.gnome.SettingsDaemon.Power.desktop", "",
         "Desktop session component: leave it on."},
        {"ClamAV and gnome-", "", "Security or encryption: leave it on."},
        {"Syncthing syncthing.desktop", "syncthing -no-browser", nullptr},
    };
    for (const auto& c : cases) {
        auto got = si::protection(c.text, c.command);
        if (c.reason)
            EXPECT_EQ(got, std::optional<std::string>(c.reason)) << c.text;
        else
            EXPECT_FALSE(got) << c.text;
    }
    // Passing false selects the French messages, which shows that the reason is put into words at
    // the time of the call.
    test_support::English fr(false);
    EXPECT_EQ(si::protection("DBus", ""),
              std::optional<std::string>("Composant de la session de bureau : à laisser actif."));
}

// A user service manager: the units and their states, and every call.
struct FakeSystemctl {
    std::map<std::string, bool> units;  // name -> enabled
    std::vector<std::vector<std::string>> calls;
    bool broken = false;

    // The returned function holds a pointer to this object, so the object must stay in place and
    // outlive it. In return, a change to units or broken takes effect at the next call without a
    // new runner.
    si::Systemctl runner() {
        return
            [this](
                const std::vector<std::string>& args) -> std::expected<std::string, std::string> {
                // Recorded before the broken check, so calls that fail can be inspected too.
                calls.push_back(args);
                if (broken) return std::unexpected("systemctl returned an error code");
                if (args.size() == 6 && args[1] == "list-unit-files") {
                    const bool want = args[3] == "--state=enabled";
                    std::string out;
                    // A line carries the unit, its state and its preset. The preset reads enabled
                    // even for a disabled unit, so a reader that looked for that word anywhere in
                    // the line would get the state wrong.
                    for (const auto& [unit, on] : units)
                        if (on == want)
                            out += unit + (on ? " enabled enabled\n" : " disabled enabled\n");
                    return out;
                }
                // The unit is the fourth argument, behind the -- separator. The new state is
                // stored, so the next listing shows it; success is an empty output.
                if (args.size() == 4 && (args[1] == "enable" || args[1] == "disable")) {
                    units[args[3]] = args[1] == "enable";
                    return std::string();
                }
                // A call of another form is an error, so changed arguments make a test fail
                // instead of passing unnoticed.
                return std::unexpected("unexpected call");
            };
    }
};

// The order of the members matters. The paths and the journal are built from tmp, and places ends
// up holding a function that points to systemd, so systemd is declared before places and destroyed
// after it.
struct StartupItems : ::testing::Test {
    test_support::TempDir tmp;
    fs::path home = tmp / "home";
    fs::path user = home / ".config/autostart";
    fs::path sys1 = tmp / "etc1/autostart";
    fs::path sys2 = tmp / "etc2/autostart";
    FakeSystemctl systemd;
    si::Journal journal{tmp / "data/startup.json"};
    si::Places places;

    void SetUp() override {
        // The autostart folders and the journal's data folder are not made here. Listing and
        // switching therefore have to cope with missing folders and create the ones they write to.
        fs::create_directories(home);
        places.user_dir = user.string();
        places.system_dirs = {sys1.string(), sys2.string()};
        places.systemctl = systemd.runner();
    }

    // Lists anew from the disk and the fake at every call, so a result shows the state after the
    // latest change.
    std::vector<si::StartupItem> items() { return si::list(places, journal); }
    // Searches a fresh listing, so an empty result means the id is not shown, even if its file
    // exists. What it returns is a copy and stays valid after later switches.
    std::optional<si::StartupItem> item(const std::string& id) {
        for (auto& i : items())
            if (i.id == id) return i;
        return std::nullopt;
    }
};

// The extra text lands behind Exec in the same group and must bring its own line feed. The command
// is built from the whole name, spaces included: Both user gives Both user-bin.
std::string entry(const std::string& name, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name + "-bin\n" + extra;
}

TEST_F(StartupItems, ListsEntriesAndServicesInOrderWithTheirFields) {
    test_support::English en;
    write_file(sys1 / "gamma.desktop", entry("gamma"));
    write_file(sys1 / "both.desktop", entry("Both system"));
    write_file(sys2 / "both.desktop", entry("Both second", "Hidden=true\n"));  // shadowed by sys1
    write_file(sys2 / "offsys.desktop", entry("Off system", "Hidden=true\n"));
    write_file(sys1 / "Upper.DESKTOP", entry("Upper"));
    // Three folders hold both.desktop. The user's copy decides name, state, command and location,
    // while the system flag is still set because a system folder has an entry of that name.
    write_file(user / "both.desktop", entry("Both user", "X-GNOME-Autostart-enabled=false\n"));
    write_file(user / "alpha.desktop", entry("alpha"));
    write_file(user / startup_items::OWN_ENTRY, entry("Vontrel"));  // this program's own
    write_file(user / "vontrel-sync.desktop", entry("Vontrel sync"));
    write_file(user / "gnome-keyring-ssh.desktop", entry("Keys"));
    // This file and the next folder give no item: the text is not valid UTF-8, and a folder does
    // not become an entry by its suffix.
    write_file(user / "bad.desktop", std::string("[Desktop Entry]\nName=\xff\n"));
    fs::create_directories(user / "folder.desktop");
    // A template such as tmpl@.service needs an instance to run and is not listed. Of the two
    // disabled services, the one with a journal record is shown and off.service is not.
    systemd.units = {{"Beta.service", true},
                     {"a.service.service", true},
                     {"tmpl@.service", true},
                     {"off.service", false},
                     {"shown-off.service", false}};
    // The fields are time, id, name and state, and 0 means success. The journal's folder does not
    // exist yet, so record has to create it.
    ASSERT_EQ(journal.record({5, "systemd|shown-off.service", "shown-off", false}), 0);

    std::vector<std::string> got;
    for (const auto& i : items())
        got.push_back(i.id + "|" + i.name + "|" + (i.enabled ? "on" : "off") +
                      (i.system ? "|sys" : "") + (i.protection ? "|P" : ""));
    // Protected items come last; ahead of them, names are sorted without regard to case, so Beta
    // stands between alpha and Both user. Missing are the system entry that is off without a user
    // copy, the upper-case suffix and the program's own entry. Both endings of a.service.service
    // are cut from its display name, while the id keeps them.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "systemd|a.service.service|a|on",
                       "xdg|alpha.desktop|alpha|on",
                       "systemd|Beta.service|Beta|on",
                       "xdg|both.desktop|Both user|off|sys",
                       "xdg|gamma.desktop|gamma|on|sys",
                       "systemd|shown-off.service|shown-off|off",
                       "xdg|vontrel-sync.desktop|Vontrel sync|on",
                       "xdg|gnome-keyring-ssh.desktop|Keys|on|P",
                   }));

    auto both = item("xdg|both.desktop");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->location, (user / "both.desktop").string());
    EXPECT_EQ(both->command, "Both user-bin");
    auto gamma = item("xdg|gamma.desktop");
    EXPECT_EQ(gamma->location, (sys1 / "gamma.desktop").string());
    auto beta = item("systemd|Beta.service");
    EXPECT_EQ(beta->location, "systemd user service");
    EXPECT_EQ(beta->command, "Beta.service");
    // The exact text fixes the order and names of the keys: protection is written as protected,
    // and absent values appear as null instead of being left out.
    EXPECT_EQ(si::to_json(*beta).dump(),
              R"({"id":"systemd|Beta.service","name":"Beta","command":"Beta.service",)"
              R"("location":"systemd user service","system":false,"enabled":true,)"
              R"("protected":null,"publisher":null})");
    EXPECT_EQ(item("xdg|gnome-keyring-ssh.desktop")->protection,
              std::optional<std::string>("Desktop session component: leave it on."));

    // The two listing runs of systemctl, with their exact arguments.
    ASSERT_GE(systemd.calls.size(), 2u);
    EXPECT_EQ(systemd.calls[0],
              (std::vector<std::string>{"--user", "list-unit-files", "--type=service",
                                        "--state=enabled", "--no-legend", "--plain"}));
    EXPECT_EQ(systemd.calls[1][3], "--state=disabled");

    systemd.broken = true;
    // A failing systemctl does not fail the listing. The services drop out, even the one the
    // journal knows, and the desktop entries remain.
    for (const auto& i : items()) EXPECT_TRUE(i.id.starts_with("xdg|")) << i.id;
}

TEST_F(StartupItems, SystemEntryOffThroughAMarkedCopyAndOnAgain) {
    test_support::English en;
    const std::string original =
        "# kept\n[Desktop Entry]\nName=Foo\nExec=foo\nX-GNOME-Autostart-enabled=true\n"
        "[Desktop Action x]\nHidden=false\n";
    write_file(sys2 / "foo.desktop", original);

    // The user folder does not exist at this point. Switching off a system entry creates it and
    // puts a changed copy there, because the system's file must stay as it is.
    auto off = si::set_enabled(places, journal, "xdg|foo.desktop", false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->enabled);
    EXPECT_TRUE(off->system);
    EXPECT_EQ(off->location, (user / "foo.desktop").string());
    // The new lines go straight after the header. Old switch lines are dropped from the other
    // group as well, so Hidden=false under Desktop Action is gone, while the comment and the other
    // keys stay. The override line marks a copy made by the switch.
    EXPECT_EQ(read_file(user / "foo.desktop"),
              "# kept\n[Desktop Entry]\nHidden=true\nX-Vontrel-Override=true\nName=Foo\nExec=foo\n"
              "[Desktop Action x]\n");
    EXPECT_EQ(read_file(sys2 / "foo.desktop"), original);
    // A leftover temporary file would stay in a folder that is meant to hold autostart entries
    // alone.
    for (const auto& e : fs::directory_iterator(user))
        EXPECT_FALSE(e.path().filename().string().starts_with(".foo.desktop.vontrel-tmp"))
            << "a temporary file is left: " << e.path();

    // Switching on deletes the marked copy instead of editing it. The system's entry then counts
    // again, and a later change to it is not hidden by a stale copy.
    auto on = si::set_enabled(places, journal, "xdg|foo.desktop", true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(on->enabled);
    EXPECT_EQ(on->location, (sys2 / "foo.desktop").string());
    EXPECT_FALSE(fs::exists(user / "foo.desktop"));
    EXPECT_EQ(read_file(sys2 / "foo.desktop"), original);

    auto records = journal.read();
    // Records are read newest first, so the switch on is at 0 and the switch off at 1.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, "xdg|foo.desktop");
    EXPECT_TRUE(records[0].enabled);
    EXPECT_FALSE(records[1].enabled);
    EXPECT_EQ(records[1].name, "Foo");
    // The time comes from the real clock in Unix seconds, unlike the small numbers passed to
    // record in other tests.
    EXPECT_GT(records[0].unix, 1600000000u);
}

TEST_F(StartupItems, UserEntryRewrittenInPlaceThroughANewFile) {
    // The rewrite normalises this input: CRLF becomes a plain line feed, and Hidden=false is
    // removed and does not return when the entry is switched on again.
    write_file(user / "mine.desktop", "[Desktop Entry]\r\nName=Mine\r\nHidden=false\r\nExec=m\r\n");
    ::chmod((user / "mine.desktop").c_str(), 0640);
    struct stat before {};
    ::stat((user / "mine.desktop").c_str(), &before);

    auto off = si::set_enabled(places, journal, "xdg|mine.desktop", false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->enabled);
    EXPECT_FALSE(off->system);
    // No override line is added here. That mark belongs to copies of system entries, which are
    // deleted when switched on, and this file is the user's own.
    EXPECT_EQ(read_file(user / "mine.desktop"),
              "[Desktop Entry]\nHidden=true\nName=Mine\nExec=m\n");
    struct stat after {};
    ::stat((user / "mine.desktop").c_str(), &after);
    // The old file still exists while the new one is written, so the two cannot share an inode
    // number.
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place
    // A new file starts with permissions of its own, so the 0640 set above has to be carried over.
    EXPECT_EQ(after.st_mode & 0777, 0640u);

    auto on = si::set_enabled(places, journal, "xdg|mine.desktop", true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(read_file(user / "mine.desktop"), "[Desktop Entry]\nName=Mine\nExec=m\n");
}

// A user entry kept elsewhere and linked into the folder stays a link: the
// file it points to is what changes. A link into a system folder is never
// written through: the user gets a copy of their own instead.
TEST_F(StartupItems, AUserEntryThatIsALinkStaysALink) {
    const fs::path dotfiles = tmp / "dotfiles";
    write_file(dotfiles / "mine.desktop", entry("Mine"));
    fs::create_directories(user);
    fs::create_symlink(dotfiles / "mine.desktop", user / "mine.desktop");
    // Off comes first because the entry starts on; the second pass must then bring back the exact
    // first text through the same link.
    for (bool on : {false, true}) {
        auto r = si::set_enabled(places, journal, "xdg|mine.desktop", on);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->enabled, on);
        EXPECT_TRUE(fs::is_symlink(user / "mine.desktop"));
        EXPECT_EQ(read_file(dotfiles / "mine.desktop"),
                  on ? entry("Mine")
                     : "[Desktop Entry]\nHidden=true\nType=Application\n"
                       "Name=Mine\nExec=Mine-bin\n");
    }
    // One file in this folder means that rewriting the link's target left no temporary file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1);

    write_file(sys1 / "sys.desktop", entry("Sys"));
    fs::create_symlink(sys1 / "sys.desktop", user / "sys.desktop");
    auto off = si::set_enabled(places, journal, "xdg|sys.desktop", false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->enabled);
    // The system's file keeps its text, and the link in the user folder has given way to a regular
    // file, so the change stays with the user.
    EXPECT_EQ(read_file(sys1 / "sys.desktop"), entry("Sys"));
    EXPECT_FALSE(fs::is_symlink(user / "sys.desktop"));
}

// A file name that is not UTF-8 is found by its bytes: its row has an id of
// its own, distinct from its look-alike whose name holds a real U+FFFD, and
// switching one never touches the other.
TEST_F(StartupItems, ANameThatIsNotUtf8IsSwitchedByItsBytes) {
    // A lone byte E9 is not valid UTF-8. If the id replaced it by U+FFFD, whose bytes are EF BF
    // BD, both files would get the same id and a switch could hit the wrong one.
    const std::string raw = "caf\xe9.desktop", twin = "caf\xef\xbf\xbd.desktop";
    write_file(user / raw, entry("Raw"));
    write_file(user / twin, entry("Twin"));
    write_file(sys1 / ("sys\xff.desktop"), entry("System raw"));
    // The names inside the files are plain ASCII, so they can identify the rows while the ids are
    // still unknown.
    std::map<std::string, std::string> ids;  // name -> id
    for (const auto& i : items()) ids[i.name] = i.id;
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids["Twin"], "xdg|" + twin);
    EXPECT_NE(ids["Raw"], ids["Twin"]);
    // The id is written out as JSON, so it has to be valid UTF-8 although the file name is not.
    EXPECT_TRUE(text::valid_utf8(ids["Raw"]));

    auto off = si::set_enabled(places, journal, ids["Raw"], false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->enabled);
    EXPECT_EQ(off->id, ids["Raw"]);
    EXPECT_NE(read_file(user / raw).find("Hidden=true"), std::string::npos);
    EXPECT_EQ(read_file(user / twin), entry("Twin"));
    ASSERT_TRUE(si::set_enabled(places, journal, ids["Raw"], true));
    EXPECT_EQ(read_file(user / raw), entry("Raw"));

    // A system entry's copy gets the same bytes as its name.
    ASSERT_TRUE(si::set_enabled(places, journal, ids["System raw"], false));
    EXPECT_NE(read_file(user / "sys\xff.desktop").find("X-Vontrel-Override=true"),
              std::string::npos);
    ASSERT_TRUE(si::set_enabled(places, journal, ids["System raw"], true));
    EXPECT_FALSE(fs::exists(user / "sys\xff.desktop"));
    // Just the two user files remain: the system entry's copy is gone, and no file was created
    // under a repaired name.
    EXPECT_EQ(std::distance(fs::directory_iterator(user), fs::directory_iterator()), 2);
}

TEST_F(StartupItems, SwitchOnRemovesTheGnomeSwitchAndAFileWithoutHeaderStaysOn) {
    write_file(user / "g.desktop", "[Desktop Entry]\nName=G\nX-GNOME-Autostart-enabled=false\n");
    auto on = si::set_enabled(places, journal, "xdg|g.desktop", true);
    ASSERT_TRUE(on) << on.error();
    // Removing the line is enough, since an entry with neither switch counts as on.
    EXPECT_EQ(read_file(user / "g.desktop"), "[Desktop Entry]\nName=G\n");

    write_file(user / "nohead.desktop", "Name=N\n");
    auto off = si::set_enabled(places, journal, "xdg|nohead.desktop", false);
    ASSERT_TRUE(off) << off.error();
    // With no header to insert after, Hidden goes to the end. It lies outside a Desktop Entry
    // group and is not read, so the call succeeds while the returned item reports the state found
    // in the file, not the one asked for.
    EXPECT_EQ(read_file(user / "nohead.desktop"), "Name=N\nHidden=true\n");
    EXPECT_TRUE(off->enabled);
}

TEST_F(StartupItems, AnUnreadableUserEntryIsNeverReplaced) {
    write_file(sys1 / "sys.desktop", entry("Sys"));
    const std::string garbled = "[Desktop Entry]\nName=\xff\xfe\n";
    write_file(user / "sys.desktop", garbled);  // not UTF-8: cannot be parsed
    // The listing passes over the unreadable copy and shows the system's entry.
    auto listed = item("xdg|sys.desktop");
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->enabled);

    // Listing and switching differ here. The listing can fall back on the system's entry, but a
    // switch would have to write where the garbled file is, so it is refused with that path in the
    // message, and neither the file nor the journal changes.
    auto r = si::set_enabled(places, journal, "xdg|sys.desktop", false);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find((user / "sys.desktop").string()), std::string::npos) << r.error();
    EXPECT_EQ(read_file(user / "sys.desktop"), garbled);
    EXPECT_TRUE(journal.read().empty());

    // A folder where the copy would be: the same.
    fs::remove(user / "sys.desktop");
    fs::create_directories(user / "sys.desktop");
    EXPECT_FALSE(si::set_enabled(places, journal, "xdg|sys.desktop", false));
    EXPECT_TRUE(fs::is_directory(user / "sys.desktop"));
    EXPECT_TRUE(journal.read().empty());
}

TEST_F(StartupItems, RefusalsAndSameStateRequests) {
    test_support::English en;
    write_file(user / "ibus.desktop", entry("IBus", "Hidden=true\n"));
    write_file(user / "plain.desktop", entry("Plain"));

    auto missing = si::set_enabled(places, journal, "xdg|nothing.desktop", false);
    EXPECT_EQ(missing.error(), "Item not found: refresh the list.");
    // This entry is off already, yet the request is refused, so protection is checked before the
    // current state. The refusal leaves no record either.
    auto protect = si::set_enabled(places, journal, "xdg|ibus.desktop", false);
    EXPECT_EQ(protect.error(), "This item is protected: it cannot be turned off here.");
    EXPECT_TRUE(journal.read().empty());
    // Switching a protected item on is allowed.
    auto on = si::set_enabled(places, journal, "xdg|ibus.desktop", true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(on->enabled);

    const std::string before = read_file(user / "plain.desktop");
    // An entry that is already as asked is not rewritten, which the fingerprint shows. The request
    // still gets a record, so the journal holds two: the protected entry switched on, and then
    // this one.
    auto fp = test_support::fingerprint_of(user / "plain.desktop");
    auto same = si::set_enabled(places, journal, "xdg|plain.desktop", true);
    ASSERT_TRUE(same);
    EXPECT_EQ(test_support::fingerprint_of(user / "plain.desktop"), fp);
    EXPECT_EQ(journal.read().size(), 2u);
    EXPECT_EQ(journal.read()[0].id, "xdg|plain.desktop");
}

TEST_F(StartupItems, UserServicesThroughSystemctl) {
    test_support::English en;
    systemd.units = {{"foo.service", true}};
    auto off = si::set_enabled(places, journal, "systemd|foo.service", false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->enabled);
    // The -- ends the options, so a unit name beginning with a dash would still be taken as a
    // name.
    const std::vector<std::string> disable = {"--user", "disable", "--", "foo.service"};
    EXPECT_NE(std::ranges::find(systemd.calls, disable), systemd.calls.end());
    EXPECT_EQ(journal.read()[0].id, "systemd|foo.service");
    // Shown, off, because it was switched here.
    ASSERT_TRUE(item("systemd|foo.service"));
    EXPECT_FALSE(item("systemd|foo.service")->enabled);

    auto failing = systemd.runner();
    // Listing calls still reach the fake, because set_enabled must find the item before it can
    // switch it; enable alone fails. The inner function is captured by value, since places belongs
    // to the fixture and outlives the local variables here.
    places.systemctl =
        [&,
         failing](const std::vector<std::string>& args) -> std::expected<std::string, std::string> {
        if (args[1] == "enable") return std::unexpected("systemctl returned an error code");
        return failing(args);
    };
    auto refused = si::set_enabled(places, journal, "systemd|foo.service", true);
    EXPECT_EQ(refused.error(), "systemctl returned an error code");
    // A failed switch adds no record, so the one from switching off stays the latest and the
    // service remains listed.
    EXPECT_EQ(journal.read().size(), 1u);
}

TEST(StartupJournal, KeepsTheNewestAndEveryItemLeftOff) {
    auto change = [](uint64_t t, std::string id, bool on) { return si::Change{t, id, id, on}; };
    std::vector<si::Change> all;
    // Newest first, with times falling from 1000 to 751. Even positions are on, so the item's
    // latest record says on and nothing saves its records beyond the first 200.
    for (uint64_t i = 0; i < 250; ++i) all.push_back(change(1000 - i, "churn", i % 2 == 0));
    // Beyond the newest 200: an item whose last record says off, one whose
    // last says on, and an older record of the item left off.
    all.push_back(change(10, "left-off", false));
    all.push_back(change(9, "back-on", true));
    all.push_back(change(8, "back-on", false));
    all.push_back(change(7, "left-off", true));
    auto kept = si::trimmed(all);
    // The newest 200 and one more. Position 250 is the latest record of left-off and says off, so
    // it stays. Position 251 says on and goes, together with the older 252, and 253 is older than
    // the record kept for its item.
    ASSERT_EQ(kept.size(), 201u);
    EXPECT_EQ(kept[0], all[0]);
    EXPECT_EQ(kept[199], all[199]);
    EXPECT_EQ(kept[200], all[250]);
    // A short journal is kept whole.
    std::vector<si::Change> few(all.begin(), all.begin() + 5);
    EXPECT_EQ(si::trimmed(few), few);
}

TEST(StartupJournal, ReadsOnlyAWellFormedArray) {
    test_support::TempDir tmp;
    si::Journal journal(tmp / "startup.json");
    EXPECT_TRUE(journal.read().empty());
    // The number is how many records are read. Unknown keys are ignored, and a record with a
    // missing key or a value of the wrong type is skipped on its own. A file that is not an array,
    // or has text after it, gives none.
    const std::pair<const char*, size_t> files[] = {
        {R"([{"unix":1,"id":"a","name":"A","enabled":false,"extra":3}])", 1},
        {"[]", 0},
        {R"({"unix":1})", 0},
        {R"([{"unix":1,"id":"a","name":"A"}])", 0},
        {R"([{"unix":"1","id":"a","name":"A","enabled":false}])", 0},
        {R"([{"unix":1,"id":"a","name":"A","enabled":"false"},)"
         R"({"unix":1,"id":"b","name":"B","enabled":false}])",
         1},
        {R"([{"unix":1,"id":"a","name":"A","enabled":false}] x)", 0},
    };
    for (const auto& [content, count] : files) {
        write_file(tmp / "startup.json", content);
        EXPECT_EQ(journal.read().size(), count) << content;
    }
    // A file that does not read counts as empty: the next switch writes its
    // record alone (after keeping the file aside).
    testing::internal::CaptureStderr();
    ASSERT_EQ(journal.record({2, "b", "B", true}), 0);
    testing::internal::GetCapturedStderr();
    // The format is fixed: two spaces of indentation, the keys in this order and no line feed at
    // the end.
    EXPECT_EQ(read_file(tmp / "startup.json"),
              "[\n  {\n    \"unix\": 2,\n    \"id\": \"b\",\n    \"name\": \"B\",\n"
              "    \"enabled\": true\n  }\n]");
}

namespace {

// Matches by prefix because the tests do not fix the rest of the name. Directory order is
// undefined, so callers check that there is exactly one before they use the first.
std::vector<fs::path> journals_aside(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("startup.json.unreadable-"))
            out.push_back(e.path());
    return out;
}

}  // namespace

// One record that does not read is left out and the others still count; the
// next switch keeps the file aside before writing it anew, so nothing it
// could not read is ever written over. So is a file larger than a journal.
TEST(StartupJournal, WhatDoesNotReadIsKeptAsideNeverWrittenOver) {
    test_support::TempDir tmp;
    const fs::path file = tmp / "startup.json";
    si::Journal journal(file);
    const std::string content =
        R"([{"unix":3,"id":"systemd|a.service","name":"A","enabled":"false"},)"
        R"({"unix":2,"id":"systemd|b.service","name":"B","enabled":false}])";
    write_file(file, content);
    // Reads the file anew at each call, so it also checks the order on disk, newest first.
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& c : journal.read()) out.push_back(c.id);
        return out;
    };
    EXPECT_EQ(ids(), std::vector<std::string>{"systemd|b.service"});
    // The path of the file kept aside is reported on stderr, so it is captured here and searched
    // further down.
    testing::internal::CaptureStderr();
    ASSERT_EQ(journal.record({4, "xdg|c.desktop", "C", true}), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids(), (std::vector<std::string>{"xdg|c.desktop", "systemd|b.service"}));
    auto aside = journals_aside(tmp.path());
    ASSERT_EQ(aside.size(), 1u);
    // The kept file equals the old one byte for byte, so the record that could not be read
    // survives there although the new journal lacks it.
    EXPECT_EQ(read_file(aside[0]), content);
    EXPECT_NE(err.find(aside[0].string()), std::string::npos) << err;
    // The file reads whole now: nothing more is kept aside.
    ASSERT_EQ(journal.record({5, "xdg|c.desktop", "C", false}), 0);
    EXPECT_EQ(journals_aside(tmp.path()).size(), 1u);

    // A sparse terabyte is damaged, found so without reading it.
    fs::remove(aside[0]);
    // The size is 1099511627776 bytes, nearly all of it a hole that takes no disk space. The good
    // record in content does not count, as the file is too large to be a journal.
    test_support::sparse_file(file, uint64_t{1} << 40, content);
    EXPECT_TRUE(journal.read().empty());
    testing::internal::CaptureStderr();
    ASSERT_EQ(journal.record({6, "xdg|c.desktop", "C", true}), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ids(), std::vector<std::string>{"xdg|c.desktop"});
    aside = journals_aside(tmp.path());
    ASSERT_EQ(aside.size(), 1u);
    // The full size shows that the large file itself was kept, not a shortened part of it.
    EXPECT_EQ(fs::file_size(aside[0]), uint64_t{1} << 40);

    // When the file cannot be kept aside, it is not written over.
    fs::remove(aside[0]);
    fs::remove(file);
    // A directory now stands where the journal should be. record must report a code other than 0
    // and leave it there.
    fs::create_directory(file);
    EXPECT_NE(journal.record({7, "xdg|c.desktop", "C", true}), 0);
    EXPECT_TRUE(fs::is_directory(file));
}

// A switch whose record would make the file larger than a journal can be
// (names of a megabyte each, say) is not recorded: written, the file would
// read as damaged, and the next switch would set every record aside for
// its own; the records already there, the services left off among them,
// stay as they were.
TEST(StartupJournal, ARecordThatWouldPassTheBoundIsNotWritten) {
    test_support::TempDir tmp;
    const fs::path file = tmp / "startup.json";
    // A record with a 150-byte name takes about 240 bytes in the written format, so four fit into
    // 1000 and the fifth is refused.
    constexpr size_t LIMIT = 1000;
    si::Journal journal(file, LIMIT);
    const std::string name(150, 'n');
    size_t written = 0;
    std::string before;
    int refused = 0;
    // The limit of 20 ends the loop even if nothing is refused; refused is then still 0 and the
    // check for EFBIG fails.
    for (int i = 0; i < 20 && !refused; ++i) {
        refused = journal.record(
            {static_cast<uint64_t>(i), "systemd|s" + std::to_string(i) + ".service", name, false});
        if (!refused) {
            ++written;
            // Holds the file after the last accepted record, so the refused call can be shown to
            // have changed no byte.
            before = read_file(file);
            EXPECT_LE(before.size(), LIMIT);
        }
    }
    ASSERT_EQ(refused, EFBIG);
    ASSERT_GE(written, 2u);
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(journal.read().size(), written);
    EXPECT_TRUE(journals_aside(tmp.path()).empty());
    std::vector<std::string> names;
    // The lock file stays beside the journal. A temporary file left by the refused write would
    // show up in this list.
    for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"startup.json", "startup.json.lock"}));
}

// Journals of one file in several processes (here, several journals in one
// process, each with its own lock) recording switches at the same time:
// every record is written and none is lost.
TEST(StartupJournal, JournalsOfOneFileLoseNoSwitch) {
    test_support::TempDir tmp;
    const fs::path file = tmp / "startup.json";
    // 3 writers with 30 switches make 90 records, below the 200 that trimming keeps, so a missing
    // id can only be a lost write.
    constexpr int WRITERS = 3, SWITCHES = 30;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w)
        threads.emplace_back([&, w] {
            // The threads share no Journal object, so reading, adding and writing back one record
            // must be guarded between separate objects. The number w is captured by value because
            // the loop goes on changing it.
            si::Journal own(file);
            for (int i = 0; i < SWITCHES; ++i) {
                const std::string id = "xdg|w" + std::to_string(w) + "-" + std::to_string(i);
                if (own.record({static_cast<uint64_t>(i), id, id, false}) != 0) ++failed;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    std::set<std::string> ids;
    // A new Journal reads the result from the file, and the set counts distinct ids, so a record
    // written twice could not make up for a lost one.
    for (const auto& c : si::Journal(file).read()) ids.insert(c.id);
    EXPECT_EQ(ids.size(), size_t{WRITERS * SWITCHES});
}

TEST_F(StartupItems, ADisabledServiceStaysListedAfterManyChanges) {
    systemd.units = {{"quiet.service", true}};
    write_file(user / "toggle.desktop", entry("Toggle"));
    ASSERT_TRUE(si::set_enabled(places, journal, "systemd|quiet.service", false));
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(si::set_enabled(places, journal, "xdg|toggle.desktop", i % 2 == 1));
    // The loop starts with off and ends with on, 300 records in all. The newest 200 remain, and
    // the service's off record is kept on top of them because it is that item's latest.
    EXPECT_EQ(journal.read().size(), 201u);
    auto quiet = item("systemd|quiet.service");
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(quiet->enabled);
    // Once back on, its old record may go.
    ASSERT_TRUE(si::set_enabled(places, journal, "systemd|quiet.service", true));
    // The service's new record is now the newest and says on, so its old off record no longer has
    // to stay. It falls out together with the oldest toggle record, which leaves 1 and 199.
    EXPECT_EQ(journal.read().size(), 200u);
}

}  // namespace

}  // namespace startup_items_test
