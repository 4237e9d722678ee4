/*
 * Checks the reading of JSON from outside: first text into a value, strictly or leniently, then a
 * value into typed fields. The typed readers compose: a scalar reader is passed to a list or
 * nullable reader, and a record is read either by calls to Record or from a fields list that a
 * visitor walks. A fault comes back as text, to which the lists and records around it add where it
 * occurred.
 */
#include "shell/json_read.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace json_read_test {

using nlohmann::json;

// A key may come again in another object, beside or inside the first, as x and a do here; the
// repeats that the next test refuses are within one object.
TEST(JsonRead, ParseStrictAcceptsOneValueWithWhiteSpace) {
    struct Case {
        std::string text;
        json value;
    } cases[] = {
        {"{}", json::object()},
        {" \t\r\n[1, \"a\"]\n\n", json::array({1, "a"})},
        {"{\"a\":{\"x\":1},\"b\":{\"x\":2}}", {{"a", {{"x", 1}}}, {"b", {{"x", 2}}}}},
        {"{\"a\":{\"a\":{\"a\":1}}}", {{"a", {{"a", {{"a", 1}}}}}}},
        {"[{\"k\":1},{\"k\":2}]", json::array({{{"k", 1}}, {{"k", 2}}})},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        auto got = json_read::parse_strict(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.value) << c.text;
    }
}

// The texts with a zero byte are built with an explicit length, since a std::string made from the
// bare literal would end at that byte and become a valid {}.
TEST(JsonRead, ParseStrictRefusesWhatIsNotExactlyOneValue) {
    struct Case {
        std::string text;
        std::string in_error;  // a part of the message, empty when any will do
    } cases[] = {
        {"{\"profile\":\"a\",\"profile\":\"b\"}", "duplicate field `profile`"},
        {"{\"w\":{\"x\":1,\"y\":2,\"x\":3}}", "duplicate field `x`"},
        {"[{\"ok\":1},{\"k\":1,\"k\":1}]", "duplicate field `k`"},
        {"{\"a\":1,\"a\":2,", "duplicate field `a`"},  // the repeat comes before the cut
        {"{} x", ""},
        {"{}{}", ""},
        {"", ""},
        {"   ", ""},
        {"\xEF\xBB\xBF{}", ""},
        {"/* note */ {}", ""},
        {"{} // note", ""},
        {"{\"a\":\"\xFF\"}", ""},
        {"{\"a\":1,}", ""},
        {"[1] \f", ""},
        {"{\"a\":\"\\uD800\"}", ""},
        {std::string("{}\0", 3), ""},
        {std::string("{}\0{\"x\"", 7), ""},
    };
    for (const auto& c : cases) {
        // The outer optional is filled only if the call returns, so a throw is told apart from a
        // refusal, which is an expected holding an error.
        std::optional<std::expected<json, std::string>> got;
        EXPECT_NO_THROW(got = json_read::parse_strict(c.text)) << c.text;
        ASSERT_TRUE(got);
        ASSERT_FALSE(*got) << c.text;
        EXPECT_FALSE(got->error().empty()) << c.text;
        if (!c.in_error.empty()) {
            EXPECT_EQ(got->error(), c.in_error) << c.text;
        }
        EXPECT_EQ(got->error().find("[json.exception"), std::string::npos) << got->error();
    }
}

namespace {

// `depth` nested containers, objects and arrays in turn, around a number.
std::string nested(size_t depth) {
    // Even levels are objects and odd ones arrays. Closers go in at the front so that they mirror
    // the openers: nested(3) is {"k":[{"k":1}]}. The number inside adds no level.
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) {
        open += i % 2 ? "[" : "{\"k\":";
        close.insert(0, i % 2 ? "]" : "}");
    }
    return open + "1" + close;
}

}  // namespace

