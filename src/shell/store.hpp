// One store of the data folder (the settings, the watch's state, the AI
// answers, the startup journal, the index, the log of moves): a file every
// copy of the program reads whole and replaces whole, around which each
// read–modify–write holds the store's lock. A `Transaction` is one such
// round: opened, it holds the lock and what the file held; committed, the
// new text is in place; left unused, the lock goes and nothing was written.
// A store that grows by lines several copies append at once (the log of
// moves, the journal, the disk history) appends in a `SharedRound`, which
// holds the same lock shared.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/file_io.hpp"

namespace store {

// What becomes of a damaged file when a commit writes over it.
enum class Aside {
    // Kept under one "<file>.unreadable-<seconds>" name however many writes
    // find it (`file_io::keep_damaged`, which says where on the standard
    // error); a file that cannot be kept is not replaced.
    once,
    // Kept under a new name by each write that finds it, the name taken back
    // when the write fails; the caller says where (the settings).
    each_write,
};

// How a store is opened.
struct Options {
    // The most its file holds: a larger file reads as EFBIG.
    size_t bound = 0;
    // Added to the read's open (O_NOFOLLOW: a link there reads as ELOOP).
    int read_flags = 0;
    // Whether the round reads the file: a store whose file is large (the
    // index) looks at what it needs itself, and `read` stays ENODATA.
    bool read = true;
    Aside aside = Aside::once;
};

class Transaction {
  public:
    Transaction(Transaction&&) noexcept = default;
    Transaction& operator=(Transaction&&) noexcept = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Releases the lock; an unused round leaves the file as it found it.
    ~Transaction() = default;

    const std::filesystem::path& path() const { return path_; }
    // The file's text as the lock found it, or the errno of its read
    // (ENOENT: there is none; EFBIG: larger than the bound).
    const std::expected<std::string, int>& read() const { return read_; }
    bool missing() const { return !read_ && read_.error() == ENOENT; }

    // The store's reader found that what stands at the path is not what the
    // store keeps (it does not parse, it could not be read): a commit keeps
    // it aside before it writes over it.
    void mark_damaged() { damaged_ = true; }
    // The same where the store read the file itself: `bytes`, its content
    // when it could be read, is what a kept copy holds where the file system
    // cannot give the file a second name.
    void mark_damaged(std::optional<std::string> bytes) {
        damaged_ = true;
        damaged_bytes_ = std::move(bytes);
    }
    bool damaged() const { return damaged_; }

    // Puts `text` in place of the file, the durable way
    // (`file_io::write_file_durably` under the store's temporary name,
    // `file_io::temporary_base`), a damaged file kept aside first as the
    // store's `Aside` says. Answers the name the damaged file was kept under
    // by this commit (none when none was made), or the errno of the step that
    // failed: the file is then as it was. A commit that succeeded makes
    // `text` what the round read.
    std::expected<std::optional<std::filesystem::path>, int> commit(std::string_view text,
                                                                    mode_t mode = 0600);
    // The same for content written as a stream: `fill` writes it to the
    // temporary file's descriptor and answers 0 or an errno.
    std::expected<std::optional<std::filesystem::path>, int> commit(
        const std::function<int(int fd)>& fill, mode_t mode = 0600);

    // Removes the file (a store emptied), a damaged one kept aside first as
    // a commit does (one that cannot be kept stays, and that errno is
    // answered). 0 or the errno (ENOENT: it was not there).
    int remove();

  private:
    friend std::expected<Transaction, int> open(const std::filesystem::path& path,
                                                const Options& options);
    Transaction(std::filesystem::path path, file_io::Fd lock, Aside aside)
        : path_(std::move(path)), lock_(std::move(lock)), aside_(aside) {}

    std::filesystem::path path_;
    file_io::Fd lock_;  // the exclusive lock of "<path>.lock"
    Aside aside_;
    std::expected<std::optional<std::filesystem::path>, int> keep_then_write(
        const std::function<int(int fd)>& fill, mode_t mode);
    // Keeps a damaged file aside as the store's `Aside` says: the name made,
    // none when it is not damaged or was kept already, or the errno.
    std::expected<std::optional<std::filesystem::path>, int> keep_if_damaged();

