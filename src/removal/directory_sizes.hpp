// The "directorysizes" file of a trash folder: the sizes the desktop's file
// managers keep of the folders in the trash, one line "SIZE MTIME NAME" per
// stored folder, NAME percent-encoded. The program reads none of it; it
// drops the line of a folder that leaves the trash, or of a name given anew.
#pragma once

#include <filesystem>
#include <string>

namespace trash_manager {

// Drops the lines of `name` from the "directorysizes" of the trash folder
// open at `trash`, if any. Other programs of this user (a second copy of
// this one, a file manager) change the file too: the read and the write are
// made under the lock of the file itself (file_io::lock_in_place_at) rather
// than of a lock file, which would be a name of ours in a folder the other
// trash tools own. The new file goes through a temporary of one fixed name
// base, so that the leftover of a writer that was killed goes with the next
// write.
void forget_directory_size_at(int trash, const std::string& name);

// The same for the trash folder `dir`, opened without following a link.
void forget_directory_size(const std::filesystem::path& dir, const std::string& name);

}  // namespace trash_manager
