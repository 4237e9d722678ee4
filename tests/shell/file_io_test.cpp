#include "shell/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "removal_support.hpp"
#include "test_support.hpp"

namespace file_io_test {

namespace {

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

using Names = std::vector<std::string>;

// The names in `dir`, sorted.
Names names_in_folder(const std::filesystem::path& dir) {
    Names names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The names in `dir` of temporaries of durable writes based on `base`:
// the base, "-" and twelve lower-case letters or digits.
Names temporaries(const std::filesystem::path& dir, const std::string& base) {
    Names out;
    for (const auto& name : names_in_folder(dir)) {
        const std::string rest = name.substr(0, base.size()) == base && name.size() > base.size()
                                     ? name.substr(base.size())
                                     : "";
        if (rest.size() == 13 && rest[0] == '-' &&
            rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 1) == std::string::npos)
            out.push_back(name);
    }
    return out;
}

}  // namespace

// A pipe delivers in pieces and takes writes in pieces: both ends must loop
// until everything went through.
TEST(FileIo, PipeCarriesMoreThanItsBufferBothWays) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    file_io::Fd in(ends[0]), out(ends[1]);
    std::string payload(1 << 20, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 % 251);
    int write_error = -1;
    std::thread writer([&] {
        write_error = file_io::write_all(out.get(), payload);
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
    EXPECT_FALSE(file_io::read_all(fd.get(), &error, 4999).has_value());
    EXPECT_EQ(error, EFBIG);
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    auto exact = file_io::read_all(fd.get(), &error, 5000);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->size(), 5000u);

    file_io::Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    error = 0;
    EXPECT_FALSE(file_io::read_all(folder.get(), &error).has_value());
    EXPECT_EQ(error, EISDIR);
}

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
    EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
    // The write end is gone: the reader sees the end of the stream.
    auto rest = file_io::read_all(keep.get());
    ASSERT_TRUE(rest.has_value());
    EXPECT_TRUE(rest->empty());
}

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

// A journal line written after a crash cut the previous one short stays a
// line of its own; the file is created private.
TEST(FileIoDurable, AppendedLinesStayWholeAfterATornOne) {
    test_support::TempDir dir;
    const auto file = dir / "history.jsonl";
    ASSERT_EQ(file_io::append_line_durably(file, "{\"a\":1}\n"), 0);
    EXPECT_EQ(mode_of(file), 0600u);
    {
        std::ofstream torn(file, std::ios::app | std::ios::binary);
        torn << "{\"b\":";
    }
    ASSERT_EQ(file_io::append_line_durably(file, "{\"c\":3}\n"), 0);
    ASSERT_EQ(file_io::append_line_durably(file, "{\"d\":4}\n"), 0);
    EXPECT_EQ(test_support::read_file(file), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n{\"d\":4}\n");
    EXPECT_EQ(file_io::append_line_durably(dir / "missing/x.jsonl", "x\n"), ENOENT);
}

// An append that cannot be written whole (the file system full, here the
// process's file size limit) takes back what part of the line went in, so
// the file still ends with its last whole line; a link at the name is
// never followed, with or without the syncs.
TEST(FileIoDurable, AFailedAppendLeavesTheLastWholeLineAndNoLinkIsFollowed) {
    test_support::TempDir dir;
    const auto file = dir / "history.jsonl";
    const std::string first = "{\"a\":1}\n";
    ASSERT_EQ(file_io::append_line_durably(file, first), 0);
    const std::string big = "{\"b\":\"" + std::string(10000, 'x') + "\"}\n";
    for (bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "durable" : "written");
        std::optional<test_support::FileSizeLimit> small(std::in_place, 4096);
        ASSERT_TRUE(*small);
        const int got =
            durable ? file_io::append_line_durably(file, big) : file_io::append_line(file, big);
        small.reset();
        EXPECT_EQ(got, EFBIG);
        EXPECT_EQ(test_support::read_file(file), first);
    }
    ASSERT_EQ(file_io::append_line_durably(file, "{\"c\":3}\n"), 0);
    EXPECT_EQ(test_support::read_file(file), first + "{\"c\":3}\n");

    test_support::write_file(dir / "elsewhere", "kept\n");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "linked.jsonl");
    std::filesystem::create_symlink(dir / "nothing", dir / "dangling.jsonl");
    for (const char* name : {"linked.jsonl", "dangling.jsonl"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(file_io::append_line_durably(dir / name, "x\n"), ELOOP);
        EXPECT_EQ(file_io::append_line(dir / name, "x\n"), ELOOP);
    }
    EXPECT_EQ(test_support::read_file(dir / "elsewhere"), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "nothing"));
}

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
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd.get()));
        std::optional<uint64_t> kernel;
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("mnt_id:")) kernel = std::stoull(line.substr(7));
        ASSERT_TRUE(kernel) << folders[i];
        ids[i] = file_io::mount_id_of(fd.get());
        EXPECT_EQ(ids[i], kernel) << folders[i];
        auto look = file_io::look_at(fd.get(), "");
        ASSERT_TRUE(look) << folders[i];
        EXPECT_EQ(look->mount_id, kernel) << folders[i];
    }
    EXPECT_NE(ids[0], ids[1]);
}

