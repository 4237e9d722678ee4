#include "shell/dates.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

namespace dates_test {

TEST(Dates, UtcDayOfAnyCountOfSeconds) {
    struct Case {
        int64_t seconds;
        const char* day;
    } cases[] = {
        {0, "1970-01-01"},
        {86'399, "1970-01-01"},
        {-1, "1969-12-31"},  // rounded down, not toward zero
        {-86'400, "1969-12-31"},
        {-86'401, "1969-12-30"},
        {951'782'400, "2000-02-29"},
        {1'714'521'600, "2024-05-01"},
        {4'107'542'400, "2100-03-01"},   // 2100 is not a leap year
        {12'622'780'800, "2370-01-01"},  // the first day of the second 400 years
        {12'622'780'799, "2369-12-31"},
        {253'402'300'799, "9999-12-31"},
        {253'402'300'800, "10000-01-01"},
        {971'890'963'200, "32768-01-01"},  // past what std::chrono::year holds
        {-62'167'219'200, "0000-01-01"},
        {-62'167'219'201, "-0001-12-31"},
        {std::numeric_limits<int64_t>::max(), "292277026596-12-04"},
        {std::numeric_limits<int64_t>::min(), "-292277022657-01-27"},
    };
    for (const auto& c : cases) EXPECT_EQ(dates::utc_day(c.seconds), c.day) << c.seconds;
}

// The local date and time of the trash's information files, read and
// written in the zone TZ names: "UTC-2" is two hours east of UTC, with no
// daylight saving time and no zone file needed.
TEST(Dates, LocalDateTimeInTheZoneInForce) {
    const char* old = std::getenv("TZ");
    const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TZ", "UTC-2", 1);
    ::tzset();
    struct Case {
        const char* text;
        std::optional<int64_t> seconds;
    } cases[] = {
        {"1970-01-01T02:00:00", 0},
        {"2024-05-01T14:34:56", 1'714'566'896},
        {"2024-05-01T14:34:56.250+02:00", 1'714'566'896},  // what follows is not read
        {"2024-02-30T02:00:00", 1'709'251'200},            // as the calendar carries it: March 1st
        {"2024-05-01 14:34:56", std::nullopt},
        {"2024-05-01T14:34", std::nullopt},
        {"20240501T143456", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dates::read_local_date_time(c.text), c.seconds) << c.text;
    EXPECT_EQ(dates::local_date_time(0), "1970-01-01T02:00:00");
    EXPECT_EQ(dates::local_date_time(1'714'566'896), "2024-05-01T14:34:56");
    if (kept)
        ::setenv("TZ", kept->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The local date and time follow the process's time zone, daylight saving
// included (POSIX zone rules, which need no zone files).
TEST(Dates, LocalTimeFollowsTheTimeZone) {
    const char* was = std::getenv("TZ");
    const std::string kept = was ? was : "";
    struct Case {
        const char* zone;
        int64_t seconds;
        dates::LocalTime local;
    } cases[] = {
        {"UTC0", 1'700'000'000, {2023, 11, 14, 22, 13, 20}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'700'000'000, {2023, 11, 14, 23, 13, 20}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'690'000'000, {2023, 7, 22, 6, 26, 40}},  // summer
        {"EST5", 0, {1969, 12, 31, 19, 0, 0}},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        auto got = dates::local_time(c.seconds);
        ASSERT_TRUE(got) << c.zone;
        const auto& w = c.local;
        EXPECT_EQ(std::tie(got->year, got->month, got->day, got->hour, got->minute, got->second),
                  std::tie(w.year, w.month, w.day, w.hour, w.minute, w.second))
            << c.zone << " " << c.seconds;
    }
    if (was)
        ::setenv("TZ", kept.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace dates_test
