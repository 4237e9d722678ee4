#include "shell/units.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "shell/i18n.hpp"

namespace units {

std::string human(uint64_t bytes) {
    const bool english = i18n::english();
    static constexpr std::string_view EN[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    static constexpr std::string_view FR[] = {"octets", "Kio", "Mio", "Gio", "Tio"};
    // A count of bytes takes the plural of its language: French from 2 on,
    // English for every count but 1.
    if (bytes < 1024) {
        const bool one = english ? bytes == 1 : bytes <= 1;
        return std::to_string(bytes) + " " +
               (one ? std::string(english ? "byte" : "octet")
                    : std::string(english ? EN[0] : FR[0]));
    }

    double value = static_cast<double>(bytes) * (1.0 / 1024.0);
    int unit = 1;
    while (value >= 1024.0 && unit < 4) {
        value *= 1.0 / 1024.0;
        ++unit;
    }
    // to_chars prints the exact binary value rounded to one decimal, ties to
    // even, and ignores the C locale (GTK sets LC_NUMERIC from the user's).
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    std::string number = ec == std::errc() ? std::string(buf, end) : std::string("?");
    while (number.ends_with(".0")) number.resize(number.size() - 2);
    if (!english) std::replace(number.begin(), number.end(), '.', ',');
    return number + " " + std::string(english ? EN[unit] : FR[unit]);
}

}  // namespace units
