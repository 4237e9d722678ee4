#include "shell/trash_folders.hpp"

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

namespace trash_folders_test {

namespace {

using namespace platform_support;

// The trash folders no walk enters: the home trash (where it resolves too)
// and the trash folders of volumes, told by name, path or identity.
TEST(PlatformTrash, TrashFoldersByNamePathAndIdentity) {
    TempDir tmp;
    const fs::path home = tmp / "home";
    fs::create_directories(tmp / "real-share/Trash");
    fs::create_directories(home / ".local");
    fs::create_directory_symlink(tmp / "real-share", home / ".local/share");
    platform::TrashFolders trash(home.string());
    EXPECT_EQ(trash.home_trash(), (home / ".local/share/Trash").string());
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "real-share/Trash").c_str(), &st), 0);
    const auto dev = static_cast<uint64_t>(st.st_dev), ino = static_cast<uint64_t>(st.st_ino);

    struct Case {
        std::string path;
        bool trash_folder;  // entered by no walk
        bool held;          // lies in a trash folder
    } cases[] = {
        {(home / ".local/share/Trash").string(), true, true},
        {(home / ".local/share/Trash/files/a.jpg").string(), false, true},
        {(tmp / "real-share/Trash/files/a.jpg").string(), false, true},
        {"/media/u/disk/.Trash-1000", true, true},
        {"/media/u/disk/.Trash-1000/files/x", false, true},
        {"/media/u/disk/.Trash", true, true},
        {"/media/u/disk/.Trash/1000/files/x", false, true},
        {"/media/u/disk/.Trash-", false, false},
        {"/media/u/disk/.Trash-12a", false, false},
        {"/media/u/disk/Trash", false, false},
        {(home / ".local/share/Trashy").string(), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trash.is_trash(c.path, 0, 0), c.trash_folder) << c.path;
        EXPECT_EQ(trash.holds(c.path), c.held) << c.path;
    }
    // Met under another name (a bind mount, say): the same folder.
    EXPECT_TRUE(trash.is_trash("/elsewhere/bin", dev, ino));

    // The data folder moved elsewhere: its trash and the default one are
    // both trash folders, each by path and by identity.
    const fs::path data = tmp / "xdg-data";
    fs::create_directories(data / "Trash");
    platform::TrashFolders moved(home.string(), data.string());
    EXPECT_EQ(moved.home_trash(), (data / "Trash").string());
    for (const fs::path& t : {data / "Trash", home / ".local/share/Trash"}) {
        EXPECT_TRUE(moved.is_trash(t.string(), 0, 0)) << t;
        EXPECT_TRUE(moved.holds((t / "files/a.jpg").string())) << t;
        struct stat id {};
        ASSERT_EQ(::stat(t.c_str(), &id), 0);
        EXPECT_TRUE(moved.is_trash("/elsewhere/bin", id.st_dev, id.st_ino)) << t;
    }
    EXPECT_FALSE(moved.holds((data / "Trashy/a.jpg").string()));
    EXPECT_FALSE(moved.holds((tmp / "other/a.jpg").string()));

    // Without a home there is no home trash: ".local/share/Trash" is never
    // taken from the working folder.
    test_support::WorkingFolder working(home);
    platform::TrashFolders none("", "");
    EXPECT_TRUE(none.homes().empty());
    EXPECT_EQ(none.home_trash(), "");
    EXPECT_FALSE(none.holds((tmp / "real-share/Trash/files/a.jpg").string()));
    EXPECT_FALSE(none.is_trash("/elsewhere/bin", dev, ino));
    EXPECT_TRUE(none.holds("/media/u/disk/.Trash-1000/files/x"));
}

}  // namespace

}  // namespace trash_folders_test
