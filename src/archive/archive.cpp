/*
 * Copies files and folders into an archive folder inside a destination, and calls an item verified
 * only after its copy was read back and matched by BLAKE3 hash. run takes the items one at a time:
 * it opens or makes the folders leading to the copy, has Copier write it under a partial name,
 * checks that the source is still what was read, then renames the copy into place without
 * replacing anything. Copier remembers what it read and which object it made, and unchanged,
 * publish and remove work from that memory. A failed item does not stop the ones after it.
 */
#include "archive/archive.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "archive/partials.hpp"
#include "removal/safe_remove.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/durable_writes.hpp"
#include "shell/enum_names.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/space.hpp"
#include "shell/syncs.hpp"
#include "shell/text.hpp"
#include "shell/units.hpp"
#include "shell/volumes.hpp"
#include "shell/walker.hpp"

namespace archive {

namespace {

namespace fs = std::filesystem;
using file_io::Fd;
using i18n::tr;

// 1 MiB. Cancellation is looked at between two pieces, so this also bounds how much is still
// copied after a cancel.
constexpr size_t BUFFER = 1 << 20;

std::string display(const std::string& path) {
    return text::lossy_utf8(path);
}

constexpr auto KIND_NAMES =
    enum_names::table<DestinationKind>({{DestinationKind::googleDrive, "googleDrive"},
                                        {DestinationKind::pCloud, "pCloud"},
                                        {DestinationKind::cloud, "cloud"},
                                        {DestinationKind::volume, "volume"}},
                                       DestinationKind::volume);

constexpr auto OUTCOME_NAMES =
    enum_names::table<ArchiveOutcome>({{ArchiveOutcome::verified, "verified"},
                                       {ArchiveOutcome::failed, "failed"},
                                       {ArchiveOutcome::skipped, "skipped"}},
                                      ArchiveOutcome::skipped);

std::string cancelled_text() {
    return tr("Annulé.", "Cancelled.");
}

// Keeps the key in the object, with null for an absent value.
nlohmann::ordered_json opt(const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

// Hashes what `fd` holds from where it stands to its end.
std::expected<std::array<uint8_t, 32>, int> hash_fd(int fd, std::string& buf) {
    // `buf` must not be empty: a read of zero bytes returns 0, which the loop takes for the end of
    // the file. Its former content is overwritten. An interrupted read is tried again; any other
    // failure is returned as its errno.
    blake3_hasher h;
    blake3_hasher_init(&h);
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        blake3_hasher_update(&h, buf.data(), static_cast<size_t>(n));
    }
    std::array<uint8_t, 32> d{};
    blake3_hasher_finalize(&h, d.data(), d.size());
    return d;
}

// The name "stem (n).ext" of a taken one.
std::string numbered(const std::string& name, uint64_t n) {
    // Only the last extension is split off, and a leading dot does not count as one: with n = 2,
    // "photo.jpg" gives "photo (2).jpg", "a.tar.gz" gives "a.tar (2).gz" and ".profile" gives
    // ".profile (2)".
    std::string stem = name, ext;
    auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    return stem + " (" + std::to_string(n) + ")" + ext;
}

// Looks at the entry itself, so a link counts as taken even when its target is gone. A failure of
// another kind also reads as free; the rename in run, which never replaces, is what finally
// protects an existing entry.
bool exists_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The item's place in the archive folder: its components below the home
// folder when it lies there, else its whole path without the root; and the
// folder those components start from (to find the source folder that each
// folder made on the way mirrors).
struct Place {
    std::vector<std::string> parts;
    std::string base;
};

// With home "/home/u", the item "/home/u/docs/a.txt" gives the parts "docs" and "a.txt" and the
// base "/home/u"; "/srv/data/b" gives "srv", "data" and "b" with the base "/". The home folder
// itself gives no parts, a case run treats apart.
Place place_of(const std::string& item, const std::string& home) {
    Place out;
    if (!home.empty() && paths::is_under(item, home)) {
        auto all = paths::components(item);
        auto top = paths::components(home);
        for (size_t i = top.size(); i < all.size(); ++i) out.parts.emplace_back(all[i]);
        out.base = home;
        return out;
    }
    for (auto c : paths::components(item))
        if (c != "/") out.parts.emplace_back(c);
    out.base = item.starts_with('/') ? "/" : "";
    return out;
}

// The folders a run makes its partial copies in, each swept of what killed
// runs left there the first time the run meets it.
class Swept {
  public:
    // Only a reference is kept, so the records must outlive this object.
    explicit Swept(const partials::Records& records) : records_(records) {}
    void take(int folder) {
        struct stat st {};
        if (::fstat(folder, &st) != 0) return;
        // Folders are told apart by device and inode, because the same folder comes here through
        // different descriptors: once at the start of the run, then again for each item.
        for (const auto& [dev, ino] : seen_)
            if (dev == st.st_dev && ino == st.st_ino) return;
        partials::sweep(records_, folder);
        seen_.emplace_back(st.st_dev, st.st_ino);
    }

