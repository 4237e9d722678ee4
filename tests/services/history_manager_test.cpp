#include "services/history_manager.hpp"

#include "shell/i18n.hpp"
#include "shell/line_journals.hpp"
#include "shell/locks.hpp"
#include "shell/store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace history_manager_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace history_manager;

namespace {

using test_support::English;
using test_support::read_file;
using test_support::TempDir;
using test_support::Umask;
using test_support::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

const char* const HEADER_EN =
    "date,type,location,files,done,skipped,failed,space_scanned,space_processed,space_freed\n";
const char* const HEADER_FR =
    "date,type,emplacement,fichiers,traites,ignores,echecs,espace_analyse,espace_traite,"
    "espace_libere\n";

}  // namespace

// ---- journal -------------------------------------------------------------

TEST(HistoryJournal, AppendStampsTheClockAndWritesSortedCompactLines) {
    TempDir dir;
    History history(dir.path() / "history.jsonl");
    ASSERT_TRUE(history.append_at({{"kind", "scan"}, {"id", 7}, {"dateUnix", 8}, {"b", {1, 2}}},
                                  1'700'000'123'456));
    ASSERT_TRUE(history.append_at({{"kind", "before1970"}, {"id", 7}}, -5'000));
    ASSERT_TRUE(history.append_at(json::array({1, 2}), 1'000));  // not an object: as it is
    ASSERT_TRUE(history.append_at({{"root", "caf\xC3\xA9 \xFF"}}, 0));

    EXPECT_EQ(read_file(history.path()),
              "{\"b\":[1,2],\"dateUnix\":1700000123,\"id\":1700000123456,\"kind\":\"scan\"}\n"
              "{\"dateUnix\":0,\"id\":0,\"kind\":\"before1970\"}\n"
              "[1,2]\n"
              "{\"dateUnix\":0,\"id\":0,\"root\":\"caf\xC3\xA9 \xEF\xBF\xBD\"}\n");
}

TEST(HistoryJournal, AppendWithTheRealClock) {
    TempDir dir;
    History history(dir.path() / "history.jsonl");
    auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(history.append({{"kind", "scan"}}));
    auto after = std::chrono::system_clock::now();
    auto ms = [](auto t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    auto records = history.list(SIZE_MAX);
    ASSERT_EQ(records.size(), 1u);
    int64_t id = records[0]["id"].get<int64_t>();
    EXPECT_GE(id, ms(before));
    EXPECT_LE(id, ms(after));
    EXPECT_EQ(records[0]["dateUnix"].get<int64_t>(), id / 1000);
}

TEST(HistoryJournal, ListIsNewestFirstAndBoundedByLimit) {
    TempDir dir;
    History history(dir.path() / "history.jsonl");
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(history.append_at({{"n", i}}, i * 1000));

    struct Case {
        size_t limit;
        std::vector<int> ns;
    } cases[] = {{0, {}}, {1, {3}}, {2, {3, 2}}, {3, {3, 2, 1}}, {SIZE_MAX, {3, 2, 1}}};
    for (const auto& c : cases) {
        std::vector<int> got;
        for (const auto& r : history.list(c.limit)) got.push_back(r["n"].get<int>());
        EXPECT_EQ(got, c.ns) << "limit " << c.limit;
    }
}

TEST(HistoryJournal, ListSkipsLinesThatDoNotParse) {
    TempDir dir;
    fs::path path = dir.path() / "history.jsonl";
    write_file(path,
               "{\"n\":1}\r\n"  // CRLF line
               "garbage\n"
               "\n"
               "   \r\n"
               "{\"n\":2} trailing\n"
               "{\"n\":\"\xFF\"}\n"  // invalid UTF-8 inside a string
               "{\"n\":3}\n"
               "{\"n\":4,\"half");  // an append cut short
    History history(path);
    const std::vector<json> expected = {json::parse(R"({"n":3})"), json::parse(R"({"n":1})")};
    EXPECT_EQ(history.list(SIZE_MAX), expected);
    // The limit counts parsed records, not lines.
    EXPECT_EQ(history.list(2), expected);
    EXPECT_EQ(history.list(1), std::vector<json>{expected[0]});

    // A complete last line without its line feed still counts.
    write_file(path, "{\"n\":1}\n{\"n\":2}");
    EXPECT_EQ(history.list(1), std::vector<json>{json::parse(R"({"n":2})")});
}

// A crash in the middle of an append leaves half a line: the next record
// still gets a line of its own.
TEST(HistoryJournal, ARecordAfterATornLineIsKept) {
    TempDir tmp;
    fs::path file = tmp.path() / "history.jsonl";
    History h(file);
    ASSERT_TRUE(h.append_at(json{{"kind", "scan"}}, 1000));
    {
        std::ofstream torn(file, std::ios::app | std::ios::binary);
        torn << R"({"kind":"tr)";
    }
    ASSERT_TRUE(h.append_at(json{{"kind", "delete"}}, 2000));
    auto records = h.list(10);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["kind"], "delete");
    EXPECT_EQ(records[1]["kind"], "scan");

    DiskHistory disk(tmp.path() / "disk-history.jsonl");
    ASSERT_TRUE(disk.record_at(1, 2, true, 10));
    {
        std::ofstream torn(tmp.path() / "disk-history.jsonl", std::ios::app | std::ios::binary);
        torn << R"({"dateUnix":2)";
    }
    ASSERT_TRUE(disk.record_at(3, 4, true, 20));
    EXPECT_EQ(disk.list(), (std::vector<DiskSample>{{10, 1, 2}, {20, 3, 4}}));
}

// A record nested deeper than any the program writes is skipped as a line
// that does not read: writing it out again (the journal screen, an export)
// would recurse once per level and end the program.
TEST(HistoryJournal, ARecordNestedTooDeepIsSkipped) {
    TempDir dir;
    fs::path path = dir.path() / "history.jsonl";
    write_file(path, "{\"n\":1}\n{\"kind\":\"trash\",\"items\":" +
                         test_support::nested_json(100000) + "}\n{\"n\":2}\n");
    History history(path);
    auto records = history.list(SIZE_MAX);
    const std::vector<json> expected = {json::parse(R"({"n":2})"), json::parse(R"({"n":1})")};
    ASSERT_EQ(records, expected);
    EXPECT_EQ(export_records(records, false),
              "[\n  {\n    \"n\": 2\n  },\n  {\n    \"n\": 1\n  }\n]");
}

// A file grown beyond reason (a sparse terabyte) is read from its end within
// a bound: nothing there reads, nothing runs out of memory, and what is
// appended after it is listed.
TEST(HistoryJournal, AFileBeyondItsBoundIsReadFromItsEnd) {
    TempDir dir;
    const fs::path journal = dir.path() / "history.jsonl", disk = dir.path() / "disk-history.jsonl";
    test_support::sparse_file(journal, uint64_t{1} << 40, "{\"n\":0}\n");
    test_support::sparse_file(disk, uint64_t{1} << 40, "{\"dateUnix\":1,\"total\":2,\"used\":1}\n");
    History history(journal);
    EXPECT_TRUE(history.list(SIZE_MAX).empty());
    ASSERT_TRUE(history.append_at(json{{"n", 1}}, 5000));
    EXPECT_EQ(history.list(SIZE_MAX),
              (std::vector<json>{{{"dateUnix", 5}, {"id", 5000}, {"n", 1}}}));

    DiskHistory samples(disk);
    EXPECT_TRUE(samples.list().empty());
    EXPECT_TRUE(*samples.record_at(10, 20, false, 100));
    EXPECT_FALSE(*samples.record_at(10, 20, false, 200));
    EXPECT_EQ(samples.list(), (std::vector<DiskSample>{{100, 10, 20}}));
}

// A record whose line would be longer than the reader takes (a cleanup of
// very many items) is refused with the user's message and not written: it
// would be skipped when read, and what it stands for lost. Up to the bound a
// line is written and read back.
TEST(HistoryJournal, ALineTheReaderWouldSkipIsNeverWritten) {
    TempDir dir;
    const fs::path path = dir.path() / "history.jsonl";
    constexpr size_t LINE = 200;
    History history(path, file_io::LineBounds{LINE, 1 << 20});
    ASSERT_TRUE(history.append_at(json{{"n", 1}}, 1000));
    const std::string before = read_file(path);
    // {"dateUnix":2,"id":2000,"items":"…"}: 35 bytes around the items.
    auto record = [](size_t line) { return json{{"items", std::string(line - 35, 'i')}}; };
    json stamped = record(LINE);
    stamped["dateUnix"] = 2;
    stamped["id"] = 2000;
    ASSERT_EQ(stamped.dump().size(), LINE);
    const struct {
        bool english;
        const char* message;
    } languages[] = {
        {true,
         "The journal cannot keep this record: its line would take 201 bytes, more than the "
         "200 bytes a journal line can hold."},
        {false,
         "Le journal ne peut pas garder cet enregistrement : sa ligne occuperait 201 octets, "
         "plus que les 200 octets qu'une ligne du journal peut contenir."},
    };
    for (const auto& l : languages) {
        test_support::English language(l.english);
        auto refused = history.append_at(record(LINE + 1), 2000);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), l.message);
        EXPECT_EQ(read_file(path), before);
    }
    ASSERT_TRUE(history.append_at(record(LINE), 2000));
    auto records = history.list(SIZE_MAX);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["items"], record(LINE)["items"]);
    EXPECT_EQ(records[1]["n"], 1);
}

