/*
 * Finds the trash folders of a user, lists what they hold, and deletes, restores or adds items.
 * Each trash folder pairs "info", with one ".trashinfo" file per item, with "files", which holds
 * the content under the same name without that extension. list builds an Item from each
 * information file, and the item's id, the path of that file, is what the other functions use to
 * find the trash folder and the stored content again. Deleting and restoring deal with the content
 * first and the information file after it, so an item whose content could not be handled stays
 * listed. Emptying can be wrapped in measured, which compares free space before and after.
 */
#include "safety/trash_manager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <mntent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <sstream>

#include "safety/safe_remove.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/platform.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "storage/storage_analyzer.hpp"

namespace trash_manager {

namespace fs = std::filesystem;
using file_io::Fd;

namespace {

constexpr std::string_view INFO_EXT = ".trashinfo";

// True for a folder itself, not for a symbolic link to one, because lstat does not follow the
// link. `out` is written only when the answer is true.
bool is_real_dir(const fs::path& p, struct stat* out = nullptr) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (out) *out = st;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%C3%A9" into the two bytes C3 A9. A "%" without two hex digits after it is kept as it
// stands, so "100%" and "%zz" come out unchanged, and "+" is not turned into a space. The result
// is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// "YYYY-MM-DDThh:mm:ss" in local time; 0 when it does not read.
int64_t parse_deletion_date(const std::string& text) {
    struct tm tm {};
    int y, mo, d, h, mi, s;
    char t = 0;
    // All seven conversions must succeed. The separator is read as a character and checked
    // afterwards, so a date with a space in place of the T gives 0.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &t, &h, &mi, &s) != 7 ||
        t != 'T')
        return 0;
    // struct tm counts years from 1900 and months from 0: "2024-02-03T10:20:30" gives tm_year 124
    // and tm_mon 1.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    time_t v = ::mktime(&tm);
    // Times before 1970, and mktime's error value -1, end up as the same 0 as an unreadable date.
    return v < 0 ? 0 : static_cast<int64_t>(v);
}

// The whole content of a small regular file below a folder descriptor; none
// when it cannot be read. A link is not followed, and a pipe put in its
// place does not block the reader.
std::optional<std::string> read_at(int dir, const std::string& name) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    // The type is checked on the descriptor that is then read, so the check and the content belong
    // to the same file.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return file_io::read_all(fd.get(), nullptr, size_t{1} << 20);
}

// The original path and deletion time of an information file.
void read_info(const std::string& content, const TrashDir& dir, Item& item) {
    std::istringstream in(content);
    std::string line;
    bool in_group = false;
    std::optional<std::string> path, date;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            in_group = line == "[Trash Info]";
            continue;
        }
        if (!in_group) continue;
        // Only the first Path and the first DeletionDate inside the [Trash Info] group count;
        // later ones are ignored.
        if (line.starts_with("Path=") && !path) path = line.substr(5);
        if (line.starts_with("DeletionDate=") && !date) date = line.substr(13);
    }
    // The date is stored before the path is examined, so an item without a usable path still has
    // its deletion time.
    if (date) item.deleted_unix = parse_deletion_date(*date);
    if (!path || path->empty()) return;
    fs::path original = percent_decode(*path);
    // A relative path counts from the top folder of the volume: with topdir "/mnt/usb",
    // "docs/a.txt" becomes "/mnt/usb/docs/a.txt", split into parent "/mnt/usb/docs" and name
    // "a.txt". The home trash has an empty topdir, so a relative path there leaves both fields
    // unset.
    if (original.is_relative()) {
        if (dir.topdir.empty()) return;
        original = dir.topdir / original;
    }
    if (!original.has_filename() || !original.has_parent_path()) return;
    item.original_parent = original.parent_path().string();
    item.original_name = original.filename().string();
}

// A path in a message: invalid UTF-8 bytes of a name shown as U+FFFD.
std::string errno_text(const fs::path& where, int err) {
    return text::lossy_utf8(where.native()) + ": " + process::error_text(err);
}

