// Which folders are the user's trash, which one a move goes to, and what
// a move says when that folder has no room left.
#include "removal/trash_bins.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "removal/trash_batch.hpp"
#include "shell/file_io.hpp"
#include "test_support.hpp"
#include "trash_support.hpp"

namespace trash_bins_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using trash_support::stat_of;

TEST(TrashManager, TrashFoldersOfTheHomeAndOfVolumes) {
    test_support::TempDir tmp;
    uid_t uid = ::getuid();
    std::string id = std::to_string(uid);
    // Folders made here belong to us: named for another user, they have the
    // wrong owner.
    std::string other = std::to_string(uid == 65534 ? 65533 : 65534);
    auto sticky = [](const fs::path& p, mode_t mode = 01777) {
        fs::create_directories(p);
        ::chmod(p.c_str(), mode);
    };
    fs::path good = tmp / "good";
    sticky(good / ".Trash");
    fs::create_directories(good / ".Trash" / id);
    fs::create_directories(good / (".Trash-" + id));
    fs::create_directories(tmp / "elsewhere" / id);
    sticky(tmp / "sticky-elsewhere");
    fs::create_directories(tmp / "sticky-elsewhere" / id);

    struct Case {
        const char* name;
        std::function<void(const fs::path& top)> make;
    } rejected[] = {
        {"shared folder without the sticky bit",
         [&](const fs::path& top) {
             sticky(top / ".Trash", 0777);
             fs::create_directories(top / ".Trash" / id);
         }},
        {"shared folder that is a link",
         [&](const fs::path& top) {
             fs::create_directories(top);
             fs::create_directory_symlink(tmp / "sticky-elsewhere", top / ".Trash");
         }},
        {"user folder of the shared one that is a link",
         [&](const fs::path& top) {
             sticky(top / ".Trash");
             fs::create_directory_symlink(tmp / "elsewhere", top / ".Trash" / id);
         }},
        {"user folder of the shared one owned by someone else",
         [&](const fs::path& top) {
             sticky(top / ".Trash");
             fs::create_directories(top / ".Trash" / id);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown((top / ".Trash" / id).c_str(), 65534, 65534), 0);
             }
         }},
        {"own trash that is a link",
         [&](const fs::path& top) {
             fs::create_directories(top);
             fs::create_directory_symlink(tmp / "elsewhere", top / (".Trash-" + id));
         }},
    };
    std::vector<fs::path> tops = {good};
    for (size_t i = 0; i < std::size(rejected); ++i) {
        tops.push_back(tmp / ("bad" + std::to_string(i)));
        rejected[i].make(tops.back());
    }
    tops.push_back(good);
    // The folders of another user's id, all ours, are refused for that id.
    fs::create_directories(good / ".Trash" / other);
    fs::create_directories(good / (".Trash-" + other));

    auto dirs = trash_manager::trash_dirs(tmp / "data", uid, tops);
    std::vector<fs::path> found;
    for (const auto& d : dirs) found.push_back(d.dir);
    // Without root the wrong-owner case cannot be staged: its folder is ours.
    std::vector<fs::path> expected = {tmp / "data/Trash", good / ".Trash" / id,
                                      good / (".Trash-" + id)};
    if (::geteuid() != 0) expected.push_back(tops[4] / ".Trash" / id);
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(dirs[0].topdir.empty()) << "the home trash, even before it exists";
    EXPECT_EQ(dirs[2].topdir, good);

    uid_t other_uid = static_cast<uid_t>(std::stoul(other));
    auto theirs = trash_manager::trash_dirs(tmp / "data", other_uid, {good});
    ASSERT_EQ(theirs.size(), 1u) << theirs.back().dir;
    EXPECT_EQ(theirs[0].dir, tmp / "data/Trash");
}

// The trash folders of this process's mounts: those the mount table names
// (a test's own table here), an automount point never probed; the user's
// home trash first.
TEST(TrashManager, TrashFoldersOfTheMountedVolumes) {
    test_support::TempDir tmp;
    const std::string id = std::to_string(::getuid());
    const fs::path vol = tmp / "vol", automount = tmp / "auto", unlisted = tmp / "unlisted";
    for (const auto& top : {vol, automount, unlisted})
        fs::create_directories(top / (".Trash-" + id));
    test_support::MountTable mounts("31 27 7:3 / " + vol.string() +
                                    " rw - ext4 /dev/loop3 rw\n"
                                    "32 27 0:61 / " +
                                    automount.string() + " rw - autofs systemd-1 rw\n");
    auto dirs = trash_manager::trash_dirs();
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_TRUE(dirs[0].topdir.empty()) << "the home trash";
    EXPECT_EQ(dirs[1].dir, vol / (".Trash-" + id));
    EXPECT_EQ(dirs[1].topdir, vol);
}