  private:
    const partials::Records& records_;
    std::vector<std::pair<dev_t, ino_t>> seen_;
};

std::string changed_text(const std::string& path) {
    return text::subst(
        tr("L'original a changé pendant la copie : {}", "The original changed during the copy: {}"),
        {text::shown(path)});
}

// The names a folder holds now, sorted as the copy sorts them.
std::optional<std::vector<std::string>> names_of(const std::string& path) {
    // An unreadable folder gives none, which unchanged() counts as a change. Sorting makes the
    // comparison independent of the order in which the file system lists the entries.
    auto dir = file_io::open_folder(path);
    if (!dir) return std::nullopt;
    auto names = file_io::names_in(dir->get());
    if (!names) return std::nullopt;
    std::stable_sort(names->begin(), names->end());
    return std::move(*names);
}

std::string cannot_create(int err) {
    return text::subst(tr("Création du dossier impossible dans la destination : {}",
                          "Cannot create the folder in the destination: {}"),
                       {process::error_text(err)});
}

}  // namespace

// -------------------------------------------------------------- destinations

nlohmann::ordered_json to_json(const Destination& d) {
    return {{"kind", KIND_NAMES.name(d.kind)},
            {"name", d.name},
            {"path", d.path},
            {"availableBytes", d.availableBytes ? nlohmann::ordered_json(*d.availableBytes)
                                                : nlohmann::ordered_json(nullptr)},
            {"note", opt(d.note)}};
}

Destination destination(DestinationKind kind, const std::string& name, const std::string& path) {
    Destination d;
    d.kind = kind;
    d.name = name;
    d.path = display(path);
    // When the space cannot be read the field stays empty and is sent as null; the destination is
    // still offered.
    if (auto space = platform::disk_space(path)) d.availableBytes = space->available;
    if (kind != DestinationKind::volume)
        d.note =
            tr("Copie d'abord sur cet ordinateur, puis envoi en ligne par l'application du service "
               ": gardez-la "
               "ouverte jusqu'à la fin de la synchronisation.",
               "Copied to this computer first, then uploaded by the service's app: keep it open "
               "until syncing "
               "finishes.");
    return d;
}

std::vector<Destination> destinations(
    const std::string& home, const std::vector<std::pair<std::string, std::string>>& volumes) {
    std::vector<Destination> out;
    std::vector<std::string> kept;
    if (!home.empty()) {
        const std::string pcloud = (fs::path(home) / "pCloudDrive").string();
        struct stat st {};
        // stat follows links, so a link to a folder is accepted as the pCloud folder too.
        if (::stat(pcloud.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out.push_back(destination(DestinationKind::pCloud, "pCloud Drive", pcloud));
            kept.push_back(pcloud);
        }
    }
    for (const auto& [name, path] : volumes) {
        // Skips a volume that contains the pCloud folder listed above, or is mounted right on it,
        // so the same place is not offered twice. The name test below catches a pCloud volume
        // mounted elsewhere, whether or not that folder was found.
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const std::string& k) { return paths::is_under(k, path); }))
            continue;
        if (text::lower_ascii(name).find("pcloud") != std::string::npos) continue;
        auto space = platform::disk_space(path);
        // A volume whose space is unknown or used up is left out, unlike the pCloud folder, which
        // is listed whatever its space.
        if (!space || space->available == 0) continue;
        out.push_back(destination(DestinationKind::volume, name, path));
    }
    return out;
}

