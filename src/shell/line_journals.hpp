// The files that grow by lines (JSON Lines: the journals, the log of moves,
// the disk history): each line appended whole, and read a line at a time
// from either end within the bounds a reader gives.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

namespace file_io {

// How much of a file of lines (JSON Lines) a reader takes.
struct LineBounds {
    // A longer line is skipped, as a line that does not read is.
    size_t line = size_t{1} << 20;
    // Of a larger file only its last `tail` bytes are read: its newest lines.
    uint64_t tail = uint64_t{64} << 20;
};

// What `read_lines` read of a file.
struct LinesRead {
    // The file was larger than the bound's tail: its first lines were left.
    bool cut = false;
};

// Passes each line of the regular file at `path` (opened as `open_regular`
// does) to `line`, without its line feed or a carriage return before it,
// from the last line to the first when `last_first`, else in file order;
// `line` answers false to stop. Never more than one line is held in memory;
// a line longer than `bounds.line`, and a first line cut by `bounds.tail`,
// are not passed. A file that ends with a line feed has no empty line after
// it; empty lines elsewhere are passed. The errno of the open or of a read.
std::expected<LinesRead, int> read_lines(const std::filesystem::path& path,
                                         const LineBounds& bounds, bool last_first,
                                         const std::function<bool(std::string_view line)>& line);

// Appends one line (`line` ends with its line feed) to `path` with an
// O_APPEND write and syncs it to disk (only a regular file is appended to:
// EINVAL for a FIFO or a device at `path`, never a wait; ELOOP for a link,
// which is never followed); a file the call creates (`mode`) has its folder
// synced too. When the file does not end with a line feed (a write cut
// short by a crash), one is written first, so that the new line stays
// whole. That look at the file's end and the write are made under the
// file's own exclusive lock (`lock_waiting` on it), which each appender
// holds for them alone, never for the sync: a line another process is still
// appending is never taken for a cut one. A write or sync that fails (a full
// disk) takes back what it wrote, so the file still ends with its last whole
// line. The folder must exist. Answers 0 or the errno.
int append_line_durably(const std::filesystem::path& path, std::string_view line,
                        mode_t mode = 0600);
// The same without the syncs: the line is written (a process killed after
// the call keeps it) and reaches the disk with the system's writeback or a
// later `sync_path`. `created`: set when the call made the file.
int append_line(const std::filesystem::path& path, std::string_view line, mode_t mode = 0600,
                bool* created = nullptr);

}  // namespace file_io
