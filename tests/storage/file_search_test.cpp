#include "storage/file_search.hpp"

#include <gtest/gtest.h>

TEST(NormalizeExtension, TrimsDotsAndCase) {
    struct Case {
        const char* typed;
        std::optional<std::string> want;
    } cases[] = {
        {" .JPG", "jpg"},      {"jpg", "jpg"},
        {"..jpg", "jpg"},      {". jpg", " jpg"},  // the space after the dots stays
        {"tar.", "tar."},                          // trailing dots stay
        {"\tZip \n", "zip"},   {"ÉTÉ", "été"},     // beyond ASCII
        {"", std::nullopt},    {"   ", std::nullopt},
        {"...", std::nullopt}, {" . ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_search::normalize_extension(c.typed), c.want) << '"' << c.typed << '"';
}