std::vector<Destination> destinations() {
    std::vector<std::pair<std::string, std::string>> volumes;
    for (const auto& v : platform::external_volumes()) volumes.emplace_back(v.name, v.path);
    return destinations(risk_classifier::user_home().string(), volumes);
}

// -------------------------------------------------------------------- copier

uint64_t total_size(const std::string& path) {
    // Only the sizes of regular files count. A link, a special file or a missing path gives 0, and
    // what the walk cannot read is passed over, so the sum may be lower than the real size; the
    // copy itself reports such errors.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) return 0;
    uint64_t sum = 0;
    walker::walk(
        path, walker::WalkOptions{},
        [&](walker::Entry& e, const std::string&) {
            const struct stat* s = e.stat();
            if (s && S_ISREG(s->st_mode)) sum += static_cast<uint64_t>(s->st_size);
            return walker::Step::descend;
        },
        [](const std::string&, int) {});
    return sum;
}

// The creation mask is kept because final modes are set with fchmod, which, unlike open and mkdir,
// does not apply it by itself.
Copier::Copier(OpToken op, uint64_t total, Progress progress)
    : op_(std::move(op)),
      total_(total),
      progress_(std::move(progress)),
      mask_(file_io::creation_mask()) {}

// Forgets the previous item, so that unchanged, publish and remove speak of the current one only.
// The byte and file counters are not reset: progress runs over the whole run.
void Copier::start(const Made& made) {
    read_.clear();
    top_.reset();
    top_mode_ = 0;
    made_ = made;
}

