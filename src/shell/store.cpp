#include "shell/store.hpp"
#include "shell/bounded_reads.hpp"
#include "shell/damaged_files.hpp"
#include "shell/durable_writes.hpp"
#include "shell/line_journals.hpp"
#include "shell/locks.hpp"
#include "shell/private_folders.hpp"
#include "shell/temporaries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace store {

std::expected<Transaction, int> open(const std::filesystem::path& path, const Options& options) {
    auto lock = file_io::lock_store(path);
    if (!lock) return std::unexpected(lock.error());
    Transaction round(path, std::move(*lock), options.aside);
    if (options.read) round.read_ = file_io::read_regular(path, options.bound, options.read_flags);
    return round;
}

std::expected<std::optional<std::filesystem::path>, int> Transaction::commit(std::string_view text,
                                                                             mode_t mode) {
    auto committed = keep_then_write([&](int fd) { return file_io::write_all(fd, text); }, mode);
    if (committed) read_ = std::string(text);
    return committed;
}

std::expected<std::optional<std::filesystem::path>, int> Transaction::commit(
    const std::function<int(int fd)>& fill, mode_t mode) {
    auto committed = keep_then_write(fill, mode);
    // What went in was never held here.
    if (committed) read_ = std::unexpected(ENODATA);
    return committed;
}

std::expected<std::optional<std::filesystem::path>, int> Transaction::keep_if_damaged() {
    std::optional<std::string> bytes = std::move(damaged_bytes_);
    damaged_bytes_.reset();
    if (!damaged_) return std::nullopt;
    if (read_) bytes = *read_;
    if (aside_ == Aside::once) return file_io::keep_damaged(path_, bytes);
    auto kept = file_io::keep_aside(path_, bytes);
    if (!kept) return std::unexpected(kept.error());
    return std::optional(std::move(*kept));
}

std::expected<std::optional<std::filesystem::path>, int> Transaction::keep_then_write(
    const std::function<int(int fd)>& fill, mode_t mode) {
    auto aside = keep_if_damaged();
    if (!aside) return aside;
    if (int error =
            file_io::write_file_durably(path_, file_io::temporary_base(path_), fill, mode)) {
        // The original is still in place: a name made for it by this write
        // is only a second one.
        if (*aside && aside_ == Aside::each_write) ::unlink((*aside)->c_str());
        return std::unexpected(error);
    }
    damaged_ = false;
    return aside;
}

int Transaction::remove() {
    if (auto aside = keep_if_damaged(); !aside) return aside.error();
    if (::unlink(path_.c_str()) != 0) return errno;
    damaged_ = false;
    read_ = std::unexpected(ENOENT);
    return 0;
}

std::expected<SharedRound, int> open_shared(const std::filesystem::path& path) {
    // The lock makes the folder first; only when it failed is the folder
    // looked at again, to tell a folder that cannot be made from a lock not had.
    auto lock = file_io::lock_store(path, false);
    if (lock) return SharedRound(path, std::move(*lock), 0);
    if (std::filesystem::path dir = path.parent_path(); !dir.empty()) {
        if (int error = file_io::make_private_dirs(dir)) return std::unexpected(error);
    }
    return SharedRound(path, file_io::Fd(), lock.error());
}

int SharedRound::append(std::string_view line, bool durable, bool* created) {
    if (durable) {
        if (created) *created = false;
        return file_io::append_line_durably(path_, line);
    }
    return file_io::append_line(path_, line, 0600, created);
}

size_t sweep_leftovers(int dir, const std::function<bool(std::string_view name)>& leftover,
                       bool own_only) {
    file_io::Fd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return 0;
    // Held by a writer making its temporary (or by another sweep): the next
    // write sweeps.
    if (file_io::lock_descriptor(folder.get(), true, false) != 0) return 0;
    auto names = file_io::names_in(folder.get());
    if (!names) return 0;
    size_t removed = 0;
    for (const auto& name : *names) {
        if (!leftover(name)) continue;
        struct stat st {};
        auto fd = file_io::open_regular_at(folder.get(), name.c_str(), O_NOFOLLOW, &st);
        if (!fd || (own_only && st.st_uid != ::geteuid())) continue;
        // Locked: its write goes on.
        if (file_io::lock_descriptor(fd->get(), true, false) != 0) continue;
        // Still the file that name leads to: a write that ended meanwhile
        // renamed its file into place, and its name leads nowhere now.
        struct stat now {};
        if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            continue;
        if (::unlinkat(folder.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace store
