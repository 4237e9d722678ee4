/*
 * Checks the settings record at two levels: the schema, which turns JSON text into a record and
 * back, and the store, which loads, updates and replaces the file. Most store tests prepare a file
 * in a fresh temporary folder, open a store on it, then compare the answer, the bytes of the file
 * and the names left beside it. The rules they hold the store to are that no writer loses
 * another's change, that a failed save leaves the old file as it was, and that a damaged file gets
 * a second name before it is replaced.
 */
#include "services/settings_manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "cleanup/global_cleanup.hpp"
#include "cleanup/watch.hpp"
#include "removal_support.hpp"
#include "test_support.hpp"

namespace settings_test {

namespace fs = std::filesystem;
using settings_manager::Settings;
using settings_manager::SettingsStore;

namespace {

// The record as the program reads it: with the sections of the features.
const settings_manager::Schema& schema() {
    // Built on the first call. The initialisation of a local static is safe between threads, which
    // counts here because the writer threads of a test below call schema() too.
    static const settings_manager::Schema s = app::settings_schema();
    return s;
}

// The default record.
Settings defaults() {
    return schema().defaults();
}

// The exact bytes of a default file: two spaces of indent, no newline at the end, and the keys in
// declared order. The array form of a record follows the same order, so exclusions are at index 7
// and aiConsentBaseUrl, the twelfth value, is last.
const char* const DEFAULT_FILE = R"({
  "globalCleanup": null,
  "aiConsent": false,
  "aiConsentProvider": "",
  "aiProvider": "",
  "aiBaseUrl": "",
  "aiModel": "",
  "aiShowNames": false,
  "exclusions": [],
  "watch": {
    "enabled": false,
    "thresholdMib": 1024,
    "intervalHours": 6,
    "autoClean": false
  },
  "language": "",
  "profile": "",
  "aiConsentBaseUrl": ""
})";

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the final name over the six X in place, so it needs a modifiable string,
        // which then holds the path of the new folder.
        std::string tmpl = (fs::temp_directory_path() / "vontrel-settings-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // With an error code remove_all reports a failure here instead of throwing, since an
        // exception leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A file that cannot be opened gives an empty text, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// What a folder holds once its settings were saved: the file and the lock
// its writers share.
const std::vector<std::string> SAVED = {"settings.json", "settings.json.lock"};

// Sorted because a directory is listed in no fixed order, and the result is compared with SAVED as
// a whole.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<fs::path> kept_aside(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("settings.json.unreadable-"))
            out.push_back(e.path());
    return out;
}

// Gives 0 when the file cannot be examined, which none of the expected modes equals. The mask
// keeps the set-id and sticky bits, so 0600 means that none of these is set either.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every field differs from its default, so one that is dropped when writing or reading shows in a
// comparison. The accented folder, the quotes and the backslash put the escaping of texts to the
// test.
Settings sample() {
    Settings s = defaults();
    auto config = global_cleanup::GlobalConfig::preset("deep");
    config.customRules = {{"/home/u/Téléchargements", {"iso", ".ZIP"}, 30, 10}};
    global_cleanup::into_settings(s, config);
    s.aiConsent = true;
    s.aiConsentProvider = "anthropic";
    s.aiProvider = "anthropic";
    s.aiBaseUrl = "https://example.invalid/v1";
    s.aiModel = "m";
    s.aiShowNames = true;
    s.aiConsentBaseUrl = "https://example.invalid/v1";
    s.exclusions = {"/home/u/keep", "/home/u/\"quoted\"\\back"};
    watch::into_settings(s, {true, 2048, 12, true});
    s.language = "en";
    s.profile = "dev";
    return s;
}

}  // namespace