// Whether a volume keeps a trash is read from the mount table this process
// sees (a test's own here, as it is for every other reading of it): the same
// volume takes the item into its own trash while the table shows it as
// mounted, and keeps none while the table shows it as a temporary file
// system, as a mount of a folder of its file system, or not at all.
TEST(TrashManager, TheMountTableTellsWhichVolumeKeepsATrash) {
    test_support::TempDir tmp;
    test_support::English english;
    test_support::LoopVolume vol(tmp / "backing", tmp / "vol",
                                 test_support::EXT2_WITHOUT_BIRTH_TIME, 8);
    if (!vol) GTEST_SKIP() << vol.why();
    const std::string line = test_support::MountTable::lines_of({vol.path()});
    ASSERT_NE(line.find(" - "), std::string::npos) << line;
    // The line with its type (after " - ") or its root (the fourth field)
    // replaced.
    const auto retyped = [&](const std::string& type) {
        const size_t at = line.find(" - ") + 3;
        return line.substr(0, at) + type + line.substr(line.find(' ', at));
    };
    const auto rooted = [&](const std::string& root) {
        size_t at = 0;
        for (int field = 0; field < 3; ++field) at = line.find(' ', at) + 1;
        return line.substr(0, at) + root + line.substr(line.find(' ', at));
    };
    // The home trash lies on another device.
    trash_manager::Owner owner{tmp / "data", ::getuid()};
    const fs::path own = vol.path() / (".Trash-" + std::to_string(::getuid()));
    struct Case {
        const char* what;
        std::string table;
        bool trashed;
    } cases[] = {
        {"as mounted", line, true},
        {"as a tmpfs", retyped("tmpfs"), false},
        {"as a folder of its file system", rooted("/sub"), false},
        {"not in the table", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::MountTable mounts(c.table);
        const fs::path f = vol.path() / "home/f";
        write_file(f, c.what);
        auto moved = trash_manager::move_to_trash(f, stat_of(f), owner);
        if (c.trashed) {
            ASSERT_TRUE(moved) << moved.error();
            EXPECT_EQ(fs::path(moved->path).parent_path(), own / "files");
            EXPECT_EQ(read_file(moved->path), c.what);
        } else {
            ASSERT_FALSE(moved);
            EXPECT_EQ(moved.error(), trash_manager::no_trash_message());
            EXPECT_EQ(read_file(f), c.what);
        }
    }
}

// A data folder on a full volume holds the Trash: when its folders or an
// information file cannot be made for want of room, the item stays and its
// reason says that the Trash's folder has no room left, in either language.
TEST(TrashManager, AFullTrashFolderSaysItHasNoRoomLeft) {
    test_support::TempDir tmp;
    test_support::LoopVolume vol(tmp / "backing", tmp / "vol",
                                 test_support::EXT2_WITHOUT_BIRTH_TIME, 8);
    if (!vol) GTEST_SKIP() << vol.why();
    const trash_manager::Owner owner{vol.path() / "data", ::getuid()};
    const fs::path item = vol.path() / "home/f", trash = vol.path() / "data/Trash";
    write_file(item, "f");
    const struct {
        const char* what;
        bool folders_made;  // the Trash's folders there before the volume filled up
        bool english;
    } cases[] = {
        {"no Trash yet", false, true},
        {"no Trash yet, in French", false, false},
        {"the Trash there, no room for the information file", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::English language(c.english);
        fs::remove_all(owner.data_home);
        if (c.folders_made) {
            fs::create_directories(trash / "files");
            fs::create_directories(trash / "info");
        }
        // Filled to its last byte.
        {
            file_io::Fd filler(::open((vol.path() / "filler").c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_TRUE(filler);
            const std::string block(1 << 16, 'z');
            for (size_t size : {block.size(), size_t{4096}, size_t{1}})
                while (::write(filler.get(), block.data(), size) > 0) {
                }
            ASSERT_EQ(errno, ENOSPC);
        }
        auto moved = trash_manager::move_to_trash(item, stat_of(item), owner);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), c.english ? "The Trash's folder has no room left (" +
                                                 trash.string() + "): nothing was moved."
                                           : "Le dossier de la Corbeille n'a plus de place (" +
                                                 trash.string() + ") : rien n'a été déplacé.");
        EXPECT_TRUE(fs::exists(item));
        fs::remove(vol.path() / "filler");
    }
}

}  // namespace

// The trash folder a record names is taken for one of ours only when it is
// one of the folders the program uses, by device and inode: the home trash
// of its data folder and the trash folders of the volumes' top folders,
// also when the record reaches them another way (through a link); a folder
// of the same look anywhere else is none of them, whatever its name.
TEST(TrashManager, OnlyTheProgramsOwnTrashFoldersAreOpenedForARecord) {
    test_support::TempDir tmp;
    const std::string uid = std::to_string(::getuid());
    const fs::path data = tmp / "data", top = tmp / "vol";
    for (const fs::path& d :
         {data / "Trash/info", top / (".Trash-" + uid) / "info", top / ".Trash" / uid / "info",
          tmp / "home/Projects" / (".Trash-" + uid) / "info", tmp / "other/Trash/info",
          tmp / "home/.git/info", tmp / "unshared/.Trash" / uid / "info"})
        fs::create_directories(d);
    ::chmod((top / ".Trash").c_str(), 01777);
    fs::create_directory_symlink(top, tmp / "link-to-vol");
    const auto trashes = trash_manager::trash_dirs(data, ::getuid(), {top, tmp / "unshared"});
    struct Case {
        const char* what;
        fs::path dir;
        int answer;  // 0: opened
    } cases[] = {
        {"the home trash", data / "Trash", 0},
        {"a volume's .Trash-UID", top / (".Trash-" + uid), 0},
        {"a volume's .Trash/UID", top / ".Trash" / uid, 0},
        {"a volume's trash through a link", tmp / "link-to-vol" / (".Trash-" + uid), 0},
        {"a .Trash-UID that is no volume's", tmp / "home/Projects" / (".Trash-" + uid),
         trash_manager::NOT_A_TRASH},
        {"the Trash of another data folder", tmp / "other/Trash", trash_manager::NOT_A_TRASH},
        {"a project's .git", tmp / "home/.git", trash_manager::NOT_A_TRASH},
        {"a .Trash/UID whose .Trash is not shared", tmp / "unshared/.Trash" / uid,
         trash_manager::NOT_A_TRASH},
        {"the folder above a trash", top, trash_manager::NOT_A_TRASH},
        {"a trash not made yet", tmp / "none/Trash", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = trash_manager::open_own_trash(c.dir, trashes);
        EXPECT_EQ(opened ? 0 : opened.error(), c.answer);
    }
}

}  // namespace trash_bins_test
