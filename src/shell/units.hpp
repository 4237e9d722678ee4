// Byte counts: arithmetic that saturates instead of wrapping (settings hold
// counts of MiB or days that users may set to anything), and the size text
// every message that shows a byte count uses.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace units {

inline constexpr uint64_t MIB = 1048576;

// a × b, or the largest value when the product does not fit.
constexpr uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

// A size in MiB as bytes, saturated.
constexpr uint64_t mib_to_bytes(uint64_t mib) { return saturating_mul(mib, MIB); }

// A byte count for a person in the current language: "1023 bytes", "1.5 KiB",
// "1024 KiB", "16777216 TiB"; French writes "1,5 Kio" and "octets". One
// decimal at most, rounded half to even on the exact value, ".0" dropped.
std::string human(uint64_t bytes);

}  // namespace units
