#include "shell/units.hpp"

#include <gtest/gtest.h>

TEST(Units, ProductsSaturateInsteadOfWrapping) {
    constexpr uint64_t MAX = UINT64_MAX;
    struct Case {
        uint64_t mib, bytes;
    } cases[] = {
        {0, 0},
        {1, 1048576},
        {1024, 1073741824},
        {17592186044415, 18446744073708503040ull},  // the largest that fits
        {17592186044416, MAX},                      // 2^44 MiB = 2^64 bytes
        {MAX, MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(units::mib_to_bytes(c.mib), c.bytes) << c.mib;
    EXPECT_EQ(units::saturating_add(MAX - 1, 5), MAX);
    EXPECT_EQ(units::saturating_add(2, 3), 5u);
}
