// The ZIP format (PKWARE APPNOTE 6.3 with the ZIP64 extensions), written and
// read by this program over raw deflate: libdeflate compresses whole buffers
// (the entries prepared in memory, in parallel), zlib streams the large ones
// in pieces compressed side by side, and the reader checks every header, size
// and CRC-32 of what it reads back.
//
// Entry names are UTF-8 (flag bit 11), relative and "/"-separated; a folder
// entry ends with "/", a symbolic link is stored as its target text with the
// link type in the Unix mode of its external attributes. Sizes, CRC and
// offsets take their ZIP64 extra field when they do not fit in 32 bits, and
// the end records become ZIP64 ones when the archive needs them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/task_arena.h>

#include "shell/file_io.hpp"

namespace zip {

// A failure of the writer or the reader: the errno of a system call (0 for
// a failure of the format itself) and its text.
struct Error {
    int err = 0;
    std::string text;
};
template <class T = void>
using Result = std::expected<T, Error>;

enum class Method : uint16_t { stored = 0, deflate = 8 };

// What one entry carries besides its name and content.
struct Options {
    Method method = Method::deflate;
    int level = 6;
    // The ZIP64 sizes in the local header, for a file that may reach 4 GiB.
    bool large = false;
    // MS-DOS date and time (local time); 1980-01-01 00:00:00 by default.
    uint16_t dos_time = 0;
    uint16_t dos_date = (1 << 5) | 1;
    // The modification time in Unix seconds, also kept in the extended
    // timestamp field when it fits in it.
    std::optional<int64_t> mtime;
    // Permission bits (mode & 0777); the file type is the entry's own.
    uint32_t permissions = 0644;
};

// The MS-DOS date and time of a Unix time in the local time zone; none
// outside 1980-01-01 to 2107-12-31.
std::optional<std::pair<uint16_t, uint16_t>> dos_time_of(int64_t unix_seconds);

// True for a name that stays inside the folder it is extracted to: not
// empty, no NUL, no leading "/" or "\", no drive letter, and no ".."
// component between "/" or "\" separators.
bool safe_name(std::string_view name);

// A file entry compressed ahead of the writer, in memory.
class Prepared {
  public:
    Prepared() = default;
    // Compresses (or stores) `content`, computing its CRC-32. Allocation
    // failures are the only ones.
    // A stored entry keeps `content` itself. A large content is deflated in
    // pieces side by side when `in_pieces` (one file then keeps every worker
    // busy), else whole, which packs a little tighter and costs less work:
    // the better choice when other files are packed beside it.
    static Result<Prepared> make(std::string name, const Options& options, std::string&& content,
                                 bool in_pieces = true);

    const std::string& name() const { return name_; }
    uint64_t size() const { return size_; }

  private:
    friend class Writer;
    std::string name_;
    Options options_;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    std::string data_;  // the bytes stored in the archive
};

// Writes one archive, in order, to a file descriptor through a write buffer.
// After any failure the writer must not be used except to be dropped.
class Writer {
  public:
    // Streamed pieces are compressed `threads` at a time, on `arena` while the
    // next ones are written (in place without one).
    explicit Writer(file_io::Fd fd, size_t buffer_bytes = 1 << 20, int threads = 1,
                    tbb::task_arena* arena = nullptr);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Result<> add_directory(const std::string& name, const Options& options);
    Result<> add_symlink(const std::string& name, std::string_view target, const Options& options);
    Result<> append(Prepared&& entry);

    // A file streamed in pieces: start, write as often as needed, then
    // finish (or abort, which takes the entry back out of the archive).
    Result<> start_file(const std::string& name, const Options& options);
    Result<> write(std::string_view piece);
    Result<> finish_file();
    Result<> abort_file();

    // The central directory and the end records.
    Result<> finish();
    // Flushes the buffer and hands the descriptor back.
    Result<file_io::Fd> into_fd();

    // Bytes of the archive so far.
    uint64_t offset() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// One entry as the central directory describes it.
struct Entry {
    std::string name;  // raw bytes
    uint16_t made_by = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // of the local header
    uint32_t external = 0;
    bool zip64 = false;  // some field came from a ZIP64 extra field

    // The Unix mode when the entry was made on Unix (type and permissions).
    std::optional<uint32_t> unix_mode() const;
    bool is_symlink() const;
    // The name as text: UTF-8 when it is valid UTF-8, else code page 437.
    std::string text_name() const;
};

// Why reading an entry stopped.
struct ReadError {
    enum Kind {
        unreadable,  // its headers cannot be read: the archive is damaged
        corrupted,   // its content does not decode to what the headers say
        stopped,     // the sink refused a piece; `text` is its message
    } kind;
    std::string text;
};

// Reads an archive from a file descriptor (by positioned reads; the
// descriptor stays the caller's). Entries may be read from several threads
// at once.
class Reader {
  public:
    // Reads the end records and the whole central directory.
    static Result<Reader> open(int fd);

    const std::vector<Entry>& entries() const { return entries_; }
    bool zip64() const { return zip64_; }

    // Asks the system to start reading, in the background, the bytes of the
    // entries from `first` to `last` (by their place in the file), so that
    // reading them later finds them loaded. Only a hint: nothing fails.
    void prefetch(const Entry& first, const Entry& last) const;

    // Reads the entry's content to its end, handing it to `sink` in pieces
    // of at most 1 MiB; checks the local header against the central one, the
    // compressed and uncompressed sizes and the CRC-32.
    std::expected<void, ReadError> read(
        const Entry& entry,
        const std::function<std::expected<void, std::string>(std::string_view)>& sink) const;

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t directory_offset_ = 0;
    bool zip64_ = false;
    std::vector<Entry> entries_;
};

}  // namespace zip