// Drops the lines of `name` from the trash folder's "directorysizes", if any.
void forget_directory_size(const fs::path& dir, const std::string& name) {
    Fd trash(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!trash) return;
    auto content = read_at(trash.get(), "directorysizes");
    if (!content) return;
    std::istringstream in(*content);
    std::string line, kept;
    bool dropped = false;
    while (std::getline(in, line)) {
        // "size mtime percent-encoded-name"
        auto first = line.find(' ');
        // The name is everything after the second space. The line "4096 1700000000 my%20dir" is
        // compared as "my dir", while a line with fewer than two spaces matches nothing and is
        // kept.
        auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second != std::string::npos && percent_decode(line.substr(second + 1)) == name) {
            dropped = true;
            continue;
        }
        kept += line + "\n";
    }
    if (!dropped) return;
    // The shortened list goes to a temporary file in the same folder and is then renamed over the
    // old one, so a reader finds either the old or the new list and never half of one. The process
    // id keeps two running programs from writing to the same temporary file.
    std::string tmp = ".directorysizes." + std::to_string(::getpid());
    Fd out(::openat(trash.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0600));
    if (!out) return;
    // A short write counts as a failure; the temporary file is then removed and the old list stays
    // in place.
    bool ok = ::write(out.get(), kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
    out.reset();
    if (!ok || ::renameat(trash.get(), tmp.c_str(), trash.get(), "directorysizes") != 0)
        ::unlinkat(trash.get(), tmp.c_str(), 0);
}

// The id has the form <trash>/info/<name>.trashinfo, so two steps up lead to the trash folder.
fs::path trash_of(const Item& item) {
    return fs::path(item.id).parent_path().parent_path();
}

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

// Empty when the information file gave no usable path; put_back relies on this to refuse such an
// item.
std::string Item::original_path() const {
    if (original_parent.empty() || original_name.empty()) return {};
    return (fs::path(original_parent) / original_name).string();
}

// Puts the home trash first, then for each mount point the shared ".Trash/<uid>" and the private
// ".Trash-<uid>". For uid 1000 and "/mnt/usb" these are "/mnt/usb/.Trash/1000" and
// "/mnt/usb/.Trash-1000".
std::vector<TrashDir> trash_dirs(const fs::path& data_home, uid_t uid,
                                 const std::vector<fs::path>& mount_points) {
    std::vector<TrashDir> out;
    std::set<std::pair<dev_t, ino_t>> seen;
    auto add = [&](const fs::path& dir, const fs::path& topdir) {
        struct stat st {};
        if (!is_real_dir(dir, &st)) return;
        // The same folder can be reached through several mount points, for example a bind mount.
        // Device and inode identify it, so its items are not listed and counted twice.
        if (!seen.insert({st.st_dev, st.st_ino}).second) return;
        out.push_back({dir, topdir});
    };
    if (!data_home.empty()) {
        fs::path home = data_home / "Trash";
        struct stat st {};
        // The home trash is listed even before it exists; it is the one GIO
        // creates first.
        if (::lstat(home.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                // Recorded here as well, so that a mount point leading to the same folder does not
                // add it again. A home trash that exists but is not a folder is left out.
                seen.insert({st.st_dev, st.st_ino});
                out.push_back({home, {}});
            }
        } else {
            out.push_back({home, {}});
        }
    }
    std::string id = std::to_string(uid);
    for (const auto& top : mount_points) {
        struct stat shared {};
        fs::path dot_trash = top / ".Trash";
        // The shared folder counts only with its sticky bit set, which keeps users from renaming
        // or deleting each other's entries in it.
        if (is_real_dir(dot_trash, &shared) && (shared.st_mode & S_ISVTX)) add(dot_trash / id, top);
        struct stat own {};
        fs::path per_user = top / (".Trash-" + id);
        // Anyone who can write to the top of a volume can create a folder with this name, so it
        // must belong to the user before it is used.
        if (is_real_dir(per_user, &own) && own.st_uid == uid) add(per_user, top);
    }
    return out;
}

std::vector<TrashDir> trash_dirs() {
    std::vector<fs::path> mounts;
    if (FILE* f = ::setmntent("/proc/self/mounts", "re")) {
        struct mntent ent {};
        char buf[4096];
        while (::getmntent_r(f, &ent, buf, sizeof buf)) {
            std::string type = ent.mnt_type ? ent.mnt_type : "";
            // Probing an automount point would mount it.
            if (type == "autofs") continue;
            // The path copies the text, which lies in `buf` and is overwritten by the next
            // getmntent_r call.
            mounts.emplace_back(ent.mnt_dir);
        }
        ::endmntent(f);
    }
    return trash_dirs(fs::path(g_get_user_data_dir()), ::getuid(), mounts);
}

