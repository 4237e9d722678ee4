// Reading the program's own files and the system's small ones: a data file
// is opened without ever waiting on what stands at its name, and read only
// up to the bound its reader gives.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/file_io.hpp"

namespace file_io {

// The whole content of a small file of the system, by its path: the
// pseudo-files of /proc and /sys report no size, so it is read to the end.
// None when it cannot be opened or read.
std::optional<std::string> read_system_file(const std::string& path);

// Opens one of the program's own files (a data file, a desktop entry) for
// reading without ever waiting on it: O_NONBLOCK, so a FIFO or a device
// planted under the name cannot hold the caller, and only a regular file is
// answered (EISDIR for a folder, EINVAL for anything else). `flags` adds to
// O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY (O_NOFOLLOW, say); `st`, when
// given, receives the file's stat record. The errno on failure.
std::expected<Fd, int> open_regular(const std::filesystem::path& path, int flags = 0,
                                    struct stat* st = nullptr);
// The same for the entry `name` of the folder `dir`.
std::expected<Fd, int> open_regular_at(int dir, const char* name, int flags = 0,
                                       struct stat* st = nullptr);

// The whole content of a regular file opened by `open_regular`, read only
// when it holds at most `limit` bytes: EFBIG, without reading it, for a
// larger file (and when it grows past `limit` while being read). The one way
// every store reads its file; each store bounds it by what its file can hold,
// so that a file grown beyond reason (a sparse terabyte, say) reads as a
// damaged file instead of exhausting the memory.
std::expected<std::string, int> read_regular(const std::filesystem::path& path, size_t limit,
                                             int flags = 0);

}  // namespace file_io
