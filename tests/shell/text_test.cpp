#include "shell/text.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace text_test {

TEST(Text, SubstFillsPlaceholdersInOrder) {
    EXPECT_EQ(text::subst("{} a renvoyé {}", {"git", "1"}), "git a renvoyé 1");
    EXPECT_EQ(text::subst("{} {}", {"x"}), "x {}");
    EXPECT_EQ(text::subst("none", {"x"}), "none");
}

TEST(Text, LossyUtf8ReplacesInvalidSequences) {
    const std::string R2 = "\xEF\xBF\xBD\xEF\xBF\xBD", R3 = R2 + "\xEF\xBF\xBD",
                      R4 = R3 + "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        // Each lead byte bounds its second byte: E0, F0 overlong forms, ED
        // surrogates, F4 past U+10FFFF; F5 starts nothing.
        {"\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"\xE0\x80\x80", R3},
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"\xF0\x8F\xBF\xBF", R4},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"\xF4\x90\x80\x80", R4},
        {"\xF5\x80", R2},
        // A truncated sequence is one replacement, what follows kept.
        {"\xF0\x9F\x98x", "\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(text::valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

// A value echoed into a message: whole when short, else its two ends
// around one ellipsis, on character boundaries, however long it is.
TEST(Text, ShownValuesAreCutToAReadableLength) {
    const std::string e = "\xC3\xA9";         // é, two bytes
    const std::string euro = "\xE2\x82\xAC";  // €, three bytes
    const std::string ellipsis = "\xE2\x80\xA6";
    auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        std::string in;
        size_t max;
        std::string out;
    } cases[] = {
        {"/home/u/notes.txt", 200, "/home/u/notes.txt"},
        {"", 200, ""},
        {"caf\xE9", 200, "caf\xEF\xBF\xBD"},
        {std::string("a\0b\nc", 5), 200,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c"},
        {times("x", 10), 10, times("x", 10)},
        {times("x", 11), 10, "xxxxx" + ellipsis + "xxxx"},
        {"abcdefghijkl", 7, "abc" + ellipsis + "jkl"},
        {times(e, 50) + times(euro, 50), 9, times(e, 4) + ellipsis + times(euro, 4)},
        // An end cut inside a character keeps whole characters.
        {"\xE2\x82" + times("y", 30) + times(euro, 2), 9,
         "\xEF\xBF\xBDy"
         "yy" +
             ellipsis + "yy" + times(euro, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.size() < 80 ? c.in : std::to_string(c.in.size()) + " bytes");
        auto got = text::shown(c.in, c.max);
        EXPECT_EQ(got, c.out);
        EXPECT_TRUE(text::valid_utf8(got));
        EXPECT_LE(text::char_count(got), c.max);
    }
    // Ten megabytes of an argument: the default length, both ends kept.
    std::string huge = "/start" + std::string(10 << 20, 'a') + "\xFF/end.txt";
    auto got = text::shown(huge);
    EXPECT_EQ(text::char_count(got), text::SHOWN_CHARS);
    EXPECT_TRUE(got.starts_with("/startaaa")) << got;
    EXPECT_TRUE(got.ends_with("aaa\xEF\xBF\xBD/end.txt")) << got;
    EXPECT_NE(got.find(ellipsis), std::string::npos);
}

TEST(Text, SplitLinesKeepsInnerEmptyLinesAndDropsLineEnds) {
    struct Case {
        std::string_view in;
        std::vector<std::string_view> want;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"tail\r", {"tail"}},
        {"in\rside\n", {"in\rside"}},
    };
    for (const auto& c : cases) EXPECT_EQ(text::split_lines(c.in), c.want) << c.in;
}

TEST(Text, ResizeForOverwriteGivesExactlyTheSizeAsked) {
    // From the small-string buffer, and from a grown one to less than twice
    // its capacity, where the library would grow it further.
    std::string s;
    for (size_t n : {21u, 1000u, 1500u, 700u, 0u}) {
        text::resize_for_overwrite(s, n);
        EXPECT_EQ(s.size(), n);
    }
}

TEST(Text, Utf16OrderIsTheOrderOfJavaScriptStrings) {
    // "\uFF21" (fullwidth A, a BMP character above the surrogates) sorts
    // after "\U0001F600" in UTF-16, before it in code point order.
    struct Case {
        std::string_view a, b;
        bool less;
    } cases[] = {
        {"a", "b", true},
        {"b", "a", false},
        {"a", "a", false},
        {"a", "ab", true},
        {"ab", "a", false},
        {"", "a", true},
        {"B", "a", true},
        {"\xC3\xA9", "z", false},
        {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1", true},
        {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", false},
        {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", true},
        {"x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x81", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::utf16_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Text, NameOrderIsThePagesNaturalOrderForAsciiNames) {
    // Lists already in the page's order of names (the cases of its own
    // order tests), ASCII ones; each name sorts before every later one.
    const std::vector<std::vector<std::string_view>> lists = {
        {"notes-1", "notes-2", "notes-10"},
        {"v1.2.txt", "v1.9.txt", "v1.10.txt"},
        {"FILE", "File", "file"},
        {"img 007", "img 7", "img 10"},
        {" a", "_a", "-a", "~a", "$a", "0a", "9a", "a", "B", "c"},
        {"a", "a b", "a_b", "a-b", "a.b", "ab"},
        {"x9", "x10", "x10a", "x010b", "x11"},
        {"a", "Ab", "file", "File copy"},
        {"", "0", "00", "01", "1", "2"},
        // Other characters before the first difference: UTF-16 order.
        {"Z\xC3\xA9", "\xC3\xA9lan"},
    };
    for (const auto& list : lists)
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = 0; j < list.size(); ++j)
                EXPECT_EQ(text::name_less(list[i], list[j]), i < j) << list[i] << " < " << list[j];
}

}  // namespace text_test
