#include "shell/text.hpp"

#include <gtest/gtest.h>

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
