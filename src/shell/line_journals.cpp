#include "shell/line_journals.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shell/bounded_reads.hpp"
#include "shell/file_io.hpp"
#include "shell/locks.hpp"
#include "shell/syncs.hpp"

namespace file_io {

namespace {

// One line being gathered, from pieces of the chunks read; a line that grows
// past the bound is dropped, its further pieces ignored.
class LineParts {
  public:
    explicit LineParts(size_t bound) : bound_(bound) {}
    void add(const char* p, size_t n) {
        if (too_long_ || n == 0) return;
        if (n > bound_ - held_) {
            too_long_ = true;
            parts_.clear();
            held_ = 0;
            return;
        }
        parts_.emplace_back(p, n);
        held_ += n;
    }
    bool empty() const { return held_ == 0 && !too_long_; }
    // Passes the line (the pieces in `reversed` order when gathered from the
    // end) unless it was too long, and starts the next one. Answers the
    // visitor's word.
    bool pass(bool reversed, const std::function<bool(std::string_view)>& visit) {
        bool go = true;
        if (!too_long_) {
            std::string whole;
            whole.reserve(held_);
            if (reversed)
                for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) whole += *it;
            else
                for (const auto& part : parts_) whole += part;
            std::string_view line(whole);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            go = visit(line);
        }
        drop();
        return go;
    }
    void drop() {
        parts_.clear();
        held_ = 0;
        too_long_ = false;
    }

  private:
    size_t bound_;
    std::vector<std::string> parts_;
    size_t held_ = 0;
    bool too_long_ = false;
};

}  // namespace

std::expected<LinesRead, int> read_lines(const std::filesystem::path& path,
                                         const LineBounds& bounds, bool last_first,
                                         const std::function<bool(std::string_view line)>& line) {
    struct stat st {};
    auto opened = open_regular(path, 0, &st);
    if (!opened) return std::unexpected(opened.error());
    const int fd = opened->get();
    // What was there when it was opened: lines appended meanwhile are left
    // for the next reading, so a file that keeps growing ends the reading.
    const auto size = static_cast<uint64_t>(st.st_size);
    const uint64_t from = size > bounds.tail ? size - bounds.tail : 0;
    LinesRead read{from > 0};
    // The part read starts with a whole line when the byte before it ends one.
    bool whole_first = from == 0;
    if (!whole_first) {
        char before = 0;
        if (auto got = read_into(fd, &before, 1, from - 1); !got)
            return std::unexpected(got.error());
        whole_first = before == '\n';
    }
    constexpr size_t CHUNK = size_t{1} << 16;
    std::vector<char> buf(CHUNK);
    LineParts current(bounds.line);

    if (!last_first) {
        bool skipping = !whole_first;  // the cut first line
        bool pending = false;          // bytes since the last line feed
        for (uint64_t at = from; at < size;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(CHUNK, size - at));
            const auto got = read_into(fd, buf.data(), want, at);
            if (!got) return std::unexpected(got.error());
            const size_t n = *got;
            if (n == 0) break;
            const char* p = buf.data();
            size_t left = n;
            while (left > 0) {
                const auto* nl = static_cast<const char*>(std::memchr(p, '\n', left));
                const size_t piece = nl ? static_cast<size_t>(nl - p) : left;
                if (!skipping) current.add(p, piece);
                if (piece > 0) pending = true;
                if (!nl) break;
                if (skipping) {
                    skipping = false;
                    current.drop();
                } else if (!current.pass(false, line)) {
                    return read;
                }
                pending = false;
                p = nl + 1;
                left -= piece + 1;
            }
            at += static_cast<uint64_t>(n);
        }
        if (pending && !skipping) current.pass(false, line);
        return read;
    }

    bool after_last_feed = true;  // the piece after the file's last line feed
    for (uint64_t pos = size; pos > from;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(CHUNK, pos - from));
        const uint64_t at = pos - want;
        const auto got = read_into(fd, buf.data(), want, at);
        if (!got) return std::unexpected(got.error());
        // The file shrank under the reader: what it still holds is read anew
        // next time.
        if (*got != want) return read;
        size_t end = want;
        for (size_t i = want; i-- > 0;) {
            if (buf[i] != '\n') continue;
            current.add(buf.data() + i + 1, end - i - 1);
            // After the last line feed there is a line only when the file
            // does not end with one.
            if (!after_last_feed || !current.empty()) {
                if (!current.pass(true, line)) return read;
            }
            after_last_feed = false;
            end = i;
        }
        current.add(buf.data(), end);
        pos = at;
    }
    if (whole_first && (!after_last_feed || !current.empty())) current.pass(true, line);
    return read;
}

namespace {

// The append of `append_line` and `append_line_durably`: `sync` brings the
// line and, for a file the call made, its folder to the disk.
int append(const std::filesystem::path& path, std::string_view line, mode_t mode, bool sync,
           bool* made) {
    // A link at the name is never followed: the line goes to the file of
    // that name or nowhere.
    constexpr int FLAGS = O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
    bool created = false;
    Fd fd(::open(path.c_str(), FLAGS));
    if (!fd && errno == ENOENT) {
        fd = Fd(::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, mode));
        created = fd.valid();
        // Another writer made it in between: append to theirs.
        if (!fd && errno == EEXIST) fd = Fd(::open(path.c_str(), FLAGS));
    }
    if (!fd) return errno;
    if (made) *made = created;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Other appenders of the file (the copies of the program in a shared
    // round of its store) write their lines meanwhile, and a line of theirs
    // still being written looks like one a crash cut short. The look at the
    // end and the write are made under the file's own lock, which each
    // appender holds for that alone (not for the sync): the look then sees
    // only whole writes. A lock the file system does not give, or one its
    // holder keeps past the bound (a copy stopped in the middle of a write),
    // leaves the look unguarded rather than the line unwritten.
    const bool held = lock_waiting(fd.get(), LOCK_EX) == 0;
    if (held && ::fstat(fd.get(), &st) != 0) return errno;
    // A last line cut short (a crash in the middle of a write) is closed
    // first, so that it does not swallow this one.
    std::string out;
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n')
        out.push_back('\n');
    out.append(line);
    // A write or sync that fails (a full disk most often) leaves the file
    // as it was: what went in of the line is cut off again, provided no
    // other writer appended after it meanwhile (under the file's lock, so
    // that none can between the look at the size and the cut).
    off_t written = 0;
    auto trim = [&](int error) {
        struct stat now {};
        if (written > 0 && ::fstat(fd.get(), &now) == 0 && now.st_size == st.st_size + written)
            if (::ftruncate(fd.get(), st.st_size) != 0) return error;
        return error;
    };
    for (std::string_view rest = out; !rest.empty();) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return trim(errno);
        written += n;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (held) (void)unlock_descriptor(fd.get());
    if (sync) {
        if (int error = sync_file(fd.get())) {
            if (held) (void)lock_waiting(fd.get(), LOCK_EX);
            return trim(error);
        }
    }
    if (int error = fd.close()) return error;
    if (sync && created) sync_folder(path.parent_path());
    return 0;
}

}  // namespace

int append_line_durably(const std::filesystem::path& path, std::string_view line, mode_t mode) {
    return append(path, line, mode, true, nullptr);
}

int append_line(const std::filesystem::path& path, std::string_view line, mode_t mode,
                bool* created) {
    return append(path, line, mode, false, created);
}

}  // namespace file_io
