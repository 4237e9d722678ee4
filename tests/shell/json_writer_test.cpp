/*
 * Pins the exact bytes of a JSON writer, with the nlohmann library as a second opinion. The
 * fixture structs describe themselves through free `fields` functions, which hand each member and
 * its key to a visitor; the last test feeds them to the writer and to `tree` and holds both
 * results to one expected text. The tests before it work lower down: first the escaping of single
 * strings, then the commas between containers opened and closed by hand. Expected texts are
 * compared whole, so a changed key, order or space fails them.
 */
#include "shell/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace json_writer_test {

namespace fixture {

// `level` only views its text, which must outlive the object; the string literals used below do.
struct Inner {
    std::string_view level;
    bool cloud = false;
};
template <class V, json_fields::Self<Inner> S>
void fields(V& v, S& i) {
    v("level", i.level);
    v("cloud", i.cloud);
}

struct Row {
    std::string name;
    std::optional<uint64_t> size;
    int64_t when = 0;
    Inner inner;
    std::vector<Inner> more;
    std::optional<std::string> link;
};
// The order of these calls is the order of the keys in the output, so moving one breaks the texts
// expected below.
template <class V, json_fields::Self<Row> S>
void fields(V& v, S& r) {
    v("name", r.name);
    v("size", r.size);
    v("when", r.when);
    v("inner", r.inner);
    v("more", r.more);
    v("link", r.link);
}

}  // namespace fixture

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
            // Reached only when the parsed text equals the input. "a\x80z" comes back with U+FFFD
            // in the middle, differs, and stays out, which matters because `dump()` throws on
            // invalid UTF-8 by default.
            EXPECT_EQ(got, nlohmann::json(c.in).dump()) << c.in;
        }
    }
}

TEST(JsonWriter, NestedContainersAndRawValuesTakeTheirCommas) {
    json_writer::Writer w;
    w.begin_object();
    // The largest 64-bit value: a detour through a double would round it and a signed type would
    // print -1.
    w.member("n", uint64_t{18446744073709551615u});
    w.member("i", int64_t{-5});
    w.key("list").begin_array();
    w.null().boolean(true).raw("{\"x\":1}");
    // An empty container is still an element, so the one after it needs its comma although nothing
    // was written inside.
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

// One field list gives the text and the tree, the same keys in the same
// order, absent optionals as null.
TEST(JsonWriter, FieldListsWriteTextAndTreeAlike) {
    const fixture::Row rows[] = {
        {"a\x80"
         "b",
         5,
         -3,
         {"cache", true},
         {{"p", false}, {"q", true}},
         "/t"},
        {"", std::nullopt, 0, {}, {}, std::nullopt},
    };
    const std::string texts[] = {
        "{\"name\":\"a\xEF\xBF\xBD"
        "b\","
        R"("size":5,"when":-3,"inner":{"level":"cache","cloud":true},)"
        R"("more":[{"level":"p","cloud":false},{"level":"q","cloud":true}],"link":"/t"})",
        R"({"name":"","size":null,"when":0,"inner":{"level":"","cloud":false},"more":[],)"
        R"("link":null})",
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        json_writer::Writer w;
        w.value(rows[i]);
        EXPECT_EQ(w.text(), texts[i]);
        // An indent of -1 gives compact text like the writer's. The replace handler turns a stray
        // byte such as the 0x80 in the first name into U+FFFD, where the default one throws.
        EXPECT_EQ(json_writer::tree(rows[i]).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace),
                  texts[i]);
    }
    // Members into an object already open, and rows written beforehand.
    std::string runs[] = {"1,2", "", "3"};
    json_writer::Writer w;
    // `members` adds the fields without braces of their own, so "rows" can follow them in the same
    // object.
    w.begin_object().members(fixture::Inner{"x", false});
    // Each run may hold several items already joined by commas, and an empty run must not add one:
    // "1,2", "" and "3" give [1,2,3].
    w.member("rows", json_writer::RawItems{runs}).end_object();
    EXPECT_EQ(w.text(), R"({"level":"x","cloud":false,"rows":[1,2,3]})");
    // Writing takes the text out of the runs, so a caller cannot count on using them again.
    EXPECT_TRUE(runs[0].empty());
}

}  // namespace

}  // namespace json_writer_test
