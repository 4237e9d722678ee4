#include "removal/put_back_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "removal/safe_remove.hpp"
#include "removal/trash_bins.hpp"
#include "removal/trashed.hpp"
#include "shell/dates.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/run_records.hpp"
#include "shell/text.hpp"

namespace restore {

namespace fs = std::filesystem;

int make_parents(const fs::path& dir, std::vector<fs::path>& made) {
    if (!dir.is_absolute()) return EINVAL;
    file_io::Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    fs::path here("/");
    for (const auto& part : dir.relative_path()) {
        std::string c = part.string();
        if (c.empty() || c == ".") continue;
        if (c == "..") return EINVAL;
        here /= c;
        auto open_next = [&] {
            return file_io::Fd(
                ::openat(fd.get(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        };
        file_io::Fd next = open_next();
        if (!next && errno == ENOENT) {
            // Made by someone else meanwhile is as good as made here (and
            // is not ours to remove).
            if (::mkdirat(fd.get(), c.c_str(), 0777) == 0)
                made.push_back(here);
            else if (errno != EEXIST)
                return errno;
            next = open_next();
        }
        if (!next) return errno;
        fd = std::move(next);
    }
    return 0;
}

std::vector<MadeFolder> identities_of(const std::vector<fs::path>& made) {
    std::vector<MadeFolder> out;
    for (const auto& path : made) {
        auto parent = safe_remove::open_dir(path.parent_path());
        const std::string name = path.filename().string();
        struct stat st {};
        if (!parent || ::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            break;
        out.push_back({path, run_records::identity_of(parent->get(), name, st)});
    }
    return out;
}

void unmake(const std::vector<MadeFolder>& made) {
    struct Ours {
        file_io::Fd parent;
        std::string name;
    };
    std::vector<Ours> ours;
    // Every one told before any goes: removing a folder changes the one
    // above it.
    for (const auto& m : made) {
        if (!m.path.is_absolute() || !m.path.has_filename()) break;
        auto parent = safe_remove::open_dir(m.path.parent_path());
        const std::string name = m.path.filename().string();
        struct stat st {};
        if (!parent || ::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || !run_records::still_the_file(parent->get(), name, st, m.id))
            break;
        ours.push_back({std::move(*parent), name});
    }
    for (auto it = ours.rbegin(); it != ours.rend(); ++it)
        if (::unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR) != 0) break;
}

namespace {

constexpr std::string_view BACK_RECORD = ".back";
constexpr size_t BACK_LIMIT = 64 << 10;

// What a put-back record tells: where the stored copy was (its trash, its
// information file and name, its device and inode) and where it goes, the
// entry as listed, the time the put-back began, and which file the
// information file is (run_records::Identity: its device, inode, birth time,
// generation, change time and size; -1 for what the file system does not
// give). Names and paths are hex; the line ends with "end".
//
// Each folder made for it then follows on a line of its own: its path and
// its identity (run_records::Identity, -1 for what the file system does not
// give), from the top down.
struct Back {
    std::string trash, info_name, stored_name, original;
    uint64_t dev = 0, ino = 0;
    Trashed entry;
    uint64_t since = 0;
    run_records::Identity info;
    std::vector<MadeFolder> made;
};

std::string folder_line(const MadeFolder& m) {
    auto field = [](const auto& v) { return v ? std::to_string(*v) : std::string("-1"); };
    return "folder " + run_records::hex(m.path.native()) + " " + std::to_string(m.id.dev) + " " +
           std::to_string(m.id.ino) + " " + field(m.id.birth) + " " + field(m.id.generation) + " " +
           field(m.id.ctime) + " " + field(m.id.size) + " end\n";
}

std::optional<MadeFolder> read_folder(const std::vector<std::string>& f) {
    if (f.size() != 9 || f[0] != "folder" || f[8] != "end") return std::nullopt;
    auto number = [](const std::string& w, auto& into) {
        std::istringstream n(w);
        return static_cast<bool>(n >> into) && n.eof();
    };
    auto optional = [&](const std::string& w, auto& into) {
        long long v = 0;
        if (!number(w, v) || v < -1) return false;
        if (v >= 0) into = static_cast<std::remove_reference_t<decltype(*into)>>(v);
        return true;
    };
    auto path = run_records::unhex(f[1]);
    MadeFolder m;
    if (!path || path->empty() || (*path)[0] != '/' || !number(f[2], m.id.dev) ||
        !number(f[3], m.id.ino) || !optional(f[4], m.id.birth) ||
        !optional(f[5], m.id.generation) || !optional(f[6], m.id.ctime) ||
        !optional(f[7], m.id.size))
        return std::nullopt;
    m.path = std::move(*path);
    return m;
}

std::string back_line(const Back& b) {
    auto field = [](const auto& v) { return v ? std::to_string(*v) : std::string("-1"); };
    return "back " + run_records::hex(b.trash) + " " + run_records::hex(b.info_name) + " " +
           run_records::hex(b.stored_name) + " " + run_records::hex(b.original) + " " +
           std::to_string(b.dev) + " " + std::to_string(b.ino) + " " +
           run_records::hex(b.entry.path) + " " + std::to_string(b.entry.allocated) + " " +
           std::to_string(b.since) + " " + std::to_string(b.info.dev) + " " +
           std::to_string(b.info.ino) + " " + field(b.info.birth) + " " + field(b.info.generation) +
           " " + field(b.info.ctime) + " " + field(b.info.size) + " end\n";
}

// None for a record that does not read, an earlier one without the
// information file's identity included: nothing tells which file it is.
std::optional<Back> read_back(std::string_view text) {
    std::istringstream lines{std::string(text)};
    auto words = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;) f.push_back(std::move(w));
        return f;
    };
    std::string line;
    std::getline(lines, line);
    const std::vector<std::string> f = words(line);
    if (f.size() != 17 || f[0] != "back" || f[16] != "end") return std::nullopt;
    Back b;
    auto number = [](const std::string& w, uint64_t& into) {
        std::istringstream n(w);
        return static_cast<bool>(n >> into) && n.eof();
    };
    // -1 where the file system gave none.
    auto optional = [](const std::string& w, auto& into) {
        std::istringstream n(w);
        long long v = 0;
        if (!(n >> v) || !n.eof() || v < -1) return false;
        if (v >= 0) into = static_cast<std::remove_reference_t<decltype(*into)>>(v);
        return true;
    };
    auto trash = run_records::unhex(f[1]), info = run_records::unhex(f[2]),
         stored = run_records::unhex(f[3]), original = run_records::unhex(f[4]),
         path = run_records::unhex(f[7]);
    if (!trash || !info || !stored || !original || !path || !number(f[5], b.dev) ||
        !number(f[6], b.ino) || !number(f[8], b.entry.allocated) || !number(f[9], b.since) ||
        !number(f[10], b.info.dev) || !number(f[11], b.info.ino) ||
        !optional(f[12], b.info.birth) || !optional(f[13], b.info.generation) ||
        !optional(f[14], b.info.ctime) || !optional(f[15], b.info.size))
        return std::nullopt;
    b.trash = std::move(*trash);
    b.info_name = std::move(*info);
    b.stored_name = std::move(*stored);
    b.original = std::move(*original);
    b.entry.path = std::move(*path);
    // A line cut short (the program killed while writing it) and those
    // after it tell nothing.
    while (std::getline(lines, line)) {
        auto made = read_folder(words(line));
        if (!made) break;
        b.made.push_back(std::move(*made));
    }
    return b;
}

// Finishes a put-back whose program ended before it said so: when the
// stored copy is at the original path (by its device and inode), its
// information file goes (unless another copy of that name came since) and
// the journal gets the put-back (`journal`). Done when nothing is left to
// do; a put-back that did not complete leaves nothing, not even the folders
// it made for the item. Damaged, with nothing touched or journalled, when the
// record does not read, names a folder that is not one of `trashes`, or
// names an information file that is not the one it recorded.
run_records::Settled settle_back(std::string_view text,
                                 const std::vector<trash_manager::TrashDir>& trashes,
                                 const std::function<bool(const Trashed&, uint64_t)>& journal) {
    using run_records::Settled;
    auto b = read_back(text);
    if (!b || !trash_manager::entry_name(b->info_name) ||
        !trash_manager::entry_name(b->stored_name) || b->trash.empty() || b->trash[0] != '/')
        return Settled::damaged;
    auto trash = trash_manager::open_own_trash(b->trash, trashes);
    if (!trash && trash.error() == trash_manager::NOT_A_TRASH) return Settled::damaged;
    struct stat st {};
    // Not put back: the folders it made for the item go.
    if (::lstat(b->original.c_str(), &st) != 0) {
        if (errno != ENOENT) return Settled::later;
        unmake(b->made);
        return Settled::done;
    }
    if (static_cast<uint64_t>(st.st_dev) != b->dev || static_cast<uint64_t>(st.st_ino) != b->ino) {
        unmake(b->made);
        return Settled::done;
    }
    // The copy is back, out of a trash that is not there: nothing tells
    // that the record is one of ours.
    if (!trash) return trash.error() == ENOENT ? Settled::damaged : Settled::later;
    file_io::Fd files(
        ::openat(trash->get(), "files", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat there {};
    bool copy_there = false;
    if (!files) {
        if (errno != ENOENT) return Settled::later;
    } else if (::fstatat(files.get(), b->stored_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        copy_there = true;
    } else if (errno != ENOENT) {
        return Settled::later;
    }
    if (!copy_there) {
        file_io::Fd info(
            ::openat(trash->get(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!info && errno != ENOENT) return Settled::later;
        if (info && ::fstatat(info.get(), b->info_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            // Only the very file the put-back was for goes.
            if (!S_ISREG(there.st_mode) ||
                !run_records::still_the_file(info.get(), b->info_name, there, b->info))
                return Settled::damaged;
            if (::unlinkat(info.get(), b->info_name.c_str(), 0) != 0 && errno != ENOENT)
                return Settled::later;
        } else if (info && errno != ENOENT) {
            return Settled::later;
        }
    }
    return !journal || journal(b->entry, b->since) ? Settled::done : Settled::later;
}

}  // namespace

PutBack::PutBack(PutBack&& other) noexcept
    : dir_(std::move(other.dir_)), held_(std::move(other.held_)) {
    other.held_.reset();
}

PutBack& PutBack::operator=(PutBack&& other) noexcept {
    if (this != &other) {
        dir_ = std::move(other.dir_);
        held_ = std::move(other.held_);
        other.held_.reset();
    }
    return *this;
}

PutBack::~PutBack() = default;

std::expected<PutBack, std::string> PutBack::record(const fs::path& folder,
                                                    const trash_manager::Item& item,
                                                    const Trashed& entry) {
    auto refused = [](int err) {
        return std::unexpected(text::subst(
            i18n::tr("Rien n'a été remis en place : la trace de cette remise en place n'a pas pu "
                     "être enregistrée ({}).",
                     "Nothing was put back: the record of this put-back could not be saved ({})."),
            {process::error_text(err)}));
    };
    Back b;
    const fs::path id(item.id);
    b.trash = id.parent_path().parent_path().string();
    b.info_name = id.filename().string();
    b.stored_name = item.name;
    b.original = item.original_path();
    struct stat st {};
    if (::lstat((fs::path(b.trash) / "files" / item.name).c_str(), &st) != 0) return refused(errno);
    b.dev = static_cast<uint64_t>(st.st_dev);
    b.ino = static_cast<uint64_t>(st.st_ino);
    // Which information file it is, for a sweep to remove that one only.
    file_io::Fd info(::open((fs::path(b.trash) / "info").c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat meta {};
    if (!info || ::fstatat(info.get(), b.info_name.c_str(), &meta, AT_SYMLINK_NOFOLLOW) != 0)
        return refused(errno);
    b.info = run_records::identity_of(info.get(), b.info_name, meta);
    b.entry = entry;
    b.since = dates::now_unix();
    errno = 0;
    PutBack out;
    out.dir_ = run_records::open_folder(folder, true);
    if (!out.dir_) return refused(errno ? errno : EPERM);
    auto held = run_records::create(out.dir_.get(), BACK_RECORD,
                                    [&](std::string_view) { return back_line(b); });
    if (!held) return refused(held.error());
    out.held_ = std::move(*held);
    return out;
}

void PutBack::made(const std::vector<MadeFolder>& folders) {
    if (!held_) return;
    std::string lines;
    for (const auto& m : folders) lines += folder_line(m);
    if (!lines.empty()) (void)file_io::write_all(held_->fd.get(), lines);
}

void PutBack::done() {
    if (!held_) return;
    ::unlinkat(dir_.get(), held_->name.c_str(), 0);
    held_.reset();
}

void sweep_put_backs(const fs::path& folder, const std::vector<trash_manager::TrashDir>& trashes,
                     const std::function<bool(const Trashed&, uint64_t since)>& journal) {
    file_io::Fd dir = run_records::open_folder(folder, false);
    if (!dir) return;
    run_records::sweep(
        dir.get(), BACK_RECORD, BACK_LIMIT,
        std::function<run_records::Settled(std::string_view)>(
            [&](std::string_view text) { return settle_back(text, trashes, journal); }));
}

}  // namespace restore
