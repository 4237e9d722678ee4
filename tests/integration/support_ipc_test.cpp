// The diagnostic report through vontrel-ipc on a fixture data folder: its
// sections in order, the home masked component by component, full paths
// with only the home replaced, and the saved file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "removal_support.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace support_ipc_test {

namespace {

namespace fs = std::filesystem;

// Checks the diagnostic report and the exports by running vontrel-ipc on a prepared home and data
// folder. SetUp writes the settings and a journal with two failures, then each test runs the
// program through ipc or process::run and reads its output, its errors and the files it wrote.
// Each run is a new process, so state passes between runs only through the data folder: a settings
// or watch file written between two runs changes the next report, and each scan adds to the
// history.
class SupportIpc : public ::testing::Test {
  protected:
    void SetUp() override {
        home = tmp / "home/ann";
        // Its name starts with the home's own. Replacing the home as a plain text prefix would
        // turn this folder into "~2", so the tests need both.
        sibling = tmp / "home/ann2";
        test_support::write_file(home / "Documents/Taxes/return.pdf", "x");
        test_support::write_file(sibling / "keep/notes.txt", "y");
        fs::create_directories(data);
        writeSettings("en");
        // 1714521600 is midnight UTC on 1 May 2024, the date the reports must show; the id is the
        // same instant in milliseconds. The messages repeat the paths, so masking has to work
        // inside free text as well as on the path field.
        nlohmann::json record = {
            {"kind", "trash"},
            {"id", 1714521600000},
            {"dateUnix", 1714521600},
            {"items",
             {{{"path", (home / "Documents/Taxes/return.pdf").string()},
               {"outcome", "failed"},
               {"message",
                "Permission denied: " + (home / "Documents/Taxes/return.pdf").string() + "."},
               {"allocated", 4096}},
              {{"path", (sibling / "keep/notes.txt").string()},
               {"outcome", "failed"},
               {"message", "busy: " + (sibling / "keep/notes.txt").string()},
               {"allocated", 4096}}}}};
        test_support::write_file(data / "history.jsonl", record.dump() + "\n");
    }

    void writeSettings(const std::string& language) {
        // Rewrites the whole file: both exclusions stay, only the language varies.
        nlohmann::json settings = {
            {"exclusions", {(home / "Documents/Taxes").string(), (sibling / "keep").string()}},
            {"language", language}};
        test_support::write_file(data / "settings.json", settings.dump());
    }

    // vontrel-ipc with the fixture's home and no provider key of its own.
    process::Result ipc(std::vector<std::string> args,
                        std::optional<std::string> key = std::nullopt) {
        std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        process::Options opts;
        opts.argv = argv;
        // A key of nullopt takes the variable away from the child, so one set in the tester's
        // environment cannot turn "missing" into "present".
        opts.env = {{"HOME", home.string()}, {"ANTHROPIC_API_KEY", key}};
        opts.timeout_ms = test_support::scaled_ms(60000);
        auto r = process::run(opts);
        EXPECT_TRUE(r.has_value());
        // A failed expectation does not leave the function, so a missing result still needs a
        // value to return.
        return r ? *r : process::Result{};
    }

    // The report of `full` asked right after a scan of the home, so that an
    // index is held.
    std::string report_after_scan(bool full) {
        // --then asks for the report inside the process that scanned, at its first "done" event. A
        // separate call would start a new process that had made no scan.
        auto r =
            ipc({"start_tree_scan", nlohmann::json{{"root", home.string()}, {"scanId", 1}}.dump(),
                 "--until", "tree-scan:done", "--then", "tree-scan:done:1", "support_report",
                 nlohmann::json{{"full", full}}.dump()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (const auto& line : test_support_lines(r.out)) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            // The scan's own answer is a null line, and value() throws on anything but an object,
            // hence the type check first.
            if (j.is_object() && j.value("then", "") == "support_report") return j["answer"];
        }
        ADD_FAILURE() << "no report in " << r.out;
        return {};
    }

    // Keeps only lines ended by a newline: "a\nb" gives "a" alone.
    static std::vector<std::string> test_support_lines(const std::string& out) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(out.substr(start, nl - start));
        return lines;
    }

    test_support::TempDir tmp;
    fs::path data = tmp / "data";
    fs::path home, sibling;
};

// Each heading is found after the one before it.
void expect_in_order(const std::string& report, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const auto& p : parts) {
        size_t found = report.find(p, at);
        ASSERT_NE(found, std::string::npos) << p << " after offset " << at << " in\n" << report;
        // Moving past the match means no character serves two parts. A part ending in a newline
        // followed by one starting with a newline therefore demands an empty line between them.
        at = found + p.size();
    }
}