// Keys that are absent take their default and unknown ones are passed over, names being matched
// exactly: "AiConsent" and "language " are unknown. An array gives the values in declared order
// and may stop early, so [null,true] sets aiConsent alone, while a thirteenth value is refused.
// One value of a wrong type or one repeated key refuses the whole record.
TEST(Settings, ReadingRules) {
    Settings english = defaults();
    english.language = "en";
    Settings consent = defaults();
    consent.aiConsent = true;
    Settings all_but_profile = sample();
    all_but_profile.profile.clear();

    struct Case {
        std::string text;
        // The record expected, or none when the text must be refused.
        std::optional<Settings> settings;
        // A part of the error expected. The empty text is found in any error, so rows holding it
        // check the refusal alone.
        const char* in_error;
    } cases[] = {
        {"{}", defaults(), ""},
        {"[]", defaults(), ""},
        {" {\"language\":\"en\",\"theme\":{\"dark\":[1,null]}} \n", english, ""},
        {"[null,true]", consent, ""},
        {"{\"globalCleanup\":null}", defaults(), ""},
        {"[null,false,\"\",\"\",\"\",\"\",false,[],{},\"\",\"\"]", defaults(), ""},
        {"{\"AiConsent\":true,\"language \":\"en\"}", defaults(), ""},
        {"{\"aiConsent\":\"true\",\"language\":\"en\",\"exclusions\":[\"/x\"]}", std::nullopt,
         "invalid type: string \"true\", expected a boolean, for key `aiConsent` in struct "
         "Settings"},
        {"{\"profile\":\"dev\",\"profile\":\"general\"}", std::nullopt,
         "duplicate field `profile`"},
        {"{\"language\":\"en\"} x", std::nullopt, ""},
        {"{\"language\":\"en\"}{}", std::nullopt, ""},
        {"[null,false,\"\",\"\",\"\",\"\",false,[],{},\"\",\"\",\"\",null]", std::nullopt,
         "invalid length 13"},
        {"null", std::nullopt, "expected struct Settings"},
        {"\"settings\"", std::nullopt, "expected struct Settings"},
        {"{\"aiProvider\":3}", std::nullopt, "for key `aiProvider` in struct Settings"},
        {"{\"language\":null}", std::nullopt, "invalid type: null"},
        {"{\"exclusions\":null}", std::nullopt, "for key `exclusions`"},
        {"{\"exclusions\":[\"/a\",null]}", std::nullopt, "at index 1, for key `exclusions`"},
        {"{\"watch\":null}", std::nullopt, "expected struct WatchSettings"},
        {"{\"watch\":{\"enabled\":1}}", std::nullopt,
         "for key `enabled` in struct WatchSettings, for key `watch` in struct Settings"},
        {"{\"globalCleanup\":{\"logAgeDays\":-1}}", std::nullopt,
         "in struct GlobalConfig, for key `globalCleanup` in struct Settings"},
        {"[{\"categories\":\"user_caches\"}]", std::nullopt, "struct GlobalConfig"},
        {"{\"globalCleanup\":{\"customRules\":[{\"folder\":\"a\",\"folder\":\"b\"}]}}",
         std::nullopt, "duplicate field `folder`"},
    };
    for (const auto& c : cases) {
        auto got = schema().parse_text(c.text);
        if (c.settings) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.settings) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_NE(got.error().find(c.in_error), std::string::npos)
                << c.text << " -> " << got.error();
        }
    }
}

TEST(Settings, WrittenFormAndRoundTrip) {
    EXPECT_EQ(schema().to_file_text(defaults()), DEFAULT_FILE);

    Settings s = sample();
    std::string compact = schema().to_json(s).dump();
    EXPECT_TRUE(compact.starts_with("{\"globalCleanup\":{\"categories\":[\"dev_caches\","))
        << compact;
    EXPECT_TRUE(
        compact.ends_with("\"watch\":{\"enabled\":true,\"thresholdMib\":2048,\"intervalHours\":12,"
                          "\"autoClean\":true},\"language\":\"en\",\"profile\":\"dev\","
                          "\"aiConsentBaseUrl\":\"https://example.invalid/v1\"}"))
        << compact;
    // Both the compact and the indented text must give the same record back.
    for (const std::string& text : {compact, schema().to_file_text(s)}) {
        auto back = schema().parse_text(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, s);
    }
    // The array form with every value in declared order reads the same.
    nlohmann::json positional = nlohmann::json::array();
    const nlohmann::ordered_json written = schema().to_json(s);
    // The ordered form yields its values in declared order, the order the array form needs. Each
    // value passes through text to go from the ordered to the plain JSON type; nested sections
    // stay objects, read by key, so the order inside them does not matter.
    for (const auto& value : written) positional.push_back(nlohmann::json::parse(value.dump()));
    auto from_array = schema().read(positional);
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_array, s);
}