TEST(HistoryJournal, MissingOrUnreadableFileListsNothing) {
    TempDir dir;
    EXPECT_TRUE(History(dir.path() / "absent.jsonl").list(SIZE_MAX).empty());
    EXPECT_TRUE(History(dir.path()).list(SIZE_MAX).empty());  // a folder, not a file
}

TEST(HistoryJournal, AppendCreatesPrivateFileAndFolders) {
    TempDir dir;
    Umask umask(0);
    fs::path path = dir.path() / "a" / "b" / "history.jsonl";
    History history(path);
    ASSERT_TRUE(history.append_at({{"kind", "scan"}}, 1000));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
    ASSERT_TRUE(history.append_at({{"kind", "scan"}}, 2000));
    EXPECT_EQ(history.list(SIZE_MAX).size(), 2u);

    // An existing folder keeps its own mode.
    fs::create_directory(dir.path() / "open");
    fs::permissions(dir.path() / "open", fs::perms(0755));
    ASSERT_TRUE(History(dir.path() / "open" / "h.jsonl").append_at({{"k", 1}}, 0));
    EXPECT_EQ(mode_of(dir.path() / "open"), 0755u);
}

TEST(HistoryJournal, AppendFailureIsTheSystemsMessage) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    // A regular file where a folder is needed: at the folder step and at the open.
    for (fs::path path :
         {dir.path() / "file" / "sub" / "history.jsonl", dir.path() / "file" / "history.jsonl"}) {
        auto r = History(path).append_at({{"kind", "scan"}}, 0);
        ASSERT_FALSE(r) << path;
        EXPECT_FALSE(r.error().empty());
    }
    // The journal path itself is a folder.
    fs::create_directory(dir.path() / "journal");
    auto r = History(dir.path() / "journal").append_at({{"kind", "scan"}}, 0);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

