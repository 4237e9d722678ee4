// The user's trash, in the freedesktop.org Trash layout: the home trash
// ($XDG_DATA_HOME/Trash) and the trash folders of other volumes
// ($topdir/.Trash/$uid and $topdir/.Trash-$uid), each with "files", "info"
// and "directorysizes". Moving into the trash, listing, sizing, purging and
// putting back are all done here over the layout, through folder
// descriptors that never follow a link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/file_io.hpp"

namespace trash_manager {

// One trash folder. `topdir` is the volume's top folder, against which the
// relative original paths of that trash are read; empty for the home trash.
struct TrashDir {
    std::filesystem::path dir;
    std::filesystem::path topdir;
};

// The home trash below `data_home` and, for each mount point, the trash
// folders of the user `uid` that exist and are valid: real folders, not
// links, owned by `uid`; "$topdir/.Trash" a real folder with the sticky bit.
// A folder that fails a check is neither listed nor used. Home trash first;
// each folder once.
std::vector<TrashDir> trash_dirs(const std::filesystem::path& data_home, uid_t uid,
                                 const std::vector<std::filesystem::path>& mount_points);
// The same for the running user: GLib's data home and the mounted volumes.
std::vector<TrashDir> trash_dirs();

// What `open_own_trash` answers for a folder that is not one of the trash
// folders given.
constexpr int NOT_A_TRASH = -1;
// Opens the trash folder `dir` that a record of the data folder names, for a
// sweep to settle what the record tells there: only when it is one of
// `trashes` (the program's own, `trash_dirs`), told by the device and inode
// of the folder reached, whatever path leads to it, never by its text. The
// descriptor (O_PATH; a final link is not followed); the errno of the open
// (ENOENT: nothing there) or NOT_A_TRASH. A record is data: what it names
// outside the trash is never touched.
std::expected<file_io::Fd, int> open_own_trash(const std::filesystem::path& dir,
                                               const std::vector<TrashDir>& trashes);

// One trashed item, read from its information file.
struct Item {
    std::string id;               // the information file's path: DIR/info/NAME.trashinfo
    std::string name;             // NAME, the stored copy's name under DIR/files
    std::string original_parent;  // empty when the information file names no path
    std::string original_name;
    int64_t deleted_unix = 0;  // 0 when the deletion date does not read