namespace {

// Every line `read_lines` passes.
std::vector<std::string> lines_of(const std::filesystem::path& file, file_io::LineBounds bounds,
                                  bool last_first, size_t stop_after = SIZE_MAX) {
    std::vector<std::string> out;
    auto read = file_io::read_lines(file, bounds, last_first, [&](std::string_view line) {
        out.emplace_back(line);
        return out.size() < stop_after;
    });
    EXPECT_TRUE(read) << file;
    return out;
}

}  // namespace

// A file of lines is read a line at a time from either end: a line too long
// is skipped, and of a file too large only its newest lines are read, the
// first of them only when it is whole.
TEST(FileIoLines, ReadFromEitherEndWithinTheirBounds) {
    test_support::TempDir dir;
    using Lines = std::vector<std::string>;
    const std::string long_line(70000, 'x');  // across chunks
    struct Case {
        const char* name;
        std::string content;
        file_io::LineBounds bounds;
        Lines lines;  // in file order
        bool cut = false;
    } cases[] = {
        {"empty", "", {}, {}},
        {"one line without its feed", "a", {}, {"a"}},
        {"a final feed makes no empty line", "a\nb\n", {}, {"a", "b"}},
        {"empty lines and carriage returns", "a\r\n\n\r\nb", {}, {"a", "", "", "b"}},
        {"a line across chunks", "a\n" + long_line + "\nb\n", {}, {"a", long_line, "b"}},
        {"a line too long is skipped", "a\n" + long_line + "\nb\n", {1000, 1 << 20}, {"a", "b"}},
        {"a last line too long", "a\n" + long_line, {1000, 1 << 20}, {"a"}},
        {"the tail starts inside a line", "first\nsecond\nthird\n", {100, 9}, {"third"}, true},
        {"the tail starts at a line",
         "first\nsecond\nthird\n",
         {100, 13},
         {"second", "third"},
         true},
        {"the tail is the whole file", "first\nsecond\n", {100, 13}, {"first", "second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "lines.jsonl";
        test_support::write_file(file, c.content);
        EXPECT_EQ(lines_of(file, c.bounds, false), c.lines);
        EXPECT_EQ(lines_of(file, c.bounds, true), Lines(c.lines.rbegin(), c.lines.rend()));
        EXPECT_EQ(file_io::read_lines(file, c.bounds, true, [](auto) { return true; })->cut, c.cut);
    }

    // The visitor stops the reading.
    test_support::write_file(dir / "three", "1\n2\n3\n");
    EXPECT_EQ(lines_of(dir / "three", {}, true, 2), (Lines{"3", "2"}));
    EXPECT_EQ(lines_of(dir / "three", {}, false, 1), (Lines{"1"}));

    // A sparse terabyte: its last bytes are one line too long, read at once.
    test_support::sparse_file(dir / "huge", uint64_t{1} << 40, "{\"a\":1}\n");
    EXPECT_TRUE(lines_of(dir / "huge", {1 << 20, 8 << 20}, true).empty());
    EXPECT_TRUE(lines_of(dir / "huge", {1 << 20, 8 << 20}, false).empty());

    // Only regular files, never a wait.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo = file_io::read_lines(dir / "fifo", {}, true, [](auto) { return true; });
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), EINVAL);
    EXPECT_EQ(file_io::read_lines(dir / "missing", {}, true, [](auto) { return true; }).error(),
              ENOENT);
}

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

}  // namespace file_io_test
