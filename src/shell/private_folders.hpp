// The folders the program makes for its own files: private to the user.
#pragma once

#include <filesystem>

namespace file_io {

// Creates `dir` and its missing parents, each new folder 0700 (private to
// the user); existing folders are left as they are. Answers 0, ENOTDIR when
// something other than a folder stands in the way, or the errno of mkdir.
int make_private_dirs(const std::filesystem::path& dir);

}  // namespace file_io
