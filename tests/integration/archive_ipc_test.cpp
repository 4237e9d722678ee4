// The ZIP job, the savings estimate, the verified copy and the cloud-folder
// commands through vontrel-ipc, checked with Info-ZIP's unzip and zipinfo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "archive/compression.hpp"
#include "archive/zip.hpp"
#include "shell/file_io.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace archive_ipc_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::write_file;

namespace {

// What one vontrel-ipc run gave back: its exit code, its stderr, and its stdout split by ipc()
// into events and an answer. The answer is the last JSON line that is not an event, and null when
// there was none.
struct Outcome {
    int status = -1;
    std::string err;
    json answer;
    std::vector<std::pair<std::string, json>> events;

    // The payloads of `event` whose kind is `kind` (every kind when empty).
    std::vector<json> of(const std::string& event, const std::string& kind = "") const {
        std::vector<json> out;
        // The kind is looked up only when one is asked for, because value() throws on a payload
        // that is not an object. The order of the output is kept, so front() is the first event
        // printed.
        for (const auto& [name, p] : events)
            if (name == event && (kind.empty() || p.value("kind", "") == kind)) out.push_back(p);
        return out;
    }
};

// Runs an outside program to its end. When process::run gives no value, the caller gets a default
// Result instead of an error, so callers have to check the exit code.
process::Result tool(std::vector<std::string> argv,
                     const std::optional<std::string>& cwd = std::nullopt) {
    process::Options o;
    o.argv = std::move(argv);
    o.cwd = cwd;
    o.timeout_ms = test_support::scaled_ms(300000);
    return process::run(o).value_or(process::Result{});
}

std::string random_bytes(size_t n, unsigned seed = 1) {
    return test_support::random_bytes(n, seed);
}

std::string text_bytes(size_t n) {
    return test_support::text_bytes(n, 577);
}

// The generator of the shared benchmark corpus, beside the repository.
std::optional<fs::path> corpus_generator() {
    // A path from the environment wins and is not checked for existence: a wrong one makes the
    // corpus test fail at the generator's exit code, where a generator that is not found makes it
    // skip.
    if (const char* env = std::getenv("VONTREL_CORPUS_GENERATOR")) return fs::path(env);
    for (const char* up : {"../shared/bench/gen_tree.py", "../../shared/bench/gen_tree.py"}) {
        fs::path p = fs::path(VONTREL_SOURCE_DIR) / up;
        if (fs::exists(p)) return p;
    }
    return std::nullopt;
}

// Gives each test a temporary folder with its own home, data folder and output folder. ipc() is
// the one way the helpers start the program, compress() builds on it, and journal() starts a
// second process on the same data folder, so it sees what the earlier run wrote to disk.
class ArchiveIpc : public ::testing::Test {
  protected:
    // The output folder has to exist even when a job writes nothing into it, because fs::is_empty
    // throws on a missing path. The tests create what they need under home themselves.
    void SetUp() override { fs::create_directories(out); }

