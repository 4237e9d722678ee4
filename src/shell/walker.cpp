/*
 * Opens folders by descriptor and lists them, and holds the part of Scope that decides how far a
 * walk may go. Every opening ends in one check that compares the descriptor's device and inode
 * with the key the caller expects. Scope records what the start looks like, and its later answers
 * about bounds compare a subfolder with that record. Failures travel back as errno values, with
 * ESTALE for a replaced folder and EXDEV for one the pseudo rule forbids.
 */
#include "shell/walker.hpp"
#include "shell/mount_ids.hpp"

#include <unistd.h>

namespace walker {

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::expected<file_io::Fd, int> checked(file_io::Fd fd, Key key) {
    if (key.dev == 0 && key.ino == 0) return fd;
    // The question goes to the open descriptor, not to the name, so a folder swapped in after the
    // opening cannot change the answer.
    struct stat self {};
    if (::fstat(fd.get(), &self) != 0) return std::unexpected(errno);
    if (!S_ISDIR(self.st_mode) || static_cast<uint64_t>(self.st_dev) != key.dev ||
        static_cast<uint64_t>(self.st_ino) != key.ino)
        return std::unexpected(ESTALE);
    return fd;
}

}  // namespace

std::expected<file_io::Fd, int> open_at(int parent, const char* name, Key key) {
    file_io::Fd fd(::openat(parent, name, FOLDER_FLAGS));
    if (!fd) return std::unexpected(errno);
    return checked(std::move(fd), key);
}

std::expected<file_io::Fd, int> open_path(std::string_view path, Key key) {
    auto fd = file_io::open_folder(path);
    if (!fd) return std::unexpected(fd.error());
    return checked(std::move(*fd), key);
}

std::expected<file_io::Fd, int> open_following(std::string_view path, Key key) {
    // c_str() would end at an embedded NUL, and a shortened path would then be opened in place of
    // the one asked for.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
    file_io::Fd fd(::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return checked(std::move(fd), key);
}

std::string joined(const std::string& folder, const char* name) {
    std::string p = folder;
    // The root folder already ends in a slash: "/" and "etc" give "/etc", while "/home" and "ann"
    // give "/home/ann".
    if (p.empty() || p.back() != '/') p.push_back('/');
    p += name;
    return p;
}

std::expected<Scope, int> Scope::of(std::string_view path, Rules rules, bool follow) {
    const std::string p(path);
    if (p.find('\0') != std::string::npos) return std::unexpected(EINVAL);
    if (follow) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return std::unexpected(errno);
        // What the link names: look at it as a folder of its own.
        if (auto fd = open_following(p, Key{})) {
            auto look = file_io::look_at(fd->get(), "");
            if (look) return Scope(rules, *look);
        }
        // Reached when the target cannot be opened as a folder or looked at through its
        // descriptor. The scope then carries only the stat record, which still gives walk the file
        // type and the device.
        file_io::Look l;
        l.st = st;
        return Scope(rules, l);
    }
    auto look = file_io::look_at(AT_FDCWD, p.c_str());
    if (!look) return std::unexpected(look.error());
    return Scope(rules, *look);
}

bool Scope::inside(const file_io::Look& sub) const {
    switch (rules_.bounds) {
        case Bounds::any:
            return true;
        case Bounds::device:
            return sub.st.st_dev == start_.st.st_dev;
        case Bounds::mount:
            return !file_io::other_mount(sub, start_);
    }
    return false;
}

std::expected<file_io::Fd, int> Scope::enter(int parent, const char* name, Key key,
                                             bool crossed) const {
    auto fd = open_at(parent, name, key);
    // The pseudo rule is tested on the opened folder, after the key check, so both answers concern
    // the same descriptor.
    if (fd && !readable(fd->get(), crossed)) return std::unexpected(EXDEV);
    return fd;
}

std::expected<file_io::Fd, int> Scope::enter_path(std::string_view path, Key key,
                                                  bool crossed) const {
    auto fd = open_path(path, key);
    if (fd && !readable(fd->get(), crossed)) return std::unexpected(EXDEV);
    return fd;
}

Listing list_at(int fd) {
    Listing out;
    folder_reader::FolderReader reader(32 * 1024);
    // Entries are copied into the listing as they arrive, so a read that fails part way leaves the
    // earlier ones beside the errno.
    out.failed = reader.read(fd, [&](const folder_reader::FolderReader::Entry& e) {
        out.entries.push_back({e.name, e.type});
    });
    return out;
}

std::expected<Listing, int> list(std::string_view path, bool follow) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
    auto fd = follow ? open_following(path, Key{}) : open_path(path, Key{});
    if (!fd) return std::unexpected(fd.error());
    return list_at(fd->get());
}

std::vector<std::filesystem::path> children(const std::filesystem::path& folder, bool follow) {
    std::vector<std::filesystem::path> out;
    auto listed = list(folder.native(), follow);
    // An unopenable folder and an empty one look the same to the caller; use list when the errno
    // matters.
    if (!listed) return out;
    out.reserve(listed->entries.size());
    for (const auto& e : listed->entries) out.push_back(folder / e.name);
    return out;
}

}  // namespace walker
