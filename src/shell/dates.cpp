#include "shell/dates.hpp"

#include <chrono>
#include <cstdio>

namespace dates {

std::string utc_day(int64_t unix_seconds) {
    using namespace std::chrono;
    // The calendar repeats every 400 years, 146097 days: the standard
    // library names the day within the 400 years from 1970, whose year then
    // gets the whole periods back, so that no count of seconds runs past the
    // years `std::chrono::year` can hold.
    constexpr int64_t DAY = 86400, PERIOD_DAYS = 146097;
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

}  // namespace dates
