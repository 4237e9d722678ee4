#include "shell/line_journals.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "files_support.hpp"
#include "test_support.hpp"

namespace line_journals_test {

using files_support::mode_of;

namespace {

// Every line `read_lines` passes.
std::vector<std::string> lines_of(const std::filesystem::path& file, file_io::LineBounds bounds,
                                  bool last_first, size_t stop_after = SIZE_MAX) {
    std::vector<std::string> out;
    auto read = file_io::read_lines(file, bounds, last_first, [&](std::string_view line) {
        out.emplace_back(line);
        return out.size() < stop_after;
    });
    EXPECT_TRUE(read) << file;
    return out;
}

}  // namespace

// A journal line written after a crash cut the previous one short stays a
// line of its own; the file is created private.
TEST(FileIoDurable, AppendedLinesStayWholeAfterATornOne) {
    test_support::TempDir dir;
    const auto file = dir / "history.jsonl";
    ASSERT_EQ(file_io::append_line_durably(file, "{\"a\":1}\n"), 0);
    EXPECT_EQ(mode_of(file), 0600u);
    {
        std::ofstream torn(file, std::ios::app | std::ios::binary);
        torn << "{\"b\":";
    }
    ASSERT_EQ(file_io::append_line_durably(file, "{\"c\":3}\n"), 0);
    ASSERT_EQ(file_io::append_line_durably(file, "{\"d\":4}\n"), 0);
    EXPECT_EQ(test_support::read_file(file), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n{\"d\":4}\n");
    EXPECT_EQ(file_io::append_line_durably(dir / "missing/x.jsonl", "x\n"), ENOENT);
}

// An append that cannot be written whole (the file system full, here the
// process's file size limit) takes back what part of the line went in, so
// the file still ends with its last whole line; a link at the name is
// never followed, with or without the syncs.
TEST(FileIoDurable, AFailedAppendLeavesTheLastWholeLineAndNoLinkIsFollowed) {
    test_support::TempDir dir;
    const auto file = dir / "history.jsonl";
    const std::string first = "{\"a\":1}\n";
    ASSERT_EQ(file_io::append_line_durably(file, first), 0);
    const std::string big = "{\"b\":\"" + std::string(10000, 'x') + "\"}\n";
    for (bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "durable" : "written");
        std::optional<test_support::FileSizeLimit> small(std::in_place, 4096);
        ASSERT_TRUE(*small);
        const int got =
            durable ? file_io::append_line_durably(file, big) : file_io::append_line(file, big);
        small.reset();
        EXPECT_EQ(got, EFBIG);
        EXPECT_EQ(test_support::read_file(file), first);
    }
    ASSERT_EQ(file_io::append_line_durably(file, "{\"c\":3}\n"), 0);
    EXPECT_EQ(test_support::read_file(file), first + "{\"c\":3}\n");

    test_support::write_file(dir / "elsewhere", "kept\n");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "linked.jsonl");
    std::filesystem::create_symlink(dir / "nothing", dir / "dangling.jsonl");
    for (const char* name : {"linked.jsonl", "dangling.jsonl"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(file_io::append_line_durably(dir / name, "x\n"), ELOOP);
        EXPECT_EQ(file_io::append_line(dir / name, "x\n"), ELOOP);
    }
    EXPECT_EQ(test_support::read_file(dir / "elsewhere"), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "nothing"));
}