TEST(SettingsStore, NoFileGivesDefaultsAndCreatesNothing) {
    TempDir tmp;
    SettingsStore store(tmp.path() / "data" / "settings.json", schema());
    // Loading must not create the folder either: only a save does.
    EXPECT_EQ(store.load(), defaults());
    EXPECT_FALSE(fs::exists(tmp.path() / "data"));
}

// Both missing folders are created by the save, and each is open to its owner only, not just the
// innermost one.
TEST(SettingsStore, SaveCreatesPrivateFoldersAndFile) {
    TempDir tmp;
    fs::path data = tmp.path() / "share" / "vontrel";
    SettingsStore store(data / "settings.json", schema());
    ASSERT_TRUE(store.save(defaults()));

    EXPECT_EQ(names_in(data), SAVED);
    EXPECT_EQ(slurp(data / "settings.json"), DEFAULT_FILE);
    EXPECT_EQ(mode_of(data / "settings.json"), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(tmp.path() / "share"), 0700u);

    Settings s = sample();
    ASSERT_TRUE(store.save(s));
    std::string first = slurp(data / "settings.json");
    // Saving an equal record again must give the same bytes and leave no further name in the
    // folder.
    ASSERT_TRUE(store.save(s));
    EXPECT_EQ(slurp(data / "settings.json"), first);
    EXPECT_EQ(store.load(), s);
    EXPECT_EQ(names_in(data), SAVED);
}

// The temporary file of a save killed before its rename goes with the next
// save; a file at the name temporaries are based on is never written
// through.
TEST(SettingsStore, TemporaryFileLeftByAnEarlierRunIsReplaced) {
    TempDir tmp;
    fs::path file = tmp.path() / "settings.json";
    const std::string left =
        "left over, and longer than the new content will be"
        "................................................"
        "................................................"
        "................................................"
        "................................................"
        "................................................";
    spit(tmp.path() / "settings.json.tmp-k1lledwr1te0", left);
    spit(tmp.path() / "settings.json.tmp", left);
    ::chmod((tmp.path() / "settings.json.tmp").c_str(), 0644);
    SettingsStore store(file, schema());
    ASSERT_TRUE(store.save(defaults()));
    EXPECT_EQ(slurp(file), DEFAULT_FILE);
    // The file at the plain ".tmp" name was given mode 0644, so 0600 here also shows that the
    // saved file is not that one renamed.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_FALSE(fs::exists(tmp.path() / "settings.json.tmp-k1lledwr1te0"));
    EXPECT_EQ(slurp(tmp.path() / "settings.json.tmp"), left);
}

