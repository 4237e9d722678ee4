#include "removal/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <type_traits>
#include <utility>

#include "removal/safe_remove.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/dates.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/run_records.hpp"
#include "shell/store.hpp"
#include "shell/text.hpp"

namespace restore {

namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

uint64_t date_of(const nlohmann::json& record) {
    if (!record.is_object()) return 0;
    auto d = record.find("dateUnix");
    return d == record.end() ? 0 : json_read::read_unsigned<uint64_t>(*d).value_or(0);
}

// Creates the folder at `dir` with its missing ancestors (0777, reduced by
// the umask), walking from "/" by descriptors: a component that is a link
// stops the walk, so nothing is created through one. Each folder made here
// goes into `made` (from the top down) as it is made, also when a later one
// fails. Answers 0 or the errno.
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

// The folders at `made` (from the top down) as they are now, to be told
// later from others made at their paths.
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

// Removes the folders a put-back made (`made`, from the top down, each in
// the one before) that are still the very folders made and empty, the
// deepest first: one that holds anything, or is another folder now, stays
// with those above it. Reached by descriptors from "/", no link followed.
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

// A moved item of a "trash" record: its path and stored copy.
std::optional<std::pair<std::string, std::string>> move_of(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    auto outcome = item.find("outcome"), path = item.find("path"), to = item.find("trashedTo");
    if (outcome == item.end() || *outcome != "done" || path == item.end() || !path->is_string() ||
        to == item.end() || !to->is_string())
        return std::nullopt;
    return std::pair{path->get<std::string>(), to->get<std::string>()};
}

// A line of the move log is one move: two paths and a few numbers (a path
// escaped as JSON may take six bytes a byte). A longer line is damage, and
// so is a log larger than the moves of many interrupted runs.
constexpr file_io::LineBounds LOG_BOUNDS{size_t{256} << 10, uint64_t{16} << 20};

// The one move a line of the log tells, when it reads.
std::optional<std::pair<std::string, std::string>> logged_move(std::string_view line) {
    auto j = json_read::parse(line);
    if (!j || !j->is_object()) return std::nullopt;
    auto items = j->find("items");
    if (items == j->end() || !items->is_array() || items->size() != 1) return std::nullopt;
    return move_of((*items)[0]);
}

std::string compact(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view status_name(Status status) {
    switch (status) {
        case Status::inTrash:
            return "inTrash";
        case Status::restored:
            return "restored";
        case Status::gone:
            return "gone";
        case Status::unknown:
            break;
    }
    return "unknown";
}

nlohmann::ordered_json to_json(const Trashed& t) {
    nlohmann::ordered_json j;
    j["path"] = t.path;
    j["trashedTo"] = t.trashedTo ? nlohmann::ordered_json(*t.trashedTo) : nlohmann::ordered_json();
    j["dateUnix"] = t.dateUnix;
    j["allocated"] = t.allocated;
    j["status"] = status_name(t.status);
    return j;
}

Trash::Result Trash::find(const trash_manager::Listing& listing, const Trashed& entry) {
    return Index(listing).find(entry);
}

Trash::Index::Index(const trash_manager::Listing& listing) : listing_(listing) {
    if (!listing) return;
    for (size_t i = 0; i < listing->size(); ++i) {
        const auto& item = (*listing)[i];
        if (auto stored = trash_manager::stored_copy(item.id))
            by_stored_.emplace(paths::normal_form(stored->string()), i);
        std::string original = item.original_path();
        if (!original.empty()) by_original_[paths::normal_form(original)].push_back(i);
    }
}

Trash::Result Trash::Index::find(const Trashed& entry) const {
    if (!listing_) return {Found::Unreadable, std::nullopt};
    const auto& items = *listing_;
    if (entry.trashedTo) {
        // The stored copy the run recorded, or nothing: another item of the
        // same path (one another tool trashed after it) is never taken for
        // it.
        auto at = by_stored_.find(paths::normal_form(*entry.trashedTo));
        if (at != by_stored_.end() &&
            paths::same_path(items[at->second].original_path(), entry.path))
            return {Found::Match, items[at->second]};
        return {Found::NoMatch, std::nullopt};
    }
    auto same = by_original_.find(paths::normal_form(entry.path));
    if (same == by_original_.end()) return {Found::NoMatch, std::nullopt};
    const trash_manager::Item* best = nullptr;
    int64_t best_gap = 0;
    int64_t date = static_cast<int64_t>(entry.dateUnix);
    for (size_t i : same->second) {  // in list order
        const auto& item = items[i];
        int64_t gap = std::llabs(item.deleted_unix - date);
        if (gap > MATCH_WINDOW_SECS) continue;
        if (!best || gap < best_gap) {
            best = &item;
            best_gap = gap;
        }
    }
    if (!best) return {Found::NoMatch, std::nullopt};
    return {Found::Match, *best};
}

std::vector<Trashed> trashed(const std::vector<nlohmann::json>& records,
                             const trash_manager::Listing& listing) {
    std::vector<Trashed> out;
    std::set<std::pair<std::string, std::string>> seen;
    std::set<std::string> seen_paths;
    for (const auto& record : records) {
        if (!record.is_object()) continue;
        auto kind = record.find("kind");
        if (kind == record.end() || *kind != "trash") continue;
        uint64_t date = date_of(record);
        auto items = record.find("items");
        if (items == record.end() || !items->is_array()) continue;
        for (const auto& e : *items) {
            if (!e.is_object()) continue;
            auto outcome = e.find("outcome");
            auto path = e.find("path");
            if (outcome == e.end() || *outcome != "done" || path == e.end() || !path->is_string())
                continue;
            Trashed t;
            t.path = path->get<std::string>();
            if (auto to = e.find("trashedTo"); to != e.end() && to->is_string())
                t.trashedTo = to->get<std::string>();
            // One row per stored copy: a path trashed again (a new file of
            // that name) is another copy under another stored name. A stored
            // name given again to the same path (after a put-back) is the
            // newest move's. A record that names no stored copy (of an
            // earlier version) tells no copy apart: its path once.
            const bool listed = seen_paths.count(t.path) > 0;
            if (t.trashedTo ? !seen.insert({t.path, paths::normal_form(*t.trashedTo)}).second
                            : listed)
                continue;
            seen_paths.insert(t.path);
            t.dateUnix = date;
            if (auto a = e.find("allocated"); a != e.end())
                t.allocated = json_read::read_unsigned<uint64_t>(*a).value_or(0);
            out.push_back(std::move(t));
        }
    }
    Trash::Index index(listing);
    for (auto& t : out) {
        auto found = index.find(t);
        if (found.found == Trash::Found::Match)
            t.status = Status::inTrash;
        else if (exists_no_follow(t.path))
            t.status = Status::restored;
        else
            t.status = listing ? Status::gone : Status::unknown;
    }
    return out;
}

std::expected<trash_manager::TakenOut, std::string> restore(
    const Trashed& entry, const std::vector<trash_manager::TrashDir>& dirs) {
    auto done = restore(entry, dirs, std::nullopt);
    if (!done) return std::unexpected(done.error());
    return std::move(done->taken);
}

std::expected<Restored, std::string> restore(const Trashed& entry,
                                             const std::vector<trash_manager::TrashDir>& dirs,
                                             const std::optional<fs::path>& records) {
    // The item's own path, whatever form it was given in ("/a/old/" is
    // "/a/old"): only the folders above it are ever made.
    const std::string target = paths::normal_form(entry.path);
    if (exists_no_follow(target)) return std::unexpected(trash_manager::occupied_message());
    // An information file whose stored copy is gone puts nothing back.
    auto found = Trash::find(trash_manager::with_copies(trash_manager::list(dirs)), entry);
    if (found.found == Trash::Found::Unreadable)
        return std::unexpected(
            i18n::tr("La Corbeille du système est illisible.", "The system Trash cannot be read."));
    if (found.found == Trash::Found::NoMatch)
        return std::unexpected(
            i18n::tr("Cet élément n'est plus dans la Corbeille (elle a sans doute été vidée).",
                     "This item is no longer in the Trash (it was probably emptied)."));
    Restored out;
    if (records) {
        auto held = PutBack::record(*records, *found.item, entry);
        if (!held) return std::unexpected(held.error());
        out.record = std::move(*held);
    }
    // The folders made for the item are recorded before it moves: a
    // put-back that does not complete leaves none of them, even when its
    // program is killed (the sweep removes them).
    std::vector<MadeFolder> made;
    auto given_up = [&](std::string message) {
        unmake(made);
        // Not begun: the record has nothing to finish.
        out.record.done();
        return std::unexpected(std::move(message));
    };
    if (auto parent = paths::parent(target)) {
        std::vector<fs::path> folders;
        const int err = make_parents(*parent, folders);
        made = identities_of(folders);
        out.record.made(made);
        if (err != 0)
            return given_up(text::subst(i18n::tr("Dossier d'origine impossible à recréer : {}",
                                                 "Cannot recreate the original folder: {}"),
                                        {process::error_text(err)}));
    }
    auto taken = trash_manager::put_back(*found.item);
    if (!taken) return given_up(taken.error());
    out.taken = std::move(*taken);
    return out;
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

bool entry_name(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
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
    if (!b || !entry_name(b->info_name) || !entry_name(b->stored_name) || b->trash.empty() ||
        b->trash[0] != '/')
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

bool journalled_put_back(const std::vector<nlohmann::json>& journal, const Trashed& entry,
                         uint64_t since) {
    for (const auto& record : journal) {
        if (!record.is_object() || record.value("kind", "") != "restore") continue;
        if (date_of(record) + 1 < since) continue;
        auto items = record.find("items");
        if (items == record.end() || !items->is_array()) continue;
        for (const auto& item : *items)
            if (item.is_object() && item.value("path", "") == entry.path) return true;
    }
    return false;
}

nlohmann::json restore_record(const Trashed& entry) {
    nlohmann::json item;
    item["path"] = entry.path;
    item["outcome"] = "done";
    item["allocated"] = entry.allocated;
    nlohmann::json record;
    record["kind"] = "restore";
    record["done"] = 1;
    record["estimatedBytes"] = entry.allocated;
    record["items"] = nlohmann::json::array({item});
    return record;
}

MoveLog::MoveLog(fs::path path) : path_(std::move(path)) {}

std::expected<void, std::string> MoveLog::append(const std::string& path,
                                                 const std::string& trashed_to, uint64_t allocated,
                                                 bool durable) {
    return append_at(path, trashed_to, allocated, dates::now_unix_ms(), durable);
}

std::expected<void, std::string> MoveLog::append_at(const std::string& path,
                                                    const std::string& trashed_to,
                                                    uint64_t allocated, int64_t unix_ms,
                                                    bool durable) {
    const auto ms = std::max<int64_t>(0, unix_ms);
    nlohmann::json item{{"path", path},
                        {"outcome", "done"},
                        {"message", nullptr},
                        {"allocated", allocated},
                        {"trashedTo", trashed_to}};
    nlohmann::json record{{"kind", "trash"},
                          {"done", 1},
                          {"id", ms},
                          {"dateUnix", ms / 1000},
                          {"items", nlohmann::json::array({item})}};
    std::string line = compact(record) + "\n";
    auto fail = [](int err) { return std::unexpected(process::error_text(err)); };
    std::lock_guard guard(lock_);
    // Appends of several programs share the store's lock; a rewrite
    // (`settle`) holds it alone, so that it never drops a line another
    // program appended meanwhile.
    auto round = store::open_shared(path_);
    if (!round) return fail(round.error());
    // Without the lock (it cannot be made) the line is still appended: a
    // move not logged could not be put back after a crash. A lock another
    // copy of the program holds past its bound (that copy stopped) stops
    // the run all the same, saying so, once the line is written.
    bool created = false;
    if (int err = round->append(line, durable, &created); err != 0) return fail(err);
    if (!durable) {
        unsynced_ = true;
        unsynced_file_ = unsynced_file_ || created;
    }
    if (round->lock_error() == EWOULDBLOCK) return std::unexpected(file_io::held_message());
    return {};
}

std::expected<void, std::string> MoveLog::sync() {
    std::lock_guard guard(lock_);
    if (!unsynced_) return {};
    const int err = file_io::sync_path(path_, unsynced_file_);
    unsynced_ = false;
    unsynced_file_ = false;
    if (err != 0) return std::unexpected(process::error_text(err));
    return {};
}

void MoveLog::settle(const nlohmann::json& record) {
    if (!record.is_object() || !record.contains("items") || !record["items"].is_array()) return;
    std::set<std::pair<std::string, std::string>> told;
    for (const auto& item : record["items"])
        if (auto move = move_of(item)) told.insert(std::move(*move));
    if (told.empty()) return;
    std::lock_guard guard(lock_);
    // Without the lock the lines stay: the journal's record speaks for them
    // too, and its readers take each path once. The log is read here a line
    // at a time, its newest part only when it is too large.
    auto round = store::open(path_, {.read = false});
    if (!round) return;
    std::string kept;
    bool dropped = false, unread = false;
    auto read = file_io::read_lines(path_, LOG_BOUNDS, false, [&](std::string_view line) {
        auto move = logged_move(line);
        // A line that does not read (half written when the program was
        // stopped) is dropped with the moves the record tells.
        if (!move || told.count(*move)) {
            dropped = true;
            unread = unread || !move;
        } else {
            kept.append(line);
            kept.push_back('\n');
        }
        return true;
    });
    if (!read || !dropped) return;
    // A log too large was read in part, or holds a line that does not read:
    // the whole of it is kept aside before what was read is written back
    // (and not written over when it cannot be kept).
    if (read->cut || unread) round->mark_damaged();
    if (kept.empty())
        (void)round->remove();
    else
        (void)round->commit(kept, 0600);
}

std::vector<nlohmann::json> MoveLog::records() const {
    std::lock_guard guard(lock_);
    std::vector<nlohmann::json> out;
    // Newest first: the log is read from its end.
    (void)file_io::read_lines(path_, LOG_BOUNDS, true, [&](std::string_view line) {
        auto j = json_read::parse(line);
        if (j && j->is_object()) out.push_back(std::move(*j));
        return true;
    });
    return out;
}

std::vector<nlohmann::json> with_logged(std::vector<nlohmann::json> journal,
                                        std::vector<nlohmann::json> logged) {
    std::vector<nlohmann::json> out;
    out.reserve(journal.size() + logged.size());
    size_t j = 0, l = 0;
    while (j < journal.size() || l < logged.size()) {
        bool take_logged =
            j == journal.size() || (l < logged.size() && date_of(logged[l]) > date_of(journal[j]));
        out.push_back(std::move(take_logged ? logged[l++] : journal[j++]));
    }
    return out;
}

bool write_down(MoveLog& log, const std::vector<nlohmann::json>& journal,
                const std::vector<trash_manager::Moved>& moved) {
    // The moves already told, by the journal or the log: each by its stored
    // copy, its path and its date. A stored name is given again once its
    // copy left the trash (put back, emptied), so a line of that name tells
    // this move only when it names the same path and was written at or
    // after the move (a run writes its lines once the entry moved, its
    // record last).
    struct Told {
        std::string path;
        uint64_t date = 0;
    };
    std::multimap<std::string, Told> told;
    for (const auto& record : with_logged(journal, log.records())) {
        if (!record.is_object() || record.value("kind", "") != "trash") continue;
        auto items = record.find("items");
        if (items == record.end() || !items->is_array()) continue;
        for (const auto& item : *items)
            if (auto move = move_of(item))
                told.emplace(paths::normal_form(move->second),
                             Told{paths::normal_form(move->first), date_of(record)});
    }
    for (const auto& m : moved) {
        const std::string stored = paths::normal_form(m.stored);
        const Told mine{paths::normal_form(m.original),
                        static_cast<uint64_t>(std::max<int64_t>(0, m.deleted_unix))};
        auto [from, to] = told.equal_range(stored);
        if (std::any_of(from, to, [&](const auto& t) {
                return t.second.path == mine.path && t.second.date >= mine.date;
            }))
            continue;
        if (!log.append_at(m.original, m.stored, m.allocated, m.deleted_unix * 1000, true))
            return false;
        told.emplace(stored, mine);
    }
    return true;
}

std::string not_in_history_message() {
    return i18n::tr("Élément inconnu de l'historique.", "This item is not in the history.");
}

}  // namespace restore
