#include "removal/put_back_record.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sstream>
#include <string_view>
#include <utility>

#include "removal/safe_remove.hpp"
#include "removal/trash_bins.hpp"
#include "removal/trashed.hpp"
#include "shell/dates.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/run_records.hpp"
#include "shell/syncs.hpp"
#include "shell/text.hpp"

namespace restore {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BACK_RECORD = ".back";
// One line for the item and two for each folder made on the way to it: the
// folders of the longest path fit.
constexpr size_t BACK_LIMIT = size_t{1} << 20;
// The temporary names of the folders a put-back makes: only a put-back
// makes one, each name once.
constexpr std::string_view MAKING_PREFIX = ".vontrel-making-";

// What a put-back record tells: where the stored copy was (its trash, its
// information file and name, its device and inode) and where it goes, the
// entry as listed, the time the put-back began, and which file the
// information file is (run_records::Identity: its device, inode, birth time,
// generation, change time and size; -1 for what the file system does not
// give). Names and paths are hex; the line ends with "end".
//
// Each folder made on the way to the item's path follows, from the top
// down, on two lines, each written and synced before the step it tells:
// "make DEPTH TEMP PARENT end" before it is made, DEPTH how many names of
// the item's path lead to it, TEMP (hex) the name it is made at, PARENT the
// identity of the folder it is made in; then "made DEPTH IDENTITY end" once
// it is made, before it takes its name. A record of an earlier version
// names each folder on one line, "folder PATH IDENTITY end", once made.
struct Named {
    size_t depth = 0;
    std::optional<std::string> temp;
    std::optional<run_records::Identity> parent, id;
};

struct Back {
    std::string trash, info_name, stored_name, original;
    uint64_t dev = 0, ino = 0;
    Trashed entry;
    uint64_t since = 0;
    run_records::Identity info;
    std::vector<Named> named;  // from the top down, one depth after the other
};

// The names of an absolute path, in order; none for a relative one or one
// with a ".." component.
std::optional<std::vector<std::string>> names_of(std::string_view path) {
    auto parts = paths::components(path);
    if (parts.empty() || parts[0] != "/") return std::nullopt;
    std::vector<std::string> out;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "..") return std::nullopt;
        out.emplace_back(parts[i]);
    }
    return out;
}

// How many names lead to `folder` when it lies above `original` (its
// parent, or higher, never "/"); none otherwise.
std::optional<size_t> depth_above(std::string_view folder, std::string_view original) {
    auto f = names_of(folder), o = names_of(original);
    if (!f || !o || f->empty() || f->size() >= o->size() ||
        !std::equal(f->begin(), f->end(), o->begin()))
        return std::nullopt;
    return f->size();
}