// Stores of one file in several processes (here, several stores in one
// process, each with its own lock): updates of different keys made at once
// all succeed and none is lost.
TEST(SettingsStore, StoresOfOneFileLoseNoChangeOfEachOther) {
    TempDir tmp;
    fs::path file = tmp.path() / "settings.json";
    constexpr int ROUNDS = 40;
    // In their last round, 39, both language writers set "en", and the profile writer sets "dev".
    // Whichever thread finishes last, the final values are known, although the two language
    // writers disagree in the rounds before: in round 1 the first sets "en" and the second "fr".
    struct Writer {
        std::function<void(Settings&, int round)> change;
        // Passed on to update, where it marks a writer that sets the exclusions itself.
        bool sets_exclusions = false;
    };
    const std::vector<Writer> writers = {
        {[](Settings& s, int r) { s.language = r % 2 || r == ROUNDS - 1 ? "en" : "fr"; }},
        {[](Settings& s, int r) { s.language = r % 2 == 0 || r == ROUNDS - 1 ? "en" : "fr"; }},
        {[](Settings& s, int r) { s.profile = r % 2 || r == ROUNDS - 1 ? "dev" : "general"; }},
        {[](Settings& s, int r) { s.exclusions = {"/kept/" + std::to_string(r)}; }, true},
        {[](Settings& s, int r) { s.aiModel = "model-" + std::to_string(r); }},
    };
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (const auto& w : writers)
        threads.emplace_back([&] {
            // A store for each thread, so that no lock inside a store orders the writers and only
            // what they share through the folder can.
            SettingsStore own(file, schema());
            for (int r = 0; r < ROUNDS; ++r)
                if (!own.update([&](Settings& s) { w.change(s, r); }, w.sets_exclusions)) ++failed;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0);
    // A new store knows nothing of the writers, so what it finds is what reached the disk.
    auto loaded = SettingsStore(file, schema()).inspect();
    EXPECT_FALSE(loaded.damaged);
    EXPECT_EQ(loaded.settings.language, "en");
    EXPECT_EQ(loaded.settings.profile, "dev");
    EXPECT_EQ(loaded.settings.exclusions,
              std::vector<std::string>{"/kept/" + std::to_string(ROUNDS - 1)});
    EXPECT_EQ(loaded.settings.aiModel, "model-" + std::to_string(ROUNDS - 1));
    // With all writers done, the file and its lock remain and no temporary file does.
    EXPECT_EQ(names_in(tmp.path()), SAVED);
}

TEST(SettingsStore, UnreadableFileIsKeptAsideOnTheNextSave) {
    using Strings = std::vector<std::string>;
    const struct {
        std::string content;
        std::optional<Strings> exclusions;  // what still reads of them; none: lost
    } cases[] = {
        {"{ \"exclusions\": [\"/home/u/keep\"],", std::nullopt},  // cut short
        {"{\"aiConsent\":\"true\",\"exclusions\":[\"/home/u/keep\"]}", Strings{"/home/u/keep"}},
        {"{\"profile\":\"dev\",\"profile\":\"dev\"}", Strings{}},  // repeated key, no exclusions
        {"", std::nullopt},                                        // empty
        {"{\"language\":\"\xFF\"}", std::nullopt},                 // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir tmp;
        fs::path file = tmp.path() / "settings.json";
        spit(file, c.content);
        SettingsStore store(file, schema());

        // Loading falls back, keeps what still reads of the exclusions and
        // leaves everything as it is.
        auto loaded = store.inspect();
        EXPECT_TRUE(loaded.damaged);
        // Lost means that nothing is known of the exclusions, not that there are none. The
        // repeated profile key leaves a text without exclusions: the list is known to be empty,
        // and nothing is lost.
        EXPECT_EQ(loaded.exclusions_lost, !c.exclusions);
        // Only the exclusions are saved from a damaged file; the rest is default. The second case
        // gives the defaults with "/home/u/keep", whatever its other keys hold.
        Settings expected = defaults();
        if (c.exclusions) expected.exclusions = *c.exclusions;
        EXPECT_EQ(store.load(), expected);
        EXPECT_EQ(slurp(file), c.content);
        EXPECT_TRUE(kept_aside(tmp.path()).empty());

        // A writer of another key would drop exclusions nothing can read: it
        // is refused, and nothing changes.
        if (!c.exclusions) {
            auto refused = store.update([](Settings& s) { s.language = "fr"; });
            ASSERT_FALSE(refused);
            // The refusal names the file, so the user can tell which one has to be looked at.
            EXPECT_NE(refused.error().find(file.string()), std::string::npos) << refused.error();
            EXPECT_EQ(slurp(file), c.content);
            EXPECT_TRUE(kept_aside(tmp.path()).empty());
        }

        // The writer of the exclusions (or any writer, when they still read)
        // replaces the file, which is kept aside first.
        testing::internal::CaptureStderr();
        // The second argument is true just for the cases whose exclusions are lost, so the others
        // show that an ordinary writer may replace a damaged file when nothing would be dropped.
        ASSERT_TRUE(store.update([](Settings& s) { s.language = "fr"; }, !c.exclusions));
        std::string err = testing::internal::GetCapturedStderr();

        auto aside = kept_aside(tmp.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(slurp(aside[0]), c.content);
        EXPECT_EQ(err, "Réglages illisibles conservés sous : " + aside[0].string() + "\n");
        auto now = store.inspect();
        EXPECT_FALSE(now.damaged);
        EXPECT_EQ(now.settings.language, "fr");
        // The update set only the language, so exclusions found here were carried over from the
        // damaged text; where they were lost, the list starts empty.
        EXPECT_EQ(now.settings.exclusions, c.exclusions.value_or(Strings{}));

        // The file reads now: later saves keep nothing more aside.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(store.save(defaults()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(kept_aside(tmp.path()).size(), 1u);
    }
}

// A file larger than a settings record can be (a sparse terabyte, two
// gibibytes) is a damaged file, found so at once without reading it: the
// defaults, nothing known of the exclusions, and the writer of the
// exclusions keeps it aside (a second name, no copy) before replacing it.
TEST(SettingsStore, AFileLargerThanARecordIsDamagedAndKeptAside) {
    // The shifts are done in 64 bits because neither size fits a 32-bit int: two gibibytes are
    // 2147483648, one more than its largest value.
    for (uint64_t size : {uint64_t{1} << 40, uint64_t{2} << 30}) {
        SCOPED_TRACE(size);
        TempDir tmp;
        fs::path file = tmp.path() / "settings.json";
        // The text alone would read as a sound record, so the verdict below rests on the size, and
        // its exclusions are not picked out of it.
        test_support::sparse_file(file, size, R"({"language":"en","exclusions":["/home/u/a"]})");
        SettingsStore store(file, schema());
        auto loaded = store.inspect();
        EXPECT_TRUE(loaded.damaged);
        EXPECT_TRUE(loaded.exclusions_lost);
        EXPECT_EQ(loaded.settings, defaults());
        // As with any file whose exclusions are unknown, a writer that does not set them is
        // refused.
        EXPECT_FALSE(store.update([](Settings& s) { s.language = "fr"; }));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(store.update([](Settings& s) { s.language = "fr"; }, true));
        testing::internal::GetCapturedStderr();
        auto aside = kept_aside(tmp.path());
        ASSERT_EQ(aside.size(), 1u);
        // The name kept aside has the full size, and being a second name of the same file it needs
        // no room for a copy.
        EXPECT_EQ(fs::file_size(aside[0]), size);
        EXPECT_EQ(store.load().language, "fr");
    }
}

// A record whose file would be larger than a load reads (a five-mebibyte
// language text, a list of exclusions grown without end) is refused with
// the user's message and nothing is written: saved, the next start would
// find a damaged file, its exclusions unknown and every cleanup paused. Up
// to the bound it is saved and reads back.
TEST(SettingsStore, ARecordLargerThanTheFileCanBeIsNotSaved) {
    TempDir tmp;
    fs::path file = tmp.path() / "settings.json";
    SettingsStore store(file, schema());
    ASSERT_TRUE(store.save(sample()));
    const std::string before = slurp(file);
    constexpr size_t BOUND = size_t{4} << 20;
    Settings at_bound = sample();
    at_bound.language.clear();
    // The file is measured with an empty language and the text fills what is left. Each "x" takes
    // one byte in JSON, with no escape, so the file comes to exactly 4194304 bytes, as the next
    // line makes sure.
    at_bound.language.assign(BOUND - schema().to_file_text(at_bound).size(), 'x');
    ASSERT_EQ(schema().to_file_text(at_bound).size(), BOUND);
    // A single byte more, to show that the bound itself is allowed and the next size is not.
    Settings over = at_bound;
    over.language.push_back('x');
    Settings five = sample();
    five.language.assign(5 << 20, 'x');
    const struct {
        bool english;
        const char* message;
    } languages[] = {
        {true,
         "The settings were not saved: they would take 5 MiB, more than the 4 MiB a settings "
         "file can hold. Nothing was changed."},
        {false,
         "Réglages non enregistrés : ils occuperaient 5 Mio, plus que les 4 Mio qu'un fichier "
         "de réglages peut contenir. Rien n'a été modifié."},
    };
    for (const auto& l : languages) {
        test_support::English language(l.english);
        auto refused = store.save(five);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), l.message);
        auto updated = store.update([&](Settings& s) { s.language = five.language; });
        // Compares the errors as well, so update must refuse with the same message as save.
        EXPECT_EQ(updated, refused);
        EXPECT_EQ(slurp(file), before);
        EXPECT_EQ(names_in(tmp.path()), SAVED);
    }
    // One byte past the bound is past it.
    EXPECT_FALSE(store.save(over));
    EXPECT_EQ(slurp(file), before);
    EXPECT_FALSE(store.inspect().damaged);
    ASSERT_TRUE(store.save(at_bound));
    // The size on disk is the size of the text: nothing is added when it is written, which would
    // carry a record at the bound past it.
    EXPECT_EQ(fs::file_size(file), BOUND);
    auto loaded = store.inspect();
    EXPECT_FALSE(loaded.damaged);
    EXPECT_EQ(loaded.settings, at_bound);
}

