#include "shell/durable_writes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "files_support.hpp"
#include "removal_support.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace durable_writes_test {

using files_support::mode_of;
using files_support::Names;
using files_support::temporaries;

// A whole-file write never writes through, nor removes, what stands at the
// name its temporary names are based on (a leftover, a planted link to
// another file, a second name of another file), leaves no temporary of its
// own, and a write that fails leaves the previous file.
TEST(FileIoDurable, TheTemporaryNameIsMadeAfreshAndAFailureKeepsTheFile) {
    test_support::TempDir dir;
    const auto file = dir / "index.bin", temp = dir / "index.tmp", other = dir / "other";
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"nothing there", [] {}},
        {"a leftover", [&] { test_support::write_file(temp, "half of an earlier write"); }},
        {"a link to another file", [&] { std::filesystem::create_symlink(other, temp); }},
        {"a second name of another file",
         [&] { ASSERT_EQ(::link(other.c_str(), temp.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_file(file, "old");
        test_support::write_file(other, "someone else's");
        std::filesystem::remove(temp);
        c.plant();
        const auto planted = std::filesystem::symlink_status(temp).type();
        const std::string before =
            planted == std::filesystem::file_type::regular ? test_support::read_file(temp) : "";
        ASSERT_EQ(file_io::write_file_durably(file, temp, "new content"), 0);
        EXPECT_EQ(test_support::read_file(file), "new content");
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(temporaries(dir.path(), "index.tmp"), Names{});
        EXPECT_EQ(std::filesystem::symlink_status(temp).type(), planted);
        if (planted == std::filesystem::file_type::regular) {
            EXPECT_EQ(test_support::read_file(temp), before);
        }
        EXPECT_EQ(test_support::read_file(other), "someone else's");
    }
    std::filesystem::remove(temp);

    // The content cannot be written (a full disk): the old file stays, the
    // error is the one `fill` gave, and no temporary file is left behind.
    const auto no_temp = [&] { return temporaries(dir.path(), "index.tmp").empty(); };
    test_support::write_file(file, "old");
    EXPECT_EQ(file_io::write_file_durably(file, temp, [](int) { return ENOSPC; }), ENOSPC);
    EXPECT_EQ(test_support::read_file(file), "old");
    EXPECT_TRUE(no_temp());

    // Without replacing, an existing file is kept.
    EXPECT_EQ(file_io::write_file_durably(file, temp, "other", 0644, false), EEXIST);
    EXPECT_EQ(test_support::read_file(file), "old");
    EXPECT_TRUE(no_temp());

    // The rename is refused (a folder holds the name): the same.
    std::filesystem::create_directories(dir / "taken/inside");
    EXPECT_NE(file_io::write_file_durably(dir / "taken", temp, "x"), 0);
    EXPECT_TRUE(no_temp());
    ASSERT_EQ(file_io::write_file_durably(dir / "fresh", dir / "fresh.tmp", "x", 0640, false), 0);
    EXPECT_EQ(mode_of(dir / "fresh"), 0640u);

    // The same in a folder held by a descriptor opened for its path only.
    file_io::Fd at(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
    std::filesystem::create_symlink(other, dir / "sizes.tmp");
    ASSERT_EQ(file_io::write_file_durably_at(at.get(), "sizes", "sizes.tmp", "1 2 a\n"), 0);
    EXPECT_EQ(test_support::read_file(dir / "sizes"), "1 2 a\n");
    EXPECT_EQ(temporaries(dir.path(), "sizes.tmp"), Names{});
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "sizes.tmp"));
    EXPECT_EQ(test_support::read_file(other), "someone else's");
    EXPECT_EQ(file_io::write_file_durably_at(at.get(), "sizes", "sizes.tmp", "x", 0600, false),
              EEXIST);
    EXPECT_EQ(test_support::read_file(dir / "sizes"), "1 2 a\n");
    EXPECT_EQ(temporaries(dir.path(), "sizes.tmp"), Names{});
}

// Two writes of one file at once, as two processes saving the same store:
// each has a temporary file of its own, both succeed, and the file is then
// the whole content of the one renamed last; meanwhile a reader sees the old
// file whole.
TEST(FileIoDurable, TwoWritesAtOnceNeverTakeEachOthersFile) {
    test_support::TempDir dir;
    const auto file = dir / "settings.json", temp = dir / "settings.json.tmp";
    test_support::write_file(file, "old");
    std::mutex mu;
    std::condition_variable cv;
    bool halfway = false, go_on = false;
    const std::string slow_content(100000, 's');
    int slow_error = -1;
    std::thread slow([&] {
        slow_error = file_io::write_file_durably(file, temp, [&](int fd) {
            if (int e = file_io::write_all(fd, slow_content.substr(0, 50000))) return e;
            {
                std::unique_lock lock(mu);
                halfway = true;
                cv.notify_all();
                cv.wait(lock, [&] { return go_on; });
            }
            return file_io::write_all(fd, slow_content.substr(50000));
        });
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return halfway; });
    }
    EXPECT_EQ(file_io::write_file_durably(file, temp, "quick"), 0);
    EXPECT_EQ(test_support::read_file(file), "quick");
    {
        std::lock_guard lock(mu);
        go_on = true;
        cv.notify_all();
    }
    slow.join();
    EXPECT_EQ(slow_error, 0) << std::strerror(slow_error);
    EXPECT_EQ(test_support::read_file(file), slow_content);
    EXPECT_EQ(temporaries(dir.path(), "settings.json.tmp"), Names{});
}

