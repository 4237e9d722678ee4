// Restore points through fake Timeshift, Snapper and elevation helper
// programs in a fixture folder: where the tools are looked up, how they are
// run with administrator rights, what their output gives, and which ids may
// ever reach them.
#include "removal/restore_points.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.hpp"

namespace restore_points_test {

namespace fs = std::filesystem;
namespace rp = restore_points;
using test_support::read_file;
using test_support::write_file;

namespace {

// A folder of fake tools owned by the test's user. The elevation helper
// records its arguments, one a line, then runs them; each tool records its
// own arguments and prints what the test gave it.
struct FakeTools {
    // Must stay declared before log, whose initialiser reads it.
    test_support::TempDir dir;
    fs::path log = dir / "calls.log";

    // Writes an executable shell script into the fixture folder. Mode 0755 leaves writing to the
    // owner alone, which the lookup demands of a tool before it will use it.
    void program(const std::string& name, const std::string& body) {
        fs::path p = dir / name;
        write_file(p, "#!/bin/sh\n" + body);
        ::chmod(p.c_str(), 0755);
    }
    // A tool that logs "name arg arg..." and prints `out` to stdout.
    void tool(const std::string& name, const std::string& out = "", int status = 0,
              const std::string& err = "") {
        // The log line is built in pieces: the name, then " [arg]" for each argument, then a
        // newline, so "--list --scripted" gives "timeshift [--list] [--scripted]". The brackets
        // show where each argument begins and ends. The quoted EOF keeps the shell from expanding
        // `out`, which must be empty or end with a newline, or the closing EOF would join its last
        // line. `err` sits between single quotes, so it may span lines but must not hold a single
        // quote.
        program(name, "printf '%s' \"" + name + "\" >> '" + log.string() +
                          "'\nfor a do printf ' [%s]' \"$a\" >> '" + log.string() +
                          "'; done\necho >> '" + log.string() + "'\ncat <<'EOF'\n" + out + "EOF\n" +
                          (err.empty() ? "" : "echo '" + err + "' >&2\n") + "exit " +
                          std::to_string(status) + "\n");
    }
    // Without a status the script ends in exec, so the tool's output and exit status come back as
    // the helper's own.
    void elevation(int status = -1) {
        // With a status it refuses like a dismissed dialog, running nothing.
        if (status >= 0)
            program("pkexec",
                    "echo pkexec >> '" + log.string() + "'\nexit " + std::to_string(status) + "\n");
        else
            program("pkexec", "echo pkexec >> '" + log.string() + "'\nexec \"$@\"\n");
    }
    // The owner is the test's own user because the lookup compares it with who owns the tools, and
    // the test made these. Both time limits are generous, so a slow machine does not turn a run
    // into a timeout.
    rp::System system(bool administrator = false) const {
        rp::System s;
        s.folders = {dir.path().string()};
        s.owner = ::getuid();
        s.elevation = (dir / "pkexec").string();
        s.shell = "/bin/sh";
        s.administrator = administrator;
        s.list_timeout_ms = s.delete_timeout_ms = test_support::scaled_ms(20000);
        return s;
    }
    // The scripts append to the log, so its lines are in the order the programs ran. A missing log
    // gives the empty string: nothing ran.
    std::string calls() const { return fs::exists(log) ? read_file(log) : ""; }
};

// Three rows, two of them usable: the second has a tag but no description, and the third has a
// one-digit month, which breaks the id's shape. The final newline is needed by the here-document
// that prints this text.
const char* TIMESHIFT_LIST =
    "Device : /dev/sda2\n"
    "Num     Name                 Tags  Description\n"
    "------------------------------------------------------------------------------\n"
    "0    >  2024-01-15_10-00-01  O     Before update\n"
    "1    >  2024-02-01_08-30-00  D\n"
    "2    >  2024-1-15_10-00-01   O     bad name\n";

}  // namespace

TEST(RestorePoints, LookupOnlyInGuardedFixedFolders) {
    FakeTools t;
    t.tool("timeshift");
    auto sys = t.system();
    EXPECT_EQ(rp::which("timeshift", sys), (t.dir / "timeshift").string());

    // Each case spoils one thing in a copy of a working system, so a refusal has a single cause.
    // The slash case changes nothing here: its name is swapped in the loop below.
    struct Case {
        const char* what;
        std::function<void(rp::System&)> change;
    };
    const std::vector<Case> refused = {
        {"a name with a slash", [](rp::System&) {}},
        {"another owner", [](rp::System& s) { s.owner = ::getuid() + 1; }},
        {"a relative folder", [](rp::System& s) { s.folders = {"."}; }},
        {"a folder not in the list", [](rp::System& s) { s.folders = {"/nonexistent-folder"}; }},
    };
    for (const auto& c : refused) {
        auto s = sys;
        c.change(s);
        const std::string name =
            std::string(c.what) == "a name with a slash" ? "../timeshift" : "timeshift";
        EXPECT_FALSE(rp::which(name, s)) << c.what;
    }

    // A tool others may write, or a folder others may write, could be
    // replaced by anyone: never run as administrator.
    ::chmod((t.dir / "timeshift").c_str(), 0757);
    // 0757 adds only the write bit for others to the accepted 0755. The mode is put back before
    // the folder is tried, so that the next refusal can come only from the folder.
    EXPECT_FALSE(rp::which("timeshift", sys)) << "world-writable tool";
    ::chmod((t.dir / "timeshift").c_str(), 0755);
    ::chmod(t.dir.path().c_str(), 0777);
    EXPECT_FALSE(rp::which("timeshift", sys)) << "world-writable folder";
    ::chmod(t.dir.path().c_str(), 0700);

    // The user's search path plays no part.
    test_support::TempDir elsewhere;
    // An executable snapper that only a search of PATH could find, since the fixture folder has
    // none.
    write_file(elsewhere / "snapper", "#!/bin/sh\n");
    ::chmod((elsewhere / "snapper").c_str(), 0755);
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", elsewhere.path().c_str(), 1);
    EXPECT_FALSE(rp::which("snapper", sys));
    // Timeshift is found again here only because both modes were put back above.
    EXPECT_EQ(rp::tool_label(sys), "Timeshift");
    ::setenv("PATH", old_path.c_str(), 1);

    // The machine's own lookup never looks in a folder the user owns.
    auto machine = rp::System::this_machine();
    EXPECT_EQ(machine.folders,
              (std::vector<std::string>{"/usr/sbin", "/usr/bin", "/sbin", "/bin"}));
    EXPECT_EQ(machine.elevation, "/usr/bin/pkexec");
    EXPECT_EQ(machine.owner, 0u);
    // The effective user id decides, so the expectation holds whether or not the tests run as
    // root.
    EXPECT_EQ(machine.administrator, ::geteuid() == 0);
}

TEST(RestorePoints, ListsTimeshiftThroughTheElevationHelperByAbsolutePaths) {
    test_support::English en;
    FakeTools t;
    t.elevation();
    t.tool("timeshift", TIMESHIFT_LIST);
    t.tool("snapper", "number,date,description\n5,2024-01-01,x\n");
    // USER=root must not make the program skip the helper: only the
    // effective user id says it runs as administrator.
    const char* user = std::getenv("USER");
    // The text is copied before setenv can overwrite it. Afterwards `user` is only tested for
    // null, to tell a variable that was unset from one that was empty.
    const std::string old_user = user ? user : "";
    ::setenv("USER", "root", 1);
    // USER is put back before the first assertion, because a failing ASSERT leaves the test at
    // once and would leak "root" into later tests.
    auto listed = rp::list(t.system());
    if (user)
        ::setenv("USER", old_user.c_str(), 1);
    else
        ::unsetenv("USER");
    ASSERT_TRUE(listed) << listed.error();
    // The date is derived from the id: "2024-01-15_10-00-01" becomes "2024-01-15 10:00:01". The
    // row with the one-digit month is left out without failing the listing.
    EXPECT_EQ(rp::to_json(*listed).dump(),
              R"({"points":[{"id":"2024-01-15_10-00-01","date":"2024-01-15 10:00:01",)"
              R"("description":"Before update"},{"id":"2024-02-01_08-30-00",)"
              R"("date":"2024-02-01 08:30:00","description":""}],"used":null})");
    // Snapper is installed too but does not appear: Timeshift is preferred when both are there.
    EXPECT_EQ(t.calls(), "pkexec\ntimeshift [--list] [--scripted]\n");

    // Already administrator: the tool runs directly.
    std::filesystem::remove(t.log);
    ASSERT_TRUE(rp::list(t.system(true)));
    EXPECT_EQ(t.calls(), "timeshift [--list] [--scripted]\n");
}

TEST(RestorePoints, ListsSnapperWhenTimeshiftIsAbsent) {
    FakeTools t;
    t.elevation();
    // The header and snapshot 0 are dropped. "7" lacks its other columns and still counts, with
    // both left empty. In the last row the date loses its outer spaces and weekday, the doubled
    // quotes become single ones, and the extra column is ignored.
    t.tool("snapper",
           "number,date,description\n"
           "0,,current\n"
           "7\n"
           "12, 2024-03-02 09:10:11 Sat ,\"a, \"\"quoted\"\" one\",extra\n");
    auto listed = rp::list(t.system());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->points.size(), 2u);
    EXPECT_EQ(listed->points[0], (rp::RestorePoint{"7", "", ""}));
    EXPECT_EQ(listed->points[1],
              (rp::RestorePoint{"12", "2024-03-02 09:10:11", "a, \"quoted\" one"}));
    EXPECT_EQ(t.calls(),
              "pkexec\nsnapper [--csvout] [list] [--columns] [number,date,description]\n");
}

