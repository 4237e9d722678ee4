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

// A put-back written down ahead, in a records folder of the data folder:
// which stored copy (by its device and inode) leaves which trash for which
// path, the entry to journal, and each folder made on the way to that path,
// named before it is made. Held while the put-back runs; once the put-back
// is in the journal, `done` removes it. A put-back whose program ended
// before (killed, or its journal could not be written) leaves its record,
// and `sweep_put_backs` finishes it.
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
    // Names the folder `folder` (a folder above the item's path) before it
    // is made, in the folder that `parent` describes: the temporary name to
    // make it at, one no other program takes, once the record holds it on
    // the disk; the errno when it cannot be recorded (the folder may then
    // not be made). Without a record, the name alone.
    std::expected<std::string, int> naming(const std::filesystem::path& folder,
                                           const run_records::Identity& parent);
    // Notes the identity of the folder `folder` just made at the name
    // `naming` gave, on the disk before the folder takes its own name: 0 or
    // the errno.
    int made(const std::filesystem::path& folder, const run_records::Identity& id);
    // The put-back is journalled (or never began): the record goes.
    void done();

  private:
    int note(const std::string& line);

    file_io::Fd dir_;
    std::optional<run_records::Held> held_;
    std::string original_;  // the item's path, in its normal form
};

// Creates the folder at `dir` with its missing ancestors (0777, reduced by
// the umask), walking from "/" by descriptors: a component that is a link
// stops the walk, so nothing is created through one. Each missing folder is
// named in `record` first, made at the temporary name that gives, noted
// there with its identity, and only then given its name, never in place of
// a folder another program made there meanwhile (that one is used as it
// is, and is not ours): a put-back cut short at any step leaves only
// folders its record tells apart. Each folder made here goes into `made`
// (from the top down) as it is made, also when a later one fails. The
// user's message when it fails.
std::expected<void, std::string> make_parents(const std::filesystem::path& dir,
                                              std::vector<MadeFolder>& made, PutBack& record);

// Removes the folders a put-back made (`made`, from the top down, each in
// the one before) that are still the very folders made and empty, the
// deepest first: one that holds anything, or is another folder now, stays
// with those above it. Reached by descriptors from "/", no link followed.
void unmake(const std::vector<MadeFolder>& made);

// Finishes the put-backs of the records folder `folder` whose program ended
// without doing it. A record acts only once its trash is there and is one
// of `trashes` (trash_manager::open_own_trash); while its trash is not
// there (a volume away) it stays, and nothing of it is done. Where the
// stored copy is back at its path, its information file goes and `journal`
// gets the entry and the time the put-back began (false when it could not
// journal it: the record stays). Where it is not, the folders the put-back
// made on the way to its path go while empty: those still the very folders
// made (by the identity noted once made, and born after the record), and
// those left at their temporary names. Only the information file the
// record describes, and only folders on the way from the item's path up to
// the first folder that was there before, are ever touched: a record that
// names anything else (another trash, another file, a folder elsewhere or
// one older than itself) is kept aside as damaged, nothing of it done or
// journalled.
void sweep_put_backs(const std::filesystem::path& folder,
                     const std::vector<trash_manager::TrashDir>& trashes,
                     const std::function<bool(const Trashed& entry, uint64_t since)>& journal);

}  // namespace restore