// Errors elsewhere in the record do not matter as long as the whole text is JSON, and entries that
// are no text are dropped, so ["/a",3,null,{"p":"/x"},"/b"] keeps "/a" and "/b". No exclusions at
// all, or an array that ends before index 7, gives an empty list. Nothing is returned when the key
// is repeated, its value is no array, or the text is cut short or followed by more: the list could
// then be wrong without a sign of it.
TEST(SettingsStore, WhatStillReadsOfTheExclusions) {
    using Strings = std::vector<std::string>;
    const struct {
        const char* text;
        std::optional<Strings> kept;
    } cases[] = {
        {R"({"watch":{"enabled":"yes"},"exclusions":["/a","/b"]})", Strings{"/a", "/b"}},
        {R"({"exclusions":["/a",3,null,{"p":"/x"},"/b"],"language":7})", Strings{"/a", "/b"}},
        {R"({"aiConsent":1})", Strings{}},
        {R"({"language":"en","language":"fr","exclusions":["/a"]})", Strings{"/a"}},
        {R"([null,"x","","","","",false,["/a",false]])", Strings{"/a"}},
        {R"([null,"x"])", Strings{}},
        {R"({"exclusions":["/a"],"exclusions":["/b"]})", std::nullopt},
        {R"({"exclusions":"/a"})", std::nullopt},
        {R"({"exclusions":null})", std::nullopt},
        {R"([null,false,"","","","",false,null])", std::nullopt},
        {R"({"exclusions":["/a"]} {})", std::nullopt},
        {R"({"exclusions":["/a"],"wat)", std::nullopt},
        {"null", std::nullopt},
        {"\"/a\"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_manager::salvage_exclusions(c.text), c.kept) << c.text;
}

TEST(SettingsStore, ReadableOrMissingFileIsNotKeptAside) {
    TempDir tmp;
    fs::path file = tmp.path() / "settings.json";
    SettingsStore store(file, schema());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store.save(sample()));  // no file yet
    // An unknown key does not make a file damaged, so the save after this one keeps nothing aside.
    spit(file, "{\"language\":\"en\",\"unknown\":1}");
    ASSERT_TRUE(store.save(sample()));  // a file that reads
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(names_in(tmp.path()), SAVED);
}

// Here the threads share one store. Each adds its own entries to the same list, so reading,
// changing and writing must be one step: two updates starting from the same list would lose an
// entry. All 40, five from each of eight threads, must be there at the end.
TEST(SettingsStore, ConcurrentUpdatesAllLand) {
    TempDir tmp;
    SettingsStore store(tmp.path() / "settings.json", schema());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&store, i] {
            for (int round = 0; round < 5; ++round) {
                auto done = store.update([&](Settings& s) {
                    s.exclusions.push_back("/t" + std::to_string(i) + "/" + std::to_string(round));
                });
                EXPECT_TRUE(done) << done.error();
                (void)store.load();
            }
        });
    }
    for (auto& t : threads) t.join();
    auto got = store.load().exclusions;
    // The threads interleave differently on each run, so both lists are sorted before they are
    // compared.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (int i = 0; i < 8; ++i)
        for (int round = 0; round < 5; ++round)
            want.push_back("/t" + std::to_string(i) + "/" + std::to_string(round));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(SettingsStore, FailuresReportTheSystemTextAndKeepTheFile) {
    TempDir tmp;
    // The expected texts are taken from the system category, so the test does not depend on how
    // the platform words them.
    const std::string not_a_folder = std::generic_category().message(ENOTDIR);
    const std::string is_a_folder = std::generic_category().message(EISDIR);

    // The data folder would sit under a regular file.
    spit(tmp.path() / "plain", "x");
    // Creating the folders fails, since a path cannot go on below a regular file.
    SettingsStore under_file(tmp.path() / "plain" / "data" / "settings.json", schema());
    auto r1 = under_file.save(defaults());
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error(), not_a_folder);
    EXPECT_EQ(slurp(tmp.path() / "plain"), "x");

    // The data folder is itself a regular file.
    SettingsStore file_as_folder(tmp.path() / "plain" / "settings.json", schema());
    auto r2 = file_as_folder.save(defaults());
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), not_a_folder);

    // "settings.json" is a folder: the rename fails, the temporary file goes
    // and nothing is kept aside.
    fs::create_directories(tmp.path() / "d" / "settings.json" / "inner");
    SettingsStore over_folder(tmp.path() / "d" / "settings.json", schema());
    auto r3 = over_folder.save(defaults());
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error(), is_a_folder);
    EXPECT_TRUE(fs::is_directory(tmp.path() / "d" / "settings.json" / "inner"));
    // The names are those of an ordinary save, but "settings.json" is still the folder; the lock
    // is the one thing the failed save added.
    EXPECT_EQ(names_in(tmp.path() / "d"), SAVED);
    EXPECT_TRUE(kept_aside(tmp.path() / "d").empty());
}

