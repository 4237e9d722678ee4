// The temporary files of the durable writes: their names, which no other
// write picks and a sweep recognises, and the sweep of those whose writer
// is gone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace file_io {

// A new temporary name of a durable write based on `base` (a file name):
// `base`, "-" and twelve random lower-case letters or digits.
std::string temporary_name(std::string_view base);
// The `temp` of every store's durable write of `path`: `path` and ".tmp",
// on which `temporary_name` builds its names (and the sweep finds them).
std::filesystem::path temporary_base(const std::filesystem::path& path);
// Whether `name` is one that `temporary_name(base)` gives.
bool is_temporary_of(std::string_view name, std::string_view base);
// A temporary name of its own beside a file of the user's (an export):
// ".vontrel-", twelve random lower-case letters or digits and ".tmp".
std::string user_temporary_name();

// Removes from the folder `dir` (a descriptor, one opened with O_PATH too)
// the temporary files of durable writes based on `base` whose writer is
// gone: regular files of that naming that nobody holds locked (a writer
// holds its own while it lives; a killed one left it). Anything else is left
// alone: another name, a link, a folder, a locked file, a file that its
// name no longer leads to. The folder is held locked meanwhile so that a
// writer that has just made its file and not yet locked it is never taken
// for a killed one; a sweep that finds the folder held by another sweep or
// by a writer making its file leaves its work to the next one. Answers how
// many were removed.
size_t sweep_temporaries(int dir, std::string_view base);

}  // namespace file_io
