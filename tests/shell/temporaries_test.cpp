#include "shell/temporaries.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "files_support.hpp"
#include "shell/durable_writes.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace temporaries_test {

using files_support::Names;
using files_support::names_in_folder;
using files_support::temporaries;

// The names of temporaries: the base, "-" and twelve lower-case letters or
// digits, a new one at each call; nothing else is taken for one.
TEST(FileIoDurable, TemporaryNamesAreTheirBaseAndTwelveRandomLetters) {
    const std::string base = "watch.json.tmp";
    const struct {
        std::string name;
        bool temporary;
    } cases[] = {
        {base + "-abcdefghij09", true},
        {base + "-0123456789az", true},
        {base, false},
        {base + "-", false},
        {base + "-abcdefghij0", false},
        {base + "-abcdefghij012", false},
        {base + "-abcdefGhij09", false},
        {base + "-abcdefghij0.", false},
        {base + ".abcdefghij09", false},
        {"x" + base + "-abcdefghij09", false},
        {"watch.json-abcdefghij09", false},
        {"settings.json.tmp-abcdefghij09", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_io::is_temporary_of(c.name, base), c.temporary) << c.name;
    EXPECT_FALSE(file_io::is_temporary_of("-abcdefghij09", ""));
    std::set<std::string> made;
    for (int i = 0; i < 100; ++i) {
        std::string name = file_io::temporary_name(base);
        EXPECT_TRUE(file_io::is_temporary_of(name, base)) << name;
        made.insert(name);
    }
    EXPECT_EQ(made.size(), 100u);
}

// A sweep takes only the temporaries of its base that nobody holds locked:
// the leftovers of killed writes. A locked one (a write going on), another
// base's, the base itself, and a link, a folder or a FIFO of that naming
// stay as they are.
TEST(FileIoDurable, ASweepRemovesOnlyTheTemporariesOfGoneWriters) {
    test_support::TempDir dir;
    const std::string base = "index.tmp";
    const auto dead = base + "-deaddeaddead", dead2 = base + "-0000aaaa1111",
               live = base + "-livelivelive";
    test_support::write_file(dir / dead, "half");
    test_support::write_file(dir / dead2, "");
    test_support::write_file(dir / live, "being written");
    file_io::Fd writer(::open((dir / live).c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
    test_support::write_file(dir / "someone", "someone else's");
    Names kept = {base,
                  base + "-folderfolder",
                  base + "-fifofifofifo",
                  base + "-linklinklink",
                  base + "-short",
                  live,
                  "other.tmp-deaddeaddead",
                  "someone"};
    std::sort(kept.begin(), kept.end());
    test_support::write_file(dir / base, "not a temporary of a write");
    std::filesystem::create_directory(dir / (base + "-folderfolder"));
    ASSERT_EQ(::mkfifo((dir / (base + "-fifofifofifo")).c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "someone", dir / (base + "-linklinklink"));
    test_support::write_file(dir / (base + "-short"), "");
    test_support::write_file(dir / "other.tmp-deaddeaddead", "");

    file_io::Fd at(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
    EXPECT_EQ(file_io::sweep_temporaries(at.get(), base), 2u);
    EXPECT_EQ(names_in_folder(dir.path()), kept);
    EXPECT_EQ(test_support::read_file(dir / "someone"), "someone else's");
    EXPECT_EQ(test_support::read_file(dir / live), "being written");

    // The folder held by a writer making its temporary: the sweep waits for
    // the next write, and takes nothing now.
    test_support::write_file(dir / dead, "half");
    {
        file_io::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(folder.get(), LOCK_SH), 0);
        EXPECT_EQ(file_io::sweep_temporaries(at.get(), base), 0u);
        EXPECT_TRUE(std::filesystem::exists(dir / dead));
    }
    // A write sweeps what killed writes of its file left.
    ASSERT_EQ(file_io::write_file_durably(dir / "index.bin", dir / base, "new"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / dead));
    Names after = kept;
    after.push_back("index.bin");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(names_in_folder(dir.path()), after);
    writer.reset();
    EXPECT_EQ(file_io::sweep_temporaries(at.get(), base), 1u) << "its writer is gone now";
}

// A writer killed in the middle of its write leaves its temporary file: it
// stays while the writer lives, and the next write of the file removes it.
TEST(FileIoDurable, AKilledWritersTemporaryGoesWithTheNextWrite) {
    test_support::TempDir dir;
    const auto file = dir / "startup.json", temp = dir / "startup.json.tmp";
    test_support::write_file(file, "[]");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        (void)file_io::write_file_durably(file, temp, [&](int fd) {
            (void)file_io::write_all(fd, "[{\"half");
            (void)file_io::write_all(ready[1], "x");
            for (;;) ::pause();
            return 0;
        });
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(temporaries(dir.path(), "startup.json.tmp").size(), 1u);
    file_io::Fd at(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(file_io::sweep_temporaries(at.get(), "startup.json.tmp"), 0u) << "its writer lives";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(temporaries(dir.path(), "startup.json.tmp").size(), 1u);
    EXPECT_EQ(test_support::read_file(file), "[]");

    ASSERT_EQ(file_io::write_file_durably(file, temp, "[1]"), 0);
    EXPECT_EQ(test_support::read_file(file), "[1]");
    EXPECT_EQ(names_in_folder(dir.path()), Names{"startup.json"});
}

}  // namespace temporaries_test