// A file of lines is read a line at a time from either end: a line too long
// is skipped, and of a file too large only its newest lines are read, the
// first of them only when it is whole.
TEST(FileIoLines, ReadFromEitherEndWithinTheirBounds) {
    test_support::TempDir dir;
    using Lines = std::vector<std::string>;
    const std::string long_line(70000, 'x');  // across chunks
    struct Case {
        const char* name;
        std::string content;
        file_io::LineBounds bounds;
        Lines lines;  // in file order
        bool cut = false;
    } cases[] = {
        {"empty", "", {}, {}},
        {"one line without its feed", "a", {}, {"a"}},
        {"a final feed makes no empty line", "a\nb\n", {}, {"a", "b"}},
        {"empty lines and carriage returns", "a\r\n\n\r\nb", {}, {"a", "", "", "b"}},
        {"a line across chunks", "a\n" + long_line + "\nb\n", {}, {"a", long_line, "b"}},
        {"a line too long is skipped", "a\n" + long_line + "\nb\n", {1000, 1 << 20}, {"a", "b"}},
        {"a last line too long", "a\n" + long_line, {1000, 1 << 20}, {"a"}},
        {"the tail starts inside a line", "first\nsecond\nthird\n", {100, 9}, {"third"}, true},
        {"the tail starts at a line",
         "first\nsecond\nthird\n",
         {100, 13},
         {"second", "third"},
         true},
        {"the tail is the whole file", "first\nsecond\n", {100, 13}, {"first", "second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "lines.jsonl";
        test_support::write_file(file, c.content);
        EXPECT_EQ(lines_of(file, c.bounds, false), c.lines);
        EXPECT_EQ(lines_of(file, c.bounds, true), Lines(c.lines.rbegin(), c.lines.rend()));
        EXPECT_EQ(file_io::read_lines(file, c.bounds, true, [](auto) { return true; })->cut, c.cut);
    }

    // The visitor stops the reading.
    test_support::write_file(dir / "three", "1\n2\n3\n");
    EXPECT_EQ(lines_of(dir / "three", {}, true, 2), (Lines{"3", "2"}));
    EXPECT_EQ(lines_of(dir / "three", {}, false, 1), (Lines{"1"}));

    // A sparse terabyte: its last bytes are one line too long, read at once.
    test_support::sparse_file(dir / "huge", uint64_t{1} << 40, "{\"a\":1}\n");
    EXPECT_TRUE(lines_of(dir / "huge", {1 << 20, 8 << 20}, true).empty());
    EXPECT_TRUE(lines_of(dir / "huge", {1 << 20, 8 << 20}, false).empty());

    // Only regular files, never a wait.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo = file_io::read_lines(dir / "fifo", {}, true, [](auto) { return true; });
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), EINVAL);
    EXPECT_EQ(file_io::read_lines(dir / "missing", {}, true, [](auto) { return true; }).error(),
              ENOENT);
}

// Two processes appending long lines to one file at once, as two copies of
// the program appending in one shared round of a store: each line lands
// whole and once, and a line the other is still writing is never taken for
// one a crash cut short, so no empty line comes between them.
TEST(LineJournals, TwoProcessesAppendingLongLinesAtOnceLeaveNoEmptyLine) {
    test_support::TempDir dir;
    const auto file = dir / "history.jsonl";
    const int n = test_support::rounds(40);
    const std::string pad(256 * 1024, 'x');
    auto line_of = [&](int copy, int i) {
        return std::to_string(copy) + " " + std::to_string(i) + " " + pad;
    };
    ASSERT_NO_FATAL_FAILURE(test_support::processes_at_once(2, [&](int copy) {
        for (int i = 0; i < n; ++i) {
            const std::string line = line_of(copy, i) + "\n";
            const int error =
                i % 2 ? file_io::append_line_durably(file, line) : file_io::append_line(file, line);
            if (error) return 1;
        }
        return 0;
    }));

    const std::string content = test_support::read_file(file);
    EXPECT_TRUE(content.ends_with('\n'));
    size_t empty = 0, damaged = 0;
    std::set<std::pair<int, int>> seen;
    for (size_t at = 0; at < content.size();) {
        const size_t end = std::min(content.find('\n', at), content.size());
        const std::string_view line(content.data() + at, end - at);
        int copy = -1, i = -1;
        if (line.empty())
            ++empty;
        else if (std::sscanf(std::string(line.substr(0, 32)).c_str(), "%d %d", &copy, &i) != 2 ||
                 line != line_of(copy, i) || !seen.emplace(copy, i).second)
            ++damaged;
        at = end + 1;
    }
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(damaged, 0u);
    EXPECT_EQ(seen.size(), 2u * n);
}

}  // namespace line_journals_test