TEST(SettingsStore, UnwritableFolderKeepsTheFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir tmp;
    fs::path data = tmp.path() / "data";
    SettingsStore store(data / "settings.json", schema());
    ASSERT_TRUE(store.save(sample()));
    std::string before = slurp(data / "settings.json");
    ::chmod(data.c_str(), 0500);
    // In a folder of mode 0500 no name can be created or replaced. The result is checked only once
    // the mode is back, because an ASSERT leaving the test earlier would leave a folder that
    // cannot be emptied.
    auto r = store.save(defaults());
    ::chmod(data.c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::generic_category().message(EACCES));
    EXPECT_EQ(slurp(data / "settings.json"), before);
}

TEST(SettingsStore, FailedSaveAfterKeepingAsideLeavesNoCopy) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "small");
    // A full disk makes the write fail once the damaged file has its second
    // name (which takes no room).
    auto mount = removal_support::TestMount::tmpfs(tmp.path() / "small", "64k");
    // Mounting needs rights that not every machine gives; without them there is no small disk to
    // fill and the test is skipped.
    if (!mount) GTEST_SKIP() << mount.why();
    fs::path file = tmp.path() / "small/settings.json";
    spit(file, "{broken");
    {
        std::ofstream out(tmp.path() / "small/filler", std::ios::binary);
        // Blocks are written until one fails. The disk holds 64 KiB, so 16 blocks of 4096 bytes
        // are more than enough, and leaving the scope closes the file before the store writes.
        const std::string block(4096, 'x');
        while (out.write(block.data(), block.size())) {
        }
    }
    SettingsStore store(file, schema());
    testing::internal::CaptureStderr();
    // The exclusions of "{broken" are unknown, so without true the save would be refused before it
    // met the full disk.
    auto r = store.save(defaults(), true);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::generic_category().message(ENOSPC));
    EXPECT_EQ(slurp(file), "{broken");
    // The second name given to the damaged file is taken away again when the write fails, and no
    // message speaks of a copy that is not there.
    EXPECT_TRUE(kept_aside(tmp.path() / "small").empty());
    EXPECT_EQ(err, "");
}

TEST(SettingsStore, NonUtf8TextIsRefusedNotAltered) {
    TempDir tmp;
    SettingsStore store(tmp.path() / "settings.json", schema());
    ASSERT_TRUE(store.save(sample()));
    std::string before = slurp(tmp.path() / "settings.json");
    Settings s = sample();
    // A lone E9 byte, "é" in Latin-1, is not valid UTF-8, though a Linux path may hold it.
    // Replacing it would save an exclusion that no longer names the folder to keep, so the whole
    // save is refused.
    s.exclusions.push_back("/home/u/caf\xE9");
    auto r = store.save(s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("UTF-8"), std::string::npos) << r.error();
    EXPECT_EQ(slurp(tmp.path() / "settings.json"), before);
}

}  // namespace settings_test