// Lists the items of all the folders in the order given, sorted by file name within each. A trash
// without an "info" folder counts as empty, but any other failure to open or read one makes the
// whole listing fail rather than return a partial one.
Listing list(const std::vector<TrashDir>& dirs) {
    std::vector<Item> items;
    for (const auto& dir : dirs) {
        fs::path info_dir = dir.dir / "info";
        Fd info(::open(info_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!info) {
            if (errno == ENOENT) continue;
            return std::unexpected(errno_text(info_dir, errno));
        }
        // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
        // duplicate; `info` is still needed to read the files below.
        int copy = ::dup(info.get());
        DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
        if (!d) {
            int err = errno;
            if (copy >= 0) ::close(copy);
            return std::unexpected(errno_text(info_dir, err));
        }
        std::vector<std::string> names;
        errno = 0;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // The size test leaves out a file called just ".trashinfo", which would give an item
            // with an empty name.
            if (n.size() > INFO_EXT.size() && n.ends_with(INFO_EXT)) names.push_back(n);
            errno = 0;
        }
        int err = errno;
        ::closedir(d);
        if (err != 0) return std::unexpected(errno_text(info_dir, err));
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            Item item;
            item.id = (info_dir / n).string();
            item.name = n.substr(0, n.size() - INFO_EXT.size());
            // An information file that cannot be read still gives an item, with its id and name
            // but no original path or date, so it can be purged though not put back.
            if (auto content = read_at(info.get(), n)) read_info(*content, dir, item);
            items.push_back(std::move(item));
        }
    }
    return items;
}

// Maps an information file to the content it describes: "/t/info/a.txt.trashinfo" gives
// "/t/files/a.txt", as stem drops only the last extension. The id needs two folder levels above
// the file name, so "info/a.trashinfo" and "/a.trashinfo" give none. Whether the content exists is
// not checked.
std::optional<fs::path> stored_copy(const std::string& id) {
    fs::path p(id);
    if (!p.has_filename() || !p.has_parent_path()) return std::nullopt;
    fs::path info = p.parent_path();
    if (!info.has_parent_path() || info.parent_path() == info) return std::nullopt;
    return info.parent_path() / "files" / p.stem();
}

