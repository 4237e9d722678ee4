// The settings record's sections: the store holds a feature's record as JSON
// and reads it through the reader the feature gives. The whole record with
// the program's own sections is tested in tests/app/settings_test.cpp.
#include "services/settings_manager.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/json_read.hpp"

namespace settings_manager_test {

namespace {

using nlohmann::ordered_json;
using settings_manager::Schema;
using settings_manager::Settings;

struct Counter {
    uint32_t n = 7;
};

std::expected<Counter, std::string> read_counter(const nlohmann::json& value) {
    static constexpr std::string_view KEYS[] = {"n"};
    Counter c;
    json_read::Record r(value, "struct Counter", KEYS);
    r.field(0, c.n);
    return r.finish(c);
}

ordered_json write_counter(const Counter& c) {
    return {{"n", c.n}};
}

Schema with_counter() {
    return Schema({settings_manager::section("watch", &read_counter, &write_counter,
                                             write_counter(Counter{}))});
}

TEST(SettingsSections, AReaderDecidesItsSectionAndRefusesTheWholeRecord) {
    const Schema schema = with_counter();
    struct Case {
        const char* text;
        const char* watch;  // the section as held, or null when the record is refused
        const char* in_error;
    } cases[] = {
        {"{}", R"({"n":7})", ""},
        {R"({"watch":{}})", R"({"n":7})", ""},
        {R"({"watch":[3],"language":"en"})", R"({"n":3})", ""},
        {R"({"watch":{"n":3,"other":1}})", R"({"n":3})", ""},
        {R"({"watch":{"n":-1}})", nullptr,
         "for key `n` in struct Counter, for key `watch` in struct Settings"},
        {R"({"watch":null})", nullptr, "expected struct Counter"},
        {R"({"watch":{"n":1},"aiConsent":1})", nullptr, "for key `aiConsent`"},
        // No reader for this section: it is kept as the record gives it.
        {R"({"globalCleanup":{"any":[1]}})", R"({"n":7})", ""},
    };
    for (const auto& c : cases) {
        auto got = schema.parse_text(c.text);
        if (c.watch) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(got->watch.dump(), c.watch) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_NE(got.error().find(c.in_error), std::string::npos) << got.error();
        }
    }
    auto kept = schema.parse_text(R"({"globalCleanup":{"any":[1]}})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->globalCleanup.dump(), R"({"any":[1]})");
    EXPECT_EQ(schema.defaults().globalCleanup, nullptr);
}

TEST(SettingsSections, ANullSectionIsWrittenAsItsFallback) {
    Settings blank;  // sections null, as a record built in code may hold them
    EXPECT_EQ(with_counter().to_json(blank)["watch"].dump(), R"({"n":7})");
    EXPECT_EQ(Schema().to_json(blank)["watch"], nullptr);
    // What is written reads back as the same record.
    const Schema schema = with_counter();
    Settings s = schema.defaults();
    s.watch = write_counter(Counter{42});
    auto back = schema.parse_text(schema.to_file_text(s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

}  // namespace

}  // namespace settings_manager_test
