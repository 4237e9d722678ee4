// The overview measure, the profile it decides, the disks overview and the
// system-space measure through vontrel-ipc, checked against du and df.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cleanup/home_fixture.hpp"
#include "shell/mountinfo.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace overview_ipc_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::write_file;

namespace {

// Runs the real vontrel-ipc binary against a temporary home and compares what it prints with what
// du and df report. Each fixture call starts a new process, sorts its JSON lines into overview
// events and a final answer, and keeps the exit status and error text for the assertions. The
// processes started within one test share one data folder, while the home is passed per call, so a
// test can switch homes without losing that folder. Expected sizes are measured at check time
// rather than written down, because allocated bytes depend on the file system holding the
// temporary folder.
struct Ran {
    int status = -1;
    std::string err;
    // nullopt means no answer line was printed; a printed JSON null is stored as a value, so the
    // two stay distinct.
    std::optional<json> answer;
    std::vector<json> overview;  // payloads of "overview", in order
};

// A process that could not be run yields a default Result instead of an error, so callers have to
// check the exit code or the output themselves.
process::Result run(std::vector<std::string> argv,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    process::Options o;
    o.argv = std::move(argv);
    o.timeout_ms = test_support::scaled_ms(120000);
    o.env = std::move(env);
    return process::run(o).value_or(process::Result{});
}

// du's allocated bytes of a path on its own file system; 0 when it is missing.
uint64_t du(const fs::path& p) {
    // symlink_status does not follow links, so a dangling link still counts as present and is
    // measured as the link itself.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return 0;
    auto r = run({"du", "-sx", "-B1", p.string()});
    // du prints the size, a tab and the path: "4096\t/tmp/x" is cut at the tab and gives 4096.
    // Without a leading number stoull throws, which fails the test.
    return std::stoull(r.out.substr(0, r.out.find('\t')));
}

class OverviewIpc : public ::testing::Test {
  protected:
    test_support::GitConfig git;
    test_support::TempDir tmp;
    // Both paths are built from tmp, so they must stay declared after it. Only home is created by
    // SetUp.
    fs::path home = tmp / "home", data = tmp / "data";

    void SetUp() override { fs::create_directories(home); }

    Ran ipc(std::vector<std::string> args, const fs::path& as_home) {
        std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // The git variables replace the user's global configuration and switch off the system one,
        // so the machine's own ignore rules cannot change which build folders count as ignored.
        auto r = run(argv, {{"HOME", as_home.string()},
                            {"GIT_CONFIG_GLOBAL", git.file()},
                            {"GIT_CONFIG_NOSYSTEM", "1"},
                            {"LANG", "en_US.UTF-8"},
                            {"LANGUAGE", std::nullopt},
                            {"LC_ALL", std::nullopt},
                            {"LC_MESSAGES", std::nullopt},
                            {"XDG_CONFIG_HOME", std::nullopt},
                            {"XDG_CACHE_HOME", std::nullopt},
                            {"XDG_DATA_HOME", std::nullopt}});
        Ran out{r.exit_code, r.err, std::nullopt, {}};
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // With exceptions turned off, a line that is not JSON comes back as discarded and is
            // skipped.
            auto j = json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            // An event is an object with exactly these two keys. Events of other names are dropped
            // here and never reach the answer.
            if (j.is_object() && j.size() == 2 && j.contains("event") && j.contains("payload")) {
                if (j["event"] == "overview") out.overview.push_back(j["payload"]);
            } else if (!j.contains("then")) {
                // The last remaining line wins. Replies to --then calls carry a "then" key and are
                // left out, so they cannot overwrite the main command's answer.
                out.answer = j;
            }
        }
        return out;
    }

    // A developer's home: editor data, a package-manager cache, and a
    // projects folder whose build folders git ignores or not.
    void developer_home() {
        ASSERT_TRUE(home_fixture::build(home));
        write_file(home / ".config/Cursor/User/globalStorage/state.vscdb", std::string(40000, 'c'));
        write_file(home / ".config/Cursor/logs/main.log", std::string(9000, 'l'));
    }
};

