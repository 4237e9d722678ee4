#include "cleanup/watch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/i18n.hpp"
#include "shell/json_read.hpp"

using watch::WatchSettings;

namespace {

// Sets the language flag for the life of the object.
class Language {
  public:
    explicit Language(bool english) : saved_(i18n::ENGLISH.load()) { i18n::ENGLISH = english; }
    ~Language() { i18n::ENGLISH = saved_; }

  private:
    bool saved_;
};

}  // namespace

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

TEST(WatchHuman, SizesInBothLanguages) {
    struct Case {
        uint64_t bytes;
        const char* en;
        const char* fr;
    } cases[] = {
        {0, "0 bytes", "0 octets"},
        {1, "1 bytes", "1 octets"},
        {1023, "1023 bytes", "1023 octets"},
        {1024, "1 KiB", "1 Kio"},
        {1280, "1.2 KiB", "1,2 Kio"},
        {1536, "1.5 KiB", "1,5 Kio"},
        {1792, "1.8 KiB", "1,8 Kio"},
        {10240, "10 KiB", "10 Kio"},
        {1048575, "1024 KiB", "1024 Kio"},
        {1048576, "1 MiB", "1 Mio"},
        {104857600, "100 MiB", "100 Mio"},
        {5905580032, "5.5 GiB", "5,5 Gio"},
        {1073741823, "1024 MiB", "1024 Mio"},
        {10995116277760, "10 TiB", "10 Tio"},
        {uint64_t{1} << 60, "1048576 TiB", "1048576 Tio"},
        {UINT64_MAX, "16777216 TiB", "16777216 Tio"},
        // Exact halves of a tenth go to the even tenth; anything above goes up.
        {2304, "2.2 KiB", "2,2 Kio"},  // 2.25
        {2816, "2.8 KiB", "2,8 Kio"},  // 2.75
        {3328, "3.2 KiB", "3,2 Kio"},  // 3.25
        {3329, "3.3 KiB", "3,3 Kio"},  // 3.2509765625
        {(uint64_t{1} << 40) * 1023 + (uint64_t{1} << 40) - 1, "1024 TiB", "1024 Tio"},
    };
    for (bool english : {true, false}) {
        Language lang(english);
        for (const auto& c : cases)
            EXPECT_EQ(watch::human(c.bytes), english ? c.en : c.fr) << c.bytes;
    }
}

TEST(WatchHuman, FollowsTheFlagAtEachCall) {
    Language lang(true);
    EXPECT_EQ(watch::human(1536), "1.5 KiB");
    i18n::ENGLISH = false;
    EXPECT_EQ(watch::human(1536), "1,5 Kio");
    i18n::ENGLISH = true;
    EXPECT_EQ(watch::human(1536), "1.5 KiB");
}
