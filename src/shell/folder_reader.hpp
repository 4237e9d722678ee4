// The tight loop under every walk of the tree: the entries of an open
// folder read straight from the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace folder_reader {

// The tight loop under a walk of the tree: reads the entries of an open
// folder straight from the kernel (getdents64) into a buffer of its own,
// kept from folder to folder (one reader per thread), and hands each entry
// over without copying its name. "." and ".." are not handed over; the
// inode numbers they carry are kept, taken from each batch before its
// entries are handed over, so that a folder can be told from one put in its
// place without asking for its metadata.
class FolderReader {
  public:
    struct Entry {
        const char* name;  // valid until the callback returns
        uint64_t ino;
        unsigned char type;  // DT_DIR, DT_REG, DT_LNK ..., DT_UNKNOWN when not told
    };
    explicit FolderReader(size_t buffer_bytes = 64 * 1024) : buf_(buffer_bytes) {}

    // Calls `each(const Entry&)` for every entry of the folder open at `fd`,
    // from its current position to its end; a callback that answers false
    // stops the reading there. Answers 0, or the errno of the read that
    // failed (the entries before it were handed over).
    template <class Each>
    int read(int fd, Each&& each) {
        self_ino_ = parent_ino_ = 0;
        for (;;) {
            const long n = next_batch(fd);
            if (n == 0) return 0;
            if (n < 0) return static_cast<int>(-n);
            // The dots first, wherever the batch holds them (the order is
            // the file system's: a hash order on ext4).
            for (long off = 0; off < n;) {
                const auto* d = reinterpret_cast<const Raw*>(buf_.data() + off);
                off += d->reclen;
                if (is_dot(d->name)) (d->name[1] == 0 ? self_ino_ : parent_ino_) = d->ino;
            }
            for (long off = 0; off < n;) {
                const auto* d = reinterpret_cast<const Raw*>(buf_.data() + off);
                off += d->reclen;
                const char* name = d->name;
                if (is_dot(name)) continue;
                if constexpr (std::is_same_v<decltype(each(Entry{})), bool>) {
                    if (!each(Entry{name, d->ino, d->type})) return 0;
                } else {
                    each(Entry{name, d->ino, d->type});
                }
            }
        }
    }
    // The inode numbers that "." and ".." carried so far in the last read
    // (0 when not met yet).
    uint64_t self_ino() const { return self_ino_; }
    uint64_t parent_ino() const { return parent_ino_; }

  private:
    static bool is_dot(const char* name) {
        return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    }
    struct Raw {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[];
    };
    // The next entries into the buffer: their byte count, 0 at the end, or
    // minus the errno (EINTR retried).
    long next_batch(int fd);
    std::vector<char> buf_;
    uint64_t self_ino_ = 0, parent_ino_ = 0;
};

}  // namespace folder_reader
