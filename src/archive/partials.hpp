// The partial copies and archives this program writes before they get their
// final names: how they are named, the hold a run keeps on the folder they
// lie in, and the sweep that removes those a killed run left behind.
//
// A run holds the folder (a shared lock on the folder itself) from before it
// creates a partial there until that partial has its final name or is gone.
// A sweep takes the folder's lock exclusively without waiting: when it gets
// it no live run has a partial there, so every partial it finds, of this
// user, was left by a run that ended without removing it (killed, or the
// machine stopped). The locks go with the process, however it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/file_io.hpp"

namespace partials {

// ".NAME.ID.vontrel-partiel" for the final name NAME of run ID, or the
// short ".ID.vontrel-partiel" when that would be too long for a file name.
std::string name_for(std::string_view final_name, uint64_t id);

// True for a name `name_for` gives.
bool is_partial_name(std::string_view name);

// The hold of a run on the folder `folder` (a descriptor of it, an O_PATH
// one included). Waits only while a sweep of that folder goes on, and at
// most five seconds; runs do not wait for each other. A folder that cannot
// be locked is not held.
class InUse {
  public:
    explicit InUse(int folder);

  private:
    file_io::Fd fd_;
};

// Removes from `folder` the partials left there by runs that ended without
// removing them: entries named as `name_for` names them, files or folders
// (a folder with all it holds; no link followed, no other mount entered)
// owned by this user. Does nothing while any run holds the folder.
void sweep(int folder);

}  // namespace partials