// The identity of the folder open at `fd`.
std::optional<run_records::Identity> identity_here(int fd) {
    struct stat st {};
    if (::fstatat(fd, ".", &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return run_records::identity_of(fd, ".", st);
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(std::move(w));
    return f;
}

std::string back_line(const Back& b) {
    return "back " + run_records::hex(b.trash) + " " + run_records::hex(b.info_name) + " " +
           run_records::hex(b.stored_name) + " " + run_records::hex(b.original) + " " +
           std::to_string(b.dev) + " " + std::to_string(b.ino) + " " +
           run_records::hex(b.entry.path) + " " + std::to_string(b.entry.allocated) + " " +
           std::to_string(b.since) + " " + run_records::identity_text(b.info) + " end\n";
}

// Adds what a folder line tells to the folders of `b`: a line of the folder
// named last completes it, a line of the folder below it names the next.
// False when the line names a folder out of that order, or tells again
// where a folder was to be made.
bool add_folder_line(Back& b, Named n) {
    if (b.named.empty() || b.named.back().depth + 1 == n.depth) {
        b.named.push_back(std::move(n));
        return true;
    }
    Named& last = b.named.back();
    if (last.depth != n.depth) return false;
    if (n.temp) {
        if (last.temp || last.id) return false;
        last.temp = std::move(n.temp);
        last.parent = std::move(n.parent);
    }
    // Noted again once made at its own name (where no folder can be
    // renamed without replacing): the later tells.
    if (n.id) last.id = std::move(n.id);
    return true;
}

enum class LineIs { folder, cut, wrong };

// What a line after the first tells of a folder on the way to `original`
// (which has `names` names): a folder line read into `n`; a line cut short;
// or a line that names a folder not on that way, or a temporary name that
// is not one a put-back gives.
LineIs read_folder_line(const std::vector<std::string>& w, const std::string& original,
                        size_t names, Named& n) {
    run_records::Identity id;
    uint64_t depth = 0;
    if (w.size() == 10 && w[0] == "make" && w[9] == "end") {
        auto temp = run_records::unhex(w[2]);
        if (!run_records::read_number(w[1], depth) || !temp ||
            !run_records::read_identity(w, 3, id))
            return LineIs::cut;
        if (depth == 0 || depth >= names || !temp->starts_with(MAKING_PREFIX) ||
            !trash_manager::entry_name(*temp))
            return LineIs::wrong;
        n = {depth, std::move(*temp), id, std::nullopt};
        return LineIs::folder;
    }
    if (w.size() != 9 || w[8] != "end") return LineIs::cut;
    if (w[0] == "made") {
        if (!run_records::read_number(w[1], depth) || !run_records::read_identity(w, 2, id))
            return LineIs::cut;
        if (depth == 0 || depth >= names) return LineIs::wrong;
    } else if (w[0] == "folder") {
        auto path = run_records::unhex(w[1]);
        if (!path || !run_records::read_identity(w, 2, id)) return LineIs::cut;
        auto d = depth_above(*path, original);
        if (!d) return LineIs::wrong;
        depth = *d;
    } else {
        return LineIs::cut;
    }
    n = {depth, std::nullopt, std::nullopt, id};
    return LineIs::folder;
}

// None for a record that does not read, an earlier one without the
// information file's identity included (nothing tells which file it is),
// and one that names a folder that is not on the way to the item's path,
// or a temporary name that is not one a put-back makes.
std::optional<Back> read_back(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    std::getline(lines, line);
    const std::vector<std::string> f = words(line);
    if (f.size() != 17 || f[0] != "back" || f[16] != "end") return std::nullopt;
    Back b;
    auto trash = run_records::unhex(f[1]), info = run_records::unhex(f[2]),
         stored = run_records::unhex(f[3]), original = run_records::unhex(f[4]),
         path = run_records::unhex(f[7]);
    if (!trash || !info || !stored || !original || !path ||
        !run_records::read_number(f[5], b.dev) || !run_records::read_number(f[6], b.ino) ||
        !run_records::read_number(f[8], b.entry.allocated) ||
        !run_records::read_number(f[9], b.since) || !run_records::read_identity(f, 10, b.info))
        return std::nullopt;
    b.trash = std::move(*trash);
    b.info_name = std::move(*info);
    b.stored_name = std::move(*stored);
    b.original = std::move(*original);
    b.entry.path = std::move(*path);
    auto names = names_of(b.original);
    if (!names || names->empty()) return std::nullopt;
    bool cut = false;
    while (std::getline(lines, line)) {
        // A line cut short (the disk full while it was written) is the last
        // one: nothing is written after it.
        if (cut) return std::nullopt;
        Named n;
        switch (read_folder_line(words(line), b.original, names->size(), n)) {
            case LineIs::cut:
                cut = true;
                break;
            case LineIs::wrong:
                return std::nullopt;
            case LineIs::folder:
                if (!add_folder_line(b, std::move(n))) return std::nullopt;
                break;
        }
    }
    return b;
}

// The time (nanoseconds) before which nothing a put-back made can have been
// made: its record's birth, else the time it says it began (in whole
// seconds).
int64_t record_time(int record, uint64_t since) {
    if (auto born = run_records::made_at(record)) return *born;
    constexpr uint64_t most = std::numeric_limits<int64_t>::max() / 1000000000;
    return static_cast<int64_t>(std::min(since, most)) * 1000000000;
}

// Some file systems keep their times in whole seconds (or hundredths): a
// folder made just after the record may seem born up to this much before
// it.
constexpr int64_t TIME_STEP_NS = 1000000000;

// An empty folder to remove, by its name in the folder open at `parent`.
struct Removal {
    file_io::Fd parent;
    std::string name;
};

// The folders a put-back cut short made that are there now: those at their
// temporary names, and those at their names that are still the very
// folders made. None when the record names as one it made a folder that was
// there before it (older than `since_ns`): it is not one of ours.
struct Made {
    std::vector<Removal> temps, folders;  // folders from the top down
};

std::optional<Made> made_by(const Back& b, int64_t since_ns) {
    Made out;
    if (b.named.empty()) return out;
    const auto names = *names_of(b.original);
    fs::path above("/");
    for (size_t i = 0; i + 1 < b.named.front().depth; ++i) above /= names[i];
    auto opened = safe_remove::open_dir(above);
    if (!opened) return out;  // nothing of it is there
    file_io::Fd at = std::move(*opened);
    // Made since the record: born since, to the step of the file system's
    // times (a folder whose file system keeps no birth time was made at its
    // last change at the latest).
    auto born_since = [&](int dir, const std::string& name, const struct stat& st) {
        auto birth = run_records::birth_of(dir, name, static_cast<uint64_t>(st.st_ino));
        const int64_t t =
            birth ? *birth
                  : static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        return t >= since_ns - TIME_STEP_NS;
    };
    for (const Named& n : b.named) {
        const std::string& name = names[n.depth - 1];
        struct stat st {};
        if (n.temp && (!n.parent || (::fstatat(at.get(), ".", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                     run_records::still_the_file(at.get(), ".", st, *n.parent)))) {
            // A name only this put-back gives, in the folder it was given
            // in: what is there is the folder it made.
            if (::fstatat(at.get(), n.temp->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!S_ISDIR(st.st_mode) || !born_since(at.get(), *n.temp, st)) return std::nullopt;
                out.temps.push_back({file_io::Fd(::dup(at.get())), *n.temp});
            }
        }
        if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            break;
        // At its name, only by the identity noted once it was made: one the
        // user or another program made there is not ours.
        if (n.id && run_records::still_the_file(at.get(), name, st, *n.id)) {
            if (!born_since(at.get(), name, st)) return std::nullopt;
            out.folders.push_back({file_io::Fd(::dup(at.get())), name});
        }
        file_io::Fd next(
            ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat now {};
        if (!next || ::fstat(next.get(), &now) != 0 || !platform::same_file(now, st)) break;
        at = std::move(next);
    }
    return out;
}

// Removes the folders told, those that are empty: the deepest first, and
// none above one that stays.
void remove_made(const Made& made) {
    for (const auto& t : made.temps) (void)::unlinkat(t.parent.get(), t.name.c_str(), AT_REMOVEDIR);
    for (auto it = made.folders.rbegin(); it != made.folders.rend(); ++it)
        if (::unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR) != 0) break;
}

// Finishes a put-back whose program ended before it said so, once its
// trash is there and is one of `trashes`: when the stored copy is at the
// original path (by its device and inode), its information file goes
// (unless another copy of that name came since) and the journal gets the
// put-back (`journal`); when it is not, the folders it made on the way go
// (`made_by`). Later while its trash is not there. Damaged, with nothing
// touched or journalled, when the record does not read, names a folder that
// is not one of `trashes`, an information file that is not the one it
// recorded, or folders that are not ones it made.
run_records::Settled settle_back(std::string_view text, int record,
                                 const std::vector<trash_manager::TrashDir>& trashes,
                                 const std::function<bool(const Trashed&, uint64_t)>& journal) {
    using run_records::Settled;
    auto b = read_back(text);
    if (!b || !trash_manager::entry_name(b->info_name) ||
        !trash_manager::entry_name(b->stored_name) || b->trash.empty() || b->trash[0] != '/')
        return Settled::damaged;
    // Nothing is done before the record is shown to be of a put-back out of
    // our trash; a trash not there may be on a volume that comes back.
    auto trash = trash_manager::open_own_trash(b->trash, trashes);
    if (!trash)
        return trash.error() == trash_manager::NOT_A_TRASH ? Settled::damaged : Settled::later;
    struct stat st {};
    bool back = false;
    if (::lstat(b->original.c_str(), &st) == 0)
        back = static_cast<uint64_t>(st.st_dev) == b->dev &&
               static_cast<uint64_t>(st.st_ino) == b->ino;
    else if (errno != ENOENT && errno != ENOTDIR)
        return Settled::later;
    if (!back) {
        // Not put back: the folders it made go, every one told first.
        auto made = made_by(*b, record_time(record, b->since));
        if (!made) return Settled::damaged;
        remove_made(*made);
        return Settled::done;
    }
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

std::string unsaved_message(int err) {
    return text::subst(
        i18n::tr("Rien n'a été remis en place : la trace de cette remise en place n'a pas pu "
                 "être enregistrée ({}).",
                 "Nothing was put back: the record of this put-back could not be saved ({})."),
        {process::error_text(err)});
}

std::string unmade_message(int err) {
    return text::subst(i18n::tr("Dossier d'origine impossible à recréer : {}",
                                "Cannot recreate the original folder: {}"),
                       {process::error_text(err)});
}

// Makes the missing folder `name` of the folder open at `at`, whose path is
// `path`, as `make_parents` tells: named in the record, made at a
// temporary name, noted, then given its name. Into `made` when it is ours.
std::expected<void, std::string> make_folder(int at, const std::string& name, const fs::path& path,
                                             std::vector<MadeFolder>& made, PutBack& record) {
    using Done = std::expected<void, std::string>;
    auto parent = identity_here(at);
    if (!parent) return std::unexpected(unmade_message(errno));
    auto temp = record.naming(path, *parent);
    if (!temp) return std::unexpected(unsaved_message(temp.error()));
    const char* t = temp->c_str();
    if (::mkdirat(at, t, 0777) != 0) return std::unexpected(unmade_message(errno));
    // Taken back when it cannot be noted.
    auto given_up = [&](std::string message) {
        ::unlinkat(at, t, AT_REMOVEDIR);
        return std::unexpected(std::move(message));
    };
    struct stat first {};
    if (::fstatat(at, t, &first, AT_SYMLINK_NOFOLLOW) != 0) return given_up(unmade_message(errno));
    if (int err = record.made(path, run_records::identity_of(at, *temp, first)); err != 0)
        return given_up(unsaved_message(err));
    const bool renamed = ::renameat2(at, t, at, name.c_str(), RENAME_NOREPLACE) == 0;
    if (!renamed) {
        const int err = errno;
        ::unlinkat(at, t, AT_REMOVEDIR);
        // Made meanwhile by another program: used as it is, not ours.
        if (err == EEXIST) return {};
        if (err != EINVAL && err != ENOSYS) return std::unexpected(unmade_message(err));
        // Where a folder cannot be renamed without replacing, it is made at
        // its name and noted once made (a kill in between leaves it).
        if (::mkdirat(at, name.c_str(), 0777) != 0)
            return errno == EEXIST ? Done() : std::unexpected(unmade_message(errno));
    }
    // Told again at its name, the very folder made: a rename changes the
    // change time, which tells a folder where the file system keeps neither
    // birth times nor generations.
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(unmade_message(errno));
    if (!S_ISDIR(st.st_mode) || (renamed && !platform::same_file(st, first))) return {};
    made.push_back({path, run_records::identity_of(at, name, st)});
    if (!renamed)
        if (int err = record.made(path, made.back().id); err != 0)
            return std::unexpected(unsaved_message(err));
    return {};
}

}  // namespace

std::expected<void, std::string> make_parents(const fs::path& dir, std::vector<MadeFolder>& made,
                                              PutBack& record) {
    if (!dir.is_absolute()) return std::unexpected(unmade_message(EINVAL));
    file_io::Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(unmade_message(errno));
    fs::path here("/");
    for (const auto& part : dir.relative_path()) {
        std::string c = part.string();
        if (c.empty() || c == ".") continue;
        if (c == "..") return std::unexpected(unmade_message(EINVAL));
        here /= c;
        auto open_next = [&] {
            return file_io::Fd(
                ::openat(fd.get(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        };
        file_io::Fd next = open_next();
        if (!next && errno == ENOENT) {
            if (auto madeit = make_folder(fd.get(), c, here, made, record); !madeit) return madeit;
            next = open_next();
        }
        if (!next) return std::unexpected(unmade_message(errno));
        fd = std::move(next);
    }
    return {};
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

PutBack::PutBack(PutBack&& other) noexcept
    : dir_(std::move(other.dir_)),
      held_(std::move(other.held_)),
      original_(std::move(other.original_)) {
    other.held_.reset();
}

PutBack& PutBack::operator=(PutBack&& other) noexcept {
    if (this != &other) {
        dir_ = std::move(other.dir_);
        held_ = std::move(other.held_);
        original_ = std::move(other.original_);
        other.held_.reset();
    }
    return *this;
}

PutBack::~PutBack() = default;

std::expected<PutBack, std::string> PutBack::record(const fs::path& folder,
                                                    const trash_manager::Item& item,
                                                    const Trashed& entry) {
    auto refused = [](int err) { return std::unexpected(unsaved_message(err)); };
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
    out.original_ = paths::normal_form(b.original);
    out.dir_ = run_records::open_folder(folder, true);
    if (!out.dir_) return refused(errno ? errno : EPERM);
    auto held = run_records::create(out.dir_.get(), BACK_RECORD,
                                    [&](std::string_view) { return back_line(b); });
    if (!held) return refused(held.error());
    out.held_ = std::move(*held);
    return out;
}

std::expected<std::string, int> PutBack::naming(const fs::path& folder,
                                                const run_records::Identity& parent) {
    std::string temp = std::string(MAKING_PREFIX) + run_records::unique_part();
    if (!held_) return temp;
    auto depth = depth_above(folder.native(), original_);
    if (!depth) return std::unexpected(EINVAL);
    if (int err = note("make " + std::to_string(*depth) + " " + run_records::hex(temp) + " " +
                       run_records::identity_text(parent) + " end\n");
        err != 0)
        return std::unexpected(err);
    return temp;
}

int PutBack::made(const fs::path& folder, const run_records::Identity& id) {
    if (!held_) return 0;
    auto depth = depth_above(folder.native(), original_);
    if (!depth) return EINVAL;
    return note("made " + std::to_string(*depth) + " " + run_records::identity_text(id) + " end\n");
}

int PutBack::note(const std::string& line) {
    if (int err = file_io::write_all(held_->fd.get(), line); err != 0) return err;
    return file_io::sync_file(held_->fd.get());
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
    run_records::sweep(dir.get(), BACK_RECORD, BACK_LIMIT,
                       std::function<run_records::Settled(std::string_view, int)>(
                           [&](std::string_view text, int record) {
                               return settle_back(text, record, trashes, journal);
                           }));
}

}  // namespace restore
