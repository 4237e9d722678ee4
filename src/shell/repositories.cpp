#include "shell/repositories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "shell/file_io.hpp"

namespace repositories {

namespace {

// `at` names a folder below `folder` (links followed, as git's test has it).
bool folder_there(int folder, const char* at) {
    struct stat st {};
    return ::fstatat(folder, at, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool object_name(std::string_view s) {
    if (s.size() != 40 && s.size() != 64) return false;
    for (char c : s)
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
    const size_t end = text.find_first_of(" \t\r\n");
    return object_name(text.substr(0, end));
}

}  // namespace

bool is_git_dir(int folder) {
    return folder_there(folder, "objects") && folder_there(folder, "refs") && valid_head(folder);
}

bool marks_repository(walker::Entry& entry) {
    if (std::strcmp(entry.name(), ".git") == 0) return true;
    return std::strcmp(entry.name(), "HEAD") == 0 && is_git_dir(entry.folder());
}

bool is_repository(const std::string& path) {
    file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    return ::fstatat(fd.get(), ".git", &st, 0) == 0 || is_git_dir(fd.get());
}

}  // namespace repositories
