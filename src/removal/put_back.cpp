/*
 * Moves a stored copy out of the trash's "files" folder to its original parent, then clears what
 * the trash kept about it. The move comes first, so a refusal leaves the information file and the
 * sizes line in place. Once the move is done the function reports success whatever the clean-up
 * gives, and an empty `info_meta` tells the caller that the information file was not removed by
 * this call.
 */
#include "removal/put_back.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "removal/directory_sizes.hpp"
#include "removal/safe_remove.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"

namespace trash_manager {

namespace fs = std::filesystem;
using file_io::Fd;

std::string occupied_message() {
    return i18n::tr(
        "Un élément porte déjà ce nom à l'emplacement d'origine : renommez-le ou déplacez-le "
        "d'abord.",
        "An item with this name already exists at the original location: rename or move it "
        "first.");
}

std::expected<TakenOut, std::string> put_back(const Item& item) {
    std::string original = item.original_path();
    // Both names are used below relative to open folders, so they are checked before anything is
    // opened.
    if (original.empty() || !entry_name(item.name) || !entry_name(item.original_name))
        return std::unexpected(errno_text(item.id, EINVAL));
    fs::path trash = trash_of(item);
    fs::path files_dir = trash / "files";
    Fd files(::open(files_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!files) return std::unexpected(errno_text(files_dir, errno));
    auto parent = safe_remove::open_dir(item.original_parent);
    if (!parent) return std::unexpected(errno_text(item.original_parent, parent.error()));
    const char* from = item.name.c_str();
    const char* to = item.original_name.c_str();
    if (::renameat2(files.get(), from, parent->get(), to, RENAME_NOREPLACE) != 0) {
        // Saved because the `fstatat` below may overwrite errno, and the message must give the
        // reason the rename failed.
        int err = errno;
        if (err == EEXIST) return std::unexpected(occupied_message());
        struct stat st {};
        // A file system without RENAME_NOREPLACE: a file can still be put back
        // without replacing anything, by a hard link that fails when the name
        // is taken.
        bool unsupported = err == EINVAL || err == ENOSYS;
        // A folder cannot be hard-linked, so it gets the rename's own error instead of the
        // fallback.
        if (!unsupported || ::fstatat(files.get(), from, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode))
            return std::unexpected(errno_text(original, err));
        // With flags 0 a symbolic link is linked itself, not its target. The stored name goes only
        // after the new one exists, so a stop in between leaves two names for the file, not none.
        if (::linkat(files.get(), from, parent->get(), to, 0) != 0) {
            if (errno == EEXIST) return std::unexpected(occupied_message());
            return std::unexpected(errno_text(original, errno));
        }
        ::unlinkat(files.get(), from, 0);
    }
    fs::path info_dir = trash / "info";
    const std::string info_name = fs::path(item.id).filename();
    TakenOut out{files_dir / item.name, info_dir / info_name, std::nullopt};
    Fd info(::open(info_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat meta {};
    // The metadata is read before the unlink, while the name still leads to it, and is kept only
    // when both calls succeed.
    if (info && ::fstatat(info.get(), info_name.c_str(), &meta, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::unlinkat(info.get(), info_name.c_str(), 0) == 0)
        out.info_meta = meta;
    forget_directory_size(trash, item.name);
    return out;
}

}  // namespace trash_manager
