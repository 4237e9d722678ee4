// The trash folders of the desktop's layout, at home and on volumes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The trash folders of the freedesktop.org layout, which no walk enters and
// which never hold a copy worth keeping: every home trash the desktop may use
// for the user whose home is `home` (the data folder's "Trash", the data
// folder being $XDG_DATA_HOME as GLib reads it when `home` is the running
// user's, and home/.local/share/Trash, where it stays when that variable
// points elsewhere), and on any volume the shared ".Trash" folder (one trash
// per user inside) and the ".Trash-UID" folders.
class TrashFolders {
  public:
    explicit TrashFolders(const std::string& home);
    // With the data folder given (empty: home/.local/share only).
    TrashFolders(const std::string& home, const std::string& data_folder);
    // The running user's.
    TrashFolders();
    // A folder met in a walk, by its path (whose last component is its name)
    // and its own device and inode: one of the trash folders.
    bool is_trash(std::string_view path, uint64_t dev, uint64_t ino) const;
    // `path` is a trash folder or lies inside one (component-wise, also
    // where a home trash resolves through links).
    bool holds(std::string_view path) const;
    // One of `path`'s components names a volume's trash folder (".Trash",
    // ".Trash-UID"), wherever it lies: what the place of an entry in its
    // file system tells when no home trash's name does.
    static bool named_in(std::string_view path);
    // The data folder's trash, as written; empty without a home.
    const std::string& home_trash() const;
    // Every home trash, as written, then where it resolves when that differs.
    const std::vector<std::string>& homes() const { return home_; }

  private:
    // A relative base (no home) adds nothing: it would name a folder of the
    // working folder.
    void add(const std::string& base);
    // Each home trash as written, then where it resolves when that differs.
    std::vector<std::string> home_;
    std::vector<std::pair<uint64_t, uint64_t>> ids_;  // device and inode of those that exist
};

}  // namespace platform