    Outcome ipc(std::vector<std::string> args) {
        process::Options o;
        o.argv = {VONTREL_IPC_BIN, "--data", data.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.timeout_ms = test_support::scaled_ms(300000);
        // The tests compare English messages word for word, so the language is pinned. HOME points
        // into the temporary folder, which also lets a test plant a cloud folder for the program
        // to find.
        o.env = {{"HOME", home.string()},       {"LANG", "en_US.UTF-8"},
                 {"LANGUAGE", std::nullopt},    {"LC_ALL", std::nullopt},
                 {"LC_MESSAGES", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
        auto r = process::run(o).value_or(process::Result{});
        Outcome run{r.exit_code, r.err, nullptr, {}};
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // With exceptions turned off, a line that is not JSON comes back as a discarded value
            // and is passed over.
            auto j = json::parse(line, nullptr, false);
            if (j.is_discarded()) continue;
            // An event is an object with exactly the keys "event" and "payload". An object with a
            // third key, an array or a plain number is taken as the answer, and a later one
            // replaces an earlier one.
            if (j.is_object() && j.size() == 2 && j.contains("event") && j.contains("payload"))
                run.events.emplace_back(j["event"], j["payload"]);
            else
                run.answer = j;
        }
        return run;
    }

    // start_compression until its "done", whose report is answered.
    json compress(const std::vector<fs::path>& items, const fs::path& target,
                  std::vector<std::string> extra = {}) {
        // Made an array explicitly, so that an empty list of items is sent as [] and not as null.
        json paths = json::array();
        for (const auto& p : items) paths.push_back(p.string());
        std::vector<std::string> args = {
            "start_compression",
            json({{"paths", paths}, {"target", target.string()}, {"opId", 7}}).dump(), "--until",
            "compression:done"};
        // The extra arguments come after the --until pair; the tests use them to add a --then that
        // fires a second command on an event.
        args.insert(args.end(), extra.begin(), extra.end());
        // Kept in the fixture so that a test can look at the progress events after it has the
        // report.
        last = ipc(args);
        EXPECT_EQ(last.status, 0) << last.err;
        auto done = last.of("compression", "done");
        // ASSERT macros cannot be used in a function that returns a value, so the checks here go
        // on after a failure, and the return below gives null when there is no "done" event.
        EXPECT_EQ(done.size(), 1u);
        EXPECT_TRUE(last.of("compression", "error").empty());
        return done.empty() ? json() : done[0]["report"];
    }

    json journal() {
        auto r = ipc({"history", R"({"limit":10})"});
        return r.answer;
    }

    // Members are built in the order they are declared, and the three paths below are made from
    // this one, so it has to stay above them.
    test_support::TempDir tmp;
    fs::path home = tmp / "home", data = tmp / "data", out = tmp / "out";
    // The runs see a roomy disk whatever the machine has left: the job stops
    // before it would fill the disk, and a 4 GiB source needs room.
    test_support::DiskSpace disks{{{"/", uint64_t(400) << 30, uint64_t(1) << 40}}};
    // Set by compress() alone; a direct call of ipc() leaves it as it was.
    Outcome last;
};

TEST_F(ArchiveIpc, ZipOfAFixtureTreeReadsBackWithInfoZip) {
    const fs::path tree = home / "Projects";
    write_file(tree / "src/main.cpp", text_bytes(300000));
    write_file(tree / "src/notes.md", text_bytes(2000));
    write_file(tree / "assets/logo.png", random_bytes(50000));
    write_file(tree / "assets/big.bin", random_bytes(40 << 20, 2));  // streamed, stored
    write_file(tree / "assets/big.log", text_bytes(36 << 20));       // streamed, deflated
    write_file(tree / "empty-file", "");
    // A folder without files leaves no trace in a ZIP unless it gets an entry of its own, which
    // the zipinfo check below looks for.
    fs::create_directories(tree / "empty-folder/inner");
    // One link resolves inside the tree and the next one points at nothing. Both have to be stored
    // as links: following the second would find no file to read.
    fs::create_symlink("src/main.cpp", tree / "main-link");
    fs::create_symlink("/nowhere", tree / "dangling");

    auto report = compress({tree}, out / "projects.zip");
    ASSERT_EQ(report["items"].size(), 1u);
    EXPECT_EQ(report["items"][0]["outcome"], "verified") << report.dump();
    EXPECT_EQ(report["archive"], (out / "projects.zip").string());
    // The six are main.cpp, notes.md, logo.png, big.bin, big.log and empty-file. The two links and
    // the folders are not counted.
    EXPECT_EQ(report["files"], 6);
    auto progress = last.of("compression", "progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()["progress"]["phase"], "compress");
    EXPECT_EQ(progress.front()["opId"], 7);

    const std::string zip = (out / "projects.zip").string();
    auto test = tool({"unzip", "-tq", zip});
    EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
    auto info = tool({"zipinfo", zip});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    // zipinfo prints "lrwxrwxrwx" for an entry stored as a link, and a name that ends in a slash
    // is a folder's own entry.
    for (const char* line : {"lrwxrwxrwx", "Projects/empty-folder/inner/", "Projects/dangling"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    ASSERT_EQ(tool({"unzip", "-q", zip, "-d", (tmp / "x").string()}).exit_code, 0);
    // Links are compared by their targets and not followed, since diff would report trouble on the
    // dangling one. Exit code 0 means that no difference was found.
    auto diff =
        tool({"diff", "-r", "--no-dereference", tree.string(), (tmp / "x/Projects").string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.out;
    EXPECT_EQ(fs::read_symlink(tmp / "x/Projects/dangling"), "/nowhere");

    auto records = journal();
    ASSERT_TRUE(records.is_array() && !records.empty());
    EXPECT_EQ(records[0]["kind"], "compress");
    // The journal counts items here, not files: the tree is one item, although it holds six files.
    EXPECT_EQ(records[0]["done"], 1);
    EXPECT_EQ(records[0]["destination"], zip);
    EXPECT_EQ(records[0]["estimatedBytes"], report["archiveBytes"]);
}

TEST_F(ArchiveIpc, TheCorpusArchiveSetPacksAndExtractsToTheSameBytes) {
    auto generator = corpus_generator();
    if (!generator)
        GTEST_SKIP() << "the shared corpus generator (../shared/bench/gen_tree.py) is not here";
    const fs::path corpus = tmp / "corpus";
    auto made = tool({"python3", generator->string(), "--root", corpus.string(), "--scale", "0.02",
                      "--no-huge-sparse"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const fs::path set = corpus / "archive-set";
    auto report = compress({set}, out / "set.zip");
    ASSERT_EQ(report["items"].size(), 1u);
    const std::string outcome = report["items"][0]["outcome"];
    // Names that are not UTF-8 are left out with a note: the item is then
    // partial, never failed.
    EXPECT_TRUE(outcome == "verified" || outcome == "partial") << report.dump();
    const std::string zip = (out / "set.zip").string();
    EXPECT_EQ(tool({"unzip", "-tq", zip}).exit_code, 0);
    // The names in the archive drive the comparison below, not a walk of the corpus, so a name
    // that was left out of the archive is not looked for in the extracted copy.
    auto names = tool({"zipinfo", "-1", zip});
    ASSERT_EQ(names.exit_code, 0);
    ASSERT_EQ(tool({"unzip", "-q", zip, "-d", (tmp / "x").string()}).exit_code, 0);
    uint64_t files = 0;
    std::istringstream lines(names.out);
    for (std::string name; std::getline(lines, name);) {
        if (name.ends_with('/')) continue;
        // Entry names begin with the packed folder's own name, so "archive-set/x" is looked up
        // under the corpus root and not under the set itself.
        const fs::path original = corpus / name, copy = tmp / "x" / name;
        struct stat st {};
        // lstat describes the link itself. With stat, a link would be compared by the content of
        // its target, and a dangling one would fail here.
        ASSERT_EQ(::lstat(original.c_str(), &st), 0) << name;
        if (S_ISLNK(st.st_mode)) {
            EXPECT_EQ(fs::read_symlink(copy), fs::read_symlink(original)) << name;
        } else {
            EXPECT_EQ(read_file(copy), read_file(original)) << name;
            ++files;
        }
    }
    // Links were compared above but not counted, in line with the report, whose count covers
    // regular files.
    EXPECT_EQ(files, report["files"].get<uint64_t>());
}

// The plain size fields of a ZIP are 32 bits wide and end just below 4 GiB. This source is 4 GiB
// and 1 MiB long, 4296015872 bytes, so its size fits only in the ZIP64 field.
TEST_F(ArchiveIpc, ASourceOver4GiBTakesZip64) {
    const fs::path big = home / "disk/vm.img";
    fs::create_directories(big.parent_path());
    {
        file_io::Fd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), (4ull << 30) + (1 << 20)), 0);  // sparse
        // Puts bytes other than zero beyond the 32-bit range. In a file of zeros alone, an offset
        // that wrapped around at 4 GiB would read the same content and go unnoticed.
        ASSERT_EQ(::pwrite(fd.get(), "end", 3, (4ll << 30) + 100), 3);
    }
    auto report = compress({big.parent_path()}, out / "disk.zip");
    EXPECT_EQ(report["items"][0]["outcome"], "verified") << report.dump();
    const fs::path zip = out / "disk.zip";
    file_io::Fd fd(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
    auto reader = zip::Reader::open(fd.get());
    ASSERT_TRUE(reader);
    bool found = false;
    for (const auto& e : reader->entries()) {
        if (e.name != "disk/vm.img") continue;
        found = true;
        EXPECT_EQ(e.size, (4ull << 30) + (1 << 20));
        EXPECT_TRUE(e.zip64);
        // Method 8 is deflate in the ZIP format; a stored entry would carry 0.
        EXPECT_EQ(e.method, 8);
    }
    // Without this the loop would pass when the entry is missing, since its checks run for that
    // one name.
    EXPECT_TRUE(found);
    // Info-ZIP reads the ZIP64 fields alike (its test of the 4 GiB of
    // content would take longer than the job; the job read it all back).
    auto info = tool({"zipinfo", zip.string()});
    EXPECT_EQ(info.exit_code, 0) << info.out << info.err;
    EXPECT_NE(info.out.find(std::to_string((4ull << 30) + (1 << 20))), std::string::npos)
        << info.out;
}

TEST_F(ArchiveIpc, ACancelLeavesNothingAndAChangedSourceFails) {
    // The order and the sizes matter: the 48 MiB file comes first and keeps the job busy, so the
    // command fired by the first progress event runs before later.csv is reached.
    write_file(home / "first/big.log", text_bytes(48 << 20));
    write_file(home / "later/later.csv", text_bytes(5000));

    // Stopped from inside its first progress event: a report of failed
    // items, no archive and no partial file.
    auto report = compress({home / "first", home / "later"}, out / "a.zip",
                           {"--then", "compression:progress:1", "cancel_compression", "{}"});
    EXPECT_TRUE(report["cancelled"]) << report.dump();
    EXPECT_TRUE(report["archive"].is_null());
    for (const auto& i : report["items"]) {
        EXPECT_EQ(i["outcome"], "failed");
        EXPECT_EQ(i["message"], "Cancelled.");
    }
    // An empty folder rules out the archive as well as a partial file under whatever name.
    EXPECT_TRUE(fs::is_empty(out));
    auto records = journal();
    EXPECT_EQ(records[0]["kind"], "compress");
    EXPECT_EQ(records[0]["done"], 0);
    EXPECT_TRUE(records[0]["destination"].is_null());

    // later.csv is rewritten (by the journal's export) while the big file is
    // packed, before it is read: the run's verification fails.
    report = compress({home / "first", home / "later"}, out / "a.zip",
                      {"--then", "compression:progress:1", "export_history",
                       json({{"path", (home / "later/later.csv").string()}}).dump()});
    EXPECT_TRUE(report["archive"].is_null()) << report.dump();
    EXPECT_FALSE(report["cancelled"]);
    // The items share one archive, so one changed file fails both of them, and the item "first"
    // carries the message about later.csv too.
    for (const auto& i : report["items"]) {
        EXPECT_EQ(i["outcome"], "failed");
        EXPECT_EQ(i["message"], "Verification: later/later.csv does not match the original.");
    }
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ArchiveIpc, TheEstimateFollowsTheRules) {
    const std::string text = text_bytes(100000);
    write_file(home / "Docs/a/b.txt", text);
    write_file(home / "Docs/movie.mp4", text);  // listed: compressed, not read
    write_file(home / "Docs/empty.csv", "");
    write_file(home / "Docs/noise.bin", random_bytes(30000));
    auto r = ipc({"start_compression_estimate",
                  json({{"paths", {(home / "Docs").string()}}, {"opId", 3}}).dump(), "--until",
                  "compression:estimate"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto done = r.of("compression", "estimate");
    ASSERT_EQ(done.size(), 1u);
    const json& e = done[0]["estimate"];
    // What an entry costs besides its content. A ZIP holds the name twice, in the local header and
    // in the central directory, so the 12 letters of "Docs/a/b.txt" make 104 + 24 = 128 bytes.
    auto overhead = [](const std::string& name) { return 104 + 2 * name.size(); };
    // The expected ratio comes from the project's own deflate on the same text, so the test does
    // not depend on how well a given compression library packs it.
    const double ratio =
        static_cast<double>(compression::deflated(text)) / static_cast<double>(text.size());
    // The content is rounded up to a whole byte before the overhead is added: at a ratio of 0.25
    // the 100000 bytes would become 25000, and the entry 25128.
    const uint64_t predicted =
        static_cast<uint64_t>(std::ceil(ratio * static_cast<double>(text.size()))) +
        overhead("Docs/a/b.txt");
    EXPECT_EQ(e["total"]["files"], 4);
    EXPECT_EQ(e["families"].size(), 1u);
    EXPECT_EQ(e["families"][0]["family"], "text");
    EXPECT_EQ(e["families"][0]["compressed"], predicted);
    // The movie holds the same text as b.txt, so it is the name that puts it here. It counts at
    // full size: 100000 + 104 + 2 * 14 = 100132.
    EXPECT_EQ(e["skipped"]["compressed"]["compressed"], text.size() + overhead("Docs/movie.mp4"));
    // The two are the empty file and the noise. The empty one adds its 132 bytes of overhead and
    // no content, which gives 132 + 30000 + 132 = 30264.
    EXPECT_EQ(e["skipped"]["incompressible"]["files"], 2);
    EXPECT_EQ(e["skipped"]["incompressible"]["compressed"],
              overhead("Docs/empty.csv") + 30000 + overhead("Docs/noise.bin"));
    // b.txt and noise.bin were read, 130000 bytes together. The movie was not, and the empty file
    // adds nothing.
    EXPECT_EQ(e["sampled"], text.size() + 30000);
    EXPECT_EQ(e["cancelled"], false);
    EXPECT_EQ(e["total"]["compressed"], predicted + text.size() + overhead("Docs/movie.mp4") +
                                            overhead("Docs/empty.csv") + 30000 +
                                            overhead("Docs/noise.bin"));
    for (const auto& p : r.of("compression", "progress"))
        EXPECT_EQ(p["progress"]["phase"], "estimate");
}

TEST_F(ArchiveIpc, TheVerifiedCopyHoldsTheSameBytes) {
    write_file(home / "Photos/2020/a.jpg", random_bytes(3 << 20));
    write_file(home / "Photos/2020/b.txt", text_bytes(1000));
    fs::create_directories(tmp / "usb");
    auto r = ipc({"start_archive",
                  json({{"paths", {(home / "Photos").string(), (home / "gone").string()}},
                        {"destination", (tmp / "usb").string()},
                        {"opId", 4}})
                      .dump(),
                  "--until", "archive:done"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto done = r.of("archive", "done");
    ASSERT_EQ(done.size(), 1u);
    const json& report = done[0]["report"];
    // Counts items: Photos is verified as one, although it holds two files. The missing item
    // beside it does not stop the copy, and the report keeps the order of the paths.
    EXPECT_EQ(report["verified"], 1);
    EXPECT_EQ(report["items"][0]["outcome"], "verified");
    EXPECT_EQ(report["items"][0]["archivedTo"], (tmp / "usb/Vontrel Archive/Photos").string());
    EXPECT_EQ(report["items"][0]["files"], 2);
    EXPECT_EQ(report["items"][1]["message"], "Item not found.");
    auto diff = tool(
        {"diff", "-r", (home / "Photos").string(), (tmp / "usb/Vontrel Archive/Photos").string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.out;
    auto records = journal();
    EXPECT_EQ(records[0]["kind"], "archive");
    EXPECT_EQ(records[0]["done"], 1);

    // A cancel from inside the first progress event still ends with a
    // report, journaled.
    write_file(home / "Big/x.bin", random_bytes(5 << 20, 3));
    // Big is being copied when the cancel comes, and Photos has not been started, which is why the
    // two items end with different messages.
    r = ipc({"start_archive",
             json({{"paths", {(home / "Big").string(), (home / "Photos").string()}},
                   {"destination", (tmp / "usb").string()},
                   {"opId", 5}})
                 .dump(),
             "--until", "archive:done", "--then", "archive:progress:1", "cancel_archive", "{}"});
    done = r.of("archive", "done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0]["report"]["cancelled"]);
    EXPECT_EQ(done[0]["report"]["items"][0]["message"], "Cancelled.");
    EXPECT_EQ(done[0]["report"]["items"][1]["message"], "Cancelled before copying.");
    EXPECT_FALSE(fs::exists(tmp / "usb/Vontrel Archive/Big"));
}

TEST_F(ArchiveIpc, RefusalsAndTheCloudAnswers) {
    // A command, its arguments and the refusal expected on stderr. The two start_cloud_free cases
    // with an item send it once as an object and once as a pair; both forms are understood, so
    // both get as far as the platform's refusal. The pair needs json::array, because braces around
    // two strings inside a list would be read as a key and its value.
    struct Case {
        const char* command;
        json args;
        const char* message;
    } cases[] = {
        {"start_compression",
         {{"paths", json::array()}, {"target", "/tmp/x.zip"}, {"opId", 1}},
         "Choose at least one item to compress."},
        {"start_in_place_compression",
         {{"paths", json::array()}, {"opId", 1}},
         "Choose at least one item to compress."},
        {"start_archive",
         {{"paths", json::array()}, {"destination", "/tmp"}, {"opId", 1}},
         "Choose at least one item to archive."},
        {"start_cloud_free", {{"items", json::array()}, {"opId", 1}}, "Choose at least one file."},
        {"start_cloud_free",
         {{"items", {{{"path", "/a"}, {"fingerprint", "1:2:3:4"}}}}, {"opId", 1}},
         "Not available on this system."},
        {"start_cloud_free",
         {{"items", json::array({json::array({"/a", "1:2:3:4"})})}, {"opId", 1}},
         "Not available on this system."},
        {"app_entry", {{"path", (tmp / "missing").string()}}, "Application not found."},
    };
    // There is no --until here: these refusals are the command's own result, with exit code 1, and
    // no event has to be waited for.
    for (const auto& c : cases) {
        auto r = ipc({c.command, c.args.dump()});
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << ": " << r.err;
    }
    // A pair without its fingerprint is turned down while the arguments are read, before the
    // platform is considered.
    auto bad = ipc({"start_cloud_free", R"({"items":[["/a"]],"opId":1})"});
    EXPECT_NE(bad.err.find("invalid args `items`"), std::string::npos) << bad.err;

    // Where cloud folders are not supported, the scan still succeeds and ends with an empty "done"
    // that carries the caller's scanId, so whoever waits for that scan gets an end to it.
    auto scan = ipc({"start_cloud_scan", R"({"scanId":42})", "--until", "cloud-space:done"});
    ASSERT_EQ(scan.status, 0);
    auto events = scan.of("cloud-space");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              json::parse(R"({"files":[],"kind":"done","providers":[],"scanId":42,"stats":[],
                                         "supported":false,"truncated":false})"));

    // Unlike the refusals above, this one arrives as an event. The list of paths is not empty, so
    // it gets past the check that refuses an empty one.
    auto inplace = ipc({"start_in_place_compression", R"({"paths":["/tmp"],"opId":9})", "--until",
                        "compression:error"});
    auto error = inplace.of("compression", "error");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0]["message"], "In-place compression is available on macOS and Windows.");

    write_file(home / "pCloudDrive/x", "x");
    auto dests = ipc({"archive_destinations"});
    ASSERT_TRUE(dests.answer.is_array());
    ASSERT_FALSE(dests.answer.empty());
    EXPECT_EQ(dests.answer[0]["kind"], "pCloud");
    EXPECT_EQ(dests.answer[0]["path"], (home / "pCloudDrive").string());

    // The size asked for is what the disk sets aside, not the length: with blocks of 4096 bytes,
    // 10000 bytes take three of them, 12288.
    write_file(home / "folder/f", std::string(10000, 'x'));
    auto entry = ipc({"app_entry", json({{"path", (home / "folder").string()}}).dump()});
    ASSERT_EQ(entry.status, 0) << entry.err;
    EXPECT_EQ(entry.answer["kind"], "dir");
    EXPECT_GT(entry.answer["allocated"].get<uint64_t>(), 10000u);
}

// A run killed (SIGKILL) while its partial copy or archive exists leaves it
// behind, private; the next run on that destination removes it.
TEST_F(ArchiveIpc, WhatAKilledRunLeavesGoesWithTheNextRun) {
    // Many small files keep the run going long enough to be caught while its partial exists.
    for (int i = 0; i < 2000; ++i)
        write_file(home / "Many" / ("f" + std::to_string(i)), random_bytes(4096, i));
    write_file(home / "note.txt", "note");
    const fs::path usb = tmp / "usb";
    fs::create_directories(usb);
    struct Case {
        const char* command;
        const char* until;
        json args;
        // Where the unfinished work lies: a dot, the name, the opId and a suffix. A copy keeps it
        // inside "Vontrel Archive", a ZIP beside its target.
        fs::path partial;
    } cases[] = {
        {"start_archive",
         "archive:done",
         {{"paths", {(home / "Many").string()}}, {"destination", usb.string()}, {"opId", 21}},
         usb / "Vontrel Archive/.Many.21.vontrel-partiel"},
        {"start_compression",
         "compression:done",
         {{"paths", {(home / "Many").string()}},
          {"target", (usb / "m.zip").string()},
          {"opId", 22}},
         usb / ".m.zip.22.vontrel-partiel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // env sets HOME and then replaces itself with the program under the same process id, so
        // the kill below hits the program and not a wrapper.
        auto child =
            process::spawn({"/usr/bin/env", "HOME=" + home.string(), VONTREL_IPC_BIN, "--data",
                            data.string(), c.command, c.args.dump(), "--until", c.until});
        ASSERT_TRUE(child);
        // The wait also ends when the child exits, so a run that was too quick is told by the
        // check below and does not use up the 30 seconds.
        test_support::eventually([&] { return fs::exists(c.partial) || child->exited(); },
                                 std::chrono::seconds(30));
        child->kill();
        // The process has to be gone before its partial is looked at, or it could still be writing
        // or renaming it.
        ASSERT_TRUE(child->wait_for(test_support::scaled_ms(60000)));
        ASSERT_TRUE(fs::exists(c.partial)) << "the run ended before it was killed";
        struct stat st {};
        ASSERT_EQ(::stat(c.partial.c_str(), &st), 0);
        // The mask keeps the bits of the group and of others: 0600 gives 0, while 0644 would give
        // 044.
        EXPECT_EQ(st.st_mode & 077, 0u) << "a partial is private";
    }
    // The next runs, of another item each, clean the destination first.
    auto r = ipc({"start_archive",
                  json({{"paths", {(home / "note.txt").string()}},
                        {"destination", usb.string()},
                        {"opId", 23}})
                      .dump(),
                  "--until", "archive:done"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.of("archive", "done").at(0)["report"]["verified"], 1);
    for (const auto& c : cases) EXPECT_FALSE(fs::exists(c.partial)) << c.partial;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(usb))
        left.push_back(fs::relative(e.path(), usb).string());
    // A directory iterator gives its entries in no set order. The whole listing is compared, so a
    // leftover under an unexpected name fails the test as well.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Vontrel Archive", "Vontrel Archive/note.txt"}));
}

// Files of the user's that are named like partials are not partials: a ZIP
// and a copy into the folder that holds them leave them, and what they
// hold, where they are.
TEST_F(ArchiveIpc, TheUsersFilesNamedLikePartialsStay) {
    const fs::path docs = home / "Documents";
    // The names have the shape of a partial and lie where the two jobs work: two in the folder
    // that gets the ZIP, one of them a folder with content, and one inside "Vontrel Archive". The
    // last even bears the name of the item copied below, with another opId.
    const fs::path mine[] = {docs / ".thesis.pdf.7.vontrel-partiel",
                             docs / ".photos.3.vontrel-partiel/2020/a.jpg",
                             docs / "Vontrel Archive/.note.txt.2.vontrel-partiel"};
    for (const auto& p : mine) write_file(p, "mine");
    write_file(home / "note.txt", "note");
    auto report = compress({home / "note.txt"}, docs / "n.zip");
    EXPECT_EQ(report["items"][0]["outcome"], "verified") << report;
    auto r = ipc({"start_archive",
                  json({{"paths", {(home / "note.txt").string()}},
                        {"destination", docs.string()},
                        {"opId", 24}})
                      .dump(),
                  "--until", "archive:done"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.of("archive", "done").at(0)["report"]["verified"], 1);
    for (const auto& p : mine) EXPECT_EQ(read_file(p), "mine") << p;
}

// A live ZIP's partial stays through a copy's sweep of its folder, even when
// someone else held that folder's lock as the ZIP started. The ZIP is held
// still (stopped) while the copy runs, then goes on to its archive.
TEST_F(ArchiveIpc, ALiveRunsPartialSurvivesAnotherRunsSweep) {
    for (int i = 0; i < 2000; ++i)
        write_file(home / "Many" / ("f" + std::to_string(i)), random_bytes(4096, i));
    write_file(home / "note.txt", "note");
    const fs::path usb = tmp / "usb", partial = usb / ".m.zip.31.vontrel-partiel";
    fs::create_directories(usb);
    // An flock belongs to the open descriptor and to its duplicates. O_CLOEXEC keeps the child
    // from inheriting one, which would hold the lock after it is released here.
    file_io::Fd locked(::open(usb.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(locked.get(), LOCK_EX), 0);
    auto zip = process::spawn({"/usr/bin/env", "HOME=" + home.string(), VONTREL_IPC_BIN, "--data",
                               data.string(), "start_compression",
                               json({{"paths", {(home / "Many").string()}},
                                     {"target", (usb / "m.zip").string()},
                                     {"opId", 31}})
                                   .dump(),
                               "--until", "compression:done"});
    ASSERT_TRUE(zip);
    // A failed ASSERT leaves the test early and would leave a stopped process behind. This wakes
    // and kills it on every way out, and asks first whether it has exited, so that no signal goes
    // to a process id that is no longer its own. It is declared after the child, so it is
    // destroyed before it.
    struct Resume {
        process::Child& child;
        ~Resume() {
            if (!child.exited()) ::kill(child.pid(), SIGCONT);
            child.kill();
        }
    } resume{*zip};
    test_support::eventually([&] { return fs::exists(partial) || zip->exited(); },
                             std::chrono::seconds(30));
    ASSERT_FALSE(zip->exited()) << "the ZIP ended before it was stopped";
    ASSERT_EQ(::kill(zip->pid(), SIGSTOP), 0);
    // Asked again after the stop, because the ZIP may have finished and renamed its partial
    // between the wait and the signal.
    ASSERT_TRUE(fs::exists(partial));
    // Letting go before the copy starts means that the lock held here cannot be what keeps the
    // copy from sweeping the folder.
    locked.reset();

    auto r = ipc({"start_archive",
                  json({{"paths", {(home / "note.txt").string()}},
                        {"destination", usb.string()},
                        {"opId", 32}})
                      .dump(),
                  "--until", "archive:done"});
    // An EXPECT, so that the ZIP is still resumed and waited for when it fails. The copy's own
    // status is checked after that for the same reason.
    EXPECT_TRUE(fs::exists(partial)) << "the copy's sweep took the live ZIP's partial";
    ASSERT_EQ(::kill(zip->pid(), SIGCONT), 0);
    ASSERT_TRUE(zip->wait_for(test_support::scaled_ms(120000)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.of("archive", "done").at(0)["report"]["verified"], 1);
    EXPECT_FALSE(fs::exists(partial));
    ASSERT_TRUE(fs::exists(usb / "m.zip")) << "the ZIP did not complete";
    EXPECT_EQ(tool({"unzip", "-tq", (usb / "m.zip").string()}).exit_code, 0);
}

}  // namespace

}  // namespace archive_ipc_test
