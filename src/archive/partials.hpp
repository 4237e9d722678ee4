// The partial copies and archives this program writes before they get their
// final names: how they are named, the record kept of each one, and the
// sweep that removes those a killed run left behind.
//
// A name proves nothing: anyone may call a file ".x.7.vontrel-partiel". So
// every partial is recorded in a folder of the program's own data folder
// (`Records`) before it is made: one small file per partial naming the folder
// it lies in and its name, then, once it exists, its device, inode and birth
// time. The run holds an exclusive lock on its record until the partial has
// its final name or is gone, and then removes the record. The lock goes with
// the process however it ends, and no one else can take or hold it (the
// record lies in a folder private to the user), so a record whose lock can
// be taken is one of a run that ended: a sweep removes its partial, provided
// the entry there is still the very one recorded, and nothing else. Where
// the file system keeps no birth time, the record also keeps the inode's
// generation and the partial's change time and size, by which a file the
// user made at its name later, on its freed inode, is told apart.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/file_io.hpp"
#include "shell/run_records.hpp"

namespace partials {

// ".NAME.ID.vontrel-partiel" for the final name NAME of run ID, or the
// short ".ID.vontrel-partiel" when that would be too long for a file name.
std::string name_for(std::string_view final_name, uint64_t id);

// True for a name `name_for` gives.
bool is_partial_name(std::string_view name);

// Where the records are kept: a folder of the data folder ("partials"),
// made private to the user when it is first needed.
class Records {
  public:
    explicit Records(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The records folder of the data folder `data_dir`.
    static Records in(const std::filesystem::path& data_dir) {
        return Records(data_dir / "partials");
    }
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

// The record of one partial a run is about to make at `name` in the folder
// `folder` (a descriptor of it, an O_PATH one included), held while the
// claim lives. The record is written and synced first; the run then makes
// the partial at `staging()` (a fresh name no one else knows), tells `made`
// what it made, and moves it to `name` with `place`: an entry at `name` is
// never one whose identity is not on record. When the record cannot be
// written, `staging()` is `name` itself and the partial is made there all
// the same; it is then never swept (`recorded` is false).
//
// When the claim ends, its record goes if the partial is gone (it has its
// final name, or was removed); a partial still there (its removal failed)
// keeps its record, now free, for a later sweep, as a killed run's does.
// Once made, the partial's inode is held open until the claim ends, so no
// file made meanwhile is given its number: what the claim notes of the
// partial and whether its record stays go by that inode, and by its birth
// time or generation where the file system keeps one, never by an inode
// number that may have been given again.
class Claim {
  public:
    Claim(const Records& records, int folder, std::string name);
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    const std::string& staging() const { return staging_; }
    // The partial exists now at `staging()`, as `st` describes it (read from
    // what was just created): its identity goes into the record, synced.
    void made(const struct stat& st);
    // Gives the partial its name `name`, never replacing anything there.
    // Answers 0 or the errno (EEXIST when something has that name).
    int place();
    // The run has finished changing the partial (written, synced, its mode
    // set): where the file system keeps no birth time, its change time and
    // size as they are now go into the record, so that a sweep after a
    // later kill still knows it.
    void written();
    bool recorded() const { return static_cast<bool>(record_); }

  private:
    // The entry at `at`, which `st` describes, is the partial as made: its
    // birth time or its generation, where the file system keeps one, else
    // its inode, which the claim holds open from when it was made so that no
    // file the user makes at its name meanwhile can be given it.
    bool is_partial(const std::string& at, const struct stat& st) const;
    // An entry at `at` that is the partial as made.
    bool holds_partial(const std::string& at) const;
    // The change time and size of the partial at `at` into the record.
    void left_as(const std::string& at);

    file_io::Fd dir_;     // the records folder
    file_io::Fd record_;  // the record, locked
    std::string file_;    // its name in the records folder
    file_io::Fd folder_;  // its own descriptor of the folder
    std::string name_, staging_;
    uint64_t folder_dev_ = 0, folder_ino_ = 0;
    std::optional<run_records::Identity> made_;  // once it is recorded as made
    file_io::Fd held_;                           // its inode, held open (O_PATH)
    bool placed_ = false;
    std::string described_;  // what the record says once the partial is made
};

// Removes from `folder` the partials of runs that ended without removing
// them: for each record of `records` whose lock is free and that names this
// folder, the recorded entry, at its name or its staging name, when it is
// still the very file or folder recorded (device, inode, birth time) and
// owned by this user; a folder goes with what it holds through `safe_remove`
// (no link followed, no other mount entered). Of a run that ended before its
// partial was described, only an empty file or folder at the staging name
// goes. Nothing else in the folder is looked at; the records of live runs
// are left alone.
void sweep(const Records& records, int folder);

}  // namespace partials
