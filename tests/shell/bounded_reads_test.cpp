#include "shell/bounded_reads.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shell/line_journals.hpp"
#include "test_support.hpp"

namespace bounded_reads_test {

// A data file is read only when it is a regular file: a FIFO, a device or a
// folder under its name answers at once with an error, never a wait; the
// same for an append.
TEST(FileIo, DataFilesAreReadOnlyAsRegularFilesAndNeverWait) {
    test_support::TempDir dir;
    test_support::write_file(dir / "plain", "content");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("/dev/zero", dir / "device");
    std::filesystem::create_symlink(dir / "fifo", dir / "to-fifo");
    std::filesystem::create_symlink(dir / "plain", dir / "to-plain");
    struct Case {
        const char* name;
        int flags;
        int error;  // 0: the content is read
    } cases[] = {
        {"plain", 0, 0},       {"to-plain", 0, 0},     {"to-plain", O_NOFOLLOW, ELOOP},
        {"fifo", 0, EINVAL},   {"to-fifo", 0, EINVAL}, {"device", 0, EINVAL},
        {"folder", 0, EISDIR}, {"missing", 0, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.flags ? " no follow" : ""));
        auto got = file_io::read_regular(dir / c.name, 1 << 20, c.flags);
        if (c.error == 0) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, "content");
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
    EXPECT_EQ(file_io::read_regular(dir / "plain", 6).error(), EFBIG);
    // A file far beyond the bound (a sparse terabyte) is refused before
    // anything is read or allocated for it.
    test_support::sparse_file(dir / "huge", uint64_t{1} << 40);
    EXPECT_EQ(file_io::read_regular(dir / "huge", 1 << 20).error(), EFBIG);
    EXPECT_EQ(file_io::append_line_durably(dir / "fifo", "x\n"), EINVAL);
    // "device" is a link to one: an append never follows it.
    EXPECT_EQ(file_io::append_line_durably(dir / "device", "x\n"), ELOOP);
}

}  // namespace bounded_reads_test
