/*
 * Checks that making a nested folder gives each level it creates mode 0700, leaves the existing
 * parent's mode alone, and returns 0 on a repeat or ENOTDIR where a plain file is in the way.
 */
#include "shell/private_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "files_support.hpp"
#include "test_support.hpp"

namespace private_folders_test {

using files_support::mode_of;

TEST(FileIo, PrivateFoldersAreMadeWithoutTouchingExistingOnes) {
    test_support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    auto deep = dir / "a/b/c";
    EXPECT_EQ(file_io::make_private_dirs(deep), 0);
    for (auto p : {dir / "a", dir / "a/b", deep}) EXPECT_EQ(mode_of(p), 0700u) << p;
    EXPECT_EQ(mode_of(dir.path()), 0755u);
    EXPECT_EQ(file_io::make_private_dirs(deep), 0);

    test_support::write_file(dir / "file", "x");
    EXPECT_EQ(file_io::make_private_dirs(dir / "file"), ENOTDIR);
    EXPECT_EQ(file_io::make_private_dirs(dir / "file/below"), ENOTDIR);
}

}  // namespace private_folders_test
