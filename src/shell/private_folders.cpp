/*
 * Tries the deepest folder first, climbs to its parents only on ENOENT, then makes the missing
 * levels on the way back.
 */
#include "shell/private_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace file_io {

namespace {

int make_folder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return 0;
    int error = errno;
    if (error != EEXIST) return error;
    struct stat st {};
    // stat follows links, so a link to a folder is accepted and a dangling one gives ENOTDIR.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return ENOTDIR;
}

}  // namespace

int make_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return 0;
    int error = make_folder(dir);
    if (error != ENOENT) return error;
    std::filesystem::path parent = dir.parent_path();
    // Ends the climb: "a" has an empty parent, "/" is its own.
    if (parent.empty() || parent == dir) return error;
    if (int up = make_private_dirs(parent)) return up;
    return make_folder(dir);
}

}  // namespace file_io