    // The original parent joined with the original name; empty when unknown.
    std::string original_path() const;
};

using Listing = std::expected<std::vector<Item>, std::string>;

// Every item of the given trash folders, folder by folder, by name within
// one; an information file whose item would be "." or ".." names none. A
// trash folder that does not exist holds nothing; one whose "info" folder
// cannot be read fails the listing with "{folder}: {system text}".
Listing list(const std::vector<TrashDir>& dirs);

// Whether the stored copy of a listed item is there: an information file
// whose copy is gone (emptied by a tool that removes the copy first, or cut
// short) stands for nothing. A copy that cannot be looked at counts as there.
bool stored_there(const Item& item);

// The items of a listing whose stored copy is there: those the trash still
// holds and that can be put back.
Listing with_copies(Listing listing);

// The stored copy of a listed identifier: the identifier's grandparent
// joined with "files" and its file name without the last extension. None
// when the identifier has no grandparent or no file name.
std::optional<std::filesystem::path> stored_copy(const std::string& id);

// The information file of a stored copy DIR/files/NAME: DIR/info/NAME.trashinfo.
std::filesystem::path info_file(const std::filesystem::path& stored);

// The size the trash reports for an item: a byte count for a file, an entry
// count for a folder, or nothing when the stored copy cannot be read.
struct Size {
    enum Kind { Bytes, Entries, Unknown } kind = Unknown;
    uint64_t value = 0;
};
Size size_of(const Item& item);

// Removes the listed items for good: the information file first, then the
// stored copy (through the descriptor-based remover: no link followed, no
// other volume entered) and its line of "directorysizes". A removal cut
// short (a kill) leaves at worst a stored copy without its information
// file, which no listing gives as an item and the next emptying removes as
// a stray; a copy of which nothing could be removed gets its information
// file back. Goes on after a failure; the first failure's text is answered
// for the whole list.
std::expected<void, std::string> purge(const std::vector<Item>& items);

// An entry of a trash folder's "files" without its information file (left
// by a move cut short, or by another program): not an item of the listing,
// but part of the trash all the same.
struct Stray {
    std::filesystem::path dir;  // the trash folder
    std::string name;           // the entry's name under DIR/files
};
using Strays = std::expected<std::vector<Stray>, std::string>;

// The stray entries of the given trash folders, folder by folder, by name
// within one. A "files" folder that does not exist holds none; one that
// cannot be read fails with "{folder}: {system text}".
Strays strays(const std::vector<TrashDir>& dirs);

// Removes stray entries for good, through the descriptor-based remover,
// with their line of "directorysizes". Goes on after a failure; the first
// failure's text is answered.
std::expected<void, std::string> purge(const std::vector<Stray>& strays);

// What a put-back took out of a trash folder: where the stored copy was,
// and the information file removed with it and its metadata (none when it
// was not removed).
struct TakenOut {
    std::filesystem::path stored;
    std::filesystem::path info;
    std::optional<struct stat> info_meta;
};

// Moves a listed item back to its original path. The original parent
// folder is reached without following links, and the move never replaces
// an entry that exists there (renameat2 with RENAME_NOREPLACE).
std::expected<TakenOut, std::string> put_back(const Item& item);

// The message when something already occupies an item's original path.
std::string occupied_message();

// Whose trash a move goes to: the data home that holds the home trash and
// the user whose trash folders are used on other volumes.
struct Owner {
    std::filesystem::path data_home;
    uid_t uid = 0;
};
// The running user: GLib's data home and the real user id.
Owner running_user();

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
// Success answers the stored copy's path (DIR/files/NAME). Failure answers
// a user-facing message or "{path}: {system text}".
std::expected<std::string, std::string> move_to_trash(const std::filesystem::path& path,
                                                      const struct stat& seen, const Owner& owner);
std::expected<std::string, std::string> move_to_trash(const std::filesystem::path& path,
                                                      const struct stat& seen);

// Moves into the trash made in three steps, so that the information files of
// many entries reach the disk together: `prepare` checks an entry and writes
// its information file under a free name, `sync` brings every prepared one
// to the disk (the files at once, then each information folder once), and
// `commit` moves an entry whose information file is on disk, each as
// `move_to_trash` does. A move that is not committed is undone: its
// information file goes (`drop`, or the end of the batch at the latest).
// The trash folders found are kept for the batch's moves.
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
    // describes; answers the stored copy's path (DIR/files/NAME). Just
    // before the entry moves, and again once it has, its information file
    // must still be the very file the batch wrote: one removed meanwhile
    // (the trash emptied by another program) is written again, durably and
    // in the record first; another file that took its name sends the move
    // to the next free name. When the file cannot be written again, the
    // entry does not move (or goes back) and the move fails with
    // `info_lost_message`.
    std::expected<std::string, std::string> commit(size_t move, const struct stat& seen);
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
// those already written down). A record stays while one of its trash
// folders cannot be reached (a volume unmounted), a file cannot be told, or
// `write_down` fails. Records left at their temporary name go. Nothing a
// batch still running recorded, nothing else in any trash. A record that
// names a folder other than one of `trashes` (by `open_own_trash`) is
// damaged: nothing of it is touched or written down, and it is kept aside
// (run_records::Settled::damaged).
void sweep_ahead(const std::filesystem::path& folder, const std::vector<TrashDir>& trashes,
                 const Unrecorded& write_down);

// The message when a volume has no trash of its own.
std::string no_trash_message();

struct TrashInfo {
    std::optional<uint64_t> bytes;
    std::optional<uint64_t> items;
};
nlohmann::ordered_json to_json(const TrashInfo& info);

struct EmptyResult {
    uint64_t freedBytes = 0;
    std::optional<uint64_t> items;
};
nlohmann::ordered_json to_json(const EmptyResult& result);

// The allocated size of a stored folder; none when it cannot be measured.
using Measurer = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;

// The trash's size and item count from a listing and the stray entries:
// file sizes as the trash reports them, folders measured with `measure`.
// Every stored copy counts, with or without its information file; an
// information file whose stored copy is gone counts for nothing.
TrashInfo info_of(const Listing& listing, const Strays& strays, const Measurer& measure);

// Empties the given trash folders, as the desktop's own emptying does: every
// listed item (an information file without its stored copy included) and
// every stray entry of "files". Answers the number of stored copies removed
// (as `info_of` counts them). With `records` (the folder batches record
// their moves in, `Batch::record_in`), an information file whose stored
// copy is not there yet is left alone while the record of a batch still
// running names it: its entry is on its way.
std::expected<uint64_t, std::string> empty(
    const std::vector<TrashDir>& dirs, const std::optional<std::filesystem::path>& records = {});

// Runs an emptying operation between two readings of the available space of
// every file system in `volumes` (paths on them). `freedBytes` is the sum of
// each file system's growth; one that shrank or could not be read adds 0.
std::expected<EmptyResult, std::string> measured(
    const std::function<std::expected<uint64_t, std::string>()>& empty_op,
    const std::vector<std::filesystem::path>& volumes);

// One path per distinct file system among the trash folders.
std::vector<std::filesystem::path> volumes_of(const std::vector<TrashDir>& dirs);

namespace imp {
// The running user's trash: size and count. Never fails.
TrashInfo info();
// Empties the running user's trash.
std::expected<uint64_t, std::string> empty();
}  // namespace imp

}  // namespace trash_manager
