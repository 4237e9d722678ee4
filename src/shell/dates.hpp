// Dates as the program writes them in its files and reports.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace dates {

// The UTC day of a Unix time (seconds since 1970-01-01 00:00 UTC, rounded
// down to its day) in the proleptic Gregorian calendar, as "YYYY-MM-DD": the
// year has at least four digits, and a minus sign before year 0
// ("-0001-12-31"). Every 64-bit count of seconds has its day.
std::string utc_day(int64_t unix_seconds);

// A Unix time as "YYYY-MM-DDThh:mm:ss" in the local time zone, without a
// zone or fraction: the form of the freedesktop trash's deletion dates.
std::string local_date_time(time_t unix_seconds);

// The Unix time of a "YYYY-MM-DDThh:mm:ss" in the local time zone, the
// daylight saving time in force then deciding; what follows the seconds is
// not read. None when the text does not read as such or names no time the
// system can give.
std::optional<int64_t> read_local_date_time(std::string_view text);

// Now, in Unix seconds; 0 when the clock stands before 1970.
uint64_t now_unix();

// Now, in Unix milliseconds (negative before 1970).
int64_t now_unix_ms();

// A Unix time on the calendar and the clock of the local time zone.
struct LocalTime {
    int64_t year = 0;
    unsigned month = 0;   // 1 to 12
    unsigned day = 0;     // 1 to 31
    unsigned hour = 0;    // 0 to 23
    unsigned minute = 0;  // 0 to 59
    unsigned second = 0;  // 0 to 60 (a leap second)
};

// The local date and time of a Unix time, in the time zone the process has
// (TZ, else the system's); none when the C library cannot tell it.
std::optional<LocalTime> local_time(int64_t unix_seconds);

}  // namespace dates
