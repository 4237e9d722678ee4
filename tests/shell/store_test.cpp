#include "shell/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/durable_writes.hpp"
#include "shell/locks.hpp"
#include "shell/temporaries.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

Names names_in(const fs::path& dir) {
    Names names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

Names kept_aside(const fs::path& dir, const std::string& file) {
    Names out;
    for (const auto& name : names_in(dir))
        if (name.starts_with(file + ".unreadable-")) out.push_back(name);
    return out;
}

// Whether another holder could take the store's lock now.
bool lock_free(const fs::path& file) {
    file_io::Fd fd(::open((file.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

constexpr size_t BOUND = 64;

struct Round {
    const char* what;
    std::optional<std::string> before;  // the file's text, none: no file
    bool damaged;                       // what the store's reader says of it
    store::Aside aside;
    int read_error;  // of the round's read, 0 when it reads
    bool kept;       // a name "<file>.unreadable-…" holds `before` after the commit
};

const Round ROUNDS[] = {
    {"no file yet", std::nullopt, false, store::Aside::once, ENOENT, false},
    {"a good file", "{\"a\":1}", false, store::Aside::once, 0, false},
    {"a damaged file, kept once", "{broken", true, store::Aside::once, 0, true},
    {"a damaged file, kept each write", "{broken", true, store::Aside::each_write, 0, true},
    {"a file past the bound", std::string(BOUND + 1, 'x'), true, store::Aside::once, EFBIG, true},
};

// A round reads the file under its lock; its commit puts the new text in
// place, keeps a damaged file aside first, and leaves no temporary behind;
// the next round reads what it wrote.
TEST(Store, ACommitReplacesTheFileAndADamagedOneIsKeptAsideFirst) {
    test_support::English french(false);
    for (const auto& c : ROUNDS) {
        SCOPED_TRACE(c.what);
        test_support::TempDir data;
        const fs::path file = data / "data" / "state.json";
        fs::create_directory(data / "data");
        if (c.before) test_support::write_file(file, *c.before);
        {
            auto round = store::open(file, {.bound = BOUND, .aside = c.aside});
            ASSERT_TRUE(round) << round.error();
            EXPECT_FALSE(lock_free(file)) << "held while the round lives";
            if (c.read_error)
                EXPECT_EQ(round->read().error(), c.read_error);
            else
                EXPECT_EQ(round->read().value(), *c.before);
            if (c.damaged) round->mark_damaged();
            testing::internal::CaptureStderr();
            auto committed = round->commit("{\"a\":2}");
            const std::string err = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(committed) << committed.error();
            const Names aside = kept_aside(file.parent_path(), "state.json");
            ASSERT_EQ(aside.size(), c.kept ? 1u : 0u);
            if (c.kept) {
                EXPECT_EQ(test_support::read_file(file.parent_path() / aside[0]), *c.before);
                EXPECT_EQ(committed->value_or(""), file.parent_path() / aside[0]);
                // Said on the standard error by a store that keeps it once;
                // the caller of one that keeps it each time says it its way.
                EXPECT_EQ(err.empty(), c.aside == store::Aside::each_write) << err;
            } else {
                EXPECT_FALSE(committed->has_value());
            }
            Names expected = {"state.json", "state.json.lock"};
            expected.insert(expected.end(), aside.begin(), aside.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names_in(file.parent_path()), expected);
            EXPECT_EQ(round->read().value_or(""), "{\"a\":2}");
        }
        EXPECT_TRUE(lock_free(file));
        auto again = store::open(file, {.bound = BOUND});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->read().value_or(""), "{\"a\":2}");
    }
}

// A round that ends without a commit leaves the file as it found it, no
// temporary beside it, and its lock free for the next holder; its folder
// was made private when missing.
TEST(Store, AnUnusedRoundLeavesNothingAndFreesTheLock) {
    test_support::TempDir data;
    const fs::path file = data / "new" / "state.json";
    {
        auto round = store::open(file, {.bound = BOUND});
        ASSERT_TRUE(round);
        EXPECT_TRUE(round->missing());
        round->mark_damaged();
        EXPECT_FALSE(lock_free(file));
    }
    EXPECT_TRUE(lock_free(file));
    EXPECT_EQ(names_in(data / "new"), Names{"state.json.lock"});
    struct stat st {};
    ASSERT_EQ(::stat((data / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A writer killed in the middle of a commit leaves its temporary: the next
// commit sweeps it, and never the temporary of a writer still at work.
TEST(Store, AKilledWritersTemporaryIsSweptAndALiveOnesIsNot) {
    test_support::TempDir data;
    const fs::path file = data / "state.json";
    const std::string base = file_io::temporary_base(file).filename();
    auto writer = [&](int ready) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        (void)file_io::write_file_durably(file, file_io::temporary_base(file), [&](int fd) {
            (void)file_io::write_all(fd, "{\"half");
            (void)file_io::write_all(ready, "x");
            for (;;) ::pause();
            return 0;
        });
        ::_exit(1);
    };
    auto temporaries = [&] {
        Names out;
        for (const auto& name : names_in(data.path()))
            if (file_io::is_temporary_of(name, base)) out.push_back(name);
        return out;
    };
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t killed = writer(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const Names left = temporaries();
    ASSERT_EQ(left.size(), 1u);
    const pid_t live = writer(ready[1]);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(temporaries().size(), 2u) << "neither writer's is swept while both live";
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);

    {
        auto round = store::open(file, {.bound = BOUND});
        ASSERT_TRUE(round);
        ASSERT_TRUE(round->commit("{}"));
    }
    const Names after = temporaries();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], left[0]) << "the killed writer's is gone, the live one's stays";
    EXPECT_EQ(test_support::read_file(file), "{}");
    ASSERT_EQ(::kill(live, SIGKILL), 0);
    ASSERT_EQ(::waitpid(live, nullptr, 0), live);
}

// A copy of the program stopped (SIGSTOP, a frozen window) while it holds a
// store: the next round waits no longer than the bound and ends in the
// message saying so; once that copy is gone the store opens again.
TEST(Store, ALockHeldByAStoppedCopyEndsInTheHeldMessage) {
    test_support::English english(true);
    test_support::TempDir data;
    const fs::path file = data / "state.json";
    const char* was = std::getenv("VONTREL_LOCK_WAIT_MS");
    const std::optional<std::string> before = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("VONTREL_LOCK_WAIT_MS", "200", 1);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto round = store::open(file, {.bound = BOUND});
        if (round) ::raise(SIGSTOP);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    auto refused = store::open(file, {.bound = BOUND});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), EWOULDBLOCK);
    EXPECT_EQ(file_io::lock_error_text(refused.error()), file_io::held_message());
    EXPECT_NE(file_io::held_message().find("Another copy of the program holds the data folder"),
              std::string::npos);
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(store::open(file, {.bound = BOUND}));
    if (before)
        ::setenv("VONTREL_LOCK_WAIT_MS", before->c_str(), 1);
    else
        ::unsetenv("VONTREL_LOCK_WAIT_MS");
}

// Appenders of a store that grows by lines share its lock: neither waits
// for the other, and a rewrite waits for both. An appender waits for a
// rewrite in turn, and appends to the file it wrote, never to the one it
// replaced; without the lock (held by a rewrite past the bound, or one that
// cannot be made) the line is written all the same and the round says why.
TEST(Store, AppendersShareTheLockAndARewriteHoldsItAlone) {
    test_support::TempDir data;
    const fs::path file = data / "new" / "moves.jsonl";
    {
        std::optional<store::Transaction> rewrite;
        {
            auto opened = store::open(file, {.read = false});
            ASSERT_TRUE(opened);
            rewrite.emplace(std::move(*opened));
        }
        int appended = -1;
        std::thread appender([&] {
            auto round = store::open_shared(file);
            if (!round)
                appended = round.error();
            else if (round->lock_error())
                appended = round->lock_error();
            else
                appended = round->append("after\n");
        });
        EXPECT_TRUE(rewrite->commit("rewritten\n"));
        rewrite.reset();
        appender.join();
        EXPECT_EQ(appended, 0);
        EXPECT_EQ(test_support::read_file(file), "rewritten\nafter\n");
    }
    struct stat st {};
    ASSERT_EQ(::stat((data / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    test_support::LockWait short_wait("200");
    {
        auto first = store::open_shared(file), second = store::open_shared(file);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->lock_error(), 0);
        EXPECT_EQ(second->lock_error(), 0) << "an appender does not wait for another";
        EXPECT_EQ(first->append("a\n", true), 0);
        bool created = true;
        EXPECT_EQ(second->append("b\n", false, &created), 0);
        EXPECT_FALSE(created);
        auto refused = store::open(file, {.read = false});
        ASSERT_FALSE(refused) << "a rewrite waits for the appenders";
        EXPECT_EQ(refused.error(), EWOULDBLOCK);
    }
    EXPECT_EQ(test_support::read_file(file), "rewritten\nafter\na\nb\n");

    struct Unlocked {
        const char* what;
        fs::path file;
        int lock_error;
    };
    const Unlocked cases[] = {
        {"a rewrite holds the lock past the bound", data / "held" / "moves.jsonl", EWOULDBLOCK},
        {"the lock cannot be made", data / "odd" / "moves.jsonl", EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<store::Transaction> held;
        if (c.lock_error == EWOULDBLOCK) {
            auto opened = store::open(c.file, {.read = false});
            ASSERT_TRUE(opened);
            held.emplace(std::move(*opened));
        } else {
            fs::create_directories(c.file.string() + ".lock");
        }
        auto round = store::open_shared(c.file);
        ASSERT_TRUE(round);
        EXPECT_EQ(round->lock_error(), c.lock_error);
        bool created = false;
        EXPECT_EQ(round->append("line\n", false, &created), 0);
        EXPECT_TRUE(created);
        EXPECT_EQ(test_support::read_file(c.file), "line\n");
    }
}

}  // namespace
