#include "shell/repositories.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "files_support.hpp"
#include "repo_fixture.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"

namespace repositories_test {

namespace fs = std::filesystem;
using test_support::Common;

// What git itself says of `folder` as a repository folder.
bool git_takes(const fs::path& around, const fs::path& folder) {
    return test_support::fixture_git(around,
                                     {"--git-dir=" + folder.string(), "rev-parse", "--git-dir"});
}

// A worktree's own folder, moved out of its repository (into a cache, say),
// is a repository folder wherever it lies, as git takes it: a valid "HEAD",
// and "objects" and "refs" in the repository its "commondir" names. A
// "commondir" that names nothing of the kind makes no repository, nor does
// one that names another such folder (git follows one, never a chain) or a
// FIFO (read without waiting). A folder keeping objects and refs of its own
// stays one whatever its "commondir" says, where git would refuse it.
TEST(Repositories, AWorktreesOwnFolderIsOneThroughItsCommondir) {
    struct Case {
        const char* how;
        Common common;
        std::function<void(const fs::path& folder, const fs::path& repository)> alter;
        bool ours;
        std::optional<bool> git;  // none: git would wait on the FIFO
    };
    const auto write = [](const fs::path& file, const std::string& text) {
        test_support::write_file(file, text);
    };
    const Case cases[] = {
        {"moved out, commondir absolute", Common::absolute, nullptr, true, true},
        {"moved out, commondir relative", Common::relative, nullptr, true, true},
        {"moved out, commondir as git wrote it in place", Common::relative,
         [&](const fs::path& f, const fs::path&) { write(f / "commondir", "../..\n"); }, false,
         false},
        {"commondir naming a missing folder", Common::absolute,
         [&](const fs::path& f, const fs::path&) { write(f / "commondir", "/nowhere/at/all\n"); },
         false, false},
        {"commondir naming its own folder", Common::absolute,
         [&](const fs::path& f, const fs::path&) { write(f / "commondir", ".\n"); }, false, false},
        {"commondir naming a folder that names the repository", Common::absolute,
         [&](const fs::path& f, const fs::path& repository) {
             const fs::path relay = f.parent_path() / "relay";
             write(relay / "HEAD", "ref: refs/heads/main\n");
             write(relay / "commondir", repository.string() + "\n");
             write(f / "commondir", relay.string() + "\n");
         },
         false, false},
        {"commondir a FIFO", Common::absolute,
         [](const fs::path& f, const fs::path&) {
             fs::remove(f / "commondir");
             ASSERT_EQ(::mkfifo((f / "commondir").c_str(), 0600), 0);
         },
         false, std::nullopt},
        {"HEAD naming no ref", Common::absolute,
         [&](const fs::path& f, const fs::path&) { write(f / "HEAD", "ref: heads/main\n"); }, false,
         false},
        {"HEAD an object name and more", Common::absolute,
         [&](const fs::path& f, const fs::path&) {
             write(f / "HEAD", std::string(40, 'a') + "-and-more\n");
         },
         true, true},
        {"own objects and refs, commondir naming nothing", Common::absolute,
         [&](const fs::path& f, const fs::path&) {
             fs::create_directories(f / "objects");
             fs::create_directories(f / "refs");
             write(f / "commondir", "/nowhere/at/all\n");
         },
         true, false},
    };
    for (const Case& c : cases) {
        test_support::TempDir t;
        const fs::path folder = t / "home/.cache/c8";
        ASSERT_TRUE(test_support::fixture_moved_worktree(t / "main", t / "wt", folder, c.common))
            << c.how;
        if (c.alter) c.alter(folder, fs::canonical(t / "main/.git"));
        EXPECT_EQ(repositories::is_repository(folder.string()), c.ours) << c.how;
        file_io::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd) << c.how;
        EXPECT_EQ(repositories::is_git_dir(fd.get()), c.ours) << c.how;
        if (c.git) {
            EXPECT_EQ(git_takes(t.path(), folder), *c.git) << c.how;
        }
    }
}

// What a folder holds is looked at by name: one that may be searched but not
// listed is told a repository as git tells it, whoever looks.
TEST(Repositories, AFolderSearchedButNotListedIsStillTold) {
    struct Case {
        const char* how;
        test_support::Repo kind;
        bool repository;
    };
    const Case cases[] = {
        {"a working copy", test_support::Repo::work, true},
        {"a bare repository", test_support::Repo::bare, true},
        {"a look-alike", test_support::Repo::look_alike, false},
    };
    for (const Case& c : cases) {
        test_support::TempDir t;
        ASSERT_EQ(::chmod(t.path().c_str(), 0711), 0);
        const fs::path folder = t / "closed";
        ASSERT_TRUE(test_support::fixture_repository(folder, c.kind)) << c.how;
        ASSERT_EQ(::chmod(folder.c_str(), 0111), 0);
        {
            files_support::AsNobody nobody;
            EXPECT_EQ(repositories::is_repository(folder.string()), c.repository) << c.how;
        }
        ::chmod(folder.c_str(), 0700);
    }
}

}  // namespace repositories_test
