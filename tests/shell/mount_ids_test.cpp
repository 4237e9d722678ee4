/*
 * Compares what `file_io` says about open folders with the running kernel: whether they lie on a
 * pseudo file system, and which mount they belong to. Both tests open real folders and pass the
 * descriptors on, so they depend on the machine's /proc.
 */
#include "shell/mount_ids.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace mount_ids_test {

TEST(FileIo, TheKernelsPseudoFileSystemsAreKnown) {
    test_support::TempDir t;
    struct Case {
        std::string folder;
        bool pseudo;
    } cases[] = {{"/proc", true},       {"/proc/self", true}, {"/sys", true},
                 {"/sys/kernel", true}, {"/dev/pts", true},   {t.path().string(), false},
                 {"/", false}};
    for (const auto& c : cases) {
        file_io::Fd fd(::open(c.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A sandbox may lack some of these folders; such a case is printed and passed over, not
        // failed.
        if (!fd) {
            std::printf("skip %s: %s\n", c.folder.c_str(), std::strerror(errno));
            continue;
        }
        EXPECT_EQ(file_io::pseudo_file_system(fd.get()), c.pseudo) << c.folder;
    }
}

// The mount id of an open file and of a looked-at entry is the one the kernel
// gives the descriptor in /proc/self/fdinfo, and tells two mounts apart.
TEST(FileIo, TheMountIdIsTheKernelsOwn) {
    test_support::TempDir t;
    std::optional<uint64_t> ids[2];
    const std::string folders[] = {t.path().string(), "/proc"};
    for (int i = 0; i < 2; ++i) {
        file_io::Fd fd(::open(folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd) << folders[i];
        // The entry in fdinfo exists only while the descriptor is open, so it is read before `fd`
        // goes out of scope.
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd.get()));
        std::optional<uint64_t> kernel;
        // "mnt_id:" is 7 characters long, and `stoull` skips the blank space after it. Without
        // such a line `kernel` stays empty and the assertion below stops the test.
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("mnt_id:")) kernel = std::stoull(line.substr(7));
        ASSERT_TRUE(kernel) << folders[i];
        ids[i] = file_io::mount_id_of(fd.get());
        EXPECT_EQ(ids[i], kernel) << folders[i];
        // The empty name asks about the descriptor itself, not an entry in it.
        auto look = file_io::look_at(fd.get(), "");
        ASSERT_TRUE(look) << folders[i];
        EXPECT_EQ(look->mount_id, kernel) << folders[i];
    }
    EXPECT_NE(ids[0], ids[1]);
}

}  // namespace mount_ids_test