    std::expected<std::string, int> read_ = std::unexpected(ENODATA);
    bool damaged_ = false;
    std::optional<std::string> damaged_bytes_;  // given by `mark_damaged(bytes)`
};

// Opens a round of the store whose file is `path`: takes its lock
// (`file_io::lock_store`: "<path>.lock", its folder made private first when
// missing), waiting for it no longer than `file_io::lock_waiting` does, then
// reads the file within `options.bound`. The errno of the lock on failure:
// `file_io::lock_error_text` gives its message (EWOULDBLOCK: another copy of
// the program, maybe a stopped one, holds the data folder).
std::expected<Transaction, int> open(const std::filesystem::path& path, const Options& options);

// A round of appending to a store that grows by lines (the log of moves,
// the journal, the disk history):
// it holds the store's lock shared, so that appenders never wait for each
// other's rounds (only for the write of a line, which the append makes under
// the file's own lock), while a `Transaction`, which holds it exclusively,
// rewrites the file with no appender midway.
class SharedRound {
  public:
    SharedRound(SharedRound&&) noexcept = default;
    SharedRound& operator=(SharedRound&&) noexcept = default;
    SharedRound(const SharedRound&) = delete;
    SharedRound& operator=(const SharedRound&) = delete;
    // Releases the lock.
    ~SharedRound() = default;

    const std::filesystem::path& path() const { return path_; }
    // 0 when the round holds the lock, else the errno of taking it
    // (EWOULDBLOCK: an exclusive round held it past the bound, and
    // `file_io::held_message` says so). The round appends all the same: a
    // line that must not be lost is written, and its caller says after it
    // that the lock was not had.
    int lock_error() const { return lock_error_; }

    // Appends `line` (ending with its line feed) to the file, made 0600 when
    // missing: brought to the disk before it returns when `durable`
    // (`file_io::append_line_durably`), else written and left to a later
    // `file_io::sync_path` (`file_io::append_line`; `created` set when this
    // append made the file). 0 or the errno.
    int append(std::string_view line, bool durable = true, bool* created = nullptr);

  private:
    friend std::expected<SharedRound, int> open_shared(const std::filesystem::path& path);
    SharedRound(std::filesystem::path path, file_io::Fd lock, int lock_error)
        : path_(std::move(path)), lock_(std::move(lock)), lock_error_(lock_error) {}

    std::filesystem::path path_;
    file_io::Fd lock_;  // the shared lock of "<path>.lock", when had
    int lock_error_ = 0;
};

// Opens a round of appending to the store whose file is `path`: makes its
// folder private when missing, then takes its lock shared
// (`file_io::lock_store`), waiting for it no longer than
// `file_io::lock_waiting` does. The errno of making the folder; one of the
// lock is the round's `lock_error`.
std::expected<SharedRound, int> open_shared(const std::filesystem::path& path);

// Removes from the folder `dir` (a descriptor, one opened with O_PATH too)
// the temporary files whose writer is gone, the one sweep of every kind of
// them (the durable writes', `file_io::sweep_temporaries`; the runs' records
// still at their temporary names; the updater's downloads): the regular
// files whose name `leftover` accepts, only this user's when `own_only`,
// that nobody holds locked (a writer holds its own while it lives; a killed
// one left it). Anything else is left alone: another name, a link, a folder,
// a locked file, a file that its name no longer leads to. The folder is held
// locked meanwhile so that a writer that has just made its file and not yet
// locked it, under the folder's shared lock, is never taken for a killed
// one; a sweep that finds the folder held by another sweep or by such a
// writer leaves its work to the next one. Answers how many were removed.
size_t sweep_leftovers(int dir, const std::function<bool(std::string_view name)>& leftover,
                       bool own_only);

}  // namespace store
