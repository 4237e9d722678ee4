#include "shell/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "files_support.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace locks_test {

using files_support::mode_of;

// A lock taken for writing excludes every other holder, one for reading only
// writers; each open of the lock file is a holder of its own, in one process
// as across processes.
TEST(FileIoLines, LocksExcludeWritersAcrossHolders) {
    test_support::TempDir dir;
    const auto lock = dir / "log.lock";
    auto try_lock = [&](int how) {
        file_io::Fd fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
        return fd && ::flock(fd.get(), how | LOCK_NB) == 0;
    };
    {
        auto held = file_io::lock_file(lock, true);
        ASSERT_TRUE(held) << std::strerror(held.error());
        EXPECT_EQ(mode_of(lock), 0600u);
        EXPECT_FALSE(try_lock(LOCK_SH));
    }
    {
        auto held = file_io::lock_file(lock, false);
        ASSERT_TRUE(held);
        EXPECT_TRUE(try_lock(LOCK_SH));
        EXPECT_FALSE(try_lock(LOCK_EX));
    }
    EXPECT_TRUE(try_lock(LOCK_EX));
    std::filesystem::create_directory(dir / "folder");
    EXPECT_FALSE(file_io::lock_file(dir / "folder", true));
}

}  // namespace locks_test
