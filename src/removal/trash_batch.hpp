// Moves into the trash: each entry checked to be still the file seen,
// reached without following a link, and renamed into the trash it belongs
// to (trash_bins) after its information file, never replacing anything and
// never leaving its file system. Many moves go as one batch, whose
// information files reach the disk together, written ahead in a record
// (trash_ahead) when asked.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "removal/trash_bins.hpp"

namespace trash_manager {

// Where a move left its entry. The move is made, whatever came of it
// afterwards: the entry is no longer in its place.
struct Stored {
    std::string path;  // the stored copy: DIR/files/NAME
    enum class Fate {
        listed,    // in the trash beside its information file
        emptied,   // taken out of the trash by another program (the trash
                   // emptied) right after it moved
        unlisted,  // in the trash's "files" without an information file,
                   // which could not be written (`error`): the record of
                   // the move stays, and the next sweep writes it again
    } fate = Fate::listed;
    int error = 0;
};

// Moves the entry at `path` into the trash, provided it is still the file
// `seen` describes (device and inode, read without following a link).
//
// The parent folder is opened from "/" one component at a time, no link
// followed, and the entry is checked and renamed from that descriptor, so a
// folder swapped for a link on the way can never make another file move.
// The trash is the home trash when the entry lies on its file system, else
// the trash of the entry's volume ($topdir/.Trash/$uid when valid, else
// $topdir/.Trash-$uid, created 0700); a system or temporary volume has none.
// The information file is written first, under a free name taken
// exclusively, and removed again when the move fails; the move never
// replaces anything and never leaves the file system.
//
// Success answers where the entry went (`Stored`). Failure answers a
// user-facing message or "{path}: {system text}", and the entry is in its
// place.
std::expected<Stored, std::string> move_to_trash(const std::filesystem::path& path,
                                                 const struct stat& seen, const Owner& owner);
std::expected<Stored, std::string> move_to_trash(const std::filesystem::path& path,
                                                 const struct stat& seen);

// Moves into the trash made in three steps, so that the information files of
// many entries reach the disk together: `prepare` checks an entry and writes
// its information file under a free name, `sync` brings every prepared one
// to the disk (the files at once, then each information folder once), and
// `commit` moves an entry whose information file is on disk, each as
// `move_to_trash` does. A move that is not committed is undone: its
// information file goes (`drop`, or the end of the batch at the latest),
// provided it is still the very file the batch wrote: one another program
// made at that name once the trash was emptied stays. The trash folders
// found are kept for the batch's moves.
class Batch {
  public:
    explicit Batch(Owner owner);
    Batch();  // the running user's trash
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Makes ready the move of the entry at `path`, provided it is still the
    // file `seen` describes (`allocated`: its size, kept in the record).
    // Answers the move's number, or the message `move_to_trash` would give,
    // or, once the record of a move could not be written, `record_error`.
    std::expected<size_t, std::string> prepare(const std::filesystem::path& path,
                                               const struct stat& seen, uint64_t allocated = 0);
    // Brings the information files of the moves prepared since the last
    // call to the disk; a move whose file could not be synced fails at its
    // commit.
    void sync();
    // Moves the entry of a synced move, provided it is still the file `seen`
    // describes and the entry prepared: by its device and inode, and by its
    // birth time or else its inode's generation as `prepare` read them, so
    // that a file made at its place on its freed inode is another (ESTALE,
    // as for a replaced entry). Answers where it went. Just before the entry
    // moves, and again once it has, its information file must still be the
    // very file the batch wrote: one removed meanwhile (the trash emptied by
    // another program) is written again, durably and in the record first;
    // another file that took its name before the move sends it to the next
    // free name. When the file cannot be written again, the entry does not
    // move, or goes back, and the move fails with `info_lost_message`; when
    // it cannot go back either (its name taken again), it stays in the
    // trash's "files" (`Stored::Fate::unlisted`) and the batch keeps its
    // record. An entry taken out of the trash by another program right after
    // its move was moved all the same (`Stored::Fate::emptied`): nothing is
    // moved back, nothing that program left is touched, also when what it
    // put at the stored name took the entry's inode, freed and given again
    // at once (told by the same identity). Where the file system tells the
    // entry by neither (a link on ext3, a volume that keeps neither), what
    // has the stored name on its inode cannot be told from it: it is never
    // moved back nor given its information file again; listed while the
    // file written is still there, else reported as emptied.
    std::expected<Stored, std::string> commit(size_t move, const struct stat& seen);
    // Gives a prepared move up.
    void drop(size_t move);
    // Keeps in the records folder `folder` (made private to the user when
    // missing) a record of the moves this batch makes, held while the batch
    // lives: each move (the entry, its path and size, its trash and
    // information file) is written there before its information file is
    // made, and the record itself before the first one. A batch that never
    // ended (its process killed) leaves no information file that describes
    // nothing once `sweep_ahead` ran, and no move that is not written down.
    // When the record cannot be made or written, no move is made from then
    // on (`record_error`).
    void record_in(const std::filesystem::path& folder);
    // Why (the system's text) the record could not be written, once it
    // could not: every later `prepare` fails with `unrecorded_message`.
    std::optional<std::string> record_error() const;
    // Keeps the record when the batch ends: some of its moves are not
    // written down elsewhere yet, and the next sweep does it.
    void keep_record();
    // The information files of the moves prepared and still to go (neither
    // committed nor given up): already on disk, while their items are not
    // in the trash yet.
    std::vector<std::filesystem::path> waiting() const;
    // Called with the stored copy's path once each entry has moved, before
    // it is looked at in the trash: where a test stands for another program
    // at work on the trash at that moment.
    void on_moved(std::function<void(const std::filesystem::path& stored)> after);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The message of an item not moved because the record of its move could
// not be written (`why`: the system's text).
std::string unrecorded_message(const std::string& why);

// The message of an item not moved because its information file was
// removed from the trash meanwhile and could not be written again (`why`:
// the system's text).
std::string info_lost_message(const std::string& why);

// The note of an item moved to the trash and taken out of it by another
// program right away (the trash emptied meanwhile).
std::string emptied_meanwhile_message();

// The note of an item moved to the trash's "files" (`stored`, the copy's
// path) whose information file could not be written (`why`: the system's
// text): the next sweep writes it again.
std::string unlisted_message(const std::string& stored, const std::string& why);

}  // namespace trash_manager
