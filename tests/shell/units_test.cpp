/*
 * Checks byte-count arithmetic at the edge of 64 bits, and the wording of sizes in English and
 * French. Each table row goes through the function under test, and the input is printed when a row
 * fails. The wording depends on a global language flag, so the tests set it before formatting.
 */
#include "shell/units.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace units_test {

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
    // Plain unsigned addition would wrap here: (2^64 - 2) + 5 leaves 3.
    EXPECT_EQ(units::saturating_add(MAX - 1, 5), MAX);
    EXPECT_EQ(units::saturating_add(2, 3), 5u);
}

// The unit is chosen before rounding: 1048575 bytes is still below 1 MiB, so it reads 1024 KiB.
// TiB is the largest unit, and a zero decimal is dropped. French takes the singular for 0, where
// English takes the plural.
TEST(UnitsHuman, SizesInBothLanguages) {
    struct Case {
        uint64_t bytes;
        const char* en;
        const char* fr;
    } cases[] = {
        {0, "0 bytes", "0 octet"},
        {1, "1 byte", "1 octet"},
        {2, "2 bytes", "2 octets"},
        {1023, "1023 bytes", "1023 octets"},
        {1024, "1 KiB", "1 Kio"},
        {1280, "1.2 KiB", "1,2 Kio"},
        {1536, "1.5 KiB", "1,5 Kio"},
        {1792, "1.8 KiB", "1,8 Kio"},
        {10240, "10 KiB", "10 Kio"},
        {1048575, "1024 KiB", "1024 Kio"},
        {1048576, "1 MiB", "1 Mio"},
        {104857600, "100 MiB", "100 Mio"},
        {5905580032, "5.5 GiB", "5,5 Gio"},
        {1073741823, "1024 MiB", "1024 Mio"},
        {10995116277760, "10 TiB", "10 Tio"},
        {uint64_t{1} << 60, "1048576 TiB", "1048576 Tio"},
        {UINT64_MAX, "16777216 TiB", "16777216 Tio"},
        // Exact halves of a tenth go to the even tenth; anything above goes up.
        {2304, "2.2 KiB", "2,2 Kio"},  // 2.25
        {2816, "2.8 KiB", "2,8 Kio"},  // 2.75
        {3328, "3.2 KiB", "3,2 Kio"},  // 3.25
        {3329, "3.3 KiB", "3,3 Kio"},  // 3.2509765625
        {(uint64_t{1} << 40) * 1023 + (uint64_t{1} << 40) - 1, "1024 TiB", "1024 Tio"},
    };
    for (bool english : {true, false}) {
        test_support::English lang(english);
        for (const auto& c : cases)
            EXPECT_EQ(units::human(c.bytes), english ? c.en : c.fr) << c.bytes;
    }
}

// Guards against text or a language choice being cached: the same 1536 bytes must change wording
// as soon as the flag does, and change back.
TEST(UnitsHuman, FollowsTheFlagAtEachCall) {
    test_support::English lang(true);
    EXPECT_EQ(units::human(1536), "1.5 KiB");
    i18n::ENGLISH = false;
    EXPECT_EQ(units::human(1536), "1,5 Kio");
    i18n::ENGLISH = true;
    EXPECT_EQ(units::human(1536), "1.5 KiB");
}

}  // namespace units_test