TEST(RestorePoints, RefusalsAndFailuresGiveTheirMessages) {
    test_support::English en;
    struct Case {
        const char* what;
        int helper;  // -1: the helper runs the tool
        int status;
        std::string err;
        bool administrator;
        std::string message;
    };
    // 126 and 127 mean a refusal only when the helper was used. As administrator there is no
    // helper, so 126 is the tool's own status and its error text is shown. Of the two error lines
    // in "tool error" the second becomes the message, and a tool that prints nothing gets the
    // general one.
    const std::vector<Case> cases = {
        {"dialog dismissed", 126, 0, "", false, "Permission denied: nothing was changed."},
        {"not authorised", 127, 0, "", false, "Permission denied: nothing was changed."},
        {"tool error", -1, 1, "first\nE: no snapshot device", false, "E: no snapshot device"},
        {"silent failure", -1, 3, "", false, "The command failed."},
        {"126 as administrator", -1, 126, "cannot run", true, "cannot run"},
    };
    // Fresh tools for each case, so no script or log carries over.
    for (const auto& c : cases) {
        FakeTools t;
        t.elevation(c.helper);
        t.tool("timeshift", "", c.status, c.err);
        auto listed = rp::list(t.system(c.administrator));
        ASSERT_FALSE(listed) << c.what;
        EXPECT_EQ(listed.error(), c.message) << c.what;
    }

    FakeTools none;
    auto listed = rp::list(none.system());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "No restore point tool on this computer.");
    // Switches the messages to French for the deletion below. With no tool found there is no id
    // rule to apply, so the missing tool is what gets reported.
    test_support::English fr(false);
    EXPECT_EQ(rp::delete_points({"1"}, none.system()).error(),
              "Aucun outil de points de restauration sur cet ordinateur.");
}

