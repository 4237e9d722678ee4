#include "shell/dates.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <tuple>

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