// Every parse of a text from outside stops at the same depth: writing,
// copying or comparing a value recurses once per level, and a text nested
// a hundred thousand deep would end the program.
TEST(JsonRead, NestingIsBoundedForEveryParse) {
    // Taken from the header, so the cases sit exactly at the limit and one past it. The level too
    // many is also reached through a wrapping array and through a later field of an object.
    const size_t limit = json_read::MAX_DEPTH;
    struct Case {
        std::string text;
        bool reads;
    } cases[] = {
        {nested(limit), true},
        {nested(limit + 1), false},
        {"[" + nested(limit) + "]", false},
        {"{\"a\":1,\"deep\":" + nested(limit) + "}", false},
        {"[1,[2,[3]],4]", true},
        {nested(100000), false},
        {std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto lenient = json_read::parse(c.text);
        EXPECT_EQ(lenient.has_value(), c.reads);
        auto strict = json_read::parse_strict(c.text);
        EXPECT_EQ(strict.has_value(), c.reads);
        if (c.reads) {
            ASSERT_TRUE(lenient && strict);
            EXPECT_EQ(*lenient, *strict);
        } else {
            // The run of 100000 open brackets must fail for its depth too and not for its missing
            // end, so the bound has to act before the end of the text is reached.
            EXPECT_EQ(strict.error(), "nesting deeper than " + std::to_string(limit) + " levels");
        }
    }
    // The lenient parse takes what the library takes and refuses the rest.
    EXPECT_EQ(json_read::parse(" {\"a\":[1]} "), json::parse(R"({"a":[1]})"));
    EXPECT_FALSE(json_read::parse("{} x"));
    EXPECT_FALSE(json_read::parse(""));
    // A watcher sees the events with their depth.
    std::vector<std::string> keys;
    auto watched = json_read::parse(
        R"({"a":{"b":1},"c":2})", [&](int depth, json::parse_event_t event, const json& parsed) {
            // For a key event the parsed value is the key itself, and its depth counts the open
            // containers: a and c lie at 1, b at 2.
            if (event == json::parse_event_t::key)
                keys.push_back(std::to_string(depth) + parsed.get<std::string>());
        });
    ASSERT_TRUE(watched);
    EXPECT_EQ(keys, (std::vector<std::string>{"1a", "2b", "1c"}));
}

// The largest values that fit are 4294967295 in 32 bits and 18446744073709551615 in 64. The
// library reads one above the latter as a floating-point number; 7.0 and 1e3 have that type too
// and are refused, though their values are whole.
TEST(JsonRead, UnsignedCountsMustBeIntegersThatFit) {
    struct Case {
        std::string text;
        std::optional<uint64_t> as_u32, as_u64;
    } cases[] = {
        {"0", 0, 0},
        {"7", 7, 7},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", std::nullopt, 4294967296u},
        {"18446744073709551615", std::nullopt, 18446744073709551615u},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"7.0", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"\"7\"", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        json value = json::parse(c.text);
        auto u32 = json_read::read_unsigned<uint32_t>(value);
        auto u64 = json_read::read_unsigned<uint64_t>(value);
        EXPECT_EQ(u32 ? std::optional<uint64_t>(*u32) : std::nullopt, c.as_u32) << c.text;
        EXPECT_EQ(u64 ? std::optional<uint64_t>(*u64) : std::nullopt, c.as_u64) << c.text;
        if (!u32) {
            EXPECT_NE(u32.error().find("expected u32"), std::string::npos) << u32.error();
        }
    }
    // Integers built in code rather than parsed are signed; a positive one fits.
    EXPECT_EQ(json_read::read_unsigned<uint32_t>(json(int64_t{5})).value_or(0), 5u);
}

// Nothing is converted: 1 is no boolean and false no string. The fallback given to value_or
// differs from the wanted result, so an error cannot pass for it.
TEST(JsonRead, ScalarReadersTakeOnlyTheirOwnType) {
    EXPECT_TRUE(json_read::read_bool(json(true)).value_or(false));
    EXPECT_FALSE(json_read::read_bool(json(false)).value_or(true));
    for (const char* text : {"1", "0", "\"true\"", "null", "[]"})
        EXPECT_FALSE(json_read::read_bool(json::parse(text))) << text;
    EXPECT_EQ(json_read::read_string(json("")).value_or("x"), "");
    for (const char* text : {"1", "false", "null", "[\"a\"]", "{}"})
        EXPECT_FALSE(json_read::read_string(json::parse(text))) << text;
    EXPECT_EQ(json_read::read_bool(json("true")).error(),
              "invalid type: string \"true\", expected a boolean");
}

TEST(JsonRead, ListsAndNullable) {
    // list_of turns a reader of one element into a reader of an array. Order, repeats and empty
    // strings are kept, and one bad element fails the whole list, with its index counted from 0.
    auto strings = json_read::list_of(&json_read::read_string);
    EXPECT_EQ(strings(json::parse("[\"a\",\"\",\"a\"]")).value(),
              (std::vector<std::string>{"a", "", "a"}));
    EXPECT_TRUE(strings(json::array())->empty());
    auto bad = strings(json::parse("[\"a\",1]"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string, at index 1");
    for (const char* text : {"null", "\"a\"", "{}"})
        EXPECT_FALSE(strings(json::parse(text))) << text;

    // The result has two layers: null is a success holding nothing, while a wrong number such as
    // -3 is still an error.
    auto maybe = json_read::nullable(&json_read::read_unsigned<uint32_t>);
    EXPECT_EQ(maybe(json(nullptr)).value(), std::nullopt);
    EXPECT_EQ(maybe(json(3)).value(), std::optional<uint32_t>(3));
    EXPECT_FALSE(maybe(json(-3)));
}

namespace {

// A record of three fields, enough to show the object and array forms.
struct Point {
    // The defaults of x and name are not zero or empty, so a test can tell an absent key from one
    // given as 0 or "".
    uint32_t x = 1;
    std::string name = "p";
    std::vector<bool> flags;
    bool operator==(const Point&) const = default;
};

// The place of a key here is both its position in the array form and the index that read_point
// passes to field, so a change of order must be made in both.
constexpr std::string_view POINT_KEYS[] = {"x", "name", "flags"};

std::expected<Point, std::string> read_point(const json& value) {
    Point p;
    // Absent fields keep the defaults of p. The calls need no checks between them, because finish
    // answers either p or the first fault met.
    json_read::Record r(value, "struct Point", POINT_KEYS);
    r.field(0, p.x);
    r.field(1, p.name);
    r.field(2, p.flags);
    return r.finish(p);
}

}  // namespace

// Unknown keys are passed over and case counts: X leaves x at 1. An array may be shorter than the
// key list but not longer. Messages grow outwards: for [true,1] the type error comes first, then
// the index, then the key and its record.
TEST(JsonRead, RecordFormsAndErrors) {
    struct Case {
        std::string text;
        std::optional<Point> point;
        std::string error;
    } cases[] = {
        {"{}", Point{}, ""},
        {"[]", Point{}, ""},
        {"{\"name\":\"q\",\"X\":9,\"other\":[null,{\"deep\":1}]}", Point{1, "q", {}}, ""},
        {"{\"flags\":[true],\"x\":4}", Point{4, "p", {true}}, ""},
        {"[5]", Point{5, "p", {}}, ""},
        {"[5,\"n\",[false,true]]", Point{5, "n", {false, true}}, ""},
        {"[5,\"n\",[],0]", std::nullopt,
         "invalid length 4, expected at most 3 elements in array for struct Point"},
        {"\"p\"", std::nullopt, "invalid type: string \"p\", expected struct Point"},
        {"null", std::nullopt, "invalid type: null, expected struct Point"},
        {"7", std::nullopt, "invalid type: integer `7`, expected struct Point"},
        {"{\"x\":null}", std::nullopt,
         "invalid type: null, expected u32, for key `x` in struct Point"},
        {"[\"5\"]", std::nullopt,
         "invalid type: string \"5\", expected u32, for key `x` in struct Point"},
        {"{\"flags\":[true,1]}", std::nullopt,
         "invalid type: integer `1`, expected a boolean, at index 1, for key `flags` in struct "
         "Point"},
        // The first fault is the one reported.
        {"{\"x\":-1,\"name\":2}", std::nullopt,
         "invalid value: integer `-1`, expected u32, for key `x` in struct Point"},
    };
    for (const auto& c : cases) {
        auto got = read_point(json::parse(c.text));
        if (c.point) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.point) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
}

namespace {

// A record read from its field list: every key required but the optional.
struct Span {
    int64_t from = 0;
    Point at;
    std::optional<uint64_t> size;
    bool operator==(const Span&) const = default;
};

// Names each key and its member once, and the visitor decides what to do with them. The header can
// find this overload only by argument-dependent lookup, so it must stay in the namespace of Point.
template <class V, json_fields::Self<Point> S>
void fields(V& v, S& p) {
    v("x", p.x);
    v("name", p.name);
    v("flags", p.flags);
}
// The pointer only selects the type and is not read. The caller of record_of names the outer
// record alone; this gives the name for a Point within it.
constexpr std::string_view record_name(const Point*) {
    return "struct Point";
}

// The order settles which fault is reported: {"from":9223372036854775808} also lacks at, yet the
// message is about from. An absent size and a null one both give nullopt.
template <class V, json_fields::Self<Span> S>
void fields(V& v, S& s) {
    v("from", s.from);
    v("at", s.at);
    v("size", s.size);
}

}  // namespace

// Unlike read_point, this way of reading takes objects only and fills in no defaults, so a Point
// without name is refused. The lowest int64_t is read, while one above the highest is refused, and
// so is 1.0 for its type.
TEST(JsonRead, RecordsFromTheirFieldList) {
    const Point origin{0, "o", {}};
    struct Case {
        std::string text;
        std::optional<Span> span;
        std::string error;
    } cases[] = {
        {R"({"from":-9223372036854775808,"at":{"x":0,"name":"o","flags":[]},"z":1})",
         Span{INT64_MIN, origin, std::nullopt}, ""},
        {R"({"from":2,"at":{"x":0,"name":"o","flags":[]},"size":null})", Span{2, origin, {}}, ""},
        {R"({"from":2,"at":{"x":0,"name":"o","flags":[]},"size":7})", Span{2, origin, 7}, ""},
        {R"({"at":{"x":0,"name":"o","flags":[]}})", std::nullopt, "missing field `from`"},
        {R"({"from":1,"at":{"x":0,"flags":[]}})", std::nullopt,
         "missing field `name`, for key `at` in struct Span"},
        {R"({"from":1,"at":[0,"o",[]]})", std::nullopt,
         "invalid type: sequence, expected struct Point, for key `at` in struct Span"},
        {R"({"from":9223372036854775808})", std::nullopt,
         "invalid value: integer `9223372036854775808`, expected i64, for key `from` in struct "
         "Span"},
        {R"({"from":1.0})", std::nullopt,
         "invalid type: floating point `1.0`, expected i64, for key `from` in struct Span"},
        {R"([1])", std::nullopt, "invalid type: sequence, expected struct Span"},
    };
    for (const auto& c : cases) {
        auto got = json_read::record_of<Span>("struct Span")(json::parse(c.text));
        if (c.span) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.span) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
}

namespace {

// A record read by position from its field list: the list says which keys
// are required and which field has a reader of its own.
struct Job {
    uint32_t id = 0;
    Point at;
    double cost = 0;
    bool done = false;
    bool operator==(const Job&) const = default;
};

// The order gives the positions of the array form. The key at goes through read_point, so it may
// itself be an array or leave out keys. cost takes whole numbers too: 2 is read as 2.0.
template <class V, json_fields::Self<Job> S>
void fields(V& v, S& j) {
    v("id", j.id, json_fields::required);
    v("at", j.at, json_fields::required, json_fields::read(&read_point));
    v("cost", j.cost, json_fields::read(&json_read::read_number));
    v("done", j.done);
}

}  // namespace

// A required key is demanded in both forms: [5] ends before position 1 and so misses at. When a
// nested record fails, its own key is named first, then at in struct Job.
TEST(JsonRead, RecordsByPositionFromTheirFieldList) {
    const Point origin{0, "o", {}};
    // done starts as true, against the member's own default of false, which shows that absent
    // fields come from this value.
    const Job start{0, Point{}, 0, true};  // what the reader starts from
    struct Case {
        std::string text;
        std::optional<Job> job;
        std::string error;
    } cases[] = {
        {R"({"id":3,"at":[0,"o"],"other":1})", Job{3, origin, 0, true}, ""},
        {R"({"done":false,"cost":1.5,"at":{},"id":4})", Job{4, Point{}, 1.5, false}, ""},
        {R"([5,[0,"o"],2])", Job{5, origin, 2, true}, ""},
        {R"({"at":{}})", std::nullopt, "missing field `id`"},
        {R"([5])", std::nullopt, "missing field `at`"},
        {R"([5,{},0,true,1])", std::nullopt,
         "invalid length 5, expected at most 4 elements in array for struct Job"},
        {R"({"id":1,"at":{"x":"1"}})", std::nullopt,
         "invalid type: string \"1\", expected u32, for key `x` in struct Point, for key `at` "
         "in struct Job"},
        {R"({"id":1,"at":{},"cost":"1"})", std::nullopt,
         "invalid type: string \"1\", expected f64, for key `cost` in struct Job"},
        {R"("job")", std::nullopt, "invalid type: string \"job\", expected struct Job"},
    };
    for (const auto& c : cases) {
        auto got = json_read::by_position(json::parse(c.text), "struct Job", start);
        if (c.job) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.job) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
    // The keys come from the fields list in its order, with no Job passed in.
    EXPECT_EQ(json_read::keys_of<Job>(),
              (std::vector<std::string_view>{"id", "at", "cost", "done"}));
}

}  // namespace json_read_test