TEST_F(SupportIpc, MaskedAndFullReportsOfAFixtureFolder) {
    std::string masked = report_after_scan(false);
    expect_in_order(
        masked, {"# Vontrel diagnostic report\n\nGenerated on ", " · paths masked\n",
                 "\n## System\n- Vontrel 0.9.0 · ", "\n## Permissions\n- lsof",
                 "\n## Settings\n- Exclusions: 2\n", "  - ~/Documents/…/…\n", "  - /tmp/…/…\n",
                 "- AI assistant: ", "- Watch: off\n",
                 "\n## Last scan\n- Location: ~/\n- 1 files, 2 folders, ",
                 "\n## Recent history\n- Operations: scan 1, trash 1\n", "- Recent failures: 2\n",
                 "  - 2024-05-01 · ~/Documents/…/*.pdf : Permission denied: "
                 "~/Documents/…/*.pdf.\n",
                 "  - 2024-05-01 · /tmp/…/*.txt : busy: /tmp/…/*.txt\n"});
    // Neither the home nor its sibling shows by name.
    EXPECT_EQ(masked.find("/home/ann"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("Taxes"), std::string::npos) << masked;

    // This scans again and so adds a record to the journal, which is why the count of operations
    // is checked in the first report only.
    std::string full = report_after_scan(true);
    std::string s = sibling.string();
    expect_in_order(
        full,
        {" · paths in full (home folder replaced by ~)\n", "## System\n", "  - ~/Documents/Taxes\n",
         "  - " + s + "/keep\n", "- Location: ~\n", "- Recent failures: 2\n",
         "  - 2024-05-01 · ~/Documents/Taxes/return.pdf : Permission denied: "
         "~/Documents/Taxes/return.pdf.\n",
         "  - 2024-05-01 · " + s + "/keep/notes.txt : busy: " + s + "/keep/notes.txt\n"});
    // The home itself never shows whole (its sibling's name starts with it).
    for (size_t at = full.find(home.string()); at != std::string::npos;
         at = full.find(home.string(), at + 1))
        EXPECT_EQ(full.compare(at, s.size(), s), 0) << full;

    // The next process reads the language from this file, so no variable has to change.
    writeSettings("fr");
    std::string french = report_after_scan(false);
    expect_in_order(french, {"# Rapport de diagnostic Vontrel\n", " · chemins masqués\n",
                             "## Système\n", "## Autorisations\n", "## Réglages\n",
                             "## Dernière analyse\n", "## Historique récent\n"});
}

TEST_F(SupportIpc, TellsWhetherTheProvidersKeyIsThereAndTheWatchsLastCheck) {
    auto report = [&](std::optional<std::string> key) -> std::string {
        auto r = ipc({"support_report", R"({"full":false})"}, key);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Parses the first line only; if there is no newline, substr takes the whole output.
        auto answer = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')), nullptr, false);
        return answer.is_string() ? answer.get<std::string>() : "";
    };
    std::string none = report(std::nullopt);
    EXPECT_NE(none.find("API key missing"), std::string::npos) << none;
    // No watch.json exists yet, so no date may be shown.
    EXPECT_EQ(none.find("last check"), std::string::npos) << none;

    test_support::write_file(data / "watch.json",
                             R"({"lastCheckUnix":1714521600,"lastNotifiedUnix":0,)"
                             R"("lastTrashNotifiedUnix":0})");
    std::string some = report("sk-test-fixture-key");
    EXPECT_NE(some.find("API key present"), std::string::npos) << some;
    // Looks for the start of the key, so a shortened form of it would be caught too.
    EXPECT_EQ(some.find("sk-test"), std::string::npos) << "the key never shows";
    EXPECT_NE(some.find("- Watch: off · last check 2024-05-01"), std::string::npos) << some;
}

TEST_F(SupportIpc, SavedFileEqualsTheTextAndWriteErrorsPassThrough) {
    fs::path saved = tmp / "vontrel-diagnostic.md";
    test_support::write_file(saved, std::string(10000, 'x'));  // replaced, not appended to
    // The disk's free space is part of the report and may move between two
    // calls on a busy machine: a few tries.
    bool same = false;
    // One match is enough and ends the loop; a lasting difference fails all three tries.
    for (int attempt = 0; attempt < 3 && !same; ++attempt) {
        auto r = ipc({"save_support_report",
                      nlohmann::json{{"path", saved.string()}, {"full", true}}.dump()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "null\n");
        auto text = ipc({"support_report", R"({"full":true})"});
        ASSERT_EQ(text.exit_code, 0) << text.err;
        // The command prints the report as a JSON string, so it is decoded before being compared
        // with the file's raw bytes.
        same = nlohmann::json::parse(text.out).get<std::string>() == test_support::read_file(saved);
    }
    EXPECT_TRUE(same);

    auto r = ipc(
        {"save_support_report",
         nlohmann::json{{"path", (tmp / "missing/report.md").string()}, {"full", false}}.dump()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "No such file or directory\n");
    // A failed save must not create the parent folder either.
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

// Both exports write the user's file in one rename: whatever stands at the
// name chosen, other than a regular file, is refused with its own message
// and left as it was, a FIFO there included (which the old in-place write
// waited on for ever), and no file of ours stays beside it.
TEST_F(SupportIpc, ExportsReplaceOnlyARegularFileAndNeverWaitOnTheName) {
    const fs::path out = tmp / "out";
    const fs::path target = out / "export.csv";
    const fs::path elsewhere = tmp / "elsewhere.txt";
    // `plant` is a function because each obstacle is needed twice, once per command, and only
    // after the folder has been emptied.
    struct Kind {
        const char* what;
        std::function<void()> plant;
        const char* ends;
    } kinds[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); },
         "” is not a regular file (a pipe, a device or a socket): nothing was written. Choose "
         "another name.\n"},
        {"a link", [&] { fs::create_symlink(elsewhere, target); },
         "” is a link: nothing was written. Choose another name.\n"},
        {"a folder", [&] { fs::create_directories(target); },
         "” is a folder: nothing was written. Choose a file name.\n"},
    };
    for (const char* command : {"export_history", "save_support_report"}) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(command) + " over " + kind.what);
            // Removes a link left by the previous round without touching the file it points to.
            fs::remove_all(out);
            fs::create_directories(out);
            test_support::write_file(elsewhere, "someone else's");
            kind.plant();
            process::Options opts;
            opts.argv = {VONTREL_IPC_BIN, "--data", data.string(), command,
                         nlohmann::json{{"path", target.string()}, {"full", false}}.dump()};
            opts.env = {{"HOME", home.string()}};
            // Opening a FIFO for writing waits for a reader, and none ever comes here. The limit
            // turns such a wait into a result marked timed_out, which is checked before the exit
            // status.
            opts.timeout_ms = test_support::scaled_ms(20000);
            auto r = process::run(opts);
            ASSERT_TRUE(r.has_value());
            ASSERT_FALSE(r->timed_out) << "the export waited on what stands at the name";
            EXPECT_EQ(r->exit_code, 1) << r->out;
            EXPECT_EQ(r->err, "“" + target.string() + kind.ends);
            // Writing through the link would have changed this file.
            EXPECT_EQ(test_support::read_file(elsewhere), "someone else's");
            size_t entries = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++entries;
            // A temporary file left beside the target would make this 2.
            EXPECT_EQ(entries, 1u) << "only what stood there";
        }
    }
}

