// File-descriptor ownership and the few whole-file reads and writes every
// module needs: written once here so each caller handles EINTR, short
// writes and private folders the same way.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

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

// Writes all of `bytes`, finishing short writes. Answers 0 or the errno.
int write_all(int fd, std::string_view bytes);

// Reads `fd` to its end. Sets `error` (when given) to the errno of a failed
// read, or to EFBIG when the content grows past `limit` bytes; answers none
// then.
std::optional<std::string> read_all(int fd, int* error = nullptr,
                                    size_t limit = std::numeric_limits<size_t>::max());

// Creates `dir` and its missing parents, each new folder 0700 (private to
// the user); existing folders are left as they are. Answers 0, ENOTDIR when
// something other than a folder stands in the way, or the errno of mkdir.
int make_private_dirs(const std::filesystem::path& dir);

}  // namespace file_io
