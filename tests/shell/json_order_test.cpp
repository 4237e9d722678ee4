#include "shell/json_order.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace json_order_test {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Keys come out sorted at every depth (sorted) or in the sorted tree's order
// (back to an ordered tree); text that is not UTF-8, in a key or a value,
// comes out replaced and is never thrown on.
TEST(JsonOrder, KeysSortedAndInvalidTextReplaced) {
    const std::string bad = "caf\xE9";
    const std::string replaced = "caf\xEF\xBF\xBD";
    ordered_json nested = ordered_json::object();
    nested["z"] = 1;
    nested["y"] = ordered_json::array({ordered_json::object({{"d", 1}, {"c", bad}})});
    ordered_json given = ordered_json::object();
    given["b"] = nested;
    given[bad] = true;
    given["a"] = nullptr;
    struct Case {
        ordered_json in;
        std::string out;
    } cases[] = {
        {given, R"({"a":null,"b":{"y":[{"c":")" + replaced + R"(","d":1}],"z":1},")" + replaced +
                    R"(":true})"},
        {ordered_json(bad), "\"" + replaced + "\""},
        {ordered_json::array({3, "x"}), R"([3,"x"])"},
    };
    for (const auto& c : cases) {
        json plain;
        ASSERT_NO_THROW(plain = json_order::sorted(c.in)) << c.out;
        EXPECT_EQ(plain.dump(), c.out);
        ordered_json back;
        ASSERT_NO_THROW(back = json_order::retyped<ordered_json>(plain)) << c.out;
        EXPECT_EQ(back.dump(), c.out);
    }
}

// The indented text of the files people read: two spaces, keys in the
// tree's order; text that is not UTF-8 replaced, or refused by the form that
// must not alter it, saying where in the library's words without its tag.
TEST(JsonOrder, PrettyTextReplacesOrRefusesInvalidText) {
    ordered_json given = ordered_json::object();
    given["z"] = ordered_json::array({1});
    given["a"] = "caf\xE9";
    EXPECT_EQ(json_order::pretty(given),
              "{\n  \"z\": [\n    1\n  ],\n  \"a\": \"caf\xEF\xBF\xBD\"\n}");
    EXPECT_EQ(json_order::pretty(json(given)),
              "{\n  \"a\": \"caf\xEF\xBF\xBD\",\n  \"z\": [\n    1\n  ]\n}");
    auto refused = json_order::pretty_refusing(given);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "incomplete UTF-8 string; last byte: 0xE9");
    given["a"] = "café";
    EXPECT_EQ(json_order::pretty_refusing(given).value_or(""), json_order::pretty(given));
}

}  // namespace

}  // namespace json_order_test
