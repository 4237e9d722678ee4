#include "shell/durable_writes.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/file_io.hpp"
#include "shell/locks.hpp"
#include "shell/syncs.hpp"
#include "shell/temporaries.hpp"

namespace file_io {

namespace {

// The steps of a durable write once its temporary file `temp` is open at
// `fd` (in the folder `from_dir`): the mode, the content, the sync, the
// close, the rename over `name` (in `to_dir`, AT_FDCWD for a path);
// `sync_dir` syncs the folder once the rename is done.
int finish_durably(int from_dir, Fd& fd, const char* temp, int to_dir, const char* name,
                   const std::function<int(int fd)>& fill, mode_t mode, bool replace,
                   const std::function<void()>& sync_dir) {
    // The mode is ours whatever the umask says.
    if (::fchmod(fd.get(), mode) != 0) return errno;
    if (int error = fill(fd.get())) return error;
    if (int error = sync_file(fd.get())) return error;
    if (int error = fd.close()) return error;
    if (replace) {
        if (::renameat(from_dir, temp, to_dir, name) != 0) return errno;
    } else if (int error = rename_no_replace(from_dir, temp, to_dir, name)) {
        return error;
    }
    sync_dir();
    return 0;
}

// A durable write of `name` (in `to_dir`) through a new temporary named
// after `base` in `folder` (a folder open for reading), which is reached as
// `temp_dir` and `prefix` (the folder's path and a separator, for AT_FDCWD).
int write_durably_in(const Fd& folder, const std::string& base, int temp_dir,
                     const std::string& prefix, int to_dir, const char* name,
                     const std::function<int(int fd)>& fill, mode_t mode, bool replace,
                     const std::function<void()>& sync_dir) {
    // What killed writes of this file left goes first.
    (void)sweep_temporaries(folder.get(), base);

    // The temporary is made and locked while the folder's shared lock is
    // held: a sweep, which holds it exclusively, never finds it unlocked.
    const bool folder_held = lock_waiting(folder.get(), LOCK_SH) == 0;
    std::string temp;
    Fd fd;
    int error = EEXIST;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temp = prefix + temporary_name(base);
        fd = Fd(::openat(temp_dir, temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) error = errno;
        if (!fd && error != EEXIST) break;
    }
    // Where the file system has no such locks, it has no sweep either: a
    // file that cannot be locked is never removed by one.
    if (fd) (void)lock_descriptor(fd.get(), true, false);
    if (folder_held) (void)unlock_descriptor(folder.get());
    if (!fd) return error;
    // The lock belongs to the open file, not to this descriptor, which the
    // write closes before the rename: a second one keeps the file locked
    // until it has its name.
    Fd hold(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    struct stat made {};
    if (!hold || ::fstat(fd.get(), &made) != 0) {
        error = errno;
        fd.reset();
        ::unlinkat(temp_dir, temp.c_str(), 0);
        return error;
    }
    error = finish_durably(temp_dir, fd, temp.c_str(), to_dir, name, fill, mode, replace, sync_dir);
    if (error) {
        // Our temporary file goes, and only it: the name still leads to the
        // file this write made.
        fd.reset();
        struct stat now {};
        if (::fstatat(temp_dir, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            ::unlinkat(temp_dir, temp.c_str(), 0);
    }
    return error;
}

}  // namespace

int replace_user_file(const std::filesystem::path& path, std::string_view bytes, mode_t* found) {
    if (found) *found = 0;
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return EISDIR;
    const std::filesystem::path parent = path.parent_path();
    // The folder is reached as the user named it (a link on the way is the
    // user's own); only what stands at the final name is never followed.
    Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return errno;
    struct stat st {};
    mode_t mode = 0666 & ~creation_mask();
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (found) *found = st.st_mode & S_IFMT;
        if (S_ISLNK(st.st_mode)) return ELOOP;
        if (S_ISDIR(st.st_mode)) return EISDIR;
        if (!S_ISREG(st.st_mode)) return EINVAL;
        mode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
        return errno;
    }
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temp = user_temporary_name();
        fd = Fd(::openat(dir.get(), temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) return errno;
    }
    if (!fd) return EEXIST;
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) {
        int error = errno;
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return error;
    }
    const int error = finish_durably(
        dir.get(), fd, temp.c_str(), dir.get(), name.c_str(),
        [&](int out) { return write_all(out, bytes); }, mode, true,
        [&] { sync_folder_at(dir.get()); });
    if (error) {
        // Our temporary file goes, and only it: the name still leads to the
        // file this call made.
        struct stat now {};
        if (::fstatat(dir.get(), temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            ::unlinkat(dir.get(), temp.c_str(), 0);
    }
    return error;
}

mode_t creation_mask() {
    Fd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    auto status = fd ? read_all(fd.get(), nullptr, 1 << 16) : std::nullopt;
    if (status) {
        const auto at = status->find("\nUmask:");
        if (at != std::string::npos) {
            size_t i = at + 8;
            while (i < status->size() && ((*status)[i] == ' ' || (*status)[i] == '\t')) ++i;
            mode_t mask = 0;
            size_t digits = 0;
            for (; i < status->size() && (*status)[i] >= '0' && (*status)[i] <= '7'; ++i, ++digits)
                mask = (mask << 3) | static_cast<mode_t>((*status)[i] - '0');
            if (digits > 0 && digits <= 4) return mask & 0777;
        }
    }
    return 077;
}

int write_file_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                       const std::function<int(int fd)>& fill, mode_t mode, bool replace) {
    const std::string base = temp.filename().native();
    if (base.empty()) return EINVAL;
    const std::filesystem::path parent = temp.parent_path();
    Fd folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno;
    return write_durably_in(folder, base, AT_FDCWD, parent.empty() ? "" : parent.native() + "/",
                            AT_FDCWD, path.c_str(), fill, mode, replace,
                            [&] { sync_folder(path.parent_path()); });
}

int write_file_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                       std::string_view bytes, mode_t mode, bool replace) {
    return write_file_durably(
        path, temp, [&](int fd) { return write_all(fd, bytes); }, mode, replace);
}

int write_file_durably_at(int dir, const char* name, const char* temp, std::string_view bytes,
                          mode_t mode, bool replace) {
    if (temp[0] == 0 || std::strchr(temp, '/')) return EINVAL;
    // A descriptor opened for its path only can be neither locked nor
    // synced: the folder is opened again for reading.
    Fd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno;
    return write_durably_in(
        folder, temp, folder.get(), "", folder.get(), name,
        [&](int fd) { return write_all(fd, bytes); }, mode, replace,
        [&] { sync_folder_at(folder.get()); });
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link is just as atomic about
    // an existing name, for files.
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        ::unlinkat(from_dir, from, 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Neither (a folder, or no hard links there): the name is looked at
    // just before the rename.
    struct stat st {};
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (::renameat(from_dir, from, to_dir, to) != 0) return errno;
    return 0;
}

}  // namespace file_io
