// Restore's side of putting an item back: the folders made on the way to
// its path, and the put-back written down ahead in a records folder of the
// data folder, so that one its program did not finish (killed, or its
// journal could not be written) is finished by a sweep. The trash's side
// (the stored copy moved back, its information file out) is `put_back`; the
// list of trashed items, the choice of the item and the journal are
// restore's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "removal/trash_bins.hpp"
#include "removal/trash_info.hpp"
#include "removal/trashed.hpp"
#include "shell/file_io.hpp"
#include "shell/run_records.hpp"

namespace restore {

// A folder a put-back made for its item, and what tells it from another
// made later at its path.
struct MadeFolder {
    std::filesystem::path path;
    run_records::Identity id;
};

// Creates the folder at `dir` with its missing ancestors (0777, reduced by
// the umask), walking from "/" by descriptors: a component that is a link
// stops the walk, so nothing is created through one. Each folder made here
// goes into `made` (from the top down) as it is made, also when a later one
// fails. Answers 0 or the errno.
int make_parents(const std::filesystem::path& dir, std::vector<std::filesystem::path>& made);

// The folders at `made` (from the top down) as they are now, to be told
// later from others made at their paths.
std::vector<MadeFolder> identities_of(const std::vector<std::filesystem::path>& made);

// Removes the folders a put-back made (`made`, from the top down, each in
// the one before) that are still the very folders made and empty, the
// deepest first: one that holds anything, or is another folder now, stays
// with those above it. Reached by descriptors from "/", no link followed.
void unmake(const std::vector<MadeFolder>& made);

// A put-back written down ahead, in a records folder of the data folder:
// which stored copy (by its device and inode) leaves which trash for which
// path, and the entry to journal. Held while the put-back runs; once the
// put-back is in the journal, `done` removes it. A put-back whose program
// ended before (killed, or its journal could not be written) leaves its
// record, and `sweep_put_backs` finishes it.
class PutBack {
  public:
    PutBack() = default;  // nothing recorded
    PutBack(PutBack&& other) noexcept;
    PutBack& operator=(PutBack&& other) noexcept;
    ~PutBack();

    // Records the put-back of the trash item `item` for `entry`; the
    // message when it cannot be recorded (nothing may then be put back).
    static std::expected<PutBack, std::string> record(const std::filesystem::path& folder,
                                                      const trash_manager::Item& item,
                                                      const Trashed& entry);
    // Adds the folders made for the item (from the top down) to the
    // record, before the item moves: a put-back that does not complete
    // removes them, and so does the sweep after a kill.
    void made(const std::vector<MadeFolder>& folders);
    // The put-back is journalled (or never began): the record goes.
    void done();

  private:
    file_io::Fd dir_;
    std::optional<run_records::Held> held_;
};

// Finishes the put-backs of the records folder `folder` whose program ended
// without doing it: where the stored copy is back at its path, its
// information file goes and `journal` gets the entry and the time the
// put-back began (false when it could not journal it: the record stays);
// where it is not, the folders the put-back made for it go (those still
// empty and still the very folders made). Only what lies in one of
// `trashes` (trash_manager::open_own_trash) is touched, and only the
// information file the record describes: a record that names anything else
// is kept aside as damaged, nothing of it done or journalled.
void sweep_put_backs(const std::filesystem::path& folder,
                     const std::vector<trash_manager::TrashDir>& trashes,
                     const std::function<bool(const Trashed& entry, uint64_t since)>& journal);

}  // namespace restore
