#include "removal/trash_batch.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "removal/directory_sizes.hpp"
#include "removal/safe_remove.hpp"
#include "removal/trash_ahead.hpp"
#include "removal/trash_info.hpp"
#include "shell/dates.hpp"
#include "shell/durable_writes.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/process.hpp"
#include "shell/run_records.hpp"
#include "shell/syncs.hpp"
#include "shell/text.hpp"

namespace trash_manager {

namespace fs = std::filesystem;
using file_io::Fd;

namespace {

// The stored name's stem: the entry's name, shortened (at a character
// boundary) so that "NAME.N.trashinfo" fits in a folder entry.
std::string stem_of(std::string name) {
    const size_t room = NAME_MAX - INFO_EXT.size() - 12;
    if (name.size() <= room) return name;
    // The first byte cut off must start a character, not continue one.
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return name;
}

// Whether anything (a link included) has the name `name` in `dir`.
bool taken(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the information file `name` of the folder `info` is still the
// very file `made` describes.
bool own_file(int info, const std::string& name, const run_records::Identity& made) {
    struct stat st {};
    return ::fstatat(info, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           run_records::still_the_file(info, name, st, made);
}

// Removes the information file `name` of the folder `info` only when it is
// still the very file written: one another program made at that name once
// the trash was emptied stays.
void remove_own(int info, const std::string& name, const run_records::Identity& made) {
    if (own_file(info, name, made)) ::unlinkat(info, name.c_str(), 0);
}

// The same for a file still open at `fd`: while it is open its inode is
// given to no other file, so its device and inode tell it.
void remove_open(int info, const std::string& name, int fd) {
    struct stat mine {
    }, now{};
    if (::fstat(fd, &mine) == 0 && ::fstatat(info, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        platform::same_file(mine, now))
        ::unlinkat(info, name.c_str(), 0);
}

// The names tried for one move before it gives up.
constexpr unsigned NAME_TRIES = 1000000;

}  // namespace

// One prepared move: the entry's folder, its trash, and the information file
// that reserves its stored name.
struct Batch::State {
    struct Move {
        fs::path path;
        Parent parent;
        std::shared_ptr<Bin> bin;
        std::string info_name, stored;
        std::string text;             // what the information file holds
        run_records::Identity entry;  // the entry, as prepared (see prepare)
        run_records::Identity made;   // the information file, as written
        Fd info;                      // open until synced
        int error = 0;
        bool synced = false;
        bool open = true;  // neither committed nor dropped
    };
    Owner owner;
    std::vector<Move> moves;
    // The records folder and this batch's record of the moves it makes,
    // when asked for one; why it could not be written, once it could not.
    bool recorded = false;
    Fd records;
    std::optional<run_records::Held> record;
    size_t record_bytes = 0;  // written in it so far
    std::optional<std::string> record_error;
    bool keep_record = false;  // its moves are not written down elsewhere yet
    // The trash of each (device, volume top folder) met.
    std::map<std::pair<dev_t, std::string>, std::expected<std::shared_ptr<Bin>, std::string>> bins;
    // Told of each entry once it has moved (a test's stand-in for another
    // program).
    std::function<void(const fs::path&)> moved;

    void drop(Move& m) {
        if (!m.open) return;
        m.open = false;
        if (m.info) {
            remove_open(m.bin->info.get(), m.info_name, m.info.get());
            m.info.reset();
        } else {
            remove_own(m.bin->info.get(), m.info_name, m.made);
        }
    }

    // Writes `line` into the record: 0, the errno, or EFBIG for a line that
    // would take it past what a sweep reads (`AHEAD_LIMIT`), which is not
    // written.
    int note(const std::string& line) {
        if (record_bytes + line.size() > AHEAD_LIMIT) return EFBIG;
        record_bytes += line.size();
        return file_io::write_all(record->fd.get(), line);
    }

    // Whether the information file of a synced move is still the very file
    // written (`Kept`); one removed meanwhile (the trash emptied by another
    // program) is written again first, and the record told which file it
    // now is before anything moves. `Taken`: another file holds its name;
    // `Lost` (with the errno): it is gone and cannot be written again.
    enum class Info { Kept, Taken, Lost };
    std::pair<Info, int> keep_info(Move& m);
};

Batch::Batch(Owner owner) : state_(std::make_unique<State>()) {
    state_->owner = std::move(owner);
}

Batch::Batch() : Batch(running_user()) {}

Batch::~Batch() {
    for (auto& m : state_->moves) state_->drop(m);
    // Every move made or undone, and those made written down elsewhere:
    // nothing of the record is left to settle.
    if (state_->record && !state_->keep_record)
        ::unlinkat(state_->records.get(), state_->record->name.c_str(), 0);
}

void Batch::record_in(const fs::path& folder) {
    state_->recorded = true;
    errno = 0;
    state_->records = run_records::open_folder(folder, true);
    if (!state_->records) state_->record_error = process::error_text(errno ? errno : EPERM);
}

std::optional<std::string> Batch::record_error() const {
    return state_->record_error;
}

void Batch::keep_record() {
    state_->keep_record = true;
}

std::string info_lost_message(const std::string& why) {
    return text::subst(
        i18n::tr("Non déplacé : la Corbeille a été vidée entre-temps et le fichier d'information "
                 "de cet élément n'a pas pu être réécrit ({}).",
                 "Not moved: the Trash was emptied meanwhile and the information file of this "
                 "item could not be written again ({})."),
        {text::lossy_utf8(why)});
}

std::string emptied_meanwhile_message() {
    return i18n::tr(
        "Placé dans la Corbeille, qu'un autre programme a vidée aussitôt : l'élément n'y est plus.",
        "Moved to the Trash, which another program emptied right away: the item is no longer "
        "there.");
}

std::string unlisted_message(const std::string& stored, const std::string& why) {
    return text::subst(
        i18n::tr("Placé dans la Corbeille ({}), mais son fichier d'information n'a pas pu être "
                 "écrit ({}) : la Corbeille listera l'élément une fois ce fichier réécrit, au "
                 "prochain nettoyage, affichage des éléments supprimés ou restauration.",
                 "Moved to the Trash ({}), but its information file could not be written ({}): "
                 "the Trash will list the item once that file is written again, at the next "
                 "cleanup, listing of trashed items or put-back."),
        {text::lossy_utf8(stored), text::lossy_utf8(why)});
}

std::string unrecorded_message(const std::string& why) {
    return text::subst(i18n::tr("Non déplacé : la trace de ce déplacement n'a pas pu être "
                                "enregistrée ({}).",
                                "Not moved: the record of this move could not be saved ({})."),
                       {text::lossy_utf8(why)});
}

std::pair<Batch::State::Info, int> Batch::State::keep_info(Move& m) {
    const int info = m.bin->info.get();
    if (taken(info, m.info_name))
        return {own_file(info, m.info_name, m.made) ? Info::Kept : Info::Taken, 0};
    if (errno != ENOENT) return {Info::Lost, errno};
    run_records::Identity made;
    if (int err = write_info_at(info, m.info_name, m.text, &made); err != 0)
        return {err == EEXIST ? Info::Taken : Info::Lost, err};
    m.made = made;
    if (record) {
        int err = note(made_line(m.bin->dir, m.info_name, made));
        if (err == 0) err = file_io::sync_file(record->fd.get());
        // Unrecorded, it would read as another's file: it goes again.
        if (err != 0) {
            remove_own(info, m.info_name, made);
            return {Info::Lost, err};
        }
    }
    return {Info::Kept, 0};
}

std::expected<size_t, std::string> Batch::prepare(const fs::path& path, const struct stat& seen,
                                                  uint64_t allocated) {
    // Once the record of a move could not be written, no other is made.
    if (state_->record_error) return std::unexpected(unrecorded_message(*state_->record_error));
    auto parent = open_parent(path);
    if (!parent) return std::unexpected(errno_text(path, parent.error()));
    const std::string& name = parent->name;
    struct stat st {};
    if (::fstatat(parent->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno_text(path, errno));
    if (!platform::same_file(st, seen))
        return std::unexpected(safe_remove::message({safe_remove::Why::Replaced, ESTALE, ""}));

    auto key = std::make_pair(st.st_dev, parent->topdir().string());
    auto known = state_->bins.find(key);
    if (known == state_->bins.end()) {
        auto bin = bin_for(*parent, st.st_dev, state_->owner);
        std::expected<std::shared_ptr<Bin>, std::string> entry =
            bin ? std::expected<std::shared_ptr<Bin>, std::string>(
                      std::make_shared<Bin>(std::move(*bin)))
                : std::unexpected(bin.error());
        known = state_->bins.emplace(key, std::move(entry)).first;
    }
    if (!known->second) return std::unexpected(known->second.error());
    std::shared_ptr<Bin> bin = *known->second;
    struct stat files {};
    if (::fstat(bin->files.get(), &files) != 0) return std::unexpected(errno_text(bin->dir, errno));
    if (files.st_dev != st.st_dev) return std::unexpected(errno_text(path, EXDEV));

    // The home trash records absolute paths; a volume's trash records them
    // relative to the volume's top folder.
    fs::path original = bin->home ? parent->path_of(0, parent->parts.size())
                                  : parent->path_of(parent->top, parent->parts.size());
    std::string info_text =
        trash_manager::info_text(original.string(), static_cast<time_t>(dates::now_unix()));

    // The record comes first: made before this batch's first information
    // file, each move written in it before its file is made, so that
    // whatever a kill leaves, the next sweep knows it.
    auto unrecorded = [&](int err) {
        state_->record_error = process::error_text(err);
        return std::unexpected(unrecorded_message(*state_->record_error));
    };
    struct stat trash_st {};
    // What tells the entry from a file made later on its inode: for the
    // commit, which looks at it again at its place and in the trash, and for
    // a sweep that finds it in the trash without its information file. Its
    // birth time, else its generation; never its change time, which the move
    // changes. Only a file or a folder is opened for its generation (never
    // a device).
    run_records::Identity entry;
    entry.dev = static_cast<uint64_t>(st.st_dev);
    entry.ino = static_cast<uint64_t>(st.st_ino);
    entry.birth = run_records::birth_of(parent->fd.get(), name, st.st_ino);
    if (!entry.birth && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        entry.generation = run_records::generation_of(parent->fd.get(), name, st);
    if (state_->recorded) {
        if (!state_->record) {
            auto made = run_records::create(state_->records.get(), AHEAD_RECORD,
                                            [](std::string_view) { return ""; });
            if (!made) return unrecorded(made.error());
            state_->record = std::move(*made);
        }
        if (::fstat(bin->info.get(), &trash_st) != 0) return unrecorded(errno);
    }

    const std::string stem = stem_of(name);
    for (unsigned n = 1; n <= NAME_TRIES; ++n) {
        std::string stored = n == 1 ? stem : stem + "." + std::to_string(n);
        std::string info_name = stored + std::string(INFO_EXT);
        // A name taken is passed over before anything is written: the record
        // holds one line per move, and another only for a name another
        // program took between this look and the file's making.
        if (taken(bin->info.get(), info_name) || taken(bin->files.get(), stored)) continue;
        if (state_->record) {
            if (int err = state_->note(move_line(bin->dir, info_name, trash_st.st_dev, entry,
                                                 allocated, path.string(), info_text));
                err != 0)
                return unrecorded(err);
        }
        // The information file is taken exclusively: it reserves the
        // stored name.
        Fd info(::openat(bin->info.get(), info_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info) {
            if (errno == EEXIST) continue;
            return std::unexpected(
                trash_folder_failure(bin->dir / "info" / info_name, errno, bin->dir));
        }
        // Its name is its reservation, so it is written in place.
        if (int err = file_io::write_all(info.get(), info_text); err != 0) {
            remove_open(bin->info.get(), info_name, info.get());
            info.reset();
            return std::unexpected(
                trash_folder_failure(bin->dir / "info" / info_name, err, bin->dir));
        }
        // Which file it is, for a sweep to tell it from another of that name
        // (when this line is lost, what the file holds tells it). Written
        // once the file holds its text: where the file system keeps no birth
        // time, its change time and size as it is left are part of it.
        struct stat written {};
        run_records::Identity made;
        if (::fstat(info.get(), &written) == 0) {
            made = run_records::identity_of(bin->info.get(), info_name, written);
            if (state_->record) (void)state_->note(made_line(bin->dir, info_name, made));
        }
        // A stored copy that came meanwhile without its information file
        // keeps its name.
        if (taken(bin->files.get(), stored)) {
            remove_open(bin->info.get(), info_name, info.get());
            info.reset();
            continue;
        }
        State::Move m;
        m.path = path;
        m.parent = std::move(*parent);
        m.bin = std::move(bin);
        m.info_name = std::move(info_name);
        m.stored = std::move(stored);
        m.text = std::move(info_text);
        m.entry = entry;
        m.made = made;
        m.info = std::move(info);
        state_->moves.push_back(std::move(m));
        return state_->moves.size() - 1;
    }
    return std::unexpected(errno_text(path, EEXIST));
}

void Batch::sync() {
    std::vector<State::Move*> pending;
    std::vector<int> fds;
    for (auto& m : state_->moves) {
        if (m.open && !m.synced && m.info) {
            pending.push_back(&m);
            fds.push_back(m.info.get());
        }
    }
    if (pending.empty()) return;
    // The record of what is written ahead reaches the disk with the files.
    if (state_->record) fds.push_back(state_->record->fd.get());
    auto errors = file_io::sync_files(fds);
    std::set<Bin*> folders;
    for (size_t i = 0; i < pending.size(); ++i) {
        State::Move& m = *pending[i];
        m.error = errors[i];
        if (int err = m.info.close(); m.error == 0) m.error = err;
        m.synced = true;
        if (m.error == 0) folders.insert(m.bin.get());
    }
    // Each information file on disk under its name before its entry moves.
    for (Bin* bin : folders) file_io::sync_folder_at(bin->info.get());
}

std::expected<Stored, std::string> Batch::commit(size_t move, const struct stat& seen) {
    auto replaced = [] {
        return std::unexpected(safe_remove::message({safe_remove::Why::Replaced, ESTALE, ""}));
    };
    // The entry as its move was first prepared: made again under another
    // name, the move is still that entry's.
    std::optional<run_records::Identity> entry;
    for (int attempt = 0;; ++attempt) {
        if (move >= state_->moves.size() || !state_->moves[move].open)
            return std::unexpected(errno_text(
                move < state_->moves.size() ? state_->moves[move].path : fs::path(), EINVAL));
        State::Move& m = state_->moves[move];
        if (!entry) entry = m.entry;
        if (!m.synced) sync();
        if (m.error != 0) {
            const int err = m.error;
            state_->drop(m);
            return std::unexpected(
                trash_folder_failure(m.bin->dir / "info" / m.info_name, err, m.bin->dir));
        }
        const std::string& name = m.parent.name;
        struct stat st {};
        if (::fstatat(m.parent.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            state_->drop(m);
            return std::unexpected(errno_text(m.path, err));
        }
        // A file made at its place on its inode, freed and given again since
        // the move was prepared, is another.
        const std::optional<bool> prepared = still_the_entry(m.parent.fd.get(), name, st, *entry);
        if (!platform::same_file(st, seen) || (prepared && !*prepared)) {
            state_->drop(m);
            return replaced();
        }
        // The move goes to the next free name, this one being another's.
        auto elsewhere = [&]() -> std::expected<size_t, std::string> {
            const fs::path path = m.path;
            if (attempt >= 100) return std::unexpected(errno_text(path, EEXIST));
            return prepare(path, seen);
        };
        // The information file written for it is still there, or is written
        // again, before the entry moves: an emptying meanwhile must not
        // leave it in the trash without one.
        if (auto [info, err] = state_->keep_info(m); info != State::Info::Kept) {
            m.open = false;  // what holds the name now is not ours
            if (info == State::Info::Lost)
                return std::unexpected(info_lost_message(process::error_text(err)));
            auto again = elsewhere();
            if (!again) return std::unexpected(again.error());
            move = *again;
            continue;
        }
        int moved = ::renameat2(m.parent.fd.get(), name.c_str(), m.bin->files.get(),
                                m.stored.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
            // No RENAME_NOREPLACE on this file system: the name is ours by
            // its information file, and was free a moment ago.
            moved =
                ::renameat(m.parent.fd.get(), name.c_str(), m.bin->files.get(), m.stored.c_str());
        if (moved != 0) {
            const int err = errno;
            const fs::path path = m.path;
            state_->drop(m);
            // The stored name was given to another entry meanwhile: the move
            // is made again under the next free name.
            if (err == EEXIST && attempt < 100) {
                auto again = prepare(path, seen);
                if (!again) return std::unexpected(again.error());
                move = *again;
                continue;
            }
            return std::unexpected(errno_text(path, err));
        }
        // The entry has moved: from here on it is reported as moved, unless
        // it is back in its place.
        const std::string stored = (m.bin->dir / "files" / m.stored).string();
        if (state_->moved) state_->moved(stored);
        const int files = m.bin->files.get(), info = m.bin->info.get();
        struct stat now {};
        const bool there = ::fstatat(files, m.stored.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno == ENOENT) {
            // Another program took it out of the trash at once (an emptying):
            // whatever it left of the information file is its to finish.
            m.open = false;
            return Stored{stored, Stored::Fate::emptied};
        }
        // What has the stored name now is the entry moved, or another file
        // (on another inode, or on the entry's own, freed and given again at
        // once), or, where nothing tells the entry (neither birth time nor
        // generation: a link on ext3, a volume that keeps neither), a file
        // on its inode that may be either.
        const std::optional<bool> ours =
            there ? still_the_entry(files, m.stored, now, *entry) : std::nullopt;
        if (ours && !*ours) {
            m.open = false;
            // Both names are another program's now: the entry moved was
            // taken out of the trash, and something else came in its name.
            if (!own_file(info, m.info_name, m.made)) return Stored{stored, Stored::Fate::emptied};
            // The name in its folder was given to another file between the
            // check and the rename, which took that one: it goes back where
            // it was, and the information file stays with what it describes
            // when it cannot.
            if (file_io::rename_no_replace(files, m.stored.c_str(), m.parent.fd.get(),
                                           name.c_str()) == 0)
                remove_own(info, m.info_name, m.made);
            return replaced();
        }
        if (!ours) {
            // What cannot be told to be the entry is never moved back to the
            // user's folder, nor given an information file again: it is in
            // the trash while the file written still lists it; once that
            // file is gone or another's, the trash was emptied meanwhile,
            // which is all that is known.
            if (!own_file(info, m.info_name, m.made)) {
                m.open = false;
                return Stored{stored, Stored::Fate::emptied};
            }
        } else if (auto [kept, err] = state_->keep_info(m); kept != State::Info::Kept) {
            // An emptying between that check and the move took the
            // information file out: written again, or the entry goes back;
            // where it cannot go back either (its name taken again), it stays
            // in the trash, and so does the record of its move, for the next
            // sweep to write the file again.
            m.open = false;
            const int why = err ? err : EEXIST;
            if (file_io::rename_no_replace(files, m.stored.c_str(), m.parent.fd.get(),
                                           name.c_str()) == 0)
                return std::unexpected(info_lost_message(process::error_text(why)));
            state_->keep_record = true;
            return Stored{stored, Stored::Fate::unlisted, why};
        }
        m.open = false;
        // A folder of that name trashed before and put back by a tool that
        // left its line behind must not lend its size to this one.
        forget_directory_size_at(m.bin->trash.get(), m.stored);
        return Stored{stored};
    }
}

void Batch::drop(size_t move) {
    if (move < state_->moves.size()) state_->drop(state_->moves[move]);
}

void Batch::on_moved(std::function<void(const fs::path& stored)> after) {
    state_->moved = std::move(after);
}

std::vector<fs::path> Batch::waiting() const {
    std::vector<fs::path> out;
    for (const auto& m : state_->moves)
        if (m.open) out.push_back(m.bin->dir / "info" / m.info_name);
    return out;
}

std::expected<Stored, std::string> move_to_trash(const fs::path& path, const struct stat& seen,
                                                 const Owner& owner) {
    Batch batch(owner);
    auto move = batch.prepare(path, seen);
    if (!move) return std::unexpected(move.error());
    batch.sync();
    return batch.commit(*move, seen);
}

std::expected<Stored, std::string> move_to_trash(const fs::path& path, const struct stat& seen) {
    return move_to_trash(path, seen, running_user());
}

}  // namespace trash_manager
