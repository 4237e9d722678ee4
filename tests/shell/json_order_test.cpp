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

}  // namespace

}  // namespace json_order_test
