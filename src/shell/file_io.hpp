// File-descriptor ownership and the plain reads and writes through a
// descriptor: written once here so each caller handles EINTR, short reads
// and short writes the same way.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace file_io {

// An owned file descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();
    // Closes now and answers the close's own errno (0 when none).
    int close();

  private:
    int fd_ = -1;
};

// An owned folder stream, closed when it goes.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The names in the folder `dir` refers to, "." and ".." left out, read from
// its start through a descriptor of its own (`dir` stays the caller's and
// keeps its position). The errno on failure.
std::expected<std::vector<std::string>, int> names_in(int dir);

// Opens the folder at `path` for reading, a final link not followed,
// however long the path: one longer than PATH_MAX is opened piece by piece,
// each piece relative to the folder the one before it reached. The errno on
// failure.
std::expected<Fd, int> open_folder(std::string_view path);

// Writes all of `bytes`, finishing short writes. Answers 0 or the errno.
int write_all(int fd, std::string_view bytes);

// Reads `n` bytes of `fd` at the offset `at`, finishing short reads: fewer
// only at the end of the file. The bytes read, or the errno.
std::expected<std::string, int> read_at(int fd, size_t n, uint64_t at);
// The same into the caller's buffer `buf` of at least `n` bytes: the count
// read, or the errno.
std::expected<size_t, int> read_into(int fd, char* buf, size_t n, uint64_t at);

// Reads `fd` to its end. Sets `error` (when given) to the errno of a failed
// read, or to EFBIG when the content grows past `limit` bytes; answers none
// then.
std::optional<std::string> read_all(int fd, int* error = nullptr,
                                    size_t limit = std::numeric_limits<size_t>::max());

}  // namespace file_io