// Gives the byte size of anything that is not a folder, and for a folder only the number of its
// direct entries, which avoids walking the tree. A symbolic link counts with its own size, not
// that of its target.
Size size_of(const Item& item) {
    auto stored = stored_copy(item.id);
    if (!stored) return {};
    struct stat st {};
    if (::lstat(stored->c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return {Size::Bytes, static_cast<uint64_t>(st.st_size)};
    Fd fd(::open(stored->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* d = fd ? ::fdopendir(fd.release()) : nullptr;
    if (!d) return {};
    uint64_t n = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") ++n;
    }
    ::closedir(d);
    return {Size::Entries, n};
}

// Deletes the items for good and goes on after a failure; only the first message is returned, and
// what was removed stays removed. An item whose content is already missing is not an error, so a
// leftover information file is cleared as well.
std::expected<void, std::string> purge(const std::vector<Item>& items) {
    std::optional<std::string> first;
    auto note = [&](std::string msg) {
        if (!first) first = std::move(msg);
    };
    for (const auto& item : items) {
        fs::path trash = trash_of(item);
        fs::path files_dir = trash / "files";
        Fd files(::open(files_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        bool removed = true;
        if (files) {
            struct stat st {};
            if (::fstatat(files.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                // remove_entry compares the entry again with this `st`, so one exchanged after the
                // fstatat above is refused instead of deleted.
                auto r = safe_remove::remove_entry(files.get(), item.name, st);
                if (!r) {
                    removed = false;
                    note(text::lossy_utf8((files_dir / item.name).native()) + ": " +
                         safe_remove::message(r.error()));
                }
            } else if (errno != ENOENT) {
                removed = false;
                note(errno_text(files_dir / item.name, errno));
            }
        } else if (errno != ENOENT) {
            removed = false;
            note(errno_text(files_dir, errno));
        }
        if (!removed) continue;  // the information file stays with what is left
        fs::path info_dir = trash / "info";
        Fd info(::open(info_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::string info_name = fs::path(item.id).filename().string();
        if (!info || (::unlinkat(info.get(), info_name.c_str(), 0) != 0 && errno != ENOENT)) {
            note(errno_text(item.id, errno));
            continue;
        }
        // Reached only when both the content and the information file are gone, so the cached size
        // is kept as long as the item is listed.
        forget_directory_size(trash, item.name);
    }
    if (first) return std::unexpected(*first);
    return {};
}

std::string occupied_message() {
    return i18n::tr(
        "Un élément porte déjà ce nom à l'emplacement d'origine : renommez-le ou déplacez-le "
        "d'abord.",
        "An item with this name already exists at the original location: rename or move it "
        "first.");
}

// Moves an item back to its original folder and name without replacing anything there. That folder
// must still exist and be reachable without symbolic links, because open_dir refuses them; it is
// not created again. The information file is removed only after the content has moved, so a failed
// attempt leaves the item in the trash.
std::expected<void, std::string> put_back(const Item& item) {
    std::string original = item.original_path();
    if (original.empty()) return std::unexpected(errno_text(item.id, EINVAL));
    fs::path trash = trash_of(item);
    fs::path files_dir = trash / "files";
    Fd files(::open(files_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!files) return std::unexpected(errno_text(files_dir, errno));
    auto parent = safe_remove::open_dir(item.original_parent);
    if (!parent) return std::unexpected(errno_text(item.original_parent, parent.error()));
    const char* from = item.name.c_str();
    const char* to = item.original_name.c_str();
    // The check for a taken name and the move are one kernel operation, so a file created at the
    // last moment is not overwritten.
    if (::renameat2(files.get(), from, parent->get(), to, RENAME_NOREPLACE) != 0) {
        // Kept because the calls below change errno; when the hard link cannot be used, it is the
        // rename's own error that is reported.
        int err = errno;
        if (err == EEXIST) return std::unexpected(occupied_message());
        struct stat st {};
        // A file system without RENAME_NOREPLACE: a file can still be put back
        // without replacing anything, by a hard link that fails when the name
        // is taken.
        bool unsupported = err == EINVAL || err == ENOSYS;
        // Folders cannot be hard linked, so for them the rename error is final. The same goes for
        // other errors such as EXDEV, when the original folder lies on another file system.
        if (!unsupported || ::fstatat(files.get(), from, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode))
            return std::unexpected(errno_text(original, err));
        if (::linkat(files.get(), from, parent->get(), to, 0) != 0) {
            if (errno == EEXIST) return std::unexpected(occupied_message());
            return std::unexpected(errno_text(original, errno));
        }
        ::unlinkat(files.get(), from, 0);
    }
    fs::path info_dir = trash / "info";
    Fd info(::open(info_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (info) ::unlinkat(info.get(), fs::path(item.id).filename().c_str(), 0);
    forget_directory_size(trash, item.name);
    return {};
}

// Finds where a file just moved to the trash is stored. A rename within a file system keeps device
// and inode, so the entry must match both as well as the recorded original path; this tells it
// from older items deleted from the same place.
std::optional<std::string> find_stored(const std::vector<TrashDir>& dirs, const fs::path& original,
                                       dev_t dev, ino_t ino) {
    std::string base = original.filename().string();
    for (const auto& dir : dirs) {
        struct stat files {};
        // An entry with device `dev` can only lie in a "files" folder on that device, so other
        // trash folders are skipped without being listed.
        if (!is_real_dir(dir.dir / "files", &files) || files.st_dev != dev) continue;
        auto listing = list({dir});
        if (!listing) continue;
        for (const auto& item : *listing) {
            if (!item.name.starts_with(base)) continue;
            if (fs::path(item.original_path()).lexically_normal() != original.lexically_normal())
                continue;
            fs::path stored = dir.dir / "files" / item.name;
            struct stat st {};
            if (::lstat(stored.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino)
                return stored.string();
        }
    }
    return std::nullopt;
}

std::optional<Item> item_of_stored(const std::vector<Item>& listing, const std::string& stored) {
    for (const auto& item : listing) {
        auto s = stored_copy(item.id);
        if (s && *s == fs::path(stored)) return item;
    }
    return std::nullopt;
}

// There are three outcomes: an error text when the move failed, a path when the stored file was
// found, and an empty optional when the move succeeded but its place in the trash is unknown.
std::expected<std::optional<std::string>, std::string> move_to_trash(const fs::path& path) {
    struct stat before {};
    // Must come before the move, since afterwards the path no longer leads to the file; its device
    // and inode are what find_stored looks for.
    bool known = ::lstat(path.c_str(), &before) == 0;
    std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    if (!g_file_trash(file.get(), nullptr, &raw)) {
        std::unique_ptr<GError, GErrorFree> err(raw);
        return std::unexpected(std::string(err ? err->message : "g_file_trash"));
    }
    if (!known) return std::optional<std::string>();
    return find_stored(trash_dirs(), path, before.st_dev, before.st_ino);
}

nlohmann::ordered_json to_json(const TrashInfo& info) {
    nlohmann::ordered_json j;
    // A missing value becomes JSON null, which keeps "unknown" apart from a real 0.
    j["bytes"] = info.bytes ? nlohmann::ordered_json(*info.bytes) : nlohmann::ordered_json();
    j["items"] = info.items ? nlohmann::ordered_json(*info.items) : nlohmann::ordered_json();
    return j;
}

nlohmann::ordered_json to_json(const EmptyResult& result) {
    nlohmann::ordered_json j;
    j["freedBytes"] = result.freedBytes;
    j["items"] = result.items ? nlohmann::ordered_json(*result.items) : nlohmann::ordered_json();
    return j;
}

// Counts the items and adds up their bytes. A listing that failed leaves both values unset. If the
// size of a single item cannot be determined, the total is left unset rather than given too low,
// while the item count still stands.
TrashInfo info_of(const Listing& listing, const Measurer& measure) {
    if (!listing) return {};
    TrashInfo info;
    info.items = listing->size();
    uint64_t total = 0;
    bool known = true;
    for (const auto& item : *listing) {
        if (!known) break;
        Size size = size_of(item);
        // Files need no measurement. Two files of 100 and 50 bytes and a folder measured at 4096
        // give 4246; if measuring the folder fails, `items` is still 3 and `bytes` is unset.
        if (size.kind == Size::Bytes) {
            total += size.value;
            continue;
        }
        auto stored = stored_copy(item.id);
        struct stat st {};
        if (!stored || ::stat(stored->c_str(), &st) != 0) {
            known = false;
            break;
        }
        auto bytes = measure(*stored);
        if (!bytes) {
            known = false;
            break;
        }
        total += *bytes;
    }
    if (known) info.bytes = total;
    return info;
}

// Returns the number of listed items when every one was purged. A single failure gives an error
// instead of a count, even though the other items may already be gone.
std::expected<uint64_t, std::string> empty(const std::vector<TrashDir>& dirs) {
    auto listing = list(dirs);
    if (!listing) return std::unexpected(listing.error());
    if (listing->empty()) return 0;
    auto purged = purge(*listing);
    if (!purged) return std::unexpected(purged.error());
    return listing->size();
}

// Returns one existing folder per file system, so that measured does not count the same free space
// twice when several trash folders share a device.
std::vector<fs::path> volumes_of(const std::vector<TrashDir>& dirs) {
    std::vector<fs::path> out;
    std::set<dev_t> seen;
    for (const auto& dir : dirs) {
        // The home trash may not exist yet: its nearest existing folder
        // stands for its file system.
        fs::path p = dir.dir;
        struct stat st {};
        // If "/home/u/.local/share/Trash" is missing, "/home/u/.local/share" is tried next, and so
        // on upwards. The loop ends at "/" at the latest, which is its own parent.
        while (::stat(p.c_str(), &st) != 0 && p.has_parent_path() && p.parent_path() != p)
            p = p.parent_path();
        if (seen.insert(st.st_dev).second) out.push_back(p);
    }
    return out;
}

// Runs `empty_op` between two readings of free space. The entries of `before` match `volumes` by
// index, and each volume should be on its own file system. If the operation fails, its error is
// returned without any figure for freed space.
std::expected<EmptyResult, std::string> measured(
    const std::function<std::expected<uint64_t, std::string>()>& empty_op,
    const std::vector<fs::path>& volumes) {
    std::vector<std::optional<uint64_t>> before;
    for (const auto& v : volumes) {
        auto space = platform::disk_space(v.string());
        before.push_back(space ? std::optional<uint64_t>(space->available) : std::nullopt);
    }
    auto count = empty_op();
    if (!count) return std::unexpected(count.error());
    EmptyResult result;
    result.items = *count;
    for (size_t i = 0; i < volumes.size(); ++i) {
        auto after = platform::disk_space(volumes[i].string());
        // Other programs may write during the operation, and the unsigned subtraction would wrap
        // if space had shrunk. A volume going from 1000 to 1500 adds 500; one going from 800 to
        // 700, or one that could not be read, adds nothing.
        if (before[i] && after && after->available >= *before[i])
            result.freedBytes += after->available - *before[i];
    }
    return result;
}

namespace imp {

TrashInfo info() {
    return info_of(list(trash_dirs()), [](const fs::path& stored) -> std::optional<uint64_t> {
        // A cell of its own that never changes: the measurement completes.
        auto m = storage_analyzer::measure_size(stored, op_always());
        if (!m) return std::nullopt;
        return m->bytes;
    });
}

std::expected<uint64_t, std::string> empty() {
    return trash_manager::empty(trash_dirs());
}

}  // namespace imp

}  // namespace trash_manager
