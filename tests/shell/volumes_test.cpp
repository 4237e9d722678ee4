/*
 * Builds small folder trees that imitate the places where volumes are mounted, and compares the
 * listing with the folders expected. The roots are passed in as arguments, so nothing depends on
 * the disks of the machine running the tests.
 */
#include "shell/volumes.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform_support.hpp"
#include "removal_support.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "test_support.hpp"

namespace volumes_test {

namespace {

using namespace platform_support;

// Hidden folders, plain files and links are left out, a missing root is passed over, and a root
// given twice (mnt) adds its folders once.
TEST(PlatformVolumes, ListsRealVisibleFoldersOfEachRoot) {
    TempDir t;
    fs::create_directories(t / "media/u/USB");
    fs::create_directories(t / "media/u/.hidden");
    fs::create_directories(t / "media/other");
    write(t / "media/u/notes.txt", "x");
    // The byte 0xff is not valid UTF-8, so the shown name gets U+FFFD in its place while the path
    // must keep the byte to stay usable.
    fs::create_directories(t / "run/media/u/bad\xff");
    fs::create_directories(t / "mnt/disk");
    fs::create_directory_symlink(t / "mnt/disk", t / "mnt/link");
    write(t / "mnt/file", "x");
    auto p = [&](const std::string& n) { return (t / n).string(); };

    auto got = platform::external_volumes(
        {p("media/u"), p("run/media/u"), p("mnt"), p("media"), p("mnt"), p("missing")},
        p("media/u"));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& v : got) pairs.emplace_back(v.name, v.path);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"USB", p("media/u/USB")},
        {"bad\xEF\xBF\xBD", p("run/media/u/bad\xff")},  // name as text, path as is
        {"disk", p("mnt/disk")},
        {"other", p("media/other")},  // the user's own folder is skipped, not its content
    };
    // Order counts here: volumes follow the order of the roots. Each root yields at most one new
    // folder, so the order inside a folder plays no part.
    EXPECT_EQ(pairs, expected);
}

TEST(PlatformVolumes, WithoutUserTheMediaFolderIsListedOnce) {
    TempDir t;
    fs::create_directories(t / "media/a");
    fs::create_directories(t / "media/b");
    auto media = (t / "media").string();
    // No user name: the first root is "/media/" and the last "/media".
    auto got =
        platform::external_volumes({media + "/", (t / "run/media").string(), media}, media + "/");
    std::vector<std::string> paths;
    for (const auto& v : got) paths.push_back(v.path);
    // Sorted because the order within one folder is not part of what is checked. The trailing
    // slash must neither make the same root count twice nor leave a double slash in the paths.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{media + "/a", media + "/b"}));
}

}  // namespace

}  // namespace volumes_test