// An export the user names replaces only a regular file, in one rename:
// whatever else stands at the name (a FIFO that would hold the writer, a
// link that would lead elsewhere, a folder, a device) is refused untouched,
// and no temporary file of ours stays beside it.
TEST(FileIoDurable, AUserFileIsReplacedWholeOrRefusedUntouched) {
    test_support::TempDir dir;
    const auto target = dir / "notes.txt", elsewhere = dir / "elsewhere.txt";
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            out.insert(e.path().filename().string());
        return out;
    };
    struct Case {
        const char* what;
        std::function<void()> plant;
        int error;
        mode_t found;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }, EINVAL, S_IFIFO},
        {"a link", [&] { std::filesystem::create_symlink(elsewhere, target); }, ELOOP, S_IFLNK},
        {"a dangling link", [&] { std::filesystem::create_symlink(dir / "none", target); }, ELOOP,
         S_IFLNK},
        {"a folder", [&] { std::filesystem::create_directory(target); }, EISDIR, S_IFDIR},
        {"a link to a device", [&] { std::filesystem::create_symlink("/dev/null", target); }, ELOOP,
         S_IFLNK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(target);
        test_support::write_file(elsewhere, "someone else's");
        c.plant();
        const auto before = names();
        mode_t found = 0;
        EXPECT_EQ(file_io::replace_user_file(target, "export", &found), c.error);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(names(), before);
        EXPECT_EQ(test_support::read_file(elsewhere), "someone else's");
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.found) << "what stood there stays";
    }
    std::filesystem::remove_all(target);
    // A character device itself, where the test may make one.
    if (::mknod(target.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
        mode_t found = 0;
        EXPECT_EQ(file_io::replace_user_file(target, "export", &found), EINVAL);
        EXPECT_EQ(found, mode_t{S_IFCHR});
        std::filesystem::remove(target);
    }

    // No file yet: made with 0666 less the umask. A regular one: replaced,
    // its permission bits kept.
    mode_t found = 1;
    ASSERT_EQ(file_io::replace_user_file(target, "first", &found), 0);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(test_support::read_file(target), "first");
    EXPECT_EQ(mode_of(target), 0666u & ~file_io::creation_mask());
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(file_io::replace_user_file(target, "second", &found), 0);
    EXPECT_EQ(found, mode_t{S_IFREG});
    EXPECT_EQ(test_support::read_file(target), "second");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(names(), (std::set<std::string>{"elsewhere.txt", "notes.txt"}));
    // A missing folder is the system's error, and nothing is made.
    EXPECT_EQ(file_io::replace_user_file(dir / "missing/x.csv", "x"), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// On a full disk the export fails and the file it was to replace keeps
// every byte; the temporary file it began goes.
TEST(FileIoDurable, AFullDiskLeavesTheUsersFileAsItWas) {
    test_support::TempDir dir;
    std::filesystem::create_directories(dir / "small");
    auto mount = removal_support::TestMount::tmpfs(dir / "small", "64k");
    if (!mount) GTEST_SKIP() << mount.why();
    const auto target = dir / "small/history.csv";
    const std::string old(20 * 1024, 'o');
    test_support::write_file(target, old);
    const std::string big(200 * 1024, 'n');
    EXPECT_EQ(file_io::replace_user_file(target, big), ENOSPC);
    EXPECT_EQ(test_support::read_file(target), old);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "small"))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

}  // namespace durable_writes_test
