#include "shell/text.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

TEST(Text, SubstFillsPlaceholdersInOrder) {
    EXPECT_EQ(text::subst("{} a renvoyé {}", {"git", "1"}), "git a renvoyé 1");
    EXPECT_EQ(text::subst("{} {}", {"x"}), "x {}");
    EXPECT_EQ(text::subst("none", {"x"}), "none");
}

TEST(Text, LossyUtf8ReplacesInvalidSequences) {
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(text::valid_utf8(c.in), c.in == c.out) << c.in;
    }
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