TEST_F(OverviewIpc, OneEventPerItemWithTheSizesOfDu) {
    developer_home();
    auto r = ipc(
        {"start_overview_scan", R"({"scanId":5,"deferHeavy":false})", "--until", "overview:done"},
        home);
    ASSERT_EQ(r.status, 0) << r.err;
    // The command itself answers null; the results arrive as events. A missing answer would not
    // compare equal to this null.
    ASSERT_EQ(r.answer, json(nullptr));
    ASSERT_FALSE(r.overview.empty());
    EXPECT_EQ(r.overview.front()["kind"], "started");
    // Ten is the disk, cursor and docker jobs plus the seven folder keys expected below. Build
    // folders are found later and announced through "more" events.
    EXPECT_EQ(r.overview.front()["total"], 10);
    EXPECT_EQ(r.overview.back()["kind"], "done");
    // Reading a kind that never came creates it with count 0, which is what the lightDone check
    // relies on.
    std::map<std::string, int> kinds;
    std::set<std::string> keys;
    uint64_t announced = r.overview.front()["total"];
    for (const auto& p : r.overview) {
        EXPECT_EQ(p["scanId"], 5);
        ++kinds[p["kind"]];
        if (p["kind"] == "more") announced += p["count"].get<uint64_t>();
        if (p["kind"] == "folder") {
            const auto& f = p["folder"];
            EXPECT_TRUE(keys.insert(f["key"]).second) << "one event per item";
            // Sizes are allocated blocks, not file lengths: with 4 KiB blocks the 9000-byte log
            // takes 12288 bytes. A missing folder still gets its event, with 0 bytes and exists
            // false.
            EXPECT_EQ(f["bytes"], du(f["path"].get<std::string>())) << f["key"];
            EXPECT_EQ(f["exists"], fs::exists(f["path"].get<std::string>())) << f["key"];
        }
        if (p["kind"] == "rebuildable") {
            const auto& item = p["item"];
            EXPECT_EQ(item["bytes"], du(item["path"].get<std::string>())) << item["path"];
        }
    }
    EXPECT_EQ(keys, (std::set<std::string>{"rust", "cursor", "docker", "npm", "yarn", "jetbrains",
                                           "cargo"}));
    EXPECT_EQ(kinds["disk"], 1);
    EXPECT_EQ(kinds["cursor"], 1);
    EXPECT_EQ(kinds["docker"], 1);
    EXPECT_GE(kinds["rebuildable"], 2) << "the fixture's build folders";
    EXPECT_EQ(kinds["lightDone"], 0);
    // Every announced job answered: the card's counter reaches its total.
    EXPECT_EQ(announced, static_cast<uint64_t>(kinds["disk"] + kinds["cursor"] + kinds["docker"] +
                                               kinds["folder"] + kinds["rebuildable"]));

    // A second process, using the same home and data folder as the scan.
    auto profile = ipc({"get_profile"}, home);
    ASSERT_EQ(profile.status, 0) << profile.err;
    EXPECT_EQ((*profile.answer)["resolved"], "dev");
    EXPECT_EQ((*profile.answer)["signals"][0], "projets");
}

TEST_F(OverviewIpc, CancelEndsInSilenceAndAnEmptyHomeIsGeneral) {
    developer_home();
    // The cancel is sent after the first started event. Since done then never comes, the wait runs
    // into the timeout and the program exits with 3.
    auto r = ipc({"start_overview_scan", R"({"scanId":8})", "--until", "overview:done", "--timeout",
                  "4", "--then", "overview:started:1", "cancel_overview_scan", "{}"},
                 home);
    EXPECT_EQ(r.status, 3) << "no end arrives";
    // Exactly one event: no item result may slip out after the cancel.
    ASSERT_EQ(r.overview.size(), 1u);
    EXPECT_EQ(r.overview[0]["kind"], "started");

    fs::path empty = tmp / "empty";
    fs::create_directories(empty);
    auto profile = ipc({"get_profile"}, empty);
    ASSERT_EQ(profile.status, 0) << profile.err;
    EXPECT_EQ((*profile.answer)["resolved"], "general");
    EXPECT_EQ((*profile.answer)["signals"], json::array());
    auto general =
        ipc({"start_overview_scan", R"({"scanId":9})", "--until", "overview:done"}, empty);
    ASSERT_EQ(general.status, 0) << general.err;
    std::vector<std::string> kinds;
    for (const auto& p : general.overview) kinds.push_back(p["kind"]);
    // The whole sequence is compared, so a folder, cursor or docker event for an empty home would
    // fail here.
    EXPECT_EQ(kinds, (std::vector<std::string>{"started", "disk", "done"}));
}

// df's mount points of the file systems holding `points`, with their
// available bytes.
std::map<std::string, std::pair<std::string, uint64_t>> df(const std::vector<std::string>& points) {
    // The mount point is asked for last because it may contain spaces; the two columns before it
    // can then be read as single words.
    std::vector<std::string> argv = {"df", "-B1", "--output=source,avail,target"};
    argv.insert(argv.end(), points.begin(), points.end());
    auto r = run(argv);
    std::map<std::string, std::pair<std::string, uint64_t>> out;
    std::istringstream lines(r.out);
    std::string line;
    // Drops df's header line.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string source, avail, target;
        words >> source >> avail;
        std::getline(words, target);
        // For "/dev/loop0 1000 /mnt/a b" the rest of the line is " /mnt/a b"; only the leading
        // padding goes, the inner space stays.
        target.erase(0, target.find_first_not_of(' '));
        // df prints "-" where it has no figure, and stoull would throw on it.
        if (avail == "-") continue;
        out[target] = {source, std::stoull(avail)};
    }
    return out;
}

