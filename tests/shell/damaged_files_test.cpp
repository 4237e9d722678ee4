#include "shell/damaged_files.hpp"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace damaged_files_test {

// A damaged file is kept under a fresh name: the copies kept earlier in the
// same second stay as they were, and the file itself is not touched.
TEST(FileIo, KeptAsideCopiesNeverReplaceEarlierOnes) {
    test_support::TempDir dir;
    const auto file = dir / "settings.json";
    test_support::write_file(file, "{broken");
    const std::string base = file.string() + ".unreadable-1000";
    for (const std::string& name : {base, base + "-2", base + "-4"})
        test_support::write_file(name, "older copy");

    auto first = file_io::keep_aside(file, std::string("{broken"), 1000);
    ASSERT_TRUE(first) << std::strerror(first.error());
    EXPECT_EQ(first->string(), base + "-3");
    auto second = file_io::keep_aside(file, std::string("{broken"), 1000);
    ASSERT_TRUE(second) << std::strerror(second.error());
    EXPECT_EQ(second->string(), base + "-5");
    for (const std::string& name : {base, base + "-2", base + "-4"})
        EXPECT_EQ(test_support::read_file(name), "older copy") << name;
    EXPECT_EQ(test_support::read_file(*first), "{broken");
    EXPECT_EQ(test_support::read_file(*second), "{broken");
    EXPECT_EQ(test_support::read_file(file), "{broken");
    EXPECT_EQ(file_io::keep_aside(file, std::string("x"), 2000)->string(),
              file.string() + ".unreadable-2000");

    // Every name of that second taken: an error, and nothing replaced.
    for (int i = 1; i <= 100; ++i)
        if (!std::filesystem::exists(i == 1 ? base : base + "-" + std::to_string(i)))
            test_support::write_file(i == 1 ? base : base + "-" + std::to_string(i), "full");
    auto full = file_io::keep_aside(file, std::string("{broken"), 1000);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), EEXIST);
    EXPECT_EQ(test_support::read_file(base), "older copy");
}

// The name a damaged file was already kept under is the one that is the
// same file (a second name); a copy, a link to it, or the name of a file
// since replaced is not.
TEST(FileIo, AFileKeptAsideAlreadyIsFoundByItsIdentity) {
    test_support::TempDir dir;
    const auto file = dir / "watch.json";
    test_support::write_file(file, "{broken");
    EXPECT_EQ(file_io::kept_aside_already(file), std::nullopt);
    test_support::write_file(dir / "watch.json.unreadable-5", "{broken");  // a copy
    std::filesystem::create_symlink(file, dir / "watch.json.unreadable-6");
    std::filesystem::create_hard_link(file, dir / "other.json.unreadable-7");
    EXPECT_EQ(file_io::kept_aside_already(file), std::nullopt);
    auto kept = file_io::keep_aside(file, std::string("{broken"), 1000);
    ASSERT_TRUE(kept);
    EXPECT_EQ(file_io::kept_aside_already(file), *kept);
    // Replaced since: the kept name is another file's now.
    test_support::write_file(dir / "new", "{again");
    std::filesystem::rename(dir / "new", file);
    EXPECT_EQ(file_io::kept_aside_already(file), std::nullopt);
    EXPECT_EQ(file_io::kept_aside_already(dir / "missing.json"), std::nullopt);
}

}  // namespace damaged_files_test
