// Bringing what was written to the disk: a file's content, many files at
// once, a folder's entries.
#pragma once

#include <filesystem>
#include <vector>

namespace file_io {

// The steps of a durable write for a file written some other way (a stream,
// a download, a file whose name is its reservation): `sync_file` syncs the
// file's content to disk (retried when interrupted; 0 or the errno), and once
// the file has its name, `sync_folder` or `sync_folder_at` syncs its folder.
int sync_file(int fd);
// `sync_file` on every descriptor of `fds`, several at a time: the file
// system then writes them out in few commits of its journal, where one after
// the other each waits for its own. Answers each one's 0 or errno, in order.
std::vector<int> sync_files(const std::vector<int>& fds);

// Syncs the regular file at `path` (a link is not followed) to disk, and its
// folder when `with_folder`. Answers 0 or the errno.
int sync_path(const std::filesystem::path& path, bool with_folder = false);

// Syncs the folder `dir` itself (its entries: a new name, a rename). Errors
// are ignored: some file systems cannot sync a folder, and the data is
// already written.
void sync_folder(const std::filesystem::path& dir);
// The same for the folder of the descriptor `dir` (one opened with O_PATH too).
void sync_folder_at(int dir);

}  // namespace file_io
