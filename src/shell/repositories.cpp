#include "shell/repositories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>

#include "shell/bounded_reads.hpp"
#include "shell/file_io.hpp"

namespace repositories {

namespace {

// `at` names a folder below `folder` (links followed, as git's test has it).
bool folder_there(int folder, const char* at) {
    struct stat st {};
    return ::fstatat(folder, at, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// git reads an object name from the first 40 hexadecimal digits of the
// text (a SHA-256 name starts with as many) and looks no further.
bool object_name(std::string_view s) {
    constexpr size_t DIGITS = 40;
    if (s.size() < DIGITS) return false;
    for (char c : s.substr(0, DIGITS))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The "HEAD" of the folder open at `folder` names a ref or an object as
// git requires: a link whose target starts with "refs/", or a regular file
// that starts with "ref:" and, past blanks, "refs/", or with an object name.
bool valid_head(int folder) {
    struct stat st {};
    if (::fstatat(folder, "HEAD", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        char target[256];
        const ssize_t n = ::readlinkat(folder, "HEAD", target, sizeof target);
        return n > 0 && std::string_view(target, static_cast<size_t>(n)).starts_with("refs/");
    }
    if (!S_ISREG(st.st_mode)) return false;
    // Never waiting on what took its place since.
    file_io::Fd fd(::openat(folder, "HEAD", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    auto head = file_io::read_at(fd.get(), 255, 0);
    if (!head) return false;
    std::string_view text = *head;
    if (text.starts_with("ref:")) {
        text.remove_prefix(4);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        return text.starts_with("refs/");
    }
    return object_name(text);
}

bool objects_and_refs(int folder) {
    return folder_there(folder, "objects") && folder_there(folder, "refs");
}

// A "commondir" holds one path and its line end: a larger file names no
// folder that could be opened.
constexpr size_t COMMONDIR_MAX = 2 * PATH_MAX;

// The folder that the "commondir" file of the folder open at `folder` names,
// open as a path only; none when there is no such file or what it names
// opens as no folder. The file is taken as git takes it: through links (a
// loop of links opens nothing, and a FIFO or a device put there is never
// waited on), its closing line ends dropped, its path ending at a NUL byte,
// and read relative to `folder` unless absolute. Only this one file is
// read: the folder it names is never asked for a "commondir" of its own, as
// git never asks, so no chain of them is followed. The GIT_COMMON_DIR of
// this program's own environment is not asked either: it steers the git
// commands started with it, while what a folder is to the user's git
// depends only on what it holds.
file_io::Fd common_folder(int folder) {
    auto fd = file_io::open_regular_at(folder, "commondir");
    if (!fd) return {};
    auto text = file_io::read_all(fd->get(), nullptr, COMMONDIR_MAX);
    if (!text) return {};
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    if (const size_t nul = text->find('\0'); nul != std::string::npos) text->resize(nul);
    if (text->empty()) return {};
    return file_io::Fd(::openat(folder, text->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

bool is_git_dir(int folder) {
    if (!valid_head(folder)) return false;
    // Its own, as a repository has them; else those of the repository it
    // belongs to, as a worktree's own folder has them. Both are looked at,
    // so that a folder that keeps objects of its own stays one whatever its
    // "commondir" says.
    if (objects_and_refs(folder)) return true;
    const file_io::Fd common = common_folder(folder);
    return common && objects_and_refs(common.get());
}

bool marks_repository(walker::Entry& entry) {
    if (std::strcmp(entry.name(), ".git") == 0) return true;
    return std::strcmp(entry.name(), "HEAD") == 0 && is_git_dir(entry.folder());
}

bool is_repository(const std::string& path) {
    // Opened as a path only: what it holds is looked at by name, which a
    // folder that may be searched but not listed allows, as git finds it.
    file_io::Fd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    return ::fstatat(fd.get(), ".git", &st, 0) == 0 || is_git_dir(fd.get());
}

}  // namespace repositories
