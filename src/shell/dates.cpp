/*
 * Converts between Unix times, calendar fields and text, and reads the system clock. The UTC day
 * comes from integer arithmetic and the chrono calendar, so the time zone has no part in it; the
 * local forms go through the C library and follow the process's zone. The functions keep no state
 * and do not call one another.
 */
#include "shell/dates.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace dates {

std::string utc_day(int64_t unix_seconds) {
    using namespace std::chrono;
    // The calendar repeats every 400 years, 146097 days: the standard
    // library names the day within the 400 years from 1970, whose year then
    // gets the whole periods back, so that no count of seconds runs past the
    // years `std::chrono::year` can hold.
    constexpr int64_t DAY = 86400, PERIOD_DAYS = 146097;
    // Division truncates towards zero, so a negative remainder takes one more day off: -1 second
    // gives 0 - 1 = day -1, which is 1969-12-31.
    const int64_t day = unix_seconds / DAY - (unix_seconds % DAY < 0 ? 1 : 0);
    const int64_t periods = day / PERIOD_DAYS - (day % PERIOD_DAYS < 0 ? 1 : 0);
    const year_month_day ymd{sys_days{days{day - periods * PERIOD_DAYS}}};
    const int64_t year = static_cast<int>(ymd.year()) + periods * 400;
    const uint64_t digits =
        year < 0 ? 0 - static_cast<uint64_t>(year) : static_cast<uint64_t>(year);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%04llu-%02u-%02u", year < 0 ? "-" : "",
                  static_cast<unsigned long long>(digits), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

std::string local_date_time(time_t unix_seconds) {
    struct tm tm {};
    ::localtime_r(&unix_seconds, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

std::optional<int64_t> read_local_date_time(std::string_view text) {
    const std::string field(text);
    int y, mo, d, h, mi, s;
    char t = 0;
    if (std::sscanf(field.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &t, &h, &mi, &s) != 7 ||
        t != 'T')
        return std::nullopt;
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value leaves daylight saving for mktime to work out; 0 would read a summer time
    // as standard time.
    tm.tm_isdst = -1;
    // Success does not clear errno, so a value left by an earlier call would make a genuine -1
    // look like a failure.
    errno = 0;
    const time_t v = ::mktime(&tm);
    // -1 is also one second before 1970: only an error when mktime says so.
    if (v == -1 && errno != 0) return std::nullopt;
    return static_cast<int64_t>(v);
}

uint64_t now_unix() {
    using namespace std::chrono;
    const auto s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

int64_t now_unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<LocalTime> local_time(int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    struct tm tm {};
    if (!::localtime_r(&t, &tm)) return std::nullopt;
    // tm_year counts from 1900 and tm_mon from 0; the year is widened first so that adding 1900
    // cannot overflow an int.
    return LocalTime{.year = int64_t{tm.tm_year} + 1900,
                     .month = static_cast<unsigned>(tm.tm_mon + 1),
                     .day = static_cast<unsigned>(tm.tm_mday),
                     .hour = static_cast<unsigned>(tm.tm_hour),
                     .minute = static_cast<unsigned>(tm.tm_min),
                     .second = static_cast<unsigned>(tm.tm_sec)};
}

}  // namespace dates
