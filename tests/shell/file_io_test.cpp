/*
 * Checks the basic descriptor helpers on real pipes, files and folders: reading and writing
 * everything, reporting failures as errno values, and closing a descriptor through its owning
 * wrapper.
 */
#include "shell/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace file_io_test {

// A pipe delivers in pieces and takes writes in pieces: both ends must loop
// until everything went through.
TEST(FileIo, PipeCarriesMoreThanItsBufferBothWays) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    file_io::Fd in(ends[0]), out(ends[1]);
    std::string payload(1 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not line up with power-of-two buffers, so a
    // lost or swapped block shows up in the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 % 251);
    int write_error = -1;
    // The payload exceeds a default pipe buffer, so writing and reading on one thread would block
    // forever.
    std::thread writer([&] {
        write_error = file_io::write_all(out.get(), payload);
        // Closing the write end is what lets read_all see the end of the stream.
        out.reset();
    });
    auto got = file_io::read_all(in.get());
    writer.join();
    EXPECT_EQ(write_error, 0);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, payload);
}

TEST(FileIo, ReadFailuresAndLimitsComeBackAsErrno) {
    test_support::TempDir dir;
    test_support::write_file(dir / "f", std::string(5000, 'x'));
    file_io::Fd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    int error = 0;
    // The file has 5000 bytes: a limit of 4999 fails, while exactly 5000 is accepted below.
    EXPECT_FALSE(file_io::read_all(fd.get(), &error, 4999).has_value());
    EXPECT_EQ(error, EFBIG);
    // The failed read may have moved the offset, so the next one starts again from the beginning.
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    auto exact = file_io::read_all(fd.get(), &error, 5000);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->size(), 5000u);

    file_io::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    error = 0;
    EXPECT_FALSE(file_io::read_all(folder.get(), &error).has_value());
    EXPECT_EQ(error, EISDIR);
}

TEST(FileIo, MovedDescriptorIsClosedOnce) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    file_io::Fd keep(ends[0]);
    file_io::Fd a(ends[1]);
    file_io::Fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), ends[1]);
    EXPECT_EQ(b.close(), 0);
    EXPECT_FALSE(b);
    // Asked before anything else is opened, since the system could give the same number to a new
    // descriptor.
    EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
    // The write end is gone: the reader sees the end of the stream.
    auto rest = file_io::read_all(keep.get());
    ASSERT_TRUE(rest.has_value());
    EXPECT_TRUE(rest->empty());
}

}  // namespace file_io_test
