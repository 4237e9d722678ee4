/*
 * Keeps a damaged file under a second name, so that its content survives when the original name is
 * written again. `keep_damaged` leaves the file at its own name and does nothing if a hard link to
 * it is already kept, while `move_damaged_aside_at` also removes the original name. Both go
 * through `keep_aside_at`, and tell the user on the standard error once they succeed.
 */
#include "shell/damaged_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/text.hpp"

namespace file_io {

// Tries a hard link first, which needs no reading and keeps the same inode, and falls back to
// writing `bytes` when the link fails for a reason other than a taken name. Answers the name used,
// relative to `dir` like `name`.
std::expected<std::string, int> keep_aside_at(int dir, const std::string& name,
                                              const std::optional<std::string>& bytes,
                                              std::time_t seconds) {
    // Names tried per second before giving up.
    constexpr int TRIES = 100;
    const std::string base = name + ".unreadable-" + std::to_string(seconds);
    int error = EEXIST;
    for (int i = 1; i <= TRIES; ++i) {
        // For name "a" and second 1700, the tries are a.unreadable-1700, then a.unreadable-1700-2,
        // up to -100.
        std::string aside = i == 1 ? base : base + "-" + std::to_string(i);
        if (::linkat(dir, name.c_str(), dir, aside.c_str(), 0) == 0) return aside;
        error = errno;
        if (error == EEXIST) continue;
        if (!bytes) return std::unexpected(error);
        // O_EXCL keeps an earlier kept file from being overwritten: a name taken since the link
        // attempt gives EEXIST and the next one is tried.
        Fd fd(::openat(dir, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
        if (fd.get() < 0) {
            error = errno;
            if (error == EEXIST) continue;
            return std::unexpected(error);
        }
        error = write_all(fd.get(), *bytes);
        // Closing can report a write error too, so the copy counts as kept only after it;
        // otherwise the partial file is removed.
        if (!error) error = fd.close();
        if (!error) return aside;
        ::unlinkat(dir, aside.c_str(), 0);
        return std::unexpected(error);
    }
    return std::unexpected(error);
}

std::expected<std::filesystem::path, int> keep_aside(const std::filesystem::path& path,
                                                     const std::optional<std::string>& bytes,
                                                     std::time_t seconds) {
    // The suffix is added to the whole path, so the kept file lands in the same folder.
    auto kept = keep_aside_at(AT_FDCWD, path.string(), bytes, seconds);
    if (!kept) return std::unexpected(kept.error());
    return std::filesystem::path(std::move(*kept));
}

std::optional<std::filesystem::path> kept_aside_already(const std::filesystem::path& path) {
    struct stat st {};
    // A file kept by hard link has at least two links, so a count of one spares the folder scan.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2)
        return std::nullopt;
    const std::filesystem::path parent =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The folder as `keep_aside` reaches it, through any link on the way.
    Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    auto names = names_in(dir.get());
    if (!names) return std::nullopt;
    const std::string prefix = path.filename().string() + ".unreadable-";
    for (const auto& name : *names) {
        if (!name.starts_with(prefix)) continue;
        struct stat other {};
        // The name alone proves nothing: only the same device and inode show that this entry is
        // the very file at `path`, not one kept from earlier damage.
        if (::fstatat(dir.get(), name.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
            other.st_dev == st.st_dev && other.st_ino == st.st_ino)
            return parent / name;
    }
    return std::nullopt;
}

namespace {

// The line on the standard error that tells where a damaged file was kept.
void tell_kept(const std::string& name, const std::string& kept) {
    const std::string line = text::subst(
        i18n::tr("Fichier {} illisible, gardé sous {}\n", "Unreadable file {}, kept as {}\n"),
        {name, kept});
    std::fputs(line.c_str(), stderr);
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, int> keep_damaged(
    const std::filesystem::path& path, const std::optional<std::string>& bytes) {
    // The damaged file stays at its name, so without this check each further call would add
    // another link and another message.
    if (kept_aside_already(path)) return std::nullopt;
    auto kept = keep_aside(path, bytes);
    if (!kept) return std::unexpected(kept.error());
    tell_kept(path.filename().string(), kept->string());
    return std::optional<std::filesystem::path>(std::move(*kept));
}

std::expected<std::string, int> move_damaged_aside_at(int dir, const std::string& name,
                                                      const std::optional<std::string>& bytes) {
    auto kept = keep_aside_at(dir, name, bytes);
    if (!kept) return std::unexpected(kept.error());
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        // Saved before the next unlinkat can change errno. Dropping the kept name leaves the file
        // under its original name only, as before the call.
        const int error = errno;
        ::unlinkat(dir, kept->c_str(), 0);
        return std::unexpected(error);
    }
    tell_kept(name, *kept);
    return kept;
}

}  // namespace file_io
