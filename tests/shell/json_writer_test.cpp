#include "shell/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

TEST(JsonWriter, StringsEscapeLikeTheLibraryAndReplaceInvalidBytes) {
    struct Case {
        std::string in;
        std::string out;  // the literal without its quotes
    } cases[] = {
        {"plain /a b.txt", "plain /a b.txt"},
        {"q\"b\\s", "q\\\"b\\\\s"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"été 日本 \xF0\x9F\x93\x81", "été 日本 \xF0\x9F\x93\x81"},
        // Not UTF-8: each offending byte becomes U+FFFD, the rest is kept.
        {"a\x80z", "a\xEF\xBF\xBDz"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF5\x80\x80\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
    };
    for (const auto& c : cases) {
        std::string got;
        json_writer::append_string(got, c.in);
        EXPECT_EQ(got, "\"" + c.out + "\"") << c.in;
        // Where the input is valid, the text is the library's own.
        if (nlohmann::json::parse("\"" + c.out + "\"", nullptr, false).get<std::string>() == c.in) {
            EXPECT_EQ(got, nlohmann::json(c.in).dump()) << c.in;
        }
    }
}

TEST(JsonWriter, NestedContainersAndRawValuesTakeTheirCommas) {
    json_writer::Writer w;
    w.begin_object();
    w.member("n", uint64_t{18446744073709551615u});
    w.member("i", int64_t{-5});
    w.key("list").begin_array();
    w.null().boolean(true).raw("{\"x\":1}");
    w.begin_object().end_object();
    w.begin_array().end_array();
    w.string("s");
    w.end_array();
    w.key("empty").begin_object().end_object();
    w.member("b", false);
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\"n\":18446744073709551615,\"i\":-5,\"list\":[null,true,{\"x\":1},{},[],\"s\"],"
              "\"empty\":{},\"b\":false}");
    EXPECT_FALSE(nlohmann::json::parse(w.text(), nullptr, false).is_discarded());
}

}  // namespace
