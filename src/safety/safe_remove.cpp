/*
 * Deletes files and whole folder trees through open directory descriptors instead of path strings.
 * remove_path splits an absolute path, opens the parent with open_dir and hands the last component
 * to remove_entry, which compares device and inode with what the caller saw before it removes
 * anything. A folder then goes through empty_dir and remove_inner, which call each other down the
 * tree and unlink on the way back up. Errors inside the tree are gathered in one FirstFailure
 * passed by reference, so the walk goes on and the caller gets the earliest one.
 */
#include "safety/safe_remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace safe_remove {

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Builds the path reported in Failure::where. The removed item itself is the empty string, so an
// entry a directly inside it gives "a" and an entry b below that gives "a/b", with no leading
// slash.
std::string join_where(const std::string& where, const std::string& name) {
    return where.empty() ? name : where + "/" + name;
}

// Keeps the first failure of a walk that goes on after errors.
struct FirstFailure {
    std::optional<Failure> failure;
    void note(Why why, int err, std::string where) {
        if (!failure) failure = Failure{why, err, std::move(where)};
    }
};

// The names in a folder, "." and ".." left out. Read in full before anything
// is removed, so removals do not disturb the listing.
std::expected<std::vector<std::string>, int> names_in(int dir) {
    // Opening "." gives the listing a descriptor and read position of its own. fdopendir takes
    // that one over, so `dir` stays open for the unlinkat calls that follow.
    int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::unexpected(errno);
    DIR* d = ::fdopendir(copy);
    if (!d) {
        int err = errno;
        ::close(copy);
        return std::unexpected(err);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    int err = errno;
    ::closedir(d);
    if (err != 0) return std::unexpected(err);
    return names;
}

void empty_dir(int dir, dev_t dev, const std::string& where, FirstFailure& first);

// Removes one entry found inside a folder being emptied.
void remove_inner(int dir, const std::string& name, dev_t dev, const std::string& where,
                  FirstFailure& first) {
    std::string here = join_where(where, name);
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that vanished after the listing is already in the wanted state, so ENOENT is no
        // failure here, unlike for the item itself in remove_entry.
        if (errno != ENOENT) first.note(Why::System, errno, here);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // `dev` is the device of the removed item, handed down unchanged, so a file system mounted
        // at any depth shows up by its different st_dev and keeps its content.
        if (st.st_dev != dev) {
            first.note(Why::OtherVolume, EXDEV, here);
            return;
        }
        auto child = open_child_dir(dir, name, st);
        if (!child) {
            if (child.error() != ENOENT)
                first.note(child.error() == ESTALE ? Why::Replaced : Why::System, child.error(),
                           here);
            return;
        }
        // This detects only the change from no failure to a first one. When an earlier entry has
        // already failed, the folder's removal is tried in any case: if it still holds something,
        // unlinkat refuses it and note drops that later error.
        size_t before = first.failure ? 1 : 0;
        empty_dir(child->get(), dev, here, first);
        bool emptied = before == (first.failure ? 1 : 0);
        if (!emptied) return;  // the folder keeps what could not be removed
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            first.note(Why::System, errno, here);
        return;
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
        first.note(Why::System, errno, here);
}

void empty_dir(int dir, dev_t dev, const std::string& where, FirstFailure& first) {
    auto names = names_in(dir);
    if (!names) {
        first.note(Why::System, names.error(), where);
        return;
    }
    for (const auto& name : *names) remove_inner(dir, name, dev, where, first);
}

}  // namespace

std::expected<Fd, int> open_dir(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::unexpected(EINVAL);
    // O_PATH needs no read permission on the folders along the way, only the right to pass through
    // them.
    Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    for (const auto& part : path.relative_path()) {
        std::string c = part.string();
        if (c.empty() || c == ".") continue;
        if (c == "..") return std::unexpected(EINVAL);
        Fd next(::openat(fd.get(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        fd = std::move(next);
    }
    return fd;
}

std::expected<Fd, int> open_child_dir(int dir, const std::string& name, const struct stat& seen) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    // The comparison uses the opened descriptor, so a folder swapped in between the caller's stat
    // and this open gives ESTALE, which the callers turn into Why::Replaced.
    if (!same_file(st, seen)) return std::unexpected(ESTALE);
    return fd;
}

std::string message(const Failure& failure) {
    switch (failure.why) {
        case Why::OtherVolume:
            return text::subst(i18n::tr("Un autre volume est monté dans ce dossier : {}",
                                        "Another volume is mounted inside this folder: {}"),
                               {failure.where});
        case Why::Replaced:
            return i18n::tr("Modifié depuis l'analyse : actualisez la liste avant de le supprimer.",
                            "Changed since the scan: refresh the list before deleting it.");
        case Why::System:
            break;
    }
    return process::error_text(failure.err);
}

std::expected<void, Failure> remove_entry(int dir, const std::string& name,
                                          const struct stat& seen) {
    // A single plain name is required: a slash or ".." would let the calls below reach outside
    // `dir`, and "." would mean `dir` itself.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(Failure{Why::System, EINVAL, ""});
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(Failure{Why::System, errno, ""});
    if (!same_file(st, seen)) return std::unexpected(Failure{Why::Replaced, ESTALE, ""});
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0)
            return std::unexpected(Failure{Why::System, errno, ""});
        return {};
    }
    struct stat parent {};
    if (::fstat(dir, &parent) != 0) return std::unexpected(Failure{Why::System, errno, ""});
    // An item on another device than its folder is itself a mount point. It is refused before
    // being opened, and the empty `where` says that the item as a whole is meant.
    if (parent.st_dev != st.st_dev) return std::unexpected(Failure{Why::OtherVolume, EXDEV, ""});
    auto fd = open_child_dir(dir, name, st);
    if (!fd) {
        Why why = fd.error() == ESTALE ? Why::Replaced : Why::System;
        return std::unexpected(Failure{why, fd.error(), ""});
    }
    FirstFailure first;
    empty_dir(fd->get(), st.st_dev, "", first);
    if (first.failure) return std::unexpected(*first.failure);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected(Failure{Why::System, errno, ""});
    return {};
}

std::expected<void, Failure> remove_path(const std::filesystem::path& path,
                                         const struct stat& seen) {
    // The last component names the entry; "." components and doubled or
    // trailing separators make no difference.
    std::vector<std::string> parts;
    // For "/a/./b//c/" the parts are a, b and c, so the parent becomes "/a/b" and the entry name
    // "c". The path "/" leaves no parts and is refused with EINVAL.
    for (const auto& part : path.relative_path()) {
        std::string c = part.string();
        if (c.empty() || c == ".") continue;
        if (c == "..") return std::unexpected(Failure{Why::System, EINVAL, ""});
        parts.push_back(std::move(c));
    }
    if (!path.is_absolute() || parts.empty())
        return std::unexpected(Failure{Why::System, EINVAL, ""});
    std::string name = parts.back();
    std::filesystem::path parent_path = "/";
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent_path /= parts[i];
    auto parent = open_dir(parent_path);
    if (!parent) return std::unexpected(Failure{Why::System, parent.error(), ""});
    return remove_entry(parent->get(), name, seen);
}

}  // namespace safe_remove
