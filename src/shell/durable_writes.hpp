// Putting a whole new file in place so that a crash or a power cut leaves
// either the old file or the new one, never a part of it: the data folder's
// files, the user's exports, and the renames that never replace a name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

namespace file_io {

// Puts a whole new file at `path`, the way every file of the data folder is
// written, so that a crash or a power cut leaves either the old file or the
// new one, never a part of it, and so that writers in several processes
// never take each other's file for their own:
//  - the content goes to a temporary file of this write's own beside it,
//    named after `temp` (`temporary_name`: its file name, "-" and twelve
//    random letters or digits), created exclusively (never through a link,
//    never into an existing file) with `mode`, and locked (flock) from its
//    creation until it has its name or is gone, so that a sweep tells a
//    live write from a killed one;
//  - first, the temporaries of `temp` whose writer is gone are removed
//    (`sweep_temporaries`); what stands at `temp` itself is never touched;
//  - `fill` writes the content to the descriptor and answers 0 or an errno;
//  - the file is synced to disk and closed, then renamed over `path`
//    (`replace` false: an existing `path` is kept and EEXIST answered);
//  - the folder is synced, so that the rename itself is on disk.
// Answers 0 or the errno of the step that failed. The temporary file of a
// failed write is removed (a full disk must not keep an empty one for good).
// Two writes of one `path` at once both succeed, and the file is then the
// whole content of one of them; what a writer reads before it writes is
// kept current by the store's own lock (`lock_store`).
int write_file_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                       const std::function<int(int fd)>& fill, mode_t mode = 0600,
                       bool replace = true);
int write_file_durably(const std::filesystem::path& path, const std::filesystem::path& temp,
                       std::string_view bytes, mode_t mode = 0600, bool replace = true);
// The same in the folder `dir` (a descriptor, one opened with O_PATH too):
// the temporaries of `temp` and `name` are entries of it.
int write_file_durably_at(int dir, const char* name, const char* temp, std::string_view bytes,
                          mode_t mode = 0600, bool replace = true);

// Puts a whole new file with `bytes` at `path`, a name the user chose in a
// folder of the user's (an export), the durable way: the content goes to a
// new temporary file of its own beside it (".vontrel-…tmp", created
// exclusively, never through a link), is synced, and is renamed over
// `path`; the folder is synced. What stands at `path` is never opened, so a
// FIFO or a device there cannot hold the caller; only a regular file is
// replaced (it keeps its permission bits; a new file has 0666 less the
// umask): a link there answers ELOOP, a folder EISDIR, anything else EINVAL,
// and nothing is written. `found` (when given) receives the type bits
// (S_IFMT) of what stood at `path`, 0 when nothing did. On any failure the
// file at `path` is as it was and the temporary file is gone. Answers 0 or
// the errno.
int replace_user_file(const std::filesystem::path& path, std::string_view bytes,
                      mode_t* found = nullptr);

// The process's file-creation mask, read without changing it (umask(2)
// cannot be read without being set, which would race with other threads
// creating files). 077 when the kernel does not say: a mode built from it
// then only ever gives less access.
mode_t creation_mask();

// Gives `from` (in the folder `from_dir`) the name `to` (in `to_dir`) unless
// something, a link included, already has that name: then EEXIST, and
// nothing is replaced. Where the file system lacks the no-replace rename, a
// hard link is tried, then a look at the name just before a plain rename.
// Answers 0 or the errno.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace file_io
