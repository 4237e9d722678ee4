/*
 * Parses a time override strictly from the environment.
 */
#include "shell/test_switches.hpp"

#include <cstdlib>

namespace platform {

std::optional<int> test_time_ms(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    // "12ms" stops at 'm' and is refused; an overflow saturates and fails the range.
    if (end == v || *end != '\0' || ms < 1 || ms > 600000) return std::nullopt;
    return static_cast<int>(ms);
}

}  // namespace platform
