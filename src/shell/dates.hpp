// Dates as the program writes them in its files and reports.
#pragma once

#include <cstdint>
#include <string>

namespace dates {

// The UTC day of a Unix time (seconds since 1970-01-01 00:00 UTC, rounded
// down to its day) in the proleptic Gregorian calendar, as "YYYY-MM-DD": the
// year has at least four digits, and a minus sign before year 0
// ("-0001-12-31"). Every 64-bit count of seconds has its day.
std::string utc_day(int64_t unix_seconds);

}  // namespace dates