// Notes the identity of the top object, then lets the caller's hook move it while it is still
// empty. The answer is the name it can be reached by from `target_dir` afterwards. When the hook
// fails the empty object is removed, provided the name still leads to it, and `top_` is cleared so
// that publish and remove do nothing.
std::expected<std::string, int> Copier::made_top(int target_dir, const std::string& name,
                                                 const struct stat& st) {
    top_ = st;
    if (!made_) return name;
    auto moved = made_(st);
    if (!moved) {
        // What was made goes again, empty as it still is.
        struct stat now {};
        if (::fstatat(target_dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlinkat(target_dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
        top_.reset();
    }
    return moved;
}

std::expected<void, std::string> Copier::tree(const std::string& source, int target_dir,
                                              const std::string& name, const Made& made) {
    start(made);
    return copy_tree(source, target_dir, name, true);
}

// Goes straight to copy_file without the type test of tree: a link then fails to open, and a
// folder is refused there as a special file.
std::expected<void, std::string> Copier::file(const std::string& source, int target_dir,
                                              const std::string& name, const Made& made) {
    start(made);
    return copy_file(source, target_dir, name, true);
}

std::expected<void, std::string> Copier::copy_tree(const std::string& source, int target_dir,
                                                   const std::string& name, bool top) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return std::unexpected(process::error_text(errno));
    if (S_ISLNK(st.st_mode))
        return std::unexpected(
            text::subst(tr("Lien symbolique non archivé : {}", "Symbolic link not archived: {}"),
                        {text::shown(source)}));
    if (!S_ISDIR(st.st_mode)) return copy_file(source, target_dir, name, top);

    // A folder of our own, made now: never one that was already there. It
    // stays private while it fills.
    if (::mkdirat(target_dir, name.c_str(), 0700) != 0)
        return std::unexpected(cannot_create(errno));
    // From here the folder is used through this descriptor, so its children land in it even after
    // the hook has moved it to another name.
    Fd made(::openat(target_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) return std::unexpected(cannot_create(errno));
    struct stat mine {};
    if (::fstat(made.get(), &mine) != 0) return std::unexpected(cannot_create(errno));
    // Comes before the listing, so the top folder is already under its partial name when the first
    // child is written.
    if (top) {
        if (auto moved = made_top(target_dir, name, mine); !moved)
            return std::unexpected(cannot_create(moved.error()));
    }
    auto listed = walker::list(source);
    if (!listed)
        return std::unexpected(text::subst(tr("Dossier illisible : {}", "Unreadable folder: {}"),
                                           {process::error_text(listed.error())}));
    std::vector<std::string> names;
    names.reserve(listed->entries.size());
    for (auto& e : listed->entries) names.push_back(std::move(e.name));
    std::stable_sort(names.begin(), names.end());
    // Recorded with the names listed now, before any child is copied: unchanged() compares them
    // with a later listing, and so notices an entry added or removed while the copy was running.
    read_.push_back({source, st, names});
    for (const auto& n : names) {
        std::string child = source + (source.ends_with('/') ? "" : "/") + n;
        // The first failure ends the whole tree. What was copied so far stays in place until the
        // caller removes it from the top.
        if (auto r = copy_tree(child, made.get(), n, false); !r) return r;
    }
    // The source's permissions less the creation mask, with the owner's rights added so that the
    // copy can be entered and removed. A source of 0555 under a mask of 022 gives 0755; the
    // setuid, setgid and sticky bits are not carried over. The top folder's mode is only kept for
    // publish(), and the folder stays private until the item is accepted.
    const mode_t mode = 0777 & ~mask_ & (st.st_mode | S_IRWXU);
    if (top)
        top_mode_ = mode;
    else
        ::fchmod(made.get(), mode);
    return {};
}

std::expected<void, std::string> Copier::copy_file(const std::string& source, int target_dir,
                                                   const std::string& name, bool top) {
    // The link seen by lstat could have been swapped in since, hence O_NOFOLLOW; O_NONBLOCK keeps
    // the open from hanging on a pipe. The type is then read from the open descriptor, not from
    // the path.
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in)
        return std::unexpected(text::subst(tr("Lecture impossible : {}", "Cannot read: {}"),
                                           {process::error_text(errno)}));
    struct stat before {};
    if (::fstat(in.get(), &before) != 0)
        return std::unexpected(text::subst(tr("Lecture impossible : {}", "Cannot read: {}"),
                                           {process::error_text(errno)}));
    // Devices, sockets and pipes have no content to keep; reading one could
    // also never end.
    if (!S_ISREG(before.st_mode))
        return std::unexpected(
            text::subst(tr("Fichier spécial non archivé : {}", "Special file not archived: {}"),
                        {text::shown(source)}));
    // Private while it is written and checked.
    Fd out(::openat(target_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
    // O_EXCL turns an existing name into an error. Two source names that the destination holds to
    // be one, such as "A" and "a" on a file system that ignores case, thus fail the item instead
    // of one overwriting the other.
    if (!out)
        return std::unexpected(text::subst(tr("Écriture impossible dans la destination : {}",
                                              "Cannot write to the destination: {}"),
                                           {process::error_text(errno)}));
    struct stat mine {};
    if (::fstat(out.get(), &mine) != 0)
        return std::unexpected(text::subst(tr("Écriture impossible dans la destination : {}",
                                              "Cannot write to the destination: {}"),
                                           {process::error_text(errno)}));
    // Where the copy is from now on: the top may be moved once made.
    std::string at = name;
    if (top) {
        auto moved = made_top(target_dir, name, mine);
        if (!moved)
            return std::unexpected(text::subst(tr("Écriture impossible dans la destination : {}",
                                                  "Cannot write to the destination: {}"),
                                               {process::error_text(moved.error())}));
        at = std::move(*moved);
    }
    // Closes the copy and removes it, but only while the name still leads to the file made here.
    // Other failures leave their partial file for remove(), which the caller runs on the top.
    auto abandon = [&]() -> std::expected<void, std::string> {
        out.reset();
        struct stat now {};
        if (::fstatat(target_dir, at.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == mine.st_dev && now.st_ino == mine.st_ino)
            ::unlinkat(target_dir, at.c_str(), 0);
        return std::unexpected(cancelled_text());
    };
    blake3_hasher h;
    blake3_hasher_init(&h);
    if (!op_.live()) return abandon();
    std::string buf(BUFFER, '\0');
    uint64_t copied = 0;
    // One byte past the size read at the start is enough to know the file
    // grew: a file that keeps growing is not followed for ever.
    const uint64_t limit = static_cast<uint64_t>(before.st_size) + 1;
    for (;;) {
        // `copied` cannot pass `limit`, so the subtraction does not wrap. A file of 10 bytes that
        // grows to 500 has a limit of 11: the loop stops at 11 bytes, and the size test below then
        // refuses the copy.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), limit - copied));
        if (want == 0) break;
        ssize_t n = ::read(in.get(), buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(text::subst(tr("Lecture impossible : {}", "Cannot read: {}"),
                                               {process::error_text(errno)}));
        }
        if (n == 0) break;
        std::string_view piece(buf.data(), static_cast<size_t>(n));
        blake3_hasher_update(&h, piece.data(), piece.size());
        if (int e = file_io::write_all(out.get(), piece))
            return std::unexpected(text::subst(tr("Écriture impossible (destination pleine ?) : {}",
                                                  "Cannot write (destination full?): {}"),
                                               {process::error_text(e)}));
        copied += piece.size();
        done_ += piece.size();
        if (progress_) progress_({done_, total_, display(source)});
        if (!op_.live()) return abandon();
    }
    // What was read must be one version of the file: the one it still is.
    struct stat after {};
    // A short read is caught as well as a long one, since the bytes copied must equal the size
    // seen at the start.
    if (::fstat(in.get(), &after) != 0 || !platform::same_version(before, after) ||
        copied != static_cast<uint64_t>(before.st_size))
        return std::unexpected(changed_text(source));
    // Set after the last write, which would otherwise replace the modification time with the
    // current one. The access time is left alone.
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ::futimens(out.get(), times);
    int err = file_io::sync_file(out.get());
    // The sync has to come first: the advice below drops only pages already written to the disk,
    // and the read back would otherwise be served from memory.
    if (!err) {
        // The copy is read back from the disk, not from the pages written.
        ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
        err = out.close();
    }
    if (err)
        return std::unexpected(
            text::subst(tr("Écriture non confirmée : {}", "Write not confirmed: {}"),
                        {process::error_text(err)}));
    std::array<uint8_t, 32> wrote{};
    blake3_hasher_finalize(&h, wrote.data(), wrote.size());
    Fd back(::openat(target_dir, at.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat again {};
    // The name could lead to another file by now. Comparing device and inode makes sure that what
    // is hashed is the file written above.
    if (back && (::fstat(back.get(), &again) != 0 || again.st_dev != mine.st_dev ||
                 again.st_ino != mine.st_ino)) {
        back.reset();
        // Set after the reset, since closing the descriptor may change errno.
        errno = ESTALE;
    }
    auto reread = back ? hash_fd(back.get(), buf) : std::unexpected(errno);
    if (!reread)
        return std::unexpected(text::subst(
            tr("Relecture de la copie impossible : {}", "Cannot read back the copy: {}"),
            {process::error_text(reread.error())}));
    if (*reread != wrote)
        return std::unexpected(tr("La copie ne correspond pas à l'original (empreinte différente).",
                                  "The copy does not match the original (different checksum)."));
    // Execute bits are not carried over: a source of 0755 under a mask of 022 gives 0644. Reading
    // and writing stay open to the owner, so a source of 0444 gives 0644 too.
    const mode_t mode = 0666 & ~mask_ & (before.st_mode | S_IRUSR | S_IWUSR);
    if (top)
        top_mode_ = mode;
    else
        ::fchmod(back.get(), mode);
    // Only a copy that passed the comparison is recorded and counted.
    read_.push_back({source, before, std::nullopt});
    ++files_;
    return {};
}

// Looks again at everything read for the item, once all of it is copied. copy_file watches a file
// only during its own copy; this catches a first file edited while the last one was still being
// written, so the archive does not mix two states of a folder.
std::expected<void, std::string> Copier::unchanged() const {
    for (const auto& r : read_) {
        struct stat now {};
        bool same = ::lstat(r.path.c_str(), &now) == 0;
        if (same && !r.names) {
            same = S_ISREG(now.st_mode) && platform::same_version(r.st, now);
        } else if (same) {
            // A folder must be the same object with the same names. Its files are compared through
            // their own records.
            same = S_ISDIR(now.st_mode) && now.st_dev == r.st.st_dev && now.st_ino == r.st.st_ino;
            auto names = same ? names_of(r.path) : std::nullopt;
            same = names && *names == *r.names;
        }
        if (!same) return std::unexpected(changed_text(r.path));
    }
    return {};
}

void Copier::publish(int target_dir, const std::string& name) const {
    if (!top_) return;
    // The mode is changed through a descriptor whose identity was checked, so whatever else may
    // have taken the name keeps its own mode.
    Fd fd(::openat(target_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && st.st_dev == top_->st_dev && st.st_ino == top_->st_ino)
        ::fchmod(fd.get(), top_mode_);
}

// Does nothing when no top object was made, or when the name no longer leads to it, as after a
// cancelled file copy that has removed itself.
void Copier::remove(int target_dir, const std::string& name) const {
    if (!top_) return;
    struct stat st {};
    if (::fstatat(target_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != top_->st_dev || st.st_ino != top_->st_ino)
        return;
    (void)safe_remove::remove_entry(target_dir, name, st);
}

// ----------------------------------------------------------------------- run

nlohmann::ordered_json to_json(const ArchiveProgress& p) {
    return {{"doneBytes", p.doneBytes}, {"totalBytes", p.totalBytes}, {"current", p.current}};
}

nlohmann::ordered_json to_json(const ArchivedItem& i) {
    return {{"path", i.path},
            {"archivedTo", opt(i.archivedTo)},
            {"outcome", OUTCOME_NAMES.name(i.outcome)},
            {"message", opt(i.message)},
            {"bytes", i.bytes},
            {"files", i.files},
            {"fingerprint", i.fingerprint}};
}

nlohmann::ordered_json to_json(const ArchiveReport& r) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& i : r.items) items.push_back(to_json(i));
    return {{"destination", r.destination},
            {"items", items},
            {"verified", r.verified},
            {"bytes", r.bytes},
            {"cancelled", r.cancelled}};
}

// The same figures as the report under other keys: "done" counts verified items only, and failed
// or skipped ones appear just in "items".
nlohmann::ordered_json journal_record(const ArchiveReport& r) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& i : r.items) items.push_back(to_json(i));
    return {{"kind", "archive"},         {"destination", r.destination}, {"done", r.verified},
            {"estimatedBytes", r.bytes}, {"cancelled", r.cancelled},     {"items", items}};
}

std::expected<ArchiveReport, std::string> run(const std::vector<std::string>& paths,
                                              const std::string& destination,
                                              const std::string& home, const OpToken& op,
                                              const Copier::Progress& progress,
                                              const partials::Records& records) {
    // A path cut at a NUL, relative, or with "." or ".." components would
    // reach another place than the one every check below reads from its text.
    if (auto refused = paths::path_refusal(destination)) return std::unexpected(*refused);
    struct stat dst {};
    if (::stat(destination.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
        return std::unexpected(
            tr("Destination introuvable : branchez le disque ou ouvrez l'application pCloud ou "
               "Google Drive.",
               "Destination not found: connect the drive or open the pCloud or Google Drive app."));
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (const auto& p : paths) {
        // A refused path still takes a slot, with size 0, because the loop below reads `sizes` by
        // the index of the path.
        sizes.push_back(paths::path_refusal(p) ? 0 : total_size(p));
        total += sizes.back();
    }
    // Asks for one percent more than the sum: 50,000,000 bytes need 50,500,000 available. When the
    // space cannot be read the run goes on, and a full destination shows up as a write error of
    // the item.
    if (auto space = platform::disk_space(destination);
        space && total + total / 100 > space->available)
        return std::unexpected(text::subst(
            tr("Espace insuffisant dans la destination : {} nécessaires, {} disponibles.",
               "Not enough space in the destination: {} needed, {} available."),
            {units::human(total), units::human(space->available)}));
    Copier copier(op, total, progress);
    ArchiveReport report;
    report.destination = display(destination);
    // What killed runs left in the destination and its archive folder goes
    // now.
    Swept swept(records);
    // A failure to open is passed over here; each item opens the destination again and reports the
    // error itself.
    if (Fd top(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); top) {
        swept.take(top.get());
        if (Fd folder(::openat(top.get(), ARCHIVE_FOLDER,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            folder)
            swept.take(folder.get());
    }
    for (size_t index = 0; index < paths.size(); ++index) {
        const std::string& path = paths[index];
        ArchivedItem item;
        item.path = path;
        // Ends an item that was not archived. It stores a copy of `item` as it stands, so fields
        // such as the fingerprint must be set or cleared before the call.
        auto decide = [&](ArchiveOutcome outcome, std::string message) {
            item.outcome = outcome;
            item.message = std::move(message);
            report.items.push_back(item);
        };
        // Once cancelled, the remaining items are still listed, each as skipped, so the report
        // covers every path asked for.
        if (!op.live()) {
            report.cancelled = true;
            decide(ArchiveOutcome::skipped,
                   tr("Annulé avant la copie.", "Cancelled before copying."));
            continue;
        }
        if (auto refused = paths::path_refusal(path)) {
            decide(ArchiveOutcome::skipped, *refused);
            continue;
        }
        struct stat st {};
        // A link passes this test; copy_tree refuses it later and the item is then reported as
        // failed.
        if (::lstat(path.c_str(), &st) != 0) {
            decide(ArchiveOutcome::skipped, tr("Élément introuvable.", "Item not found."));
            continue;
        }
        // Both directions matter: a folder that contains the destination would be copied into
        // itself, and an item inside the destination is already there.
        if (paths::is_under(path, destination) || paths::is_under(destination, path)) {
            decide(ArchiveOutcome::skipped, tr("L'élément et la destination se recouvrent.",
                                               "The item and the destination overlap."));
            continue;
        }
        item.fingerprint = platform::fingerprint(st);

        // The folders leading to the copy, opened one by one without
        // following a link; those made now are remembered. Each folder made
        // mirrors a folder of the source and is no more open than it.
        std::vector<std::string> chain{ARCHIVE_FOLDER};
        const Place place = place_of(path, home);
        const std::vector<std::string>& rel = place.parts;
        std::string final_name;
        // The home folder has no components of its own, so its copy takes the archive folder's
        // name directly in the destination, with no folder in between.
        if (rel.empty()) {
            chain.clear();
            final_name = ARCHIVE_FOLDER;
        } else {
            final_name = rel.back();
            chain.insert(chain.end(), rel.begin(), rel.end() - 1);
        }
        // Index i of `chain` mirrors the first i components of the item: for the parts "docs",
        // "2023" and "a.txt", chain[2] is "2023" and takes the mode of base/docs/2023. A source
        // folder that cannot be read gives the private 0700. mkdirat still takes the creation mask
        // off the result.
        auto mode_of = [&](size_t i) -> mode_t {
            if (!rel.empty() && i == 0) return 0777;  // the archive folder itself
            std::string mirrored = place.base;
            for (size_t k = 0; k < i; ++k) mirrored = paths::join(mirrored, rel[k]);
            struct stat src {};
            if (::stat(mirrored.c_str(), &src) != 0 || !S_ISDIR(src.st_mode)) return 0700;
            return 0777 & (src.st_mode | S_IRWXU);
        };
        // opened[0] is the destination and opened[i + 1] is chain[i], so opened[i] is the folder
        // that holds chain[i]. unmake and the choice of `staging` rely on this shift.
        std::vector<Fd> opened;
        opened.emplace_back(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::vector<size_t> made;  // indexes into `chain` of the folders created
        std::optional<std::string> parent_error;
        if (!opened.back()) parent_error = cannot_create(errno);
        for (size_t i = 0; !parent_error && i < chain.size(); ++i) {
            const int at = opened.back().get();
            Fd next(
                ::openat(at, chain[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // Only a missing folder is made. A link or a file in its place makes the open fail
            // with another error, which ends the item.
            if (!next && errno == ENOENT) {
                // EEXIST means another program made the folder in between: it is used, but not
                // noted in `made`, so it is not removed if the item fails.
                if (::mkdirat(at, chain[i].c_str(), mode_of(i)) == 0)
                    made.push_back(i);
                else if (errno != EEXIST)
                    parent_error = cannot_create(errno);
                if (!parent_error)
                    next = Fd(::openat(at, chain[i].c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            if (!parent_error && !next) parent_error = cannot_create(errno);
            if (!parent_error) opened.push_back(std::move(next));
        }
        // Takes back, deepest first, the folders this item made, except the
        // archive folder itself; stops at the first that will not go.
        auto unmake = [&] {
            for (size_t k = made.size(); k-- > 0;) {
                const size_t i = made[k];
                if (i == 0 && chain[0] == ARCHIVE_FOLDER) break;
                // AT_REMOVEDIR removes empty folders only, so one that something else was put into
                // stays, and so do those above it. With "docs" and "2023" made for this item,
                // "2023" goes first and "docs" after it.
                if (i >= opened.size() ||
                    ::unlinkat(opened[i].get(), chain[i].c_str(), AT_REMOVEDIR) != 0)
                    break;
            }
        };
        if (parent_error) {
            unmake();
            item.fingerprint.clear();
            decide(ArchiveOutcome::failed, *parent_error);
            continue;
        }
        const int parent = opened.back().get();
        // Numbered from the plain name each time, giving "a (2).txt" then "a (3).txt" and not "a
        // (2) (3).txt".
        for (uint64_t n = 2; exists_at(parent, final_name); ++n)
            final_name = numbered(rel.empty() ? std::string(ARCHIVE_FOLDER) : rel.back(), n);
        // `target` is text for the report and the messages; the files themselves are reached
        // through the open descriptors.
        std::string target = (fs::path(destination) / ARCHIVE_FOLDER).string();
        if (rel.empty()) {
            target = (fs::path(destination) / final_name).string();
        } else {
            for (size_t i = 0; i + 1 < rel.size(); ++i)
                target = (fs::path(target) / rel[i]).string();
            target = (fs::path(target) / final_name).string();
        }

        // The copy is made in the top folder of the run (the archive
        // folder, or the destination for the home folder's own copy), so
        // that what a killed run leaves is always found there, then moved
        // to its place.
        const int staging = opened[rel.empty() ? 0 : 1].get();
        swept.take(staging);
        const std::string partial = partials::name_for(final_name, op.id);
        // The counter runs over the whole run and keeps files of failed items, so the item's own
        // count is the difference: 12 before and 15 after give 3.
        const uint64_t files_before = copier.files();
        // Recorded before it is made, so that a killed run's copy is known
        // for what it is; the record goes once the copy is in place or gone.
        partials::Claim claim(records, staging, partial);
        // The hook runs once the top object exists and is still empty. The claim is told its
        // identity before placing it, and the name returned is the one that publish, remove and
        // the final rename use.
        auto copied =
            copier.tree(path, staging, claim.staging(),
                        [&](const struct stat& partial_stat) -> std::expected<std::string, int> {
                            claim.made(partial_stat);
                            if (int err = claim.place()) return std::unexpected(err);
                            return partial;
                        });
        std::optional<std::string> failure;
        if (copied) claim.written();
        if (!copied) {
            failure = copied.error();
        } else if (auto same = copier.unchanged(); !same) {
            failure = same.error();
        } else {
            // The final mode is set while the copy still has its partial name, so it appears at
            // its place complete and with the right permissions.
            copier.publish(staging, partial);
            claim.written();
            if (int err = file_io::rename_no_replace(staging, partial.c_str(), parent,
                                                     final_name.c_str()))
                failure =
                    err == EEXIST
                        ? text::subst(tr("Un élément est apparu à {} pendant la copie : rien n'a "
                                         "été remplacé et la copie a été retirée.",
                                         "Something appeared at {} during the copy: nothing was "
                                         "replaced and the copy was removed."),
                                      {text::shown(target)})
                        : text::subst(tr("La copie n'a pas pu être mise en place : {}",
                                         "The copy could not be put in place: {}"),
                                      {process::error_text(err)});
        }
        if (failure) {
            // The copy goes before the folders. Neither step harms what others put there: remove
            // checks the identity and unmake takes only empty folders.
            copier.remove(staging, partial);
            unmake();
            // An item interrupted while it was copied counts as failed, and the report is marked
            // cancelled; items not yet begun are skipped at the top of the loop.
            if (!op.live()) report.cancelled = true;
            decide(ArchiveOutcome::failed, *failure);
            continue;
        }
        // A rename changes both folders, and each is synced so that the new name, and the loss of
        // the partial one, reach the disk.
        file_io::sync_folder_at(parent);
        if (staging != parent) file_io::sync_folder_at(staging);
        item.outcome = ArchiveOutcome::verified;
        item.archivedTo = display(target);
        // The size measured before the run, the same figure the space test used.
        item.bytes = sizes[index];
        item.files = copier.files() - files_before;
        report.verified += 1;
        report.bytes += item.bytes;
        report.items.push_back(std::move(item));
    }
    return report;
}

}  // namespace archive
