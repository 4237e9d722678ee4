#include "shell/enum_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace enum_names_test {

namespace {

enum class Tone { quiet, loud, unknown };

constexpr auto TONES = enum_names::table<Tone>(
    {{Tone::loud, "loud"}, {Tone::quiet, "quiet"}, {Tone::unknown, "?"}}, Tone::unknown);

// Built at compile time, the table answers there too.
static_assert(TONES.name(Tone::loud) == "loud");
static_assert(TONES.value("quiet") == Tone::quiet);

TEST(EnumNames, EachValueIsWrittenAndReadUnderItsOwnName) {
    struct Case {
        Tone value;
        std::string_view name;
    } cases[] = {{Tone::quiet, "quiet"}, {Tone::loud, "loud"}, {Tone::unknown, "?"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TONES.name(c.value), c.name);
        EXPECT_EQ(TONES.value(c.name), c.value) << c.name;
    }
    // A number cast out of the enumeration is written under the fallback's
    // name.
    EXPECT_EQ(TONES.name(static_cast<Tone>(7)), "?");
}

TEST(EnumNames, OnlyAnExactNameIsRead) {
    for (std::string_view text : {"Loud", "loud ", " quiet", "", "quietly", "lou"})
        EXPECT_EQ(TONES.value(text), std::nullopt) << '"' << text << '"';
}

}  // namespace

}  // namespace enum_names_test
