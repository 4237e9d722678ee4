// The records of moves into the trash written ahead of them: a batch of
// moves (trash_batch) keeps, in a records folder of the data folder, each
// move it is about to make before its information file exists, and which
// file that is once written. A process killed meanwhile leaves its record;
// the next sweep settles it, and an emptying leaves alone what the record of
// a batch still running names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "removal/trash_bins.hpp"
#include "shell/run_records.hpp"

namespace trash_manager {

// The ending of a batch's record in the records folder, and the size past
// which a record reads as damaged (a sweep keeps it aside unread). A move
// writes one move line and a made line or two, some 50 KiB at most (a path
// of PATH_MAX bytes, each escaped, then written in hex), so the record of a
// group of moves (cleanup_execution::GROUP_ITEMS) stays well within it; a
// batch writes no line past it and makes no move it could not record.
constexpr std::string_view AHEAD_RECORD = ".ahead";
constexpr size_t AHEAD_LIMIT = size_t{16} << 20;

// The lines of a batch's record. Names and paths are hex (they need not be
// UTF-8); every line ends with "end", so a line cut short by a full disk
// never reads as another.
//
// Before an information file is made, the move it is for: the trash folder,
// the file's name and the trash's device; the entry's device and inode (the
// stored copy keeps them), its allocated size and path, the text the file is
// to hold, then the entry's birth time and its inode's generation (-1 for
// what the file system does not give), which tell it from a file made later
// on its freed inode. Lines of earlier versions end after the text.
std::string move_line(const std::filesystem::path& trash, const std::string& info_name,
                      dev_t trash_dev, const run_records::Identity& entry, uint64_t allocated,
                      const std::string& original, const std::string& text);

// Whether the entry `name` of `dir`, which `st` describes, is the very entry
// a move recorded as `entry` (what `move_line` keeps of it): the same device
// and inode, and its birth time, else its inode's generation (asked of a file
// or a folder only, never opening a device). False for another inode, or
// another file on the same inode. None where `entry` holds neither: nothing
// then tells the entry from a file made later on its freed inode, not even
// its change time, which the move itself changed.
std::optional<bool> still_the_entry(int dir, const std::string& name, const struct stat& st,
                                    const run_records::Identity& entry);

// Once it is written, the file itself: its device, inode and birth time,
// then its inode's generation, change time and size (run_records::Identity;
// -1 for what the file system does not give).
std::string made_line(const std::filesystem::path& trash, const std::string& info_name,
                      const run_records::Identity& id);

// The information files the records of batches still running in the records
// folder `folder` name, by trash folder (`paths::normal_form`: ".." kept, for
// through a link it leads elsewhere than its text folds to) and name.
std::set<std::pair<std::string, std::string>> written_ahead(const std::filesystem::path& folder);

// A move a batch recorded and made, as a sweep finds it.
struct Moved {
    std::string original;  // the entry's path
    std::string stored;    // the stored copy: DIR/files/NAME
    uint64_t allocated = 0;
    int64_t deleted_unix = 0;  // the information file's deletion time
};
// Writes the moves down where the program lists what it trashed; false
// when that could not be done.
using Unrecorded = std::function<bool(const std::vector<Moved>& moves)>;

// Settles what batches whose process ended without ending them left in the
// records folder `folder`: each information file their records name that is
// still the very file written and whose entry never came into the trash is
// removed; each move that was made is handed to `write_down` (which skips
// those already written down), and one whose entry is in the trash without
// its information file (which could not be written after the move) gets it
// again from the record's text. A record stays while one of its trash
// folders cannot be reached (a volume unmounted), a file cannot be told or
// written again, or `write_down` fails. Records left at their temporary
// name go. Nothing a batch still running recorded, nothing else in any
// trash. A record that names a folder other than one of `trashes` (by
// `open_own_trash`) is damaged: nothing of it is touched or written down,
// and it is kept aside (run_records::Settled::damaged).
void sweep_ahead(const std::filesystem::path& folder, const std::vector<TrashDir>& trashes,
                 const Unrecorded& write_down);

}  // namespace trash_manager