TEST(RestorePoints, IdRules) {
    struct Case {
        rp::Tool tool;
        const char* id;
        bool ok;
    };
    // A Timeshift id has a fixed shape with digits in fixed places. A Snapper id is one or more
    // digits, and "0" is refused as text, not as a number: "00" passes.
    const std::vector<Case> cases = {
        {rp::Tool::timeshift, "2024-01-15_10-00-01", true},
        {rp::Tool::timeshift, "2024-1-15_10-00-01", false},
        {rp::Tool::timeshift, "2024-01-15 10-00-01", false},
        {rp::Tool::timeshift, "2024-01-15_10-00-0a", false},
        {rp::Tool::timeshift, "2024-01-15_10-00-01;", false},
        {rp::Tool::timeshift, "12", false},
        {rp::Tool::snapper, "12", true},
        {rp::Tool::snapper, "0", false},
        {rp::Tool::snapper, "", false},
        {rp::Tool::snapper, "00", true},
        {rp::Tool::snapper, "1 2", false},
        {rp::Tool::snapper, "-1", false},
        {rp::Tool::snapper, "2024-01-15_10-00-01", false},
    };
    for (const auto& c : cases) EXPECT_EQ(rp::valid_id(c.tool, c.id), c.ok) << c.id;
}

TEST(RestorePoints, TimeshiftLines) {
    struct Case {
        const char* line;
        std::vector<rp::RestorePoint> points;
    };
    const rp::RestorePoint before{"2024-01-15_10-00-01", "2024-01-15 10:00:01", "Before update"};
    // A word made of tag letters, such as "O" or "OD", is dropped, while "Before" starts the
    // description, where runs of spaces shrink to one. The row number may carry a plus sign but
    // not a minus, and 4294967296, one past the largest 32-bit unsigned value, is refused. The
    // no-break and em spaces count as blanks; that literal is split because a hex escape would
    // otherwise swallow the digits of "2024".
    const std::vector<Case> cases = {
        {"0 > 2024-01-15_10-00-01 O Before update", {before}},
        {"0 > 2024-01-15_10-00-01 OD Before  update", {before}},
        {"  +3\t>\t2024-01-15_10-00-01 Before update  ", {before}},
        {"0\xc2\xa0>\xe2\x80\x83"
         "2024-01-15_10-00-01 O Before update",
         {before}},
        {"0 > 2024-01-15_10-00-01 HD", {{before.id, before.date, ""}}},
        {"-1 > 2024-01-15_10-00-01 O x", {}},
        {"4294967296 > 2024-01-15_10-00-01 O x", {}},
        {"0 - 2024-01-15_10-00-01 O x", {}},
        {"0 > 2024-1-15_10-00-01 O x", {}},
        {"Num > Name", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rp::parse_timeshift(c.line), c.points) << c.line;
    // The header line of Snapper's listing is dropped even when it is a point.
    EXPECT_EQ(rp::parse_snapper("3,a,b\n4,c,d\r\n"),
              (std::vector<rp::RestorePoint>{{"4", "c", "d"}}));
}

TEST(RestorePoints, IdsThatBreakTheRulesNeverReachAProgram) {
    test_support::English en;
    FakeTools t;
    t.elevation();
    t.tool("timeshift");
    auto refused =
        rp::delete_points({"12", "2024-01-15_10-00-01; rm -rf ~", "$(id)", ""}, t.system());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No valid restore point to delete.");
    EXPECT_EQ(t.calls(), "") << "nothing ran";

    // Timeshift: the valid ids, in order, each its own argument of a fixed
    // loop, under one authorisation; the invalid one is dropped.
    auto done =
        rp::delete_points({"2024-01-15_10-00-01", "bad;id", "2024-02-01_08-30-00"}, t.system());
    ASSERT_TRUE(done) << done.error();
    // The dropped id counts neither as deleted nor as failed.
    EXPECT_EQ(done->deleted, 2u);
    EXPECT_EQ(done->failed, 0u);
    // A single pkexec line for two deletions: the helper starts the whole loop, not each tool run.
    EXPECT_EQ(t.calls(),
              "pkexec\n"
              "timeshift [--delete] [--snapshot] [2024-01-15_10-00-01] [--scripted]\n"
              "timeshift [--delete] [--snapshot] [2024-02-01_08-30-00] [--scripted]\n");
}

TEST(RestorePoints, TimeshiftDeletionStopsAtTheFirstFailure) {
    FakeTools t;
    t.elevation();
    t.tool("timeshift", "", 1, "E: Failed to remove snapshot");
    auto done = rp::delete_points({"2024-01-15_10-00-01", "2024-02-01_08-30-00"}, t.system());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "E: Failed to remove snapshot");
    // The second id is absent from the log: the loop ended with the first failing run, and the
    // tool's error text became the result.
    EXPECT_EQ(t.calls(),
              "pkexec\ntimeshift [--delete] [--snapshot] [2024-01-15_10-00-01] [--scripted]\n");
}

TEST(RestorePoints, SnapperDeletesTheValidIdsInOneRun) {
    FakeTools t;
    t.elevation();
    t.tool("snapper");
    auto done = rp::delete_points({"4", "0", "x", "9", "4"}, t.system());
    ASSERT_TRUE(done) << done.error();
    // "0" and "x" are dropped but the repeated "4" is kept, so the count is of ids passed on, 4, 9
    // and 4, not of distinct ones.
    EXPECT_EQ(rp::to_json(*done)["deleted"], 3);
    EXPECT_EQ(t.calls(), "pkexec\nsnapper [delete] [4] [9] [4]\n");
}

}  // namespace restore_points_test
