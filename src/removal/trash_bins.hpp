// Which trash an entry goes to, and which folders are the user's trash: the
// home trash ($XDG_DATA_HOME/Trash) and the trash folders of other volumes
// ($topdir/.Trash/$uid and $topdir/.Trash-$uid), each with "files", "info"
// and "directorysizes"; a system or temporary volume keeps none. Every
// folder is reached through descriptors that never follow a link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/file_io.hpp"

namespace trash_manager {

// One trash folder. `topdir` is the volume's top folder, against which the
// relative original paths of that trash are read; empty for the home trash.
struct TrashDir {
    std::filesystem::path dir;
    std::filesystem::path topdir;
};

// The home trash below `data_home` and, for each mount point, the trash
// folders of the user `uid` that exist and are valid: real folders, not
// links, owned by `uid`; "$topdir/.Trash" a real folder with the sticky bit.
// A folder that fails a check is neither listed nor used. Home trash first;
// each folder once.
std::vector<TrashDir> trash_dirs(const std::filesystem::path& data_home, uid_t uid,
                                 const std::vector<std::filesystem::path>& mount_points);
// The same for the running user: GLib's data home and the mounted volumes.
std::vector<TrashDir> trash_dirs();

// What `open_own_trash` answers for a folder that is not one of the trash
// folders given.
constexpr int NOT_A_TRASH = -1;
// Opens the trash folder `dir` that a record of the data folder names, for a
// sweep to settle what the record tells there: only when it is one of
// `trashes` (the program's own, `trash_dirs`), told by the device and inode
// of the folder reached, whatever path leads to it, never by its text. The
// descriptor (O_PATH; a final link is not followed); the errno of the open
// (ENOENT: nothing there) or NOT_A_TRASH. A record is data: what it names
// outside the trash is never touched.
std::expected<file_io::Fd, int> open_own_trash(const std::filesystem::path& dir,
                                               const std::vector<TrashDir>& trashes);

// Whose trash a move goes to: the data home that holds the home trash and
// the user whose trash folders are used on other volumes.
struct Owner {
    std::filesystem::path data_home;
    uid_t uid = 0;
};
// The running user: GLib's data home and the real user id.
Owner running_user();

// The message when a volume has no trash of its own.
std::string no_trash_message();

// A failure at `where` to make the folders of the trash `trash` or one of
// its information files: a full volume (or quota) says that the Trash's
// folder has no room left.
std::string trash_folder_failure(const std::filesystem::path& where, int err,
                                 const std::filesystem::path& trash);

// The folder holding an entry, opened from "/" one component at a time
// without following links, and the top folder of the volume it lies on.
struct Parent {
    file_io::Fd fd;
    std::string name;                // the entry's name in it
    std::vector<std::string> parts;  // every component of the entry's path, the name last
    size_t top = 0;                  // how many of `parts` lead to the volume's top folder
    file_io::Fd top_fd;

    std::filesystem::path path_of(size_t from, size_t to) const;
    std::filesystem::path topdir() const { return path_of(0, top); }
};
// The parent of the absolute path `path`, or the errno (EINVAL for a path
// that is relative, names "/" or holds a ".." component).
std::expected<Parent, int> open_parent(const std::filesystem::path& path);

// A trash folder opened for a move: its "files" and "info" folders.
struct Bin {
    std::filesystem::path dir;
    file_io::Fd trash, files, info;
    bool home = false;
};

// The trash an entry on device `dev` in the folder `parent` goes to: the
// home trash when the entry lies on its file system, else the trash of the
// entry's volume ($topdir/.Trash/$uid when valid, else $topdir/.Trash-$uid,
// created 0700); none on a system or temporary volume (`no_trash_message`).
std::expected<Bin, std::string> bin_for(const Parent& parent, dev_t dev, const Owner& owner);

}  // namespace trash_manager
