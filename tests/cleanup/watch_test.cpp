#include "cleanup/watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/json_read.hpp"

using watch::WatchSettings;

TEST(WatchSettings, Reading) {
    struct Case {
        const char* text;
        std::optional<WatchSettings> settings;
        const char* in_error;
    } cases[] = {
        {"{}", WatchSettings{false, 1024, 6, false}, ""},
        {"[]", WatchSettings{}, ""},
        {"{\"intervalHours\":0,\"thresholdMib\":0}", WatchSettings{false, 0, 0, false}, ""},
        {"{\"autoClean\":true,\"Enabled\":true,\"x\":null}", WatchSettings{false, 1024, 6, true},
         ""},
        {"[true,5]", WatchSettings{true, 5, 6, false}, ""},
        {"[true,5,1,true]", WatchSettings{true, 5, 1, true}, ""},
        {"{\"thresholdMib\":4294967296}", WatchSettings{false, 4294967296u, 6, false}, ""},
        {"{\"enabled\":1}", std::nullopt, "for key `enabled` in struct WatchSettings"},
        {"{\"enabled\":null}", std::nullopt, "invalid type: null"},
        {"{\"intervalHours\":4294967296}", std::nullopt, "expected u32"},
        {"{\"thresholdMib\":-1}", std::nullopt, "expected u64"},
        {"{\"thresholdMib\":1024.0}", std::nullopt, "floating point"},
        {"[true,5,1,true,0]", std::nullopt, "invalid length 5"},
        {"true", std::nullopt, "expected struct WatchSettings"},
        {"{\"enabled\":true,\"enabled\":false}", std::nullopt, "duplicate field `enabled`"},
    };
    for (const auto& c : cases) {
        auto value = json_read::parse_strict(c.text);
        auto got = value
                       ? watch::from_json(*value)
                       : std::expected<WatchSettings, std::string>(std::unexpected(value.error()));
        if (c.settings) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.settings) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_NE(got.error().find(c.in_error), std::string::npos)
                << c.text << " -> " << got.error();
        }
    }
}

TEST(WatchSettings, WrittenInDeclaredOrder) {
    EXPECT_EQ(watch::to_json(WatchSettings{}).dump(),
              "{\"enabled\":false,\"thresholdMib\":1024,\"intervalHours\":6,\"autoClean\":false}");
    WatchSettings s{true, 18446744073709551615u, 4294967295u, true};
    auto back = watch::from_json(nlohmann::json::parse(watch::to_json(s).dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}