TEST_F(OverviewIpc, DiskOverviewMatchesDf) {
    // A loop-mounted volume whose mount point holds a space, where mounting
    // is allowed.
    const fs::path at = tmp / "vol with space";
    test_support::LoopVolume vol(tmp / "backing", at, {"mkfs.ext4", "-q", "-E", "nodiscard"});
    // Kept for the end: without the volume the other checks still run, and the test is marked
    // skipped only afterwards.
    const std::string why = vol ? "" : vol.why();
    // The mounts the program sees are the test's: the volumes its folder
    // lies on and that one, whatever other programs mount meanwhile.
    test_support::MountTable mounts(test_support::MountTable::above(home) +
                                    (vol ? test_support::MountTable::lines_of({at}) : ""));
    const auto points = platform::mount_points();
    // An empty list must stop the test, since df without operands reports every mounted file
    // system instead of the chosen ones.
    ASSERT_TRUE(points && !points->empty());

    auto r = ipc({"disk_overview"}, home);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto table = df(*points);
    const auto& volumes = (*r.answer)["volumes"];
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0]["kind"], "system");
    EXPECT_EQ(volumes[0]["mount"], "/");
    std::set<std::string> listed;
    for (const auto& v : volumes) {
        const std::string mount = v["mount"];
        listed.insert(mount);
        auto it = table.find(mount);
        ASSERT_NE(it, table.end()) << mount << " is not in df";
        const double free = v["available"].get<double>(),
                     want = static_cast<double>(it->second.second);
        // df runs after the program, so free space may have moved in between; 64 MiB of drift is
        // accepted. The values are doubles so that the difference can be negative.
        EXPECT_NEAR(free, want, 64.0 * 1024 * 1024) << mount;
        // Used is whatever is not available, so blocks reserved for root count as used: with 100
        // total, 10 free and 5 of them reserved, it is 95. Both sides come from one answer, so no
        // tolerance is needed.
        EXPECT_EQ(v["used"].get<uint64_t>(),
                  v["total"].get<uint64_t>() - v["available"].get<uint64_t>());
    }
    // Every real device df shows outside the system's own folders is listed.
    for (const auto& [mount, row] : table) {
        // Sources outside /dev/, such as tmpfs, are not required. Under /run/ only /run/media/ is,
        // where removable drives are mounted: /run/user/1000 is passed over, /run/media/u/usb is
        // checked.
        if (!row.first.starts_with("/dev/") || mount.starts_with("/boot") ||
            mount.starts_with("/snap/") ||
            (mount.starts_with("/run/") && !mount.starts_with("/run/media/")) ||
            mount.starts_with("/var/lib/") || mount.starts_with("/proc") ||
            mount.starts_with("/sys") || mount.starts_with("/dev"))
            continue;
        EXPECT_TRUE(listed.count(mount)) << mount << " of df is missing";
    }
    if (vol) {
        EXPECT_TRUE(listed.count(at.string())) << "the loop-mounted volume, its space decoded";
        for (const auto& v : volumes)
            if (v["mount"] == at.string()) {
                // The name is the last part of the mount point, with a real space where the
                // kernel's mount table writes \040.
                EXPECT_EQ(v["name"], "vol with space");
            }
    }
    EXPECT_TRUE((*r.answer)["hidden"].is_array());
    EXPECT_TRUE((*r.answer)["restoreTool"].is_null());
    if (why.size()) GTEST_SKIP() << "the loop volume part: " << why;
}

TEST_F(OverviewIpc, SystemSpaceMatchesDu) {
    write_file(home / ".cache/app/blob", std::string(123456, 'b'));
    write_file(home / ".cache/other/x", "x");
    auto r = ipc({"system_space", R"({"measureId":1700000000000})"}, home);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.answer->is_array());
    // Rows may be absent, as not every machine has swap or snaps, but a key outside this set ends
    // the test.
    const std::set<std::string> keys = {"swap",    "logs",   "packages", "snaps",
                                        "flatpak", "docker", "caches",   "temp"};
    // Only the rows of the test's own home are measured against du: the
    // system's shared folders (/tmp, /var/log) change with whatever else the
    // machine runs, so of those only the form of the row is checked.
    uint64_t last = UINT64_MAX;
    // Without this flag the loop would also pass on an answer that has no caches row.
    bool caches = false;
    for (const auto& row : *r.answer) {
        const std::string key = row["key"];
        ASSERT_TRUE(keys.count(key)) << key;
        const uint64_t got = row["bytes"];
        EXPECT_LE(got, last) << "largest first";
        last = got;
        if (key == "caches") {
            caches = true;
            // du counts the folders themselves as well as the two files, so the row has to include
            // their blocks too.
            EXPECT_EQ(got, du(home / ".cache"));
            EXPECT_EQ(row["path"], (home / ".cache").string());
        } else {
            EXPECT_TRUE(row["path"].is_null()) << key;
        }
    }
    EXPECT_TRUE(caches) << "the home's caches are listed";
}

}  // namespace

}  // namespace overview_ipc_test
