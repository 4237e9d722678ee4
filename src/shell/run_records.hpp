// Records a run keeps in a folder of the data folder about what it makes
// elsewhere, so that a later run can tell what a killed one left behind.
// Each record is a file under an exclusive lock that its run holds while it
// lives; the lock goes with the process however it ends, and no one else
// can take or hold it (the folder is private to the user), so a record whose
// lock can be taken is one of a run that ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/file_io.hpp"

namespace run_records {

// The records folder `folder`, opened; made private to the user when
// missing and `make` is true. Only a folder of this user that no one else
// may write to is used: a record planted by someone else would name what a
// sweep removes. An empty descriptor otherwise.
file_io::Fd open_folder(const std::filesystem::path& folder, bool make);

// A part of a name no other run takes: the process, a counter and random
// bits.
std::string unique_part();

// Bytes as lower-case hex, and back (none for a text that is not).
std::string hex(std::string_view bytes);
std::optional<std::string> unhex(std::string_view text);

// The birth time (nanoseconds) of the entry `name` of `dir`, when it is the
// inode `ino` and the file system keeps one: an inode number is given again
// once freed, a birth time tells the new file from the old.
std::optional<int64_t> birth_of(int dir, const std::string& name, uint64_t ino);

// A record made and locked, named `unique` followed by its suffix.
struct Held {
    file_io::Fd fd;
    std::string name;
    std::string unique;
};
// Makes a record in the records folder `dir` holding what `content` gives
// for its unique part: written, synced and locked under a temporary name,
// then given its name. A run acts on what its record names only once this
// answered, so a record left at its temporary name (its run killed while it
// was made) names nothing that was done. The errno when it cannot be made.
std::expected<Held, int> create(int dir, std::string_view suffix,
                                const std::function<std::string(std::string_view unique)>& content);

// Each record of `dir` named with `suffix` (not hidden) whose lock is free,
// read up to `limit` bytes, is handed to `settle` while this sweep holds its
// lock; the record goes when `settle` answers true. A record that cannot be
// read whole (larger than `limit`) goes without being settled: nothing it
// names is touched. A record left at its temporary name whose lock is free
// goes unread. A record of another user is left alone.
void sweep(int dir, std::string_view suffix, size_t limit,
           const std::function<bool(std::string_view text)>& settle);

}  // namespace run_records
