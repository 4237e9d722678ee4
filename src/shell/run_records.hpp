// Records a run keeps in a folder of the data folder about what it makes
// elsewhere, so that a later run can tell what a killed one left behind.
// Each record is a file under an exclusive lock that its run holds while it
// lives; the lock goes with the process however it ends, and no one else
// can take or hold it (the folder is private to the user), so a record whose
// lock can be taken is one of a run that ended.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// When the file open at `fd` was made (its birth time, nanoseconds), where
// its file system keeps one: for a record, the time before which nothing
// its run made can have been made.
std::optional<int64_t> made_at(int fd);

// The generation of the inode at `name` in `dir`, when it is still the one
// `st` describes and the file system tells one (0 counts as none): a number
// the file system sets anew each time it gives the inode out, where it keeps
// no birth time (ext2, ext3).
std::optional<uint64_t> generation_of(int dir, const std::string& name, const struct stat& st);

// What tells a file a run made from one made later at its name on its freed
// inode: its device and inode, and its birth time where the file system
// keeps one; else its inode's generation where it tells one, and its change
// time (nanoseconds) and size as the run last left it.
struct Identity {
    uint64_t dev = 0, ino = 0;
    std::optional<int64_t> birth;
    std::optional<uint64_t> generation;
    std::optional<int64_t> ctime;
    std::optional<uint64_t> size;
};

// The identity of the entry `name` of `dir`, which `st` describes (read
// from it just before).
Identity identity_of(int dir, const std::string& name, const struct stat& st);

// Whether the identity `recorded` holds enough to tell its file from
// another on the same inode: a birth time, a generation, or a change time
// with a size. A record that holds only the inode (of an earlier version)
// proves nothing.
bool tells(const Identity& recorded);

// Whether `now` (what `identity_of` gives, or as much of it as `recorded`
// holds) is the file `recorded` describes: the same device and inode, and
// the same birth time when one is recorded, else the same generation when
// one is, else the same change time and size. False when `recorded` does
// not tell.
bool same_identity(const Identity& recorded, const Identity& now);

// Whether the entry `name` of `dir`, which `st` describes, is still the
// very file `recorded` describes (`same_identity`; only what the record
// holds is asked of the file system).
bool still_the_file(int dir, const std::string& name, const struct stat& st,
                    const Identity& recorded);

// An identity in a record's line: "DEV INO BIRTH GENERATION CTIME SIZE",
// -1 for what the file system does not give; and read back from the six
// words at `from` on (which `words` must hold), false when one does not
// read.
std::string identity_text(const Identity& id);
bool read_identity(const std::vector<std::string>& words, size_t from, Identity& id);

// One word of a record's line: a whole number, and a value the file system
// may not give, -1 for none.
bool read_number(const std::string& word, uint64_t& into);
std::string optional_text(const std::optional<int64_t>& value);
std::string optional_text(const std::optional<uint64_t>& value);
bool read_optional(const std::string& word, std::optional<int64_t>& into);
bool read_optional(const std::string& word, std::optional<uint64_t>& into);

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

// What a sweep makes of one record.
enum class Settled {
    done,     // nothing of it is left to do: the record goes
    later,    // something is still to do (a volume away): the record stays
    damaged,  // it names what no run of ours makes: nothing of it was done,
              // and the record is kept aside, under a name no sweep reads
};

// Each record of `dir` named with `suffix` (not hidden) whose lock is free,
// read up to `limit` bytes, is handed to `settle` with its descriptor (to
// ask when it was made) while this sweep holds its lock; what it answers
// says what becomes of the record. A damaged record
// keeps its content under a second name ("NAME.unreadable-SECONDS", as
// file_io keeps a damaged file), said on the standard error. A record that
// cannot be read whole is never settled nor removed: nothing it names is
// touched; one larger than `limit` is kept aside as a damaged one is, one
// whose reading failed stays for the next sweep. A record left at its
// temporary name whose lock is free goes unread. A record of another user
// is left alone.
void sweep(int dir, std::string_view suffix, size_t limit,
           const std::function<Settled(std::string_view text, int record)>& settle);
// The same where `settle` reads the text alone.
void sweep(int dir, std::string_view suffix, size_t limit,
           const std::function<Settled(std::string_view text)>& settle);
// The same where `settle` answers true for `done` and false for `later`.
void sweep(int dir, std::string_view suffix, size_t limit,
           const std::function<bool(std::string_view text)>& settle);

// Each record of `dir` named with `suffix` (not hidden) whose lock is held
// (its run goes on), read up to `limit` bytes, is handed to `read`. What it
// reads may end in a line its run is still writing. A record larger than
// `limit`, or of another user, is passed over.
void held(int dir, std::string_view suffix, size_t limit,
          const std::function<void(std::string_view text)>& read);

}  // namespace run_records