// On a full disk an export fails with the system's word and the file it
// was to replace keeps every byte (the old in-place write had emptied it).
TEST_F(SupportIpc, AnExportThatDoesNotFitLeavesTheFileItWasToReplace) {
    std::string journal;
    // The target's disk holds 64 KiB and the old file takes 20 of them, so the new one has at most
    // 44 KiB: 3000 rows would have to average about 15 bytes to fit. The journal itself lies in
    // the data folder, outside the small disk.
    for (int i = 0; i < 3000; ++i)
        journal += nlohmann::json{{"kind", "scan"},
                                  {"root", home.string() + "/Documents"},
                                  {"id", i},
                                  {"dateUnix", 1714521600 + i}}
                       .dump() +
                   "\n";
    test_support::write_file(data / "history.jsonl", journal);
    fs::create_directories(tmp / "small");
    auto mount = removal_support::TestMount::tmpfs(tmp / "small", "64k");
    // Where the small disk cannot be mounted the case cannot be produced, so the test is skipped
    // with the reason given.
    if (!mount) GTEST_SKIP() << mount.why();
    const fs::path target = tmp / "small/history.csv";
    const std::string old(20 * 1024, 'o');
    test_support::write_file(target, old);
    auto r = ipc({"export_history", nlohmann::json{{"path", target.string()}}.dump()});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, "No space left on device\n");
    EXPECT_EQ(test_support::read_file(target), old);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp / "small")) ++entries;
    // Whatever was written before the space ran out has to be gone again, leaving the old file
    // alone.
    EXPECT_EQ(entries, 1u);
}

}  // namespace

}  // namespace support_ipc_test