// Two stores on one file keep separate turns, as two processes would, and
// share the store's lock: only writing each line with one append keeps the
// lines whole.
TEST(HistoryJournal, ConcurrentAppendsKeepWholeLines) {
    TempDir dir;
    fs::path path = dir.path() / "history.jsonl";
    History first(path), second(path);
    const std::string big(200'000, 'x');
    constexpr int per_thread = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        History& store = t % 2 ? first : second;
        threads.emplace_back([&store, &big, t] {
            for (int i = 0; i < per_thread; ++i) {
                ASSERT_TRUE(store.append_at({{"t", t}, {"i", i}, {"pad", big}}, 1000));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(first.list(SIZE_MAX).size(), 4u * per_thread);
}

// Two copies of the program appending to one data folder at once: every
// record and every sample of each is there, each on a line of its own.
TEST(HistoryJournal, TwoCopiesAppendingAtOnceLoseNothing) {
    TempDir dir;
    const fs::path journal = dir.path() / "history.jsonl", disk = dir.path() / "disk-history.jsonl";
    const int n = test_support::rounds(20);
    const std::string pad(100'000, 'x');
    ASSERT_NO_FATAL_FAILURE(test_support::processes_at_once(2, [&](int copy) {
        History history(journal);
        DiskHistory samples(disk);
        for (int i = 0; i < n; ++i) {
            if (!history.append_at({{"copy", copy}, {"i", i}, {"pad", pad}}, 1000 + i)) return 1;
            auto sampled = samples.record_at(copy, i, true, 1000 + i);
            if (!sampled || !*sampled) return 2;
        }
        return 0;
    }));

    std::set<std::pair<int, int>> records, taken;
    std::istringstream lines(read_file(journal));
    for (std::string line; std::getline(lines, line);) {
        // A line the other copy is still writing is never taken for a torn
        // one: no empty line comes between them.
        ASSERT_FALSE(line.empty());
        auto record = json::parse(line, nullptr, false);
        ASSERT_TRUE(record.is_object()) << line.substr(0, 80);
        EXPECT_EQ(record["pad"], pad);
        EXPECT_TRUE(records.emplace(record["copy"].get<int>(), record["i"].get<int>()).second);
    }
    for (const auto& s : DiskHistory(disk).list())
        EXPECT_TRUE(taken.emplace(static_cast<int>(s.used), static_cast<int>(s.total)).second);
    EXPECT_EQ(records.size(), 2u * n);
    EXPECT_EQ(taken.size(), 2u * n);
}

// Another copy of the program holding a store's lock alone (a rewrite, that
// copy stopped in the middle of it) makes an append wait for it no longer
// than the bound. The line is written all the same, as the move log writes
// its own: the record of something done must not be lost for a lock, and
// nothing of this program rewrites the journal. The answer says the lock
// was not had. Another appender holds the lock shared and makes nobody wait.
TEST(HistoryJournal, AnAppendWaitsForAHeldLockNoLongerThanTheBound) {
    test_support::English english(true);
    test_support::LockWait short_wait("200");
    const struct {
        const char* what;
        bool alone;
    } cases[] = {{"a rewrite holds the lock", true}, {"another appender holds it", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path journal = dir.path() / "history.jsonl";
        const fs::path disk = dir.path() / "disk-history.jsonl";
        History history(journal);
        DiskHistory samples(disk);
        {
            std::vector<store::Transaction> rewrites;
            std::vector<store::SharedRound> appenders;
            for (const fs::path& file : {journal, disk}) {
                if (c.alone) {
                    auto round = store::open(file, {.read = false});
                    ASSERT_TRUE(round);
                    rewrites.push_back(std::move(*round));
                } else {
                    auto round = store::open_shared(file);
                    ASSERT_TRUE(round && round->lock_error() == 0);
                    appenders.push_back(std::move(*round));
                }
            }
            auto appended = history.append_at({{"n", 1}}, 1'000'000);
            auto sampled = samples.record_at(1, 2, false, 1000);
            if (c.alone) {
                ASSERT_FALSE(appended);
                EXPECT_EQ(appended.error(), file_io::held_message());
                ASSERT_FALSE(sampled);
                EXPECT_EQ(sampled.error(), file_io::held_message());
            } else {
                EXPECT_TRUE(appended);
                EXPECT_TRUE(sampled && *sampled);
            }
            EXPECT_EQ(history.list(SIZE_MAX),
                      (std::vector<json>{{{"dateUnix", 1000}, {"id", 1'000'000}, {"n", 1}}}));
            EXPECT_EQ(samples.list(), (std::vector<DiskSample>{{1000, 1, 2}}));
        }
        // Once the holder let go, the next appends have the lock.
        EXPECT_TRUE(history.append_at({{"n", 2}}, 2'000'000));
        EXPECT_TRUE(samples.record_at(3, 4, true, 2000));
        EXPECT_EQ(history.list(SIZE_MAX).size(), 2u);
        EXPECT_EQ(samples.list().size(), 2u);
    }
}

// ---- export --------------------------------------------------------------

TEST(HistoryExport, CsvHeaderFollowsTheLanguage) {
    for (bool english : {false, true}) {
        English lang(english);
        EXPECT_EQ(export_records({}, true), english ? HEADER_EN : HEADER_FR);
    }
}

TEST(HistoryExport, CsvRowsRunOldestToNewest) {
    TempDir dir;
    History history(dir.path() / "history.jsonl");
    ASSERT_TRUE(history.append_at(
        {{"kind", "scan"}, {"root", "/home/u"}, {"files", 10}, {"done", 3}, {"allocated", 4096}},
        86'400'000));
    ASSERT_TRUE(history.append_at({{"kind", "trash"},
                                   {"root", "/a,b"},
                                   {"skipped", 1},
                                   {"failed", 0},
                                   {"estimatedBytes", 5},
                                   {"freedBytes", 6},
                                   {"extra", "ignored"}},
                                  2 * 86'400'000));
    English lang(true);
    EXPECT_EQ(export_records(history.list(SIZE_MAX), true),
              std::string(HEADER_EN) +
                  "1970-01-02,scan,/home/u,10,3,,,4096,,\n"
                  "1970-01-03,trash,\"/a,b\",,,1,0,,5,6\n");
}

TEST(HistoryExport, CsvDateColumn) {
    struct Case {
        json date;  // null: no "dateUnix" key
        const char* expected;
    } cases[] = {
        {nullptr, "1970-01-01"},
        {0, "1970-01-01"},
        {86'399, "1970-01-01"},
        {-1, "1969-12-31"},  // floor, not truncation toward zero
        {-86'400, "1969-12-31"},
        {-86'401, "1969-12-30"},
        {951'782'400, "2000-02-29"},
        {1'709'164'800, "2024-02-29"},
        {4'107'542'400, "2100-03-01"},  // 2100 is not a leap year
        {253'402'300'799, "9999-12-31"},
        {253'402'300'800, "10000-01-01"},
        {-62'135'596'800, "0001-01-01"},
        {-62'167'219'200, "0000-01-01"},
        {-62'167'219'201, "-0001-12-31"},
        {9'223'372'036'854'775'807LL, "292277026596-12-04"},
        {json(std::numeric_limits<int64_t>::min()), "-292277022657-01-27"},
        {json(uint64_t{9'223'372'036'854'775'808ULL}), "1970-01-01"},  // above i64
        {1.5e9, "1970-01-01"},                                         // not an integer
        {"1700000000", "1970-01-01"},
    };
    English lang(true);
    for (const auto& c : cases) {
        json record = {{"kind", "scan"}};
        if (!c.date.is_null()) record["dateUnix"] = c.date;
        std::string out = export_records({record}, true);
        std::string row = out.substr(std::string(HEADER_EN).size());
        EXPECT_EQ(row, std::string(c.expected) + ",scan,,,,,,,,\n") << c.date.dump();
    }
}

TEST(HistoryExport, CsvField) {
    struct Case {
        json value;
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {42, "42"},
        {-3, "-3"},
        {1.5, "1.5"},
        {true, "true"},
        {false, "false"},
        {json::array({1, "a"}), "\"[1,\"\"a\"\"]\""},
        {json::object({{"k", 1}}), "\"{\"\"k\"\":1}\""},
        {json::object(), "{}"},
        {json::array(), "[]"},
        {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(csv_field(&c.value), c.expected) << c.value.dump();
    EXPECT_EQ(csv_field(nullptr), "");
}

TEST(HistoryExport, JsonIsPrettyPrintedInTheGivenOrder) {
    EXPECT_EQ(export_records({}, false), "[]");
    std::vector<json> records = {
        {{"kind", "trash"}, {"items", json::array({{{"path", "/x"}, {"allocated", 1}}})}},
        {{"kind", "scan"}, {"auto", true}, {"empty", json::object()}},
    };
    EXPECT_EQ(export_records(records, false),
              "[\n"
              "  {\n"
              "    \"items\": [\n"
              "      {\n"
              "        \"allocated\": 1,\n"
              "        \"path\": \"/x\"\n"
              "      }\n"
              "    ],\n"
              "    \"kind\": \"trash\"\n"
              "  },\n"
              "  {\n"
              "    \"auto\": true,\n"
              "    \"empty\": {},\n"
              "    \"kind\": \"scan\"\n"
              "  }\n"
              "]");
}

TEST(HistoryExport, CsvFormByName) {
    struct Case {
        const char* path;
        bool csv;
    } cases[] = {
        {"/tmp/out.csv", true},   {"/tmp/OUT.CSV", true},
        {".csv", true},           {"a.Csv", true},
        {"csv", false},           {"a.csv.json", false},
        {"a.json", false},        {"a.txt", false},
        {"noext", false},         {"", false},
        {"/tmp/csv/file", false}, {"a.csvx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(export_is_csv(c.path), c.csv) << c.path;
}

// ---- disk history ----------------------------------------------------------

TEST(HistoryDisk, OneUnforcedSampleAnHour) {
    TempDir dir;
    DiskHistory disk(dir.path() / "disk-history.jsonl");
    const uint64_t t0 = 1'700'000'000;
    struct Step {
        uint64_t now;
        bool force, written;
    } steps[] = {
        {t0, false, true},            // the first sample
        {t0 + 3599, false, false},    // under an hour
        {t0 + 3600, false, true},     // an hour later
        {t0 + 3601, true, true},      // forced
        {t0 + 3602, true, true},      // forced again at once
        {t0 - 10'000, false, false},  // clock set back before the last sample
        {t0 + 3602 + 3599, false, false},
        {t0 + 3602 + 3600, false, true},
        {t0 - 20'000, true, true},           // forced in the past
        {t0 - 20'000 + 3599, false, false},  // the past sample is now the last
        {t0 - 20'000 + 3600, false, true},
    };
    std::vector<DiskSample> expected;
    for (const auto& s : steps) {
        auto r = disk.record_at(100 + s.now % 7, 1000, s.force, s.now);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, s.written) << s.now - t0;
        if (s.written) expected.push_back({s.now, 100 + s.now % 7, 1000});
    }
    EXPECT_EQ(disk.list(), expected);
}

// A sample's line is what the file has always held, keys sorted, so that
// the files written before read on and the new lines read as they did.
TEST(HistoryDisk, FileLinesHaveSortedKeys) {
    TempDir dir;
    DiskHistory disk(dir.path() / "disk-history.jsonl");
    const std::string before = "{\"dateUnix\":1,\"total\":3,\"used\":2}\n";
    write_file(disk.path(), before);
    ASSERT_TRUE(disk.record_at(5, 18'446'744'073'709'551'615ULL, false, 1'700'000'000));
    ASSERT_TRUE(disk.record_at(0, 0, true, 0));
    EXPECT_EQ(read_file(disk.path()),
              before +
                  "{\"dateUnix\":1700000000,\"total\":18446744073709551615,\"used\":5}\n"
                  "{\"dateUnix\":0,\"total\":0,\"used\":0}\n");
    EXPECT_EQ(disk.list(),
              (std::vector<DiskSample>{
                  {1, 2, 3}, {1'700'000'000, 5, 18'446'744'073'709'551'615ULL}, {0, 0, 0}}));
    EXPECT_EQ(to_json(DiskSample{1, 2, 3}).dump(), "{\"dateUnix\":1,\"used\":2,\"total\":3}");
}

TEST(HistoryDisk, RecordWithTheRealClock) {
    TempDir dir;
    DiskHistory disk(dir.path() / "disk-history.jsonl");
    auto r = disk.record(1, 2, false);
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_FALSE(*disk.record(1, 2, false));
    EXPECT_TRUE(*disk.record(1, 2, true));
    auto samples = disk.list();
    ASSERT_EQ(samples.size(), 2u);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    EXPECT_LE(samples[0].dateUnix, static_cast<uint64_t>(now));
    EXPECT_GE(samples[0].dateUnix + 60, static_cast<uint64_t>(now));
}

TEST(HistoryDisk, UnreadableLinesAreSkipped) {
    TempDir dir;
    fs::path path = dir.path() / "disk-history.jsonl";
    write_file(path,
               "{\"dateUnix\":10,\"total\":100,\"used\":50}\n"
               "{\"dateUnix\":-1,\"total\":100,\"used\":50}\n"
               "{\"dateUnix\":11,\"total\":\"100\",\"used\":50}\n"
               "{\"dateUnix\":12,\"total\":100.0,\"used\":50}\n"
               "{\"dateUnix\":13,\"total\":100}\n"
               "{\"dateUnix\":14,\"total\":100,\"used\":50,\"used\":60}\n"
               "{\"dateUnix\":15,\"total\":100,\"used\":null}\n"
               "{\"dateUnix\":16,\"total\":18446744073709551616,\"used\":1}\n"
               "[10,100,50]\n"
               "garbage\n"
               "\n"
               "{\"dateUnix\":20,\"total\":200,\"used\":70,\"extra\":\"x\",\"extra\":1,"
               "\"nested\":{\"used\":1,\"used\":2}}\r\n"
               "{\"dateUnix\":30,\"total\":300,");
    DiskHistory disk(path);
    std::vector<DiskSample> expected = {{10, 50, 100}, {20, 70, 200}};
    EXPECT_EQ(disk.list(), expected);

    // The last readable sample decides the hour rule.
    auto r = disk.record_at(1, 1, false, 20 + 3599);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(*disk.record_at(1, 1, false, 20 + 3600));
}

TEST(HistoryDisk, MissingFileAndPrivateCreation) {
    TempDir dir;
    Umask umask(0);
    fs::path path = dir.path() / "data" / "disk-history.jsonl";
    DiskHistory disk(path);
    EXPECT_TRUE(disk.list().empty());
    ASSERT_TRUE(disk.record_at(1, 2, false, 1'700'000'000));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
}

TEST(HistoryDisk, RecordFailureIsTheSystemsMessage) {
    TempDir dir;
    write_file(dir.path() / "file", "x");
    auto r = DiskHistory(dir.path() / "file" / "disk-history.jsonl").record_at(1, 2, true, 0);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

}  // namespace history_manager_test
