// The core through vontrel-ipc, as a shell or a benchmark calls it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "services/history_manager.hpp"
#include "shell/file_io.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace ipc_test {

namespace {

// What one call of the program gave back. A status still at -1 means that no result came from the
// process, so a test that expects 0 or 1 fails instead of passing on a default.
struct Run {
    int status = -1;
    std::string out, err;
};

// Each call starts a new process on the same data folder, so whatever a later call knows of an
// earlier one has gone through the files there.
Run ipc(const std::filesystem::path& data, std::vector<std::string> args) {
    std::vector<std::string> argv = {VONTREL_IPC_BIN, "--data", data.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Options opts;
    opts.argv = argv;
    opts.timeout_ms = test_support::scaled_ms(60000);
    auto r = process::run(opts);
    if (!r) return {};
    return {r->exit_code, r->out, r->err};
}

class Ipc : public ::testing::Test {
  protected:
    void SetUp() override {
        // These three variables take precedence over LANG when the locale is looked up. Left set
        // by the developer's own session, they would decide the language in place of the French
        // that the tests expect.
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(v);
        setenv("LANG", "fr_FR.UTF-8", 1);
    }
    test_support::TempDir tmp;
    // Only the path is made here, not the folder: tests check that reading, or a refused command,
    // does not create it. It is initialised from `tmp`, which must stay declared before it.
    std::filesystem::path data = tmp / "data";
};

// One line of JSON, joined from adjacent literals. The first comparison is made on the raw text,
// so the order of the keys counts as well as their values.
const char* DEFAULTS =
    R"({"globalCleanup":null,"aiConsent":false,"aiConsentProvider":"","aiProvider":"",)"
    R"("aiBaseUrl":"","aiModel":"","aiShowNames":false,"exclusions":[],)"
    R"("watch":{"enabled":false,"thresholdMib":1024,"intervalHours":6,"autoClean":false},)"
    R"("language":"","profile":"","aiConsentBaseUrl":""})";

TEST_F(Ipc, SettingsDefaultsRoundTripAndCorruptFile) {
    auto r = ipc(data, {"get_settings"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(DEFAULTS) + "\n");
    EXPECT_FALSE(std::filesystem::exists(data)) << "reading creates nothing";

    // `watch` comes without its threshold, so the 1024 read back below has to be filled in from
    // the defaults. `extra` is no known setting and must not make the save fail.
    std::string saved =
        R"({"exclusions":["/home/u/keep"],"language":"en","watch":{"enabled":true},"extra":1})";
    r = ipc(data, {"save_settings", R"({"settings":)" + saved + "}"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    r = ipc(data, {"get_settings"});
    auto got = nlohmann::json::parse(r.out);
    EXPECT_EQ(got["exclusions"], nlohmann::json::parse(R"(["/home/u/keep"])"));
    EXPECT_EQ(got["language"], "en");
    EXPECT_EQ(got["watch"]["enabled"], true);
    EXPECT_EQ(got["watch"]["thresholdMib"], 1024);
    struct stat st {};
    ASSERT_EQ(::stat((data / "settings.json").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. Only the owner may read the
    // settings, and the folder, created by this first save, is closed to others too.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file that does not read gives the defaults with what still reads of
    // its exclusions, and is kept aside before anything overwrites it; the
    // writer saves those exclusions again.
    test_support::write_file(data / "settings.json",
                             R"({"exclusions":["/keep"],"aiConsent":"true"})");
    r = ipc(data, {"get_settings"});
    auto damaged = nlohmann::json::parse(r.out);
    EXPECT_EQ(damaged["exclusions"], nlohmann::json::parse(R"(["/keep"])"));
    // Checked just above, the exclusions are emptied so that the rest can be compared with the
    // defaults in one go. Both sides are parsed and dumped again, which sorts their keys, so order
    // plays no part here.
    damaged["exclusions"] = nlohmann::json::array();
    EXPECT_EQ(damaged.dump(), nlohmann::json::parse(DEFAULTS).dump());
    r = ipc(data, {"set_profile", R"({"choice":"dev"})"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The name of the copy is free after "settings.json.". The rewritten settings.json holds
    // "/keep" as well, but lacks that last dot and is not counted.
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(data)) {
        if (e.path().filename().string().starts_with("settings.json.") &&
            test_support::read_file(e.path()).find("/keep") != std::string::npos)
            ++kept;
    }
    EXPECT_EQ(kept, 1);
    EXPECT_NE(r.err.find("settings.json"), std::string::npos) << "one line says where it went";
    r = ipc(data, {"get_settings"});
    got = nlohmann::json::parse(r.out);
    EXPECT_EQ(got["exclusions"], nlohmann::json::parse(R"(["/keep"])"));
    EXPECT_EQ(got["profile"], "dev");

    // Cut short, nothing of the exclusions reads: writers of other keys are
    // refused and the file stays as it is.
    std::string cut = R"({"exclusions":["/keep","/other")";
    test_support::write_file(data / "settings.json", cut);
    r = ipc(data, {"set_profile", R"({"choice":"general"})"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exclusions"), std::string::npos) << r.err;
    EXPECT_EQ(test_support::read_file(data / "settings.json"), cut);
}

TEST_F(Ipc, LanguageTakesEffectAtOnce) {
    // This command fails here with a translated message, which makes it a probe for the language a
    // new process speaks. Nothing is stored yet, so LANG decides.
    auto r = ipc(data, {"startup_open_settings"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Réglez les autres programmes dans les paramètres de votre bureau.\n");
    r = ipc(data, {"get_language"});
    EXPECT_EQ(r.out, "{\"choice\":\"\",\"resolved\":\"fr\"}\n");
    r = ipc(data, {"set_language", R"({"choice":"en"})"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = ipc(data, {"startup_open_settings"});
    EXPECT_EQ(r.err, "Manage other programs in your desktop settings.\n");
    r = ipc(data, {"get_language"});
    EXPECT_EQ(r.out, "{\"choice\":\"en\",\"resolved\":\"en\"}\n");
    // The choice is kept as given, but it resolves to "fr" from LANG, not to the "en" that was
    // chosen before it.
    r = ipc(data, {"set_language", R"({"choice":"de"})"});
    r = ipc(data, {"get_language"});
    EXPECT_EQ(r.out, "{\"choice\":\"de\",\"resolved\":\"fr\"}\n")
        << "an unknown choice follows the locale";
}

TEST_F(Ipc, UnknownCommandsAndBadArgumentsRunNothing) {
    // `error_part` is searched for within the message. The name `start_tree_scan_x` extends a real
    // command's, so a match by prefix would be caught.
    struct Case {
        std::vector<std::string> args;
        std::string error_part;
    } cases[] = {
        {{"no_such_command"}, "Command no_such_command not found\n"},
        {{"start_tree_scan_x", "{}"}, "Command start_tree_scan_x not found\n"},
        {{"set_language", "{}"}, "`choice`"},
        {{"set_language", R"({"choice":null})"}, "`choice`"},
        {{"set_language", R"({"choice":7})"}, "set_language"},
        {{"save_settings", R"({"settings":"x"})"}, "`settings`"},
        {{"save_settings", R"({"settings":{"aiConsent":1}})"}, "struct Settings"},
        {{"export_history", R"({"path":5})"}, "`path`"},
        {{"history", R"({"limit":-1})"}, "`limit`"},
    };
    for (const auto& c : cases) {
        auto r = ipc(data, c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_NE(r.err.find(c.error_part), std::string::npos) << c.args[0] << ": " << r.err;
    }
    // One check after the loop is enough: the cases share the folder, and a write by a single one
    // of them would have created it.
    EXPECT_FALSE(std::filesystem::exists(data)) << "no body ran, nothing was written";
}

TEST_F(Ipc, JournalNewestFirstAndExports) {
    // The journal is written from the test itself so that the times can be chosen. They are
    // milliseconds since 1970: 86400000 is one day, hence 1970-01-02 in the export, and twice that
    // is 1970-01-03.
    history_manager::History journal(data / "history.jsonl");
    ASSERT_TRUE(
        journal.append_at({{"kind", "scan"}, {"root", "/home/a,b"}, {"files", 3}}, 86400000));
    ASSERT_TRUE(journal.append_at({{"kind", "trash"}, {"detail", "say \"hi\""}, {"freedBytes", 10}},
                                  2 * 86400000));
    auto r = ipc(data, {"history", R"({"limit":200})"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["kind"], "trash");
    EXPECT_EQ(list[1]["kind"], "scan");
    // An argument the command does not know is ignored, while the limit still cuts two entries
    // down to one.
    r = ipc(data, {"history", R"({"limit":1,"unused":true})"});
    EXPECT_EQ(nlohmann::json::parse(r.out).size(), 1u);

    // The extension chooses the format, in capitals too. Only the last one counts: `out.csv.json`
    // below gives JSON.
    auto csv = tmp / "out.CSV";
    r = ipc(data, {"export_history", nlohmann::json({{"path", csv.string()}}).dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");
    // The rows run oldest first, the reverse of the JSON export. The comma in the folder's name
    // forces quotes around it, and `detail` has no column, so its text does not appear.
    EXPECT_EQ(test_support::read_file(csv),
              "date,type,emplacement,fichiers,traites,ignores,echecs,espace_analyse,espace_traite,"
              "espace_libere\n"
              "1970-01-02,scan,\"/home/a,b\",3,,,,,,\n"
              "1970-01-03,trash,,,,,,,,10\n");

    auto js = tmp / "out.csv.json";
    r = ipc(data, {"export_history", nlohmann::json({{"path", js.string()}}).dump()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto exported = nlohmann::json::parse(test_support::read_file(js));
    ASSERT_TRUE(exported.is_array());
    EXPECT_EQ(exported[0]["kind"], "trash");
    // Parsing would hide the layout, so the raw start is compared: a line break and two spaces
    // show that the array is indented.
    EXPECT_EQ(test_support::read_file(js).substr(0, 4), "[\n  ");

    r = ipc(data, {"export_history",
                   nlohmann::json({{"path", (tmp / "missing" / "x.csv").string()}}).dump()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
}

TEST_F(Ipc, ProfileStoresOnlyItsTwoChoices) {
    // The cases run in order on one folder. "Dev" follows "general", so a choice that is not
    // exactly one of the two must clear the stored one, and still answer with status 0.
    struct Case {
        const char* choice;
        const char* stored;
    } cases[] = {{"dev", "dev"}, {"general", "general"}, {"Dev", ""}, {"developer", ""}, {"", ""}};
    for (const auto& c : cases) {
        auto r = ipc(data, {"set_profile", nlohmann::json({{"choice", c.choice}}).dump()});
        ASSERT_EQ(r.status, 0) << r.err;
        r = ipc(data, {"get_profile"});
        auto profile = nlohmann::json::parse(r.out);
        EXPECT_EQ(profile["choice"], c.stored) << c.choice;
        // Without a stored choice the result depends on what the machine shows, so the expected
        // value is worked out from the signals in the same answer.
        std::string resolved = std::string(c.stored).empty()
                                   ? (profile["signals"].empty() ? "general" : "dev")
                                   : c.stored;
        EXPECT_EQ(profile["resolved"], resolved) << c.choice;
        EXPECT_EQ(r.out.substr(0, 10), "{\"choice\":") << "keys in their declared order";
    }
}

// A script that follows a run through a pipe reads each event as it is
// emitted. The run waits for an event that never comes and is killed once
// the line has been read: it was written while the run went on, not when it
// ended.
TEST_F(Ipc, APipeReaderGetsEachEventWhileTheRunGoesOn) {
    test_support::write_file(tmp / "scan/a.txt", "a");
    const auto pipe = tmp / "out";
    // The pipe must exist before the shell runs, or its redirection would create a plain file of
    // that name.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Open for writing as well, so that the reader neither waits for the
    // program to open it nor sees it closed.
    file_io::Fd reader(::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    const std::string args =
        nlohmann::json({{"root", (tmp / "scan").string()}, {"scanId", 1}}).dump();
    // `exec` puts the program in the place of the shell, so `exited()` and `kill()` below act on
    // the program itself and not on a parent that waits for it.
    auto run = process::spawn({"sh", "-c", "exec \"$0\" \"$@\" > '" + pipe.string() + "'",
                               VONTREL_IPC_BIN, "--data", data.string(), "start_tree_scan", args,
                               "--until", "never:", "--timeout", "600"});
    ASSERT_TRUE(run);
    std::string got;
    const bool seen = test_support::eventually([&] {
        char buf[4096];
        // The descriptor does not block, so an empty pipe ends the loop with -1 and the next
        // attempt goes on. `got` outlives the attempts, so an event that arrives in pieces is
        // still found.
        for (ssize_t n; (n = ::read(reader.get(), buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got.find("{\"event\":\"tree-scan\"") != std::string::npos;
    });
    // Has to be read before the kill, after which it would say nothing about the run.
    const bool running = !run->exited();
    run->kill();
    EXPECT_TRUE(seen) << "read so far: " << got;
    EXPECT_TRUE(running) << "the run ended before its event was read: " << got;
}

// An answer or an event that cannot be written out (standard output on a
// full disk) is a failure the caller sees: a status other than 0 and the
// reason on standard error. Standard output on a file that takes it is the
// success it always was.
TEST_F(Ipc, AnAnswerThatCannotBeWrittenIsAFailure) {
    test_support::write_file(tmp / "scan/a.txt", "a");
    const std::string scan =
        nlohmann::json({{"root", (tmp / "scan").string()}, {"scanId", 1}}).dump();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* out;  // where standard output goes
        bool fails;
    } cases[] = {
        {"an answer on a full disk", {"get_settings"}, "/dev/full", true},
        {"the events of a run on a full disk",
         {"--until", "tree-scan:done", "start_tree_scan", scan},
         "/dev/full",
         true},
        {"an answer written whole", {"get_settings"}, "FILE", false},
        {"the events of a run written whole",
         {"--until", "tree-scan:done", "start_tree_scan", scan},
         "FILE",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "FILE" stands for a real file in the temporary folder. Writes to /dev/full fail with "no
        // space left", without filling a disk.
        const std::string out =
            std::string(c.out) == "FILE" ? (tmp / "answer.txt").string() : c.out;
        process::Options opts;
        opts.argv = {"sh",     "-c",         "exec \"$0\" \"$@\" > '" + out + "'", VONTREL_IPC_BIN,
                     "--data", data.string()};
        opts.argv.insert(opts.argv.end(), c.args.begin(), c.args.end());
        opts.timeout_ms = test_support::scaled_ms(60000);
        // The system's text of the error in English.
        opts.env = {{"LANG", "C.UTF-8"}};
        auto r = process::run(opts);
        ASSERT_TRUE(r);
        ASSERT_FALSE(r->timed_out);
        if (c.fails) {
            // A status of its own, apart from the 1 of a command that is refused or fails.
            EXPECT_EQ(r->exit_code, 4) << r->err;
            EXPECT_NE(r->err.find("vontrel-ipc: the standard output could not be written (No "
                                  "space left on device)"),
                      std::string::npos)
                << r->err;
        } else {
            EXPECT_EQ(r->exit_code, 0) << r->err;
            // Both cases that succeed write to the same file. The redirection empties it first, so
            // the second cannot pass on the text of the first.
            EXPECT_FALSE(test_support::read_file(out).empty());
        }
    }
}

}  // namespace

}  // namespace ipc_test
