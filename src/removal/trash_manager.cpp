#include "removal/trash_manager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixmounts.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <type_traits>

#include "removal/safe_remove.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/mounts.hpp"
#include "shell/process.hpp"
#include "shell/run_records.hpp"
#include "shell/space.hpp"
#include "shell/text.hpp"
#include "storage/storage_analyzer.hpp"

namespace trash_manager {

namespace fs = std::filesystem;
using file_io::Fd;

namespace {

constexpr std::string_view INFO_EXT = ".trashinfo";

bool is_real_dir(const fs::path& p, struct stat* out = nullptr) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (out) *out = st;
    return true;
}

// The text of a percent-encoded field; none when an escape is malformed or
// the field holds a NUL byte, escaped or not, which no path holds.
std::optional<std::string> percent_decode(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string field(s);
    std::unique_ptr<char, decltype(&g_free)> plain(g_uri_unescape_string(field.c_str(), nullptr),
                                                   &g_free);
    if (!plain) return std::nullopt;
    return std::string(plain.get());
}

// "YYYY-MM-DDThh:mm:ss" in local time; 0 when it does not read.
int64_t parse_deletion_date(const std::string& text) {
    struct tm tm {};
    int y, mo, d, h, mi, s;
    char t = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &t, &h, &mi, &s) != 7 ||
        t != 'T')
        return 0;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    time_t v = ::mktime(&tm);
    return v < 0 ? 0 : static_cast<int64_t>(v);
}

// The whole content of a small regular file below a folder descriptor; none
// when it cannot be read. A link is not followed, and a pipe put in its
// place does not block the reader.
std::optional<std::string> read_at(int dir, const std::string& name) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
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
        if (line.starts_with("Path=") && !path) path = line.substr(5);
        if (line.starts_with("DeletionDate=") && !date) date = line.substr(13);
    }
    if (date) item.deleted_unix = parse_deletion_date(*date);
    if (!path || path->empty()) return;
    auto decoded = percent_decode(*path);
    if (!decoded || decoded->empty()) return;
    fs::path original = std::move(*decoded);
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

// A failure at `where` to make the folders of the trash `trash` or one of
// its information files: a full volume (or quota) says that the Trash's
// folder has no room left.
std::string trash_folder_failure(const fs::path& where, int err, const fs::path& trash) {
    if (err != ENOSPC && err != EDQUOT) return errno_text(where, err);
    return text::subst(i18n::tr("Le dossier de la Corbeille n'a plus de place ({}) : rien n'a été "
                                "déplacé.",
                                "The Trash's folder has no room left ({}): nothing was moved."),
                       {text::lossy_utf8(trash.native())});
}

// Drops the lines of `name` from the "directorysizes" of the trash folder
// `trash`, if any. Other programs of this user (a second copy of this one, a
// file manager) change the file too: the read and the write are made under
// the lock of the file itself (file_io::lock_in_place_at) rather than of a
// lock file, which would be a name of ours in a folder the other trash
// tools own. The new file goes through a temporary of one fixed name base,
// so that the leftover of a writer that was killed goes with the next write.
void forget_directory_size_at(int trash, const std::string& name) {
    auto held = file_io::lock_in_place_at(trash, "directorysizes");
    if (!held) return;
    auto content = file_io::read_all(held->get(), nullptr, size_t{1} << 20);
    if (!content) return;
    std::istringstream in(*content);
    std::string line, kept;
    bool dropped = false;
    while (std::getline(in, line)) {
        // "size mtime percent-encoded-name"
        auto first = line.find(' ');
        auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second != std::string::npos && percent_decode(line.substr(second + 1)) == name) {
            dropped = true;
            continue;
        }
        kept += line + "\n";
    }
    if (!dropped) return;
    (void)file_io::write_file_durably_at(trash, "directorysizes", ".directorysizes", kept, 0600);
}

void forget_directory_size(const fs::path& dir, const std::string& name) {
    Fd trash(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (trash) forget_directory_size_at(trash.get(), name);
}

fs::path trash_of(const Item& item) {
    return fs::path(item.id).parent_path().parent_path();
}

// A name that can stand for one entry of a folder: "." and ".." never do.
bool entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The mount a descriptor lies on: the kernel's mount id, which also tells a
// bind mount of the same file system apart; the device where statx has no
// mount id.
std::pair<bool, uint64_t> mount_of(int fd) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID))
        return {true, sx.stx_mnt_id};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {false, 0};
    return {false, static_cast<uint64_t>(st.st_dev)};
}

// The folder holding an entry, opened from "/" one component at a time
// without following links, and the top folder of the volume it lies on.
struct Parent {
    Fd fd;
    std::string name;                // the entry's name in it
    std::vector<std::string> parts;  // every component of the entry's path, the name last
    size_t top = 0;                  // how many of `parts` lead to the volume's top folder
    Fd top_fd;

    fs::path path_of(size_t from, size_t to) const {
        fs::path p = from == 0 ? fs::path("/") : fs::path();
        for (size_t i = from; i < to; ++i) p /= parts[i];
        return p;
    }
    fs::path topdir() const { return path_of(0, top); }
};

std::expected<Parent, int> open_parent(const fs::path& path) {
    Parent p;
    if (!path.is_absolute()) return std::unexpected(EINVAL);
    for (const auto& part : path.relative_path()) {
        std::string c = part.string();
        if (c.empty() || c == ".") continue;
        if (c == "..") return std::unexpected(EINVAL);
        p.parts.push_back(std::move(c));
    }
    if (p.parts.empty()) return std::unexpected(EINVAL);
    p.name = p.parts.back();
    Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    auto mount = mount_of(fd.get());
    p.top_fd = Fd(::dup(fd.get()));
    if (!p.top_fd) return std::unexpected(errno);
    for (size_t i = 0; i + 1 < p.parts.size(); ++i) {
        Fd next(
            ::openat(fd.get(), p.parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        auto here = mount_of(next.get());
        if (here != mount) {
            mount = here;
            p.top = i + 1;
            p.top_fd = Fd(::dup(next.get()));
            if (!p.top_fd) return std::unexpected(errno);
        }
        fd = std::move(next);
    }
    p.fd = std::move(fd);
    return p;
}

// The folder `name` of `at`, a real folder (not a link) owned by `uid`;
// created 0700 first when `create` and it is missing.
std::expected<Fd, int> own_dir(int at, const char* name, uid_t uid, bool create) {
    if (create && ::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    Fd fd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) return std::unexpected(EPERM);
    return fd;
}

// A trash folder opened for a move: its "files" and "info" folders.
struct Bin {
    fs::path dir;
    Fd trash, files, info;
    bool home = false;
};

std::expected<Bin, int> open_bin(int at, const char* name, uid_t uid, fs::path dir) {
    Bin bin;
    bin.dir = std::move(dir);
    auto trash = own_dir(at, name, uid, true);
    if (!trash) return std::unexpected(trash.error());
    auto files = own_dir(trash->get(), "files", uid, true);
    if (!files) return std::unexpected(files.error());
    auto info = own_dir(trash->get(), "info", uid, true);
    if (!info) return std::unexpected(info.error());
    bin.trash = std::move(*trash);
    bin.files = std::move(*files);
    bin.info = std::move(*info);
    return bin;
}

// The device of the home trash: of its "files" folder, or, before it
// exists, of the nearest existing folder on its way.
std::optional<dev_t> home_trash_device(const fs::path& data_home) {
    fs::path p = data_home / "Trash" / "files";
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0) {
        if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
        p = p.parent_path();
    }
    return st.st_dev;
}

// The volumes GLib keeps no trash on: system mounts (the root file system,
// /boot, /tmp as a mount point, proc, tmpfs ...), and those marked
// "x-gvfs-notrash"; also a top folder the mount table does not know.
bool volume_without_trash(const fs::path& topdir) {
    GUnixMountEntry* mount = g_unix_mount_at(topdir.c_str(), nullptr);
    if (!mount) return true;
    bool refused = g_unix_mount_is_system_internal(mount);
    if (!refused) {
        const char* options = g_unix_mount_get_options(mount);
        GUnixMountPoint* point = nullptr;
        if (!options) {
            point = g_unix_mount_point_at(topdir.c_str(), nullptr);
            if (point) options = g_unix_mount_point_get_options(point);
        }
        refused = options && std::strstr(options, "x-gvfs-notrash");
        if (point) g_unix_mount_point_free(point);
    }
    g_unix_mount_free(mount);
    return refused;
}

// The trash an entry on device `dev` goes to.
std::expected<Bin, std::string> bin_for(const Parent& parent, dev_t dev, const Owner& owner) {
    if (!owner.data_home.empty() && home_trash_device(owner.data_home) == dev) {
        fs::path home = owner.data_home / "Trash";
        if (int err = file_io::make_private_dirs(owner.data_home); err != 0)
            return std::unexpected(trash_folder_failure(owner.data_home, err, home));
        Fd data(::open(owner.data_home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!data) return std::unexpected(errno_text(owner.data_home, errno));
        auto bin = open_bin(data.get(), "Trash", owner.uid, home);
        if (!bin) return std::unexpected(trash_folder_failure(home, bin.error(), home));
        bin->home = true;
        return std::move(*bin);
    }
    fs::path top = parent.topdir();
    if (volume_without_trash(top)) return std::unexpected(no_trash_message());
    std::string id = std::to_string(owner.uid);
    int top_fd = parent.top_fd.get();
    // "$topdir/.Trash" is the administrator's: a real folder with the sticky
    // bit, holding one folder per user.
    Fd shared(::openat(top_fd, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (shared && ::fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        if (auto bin = open_bin(shared.get(), id.c_str(), owner.uid, top / ".Trash" / id))
            return std::move(*bin);
    }
    std::string own = ".Trash-" + id;
    auto bin = open_bin(top_fd, own.c_str(), owner.uid, top / own);
    if (!bin) return std::unexpected(trash_folder_failure(top / own, bin.error(), top / own));
    return std::move(*bin);
}

// "YYYY-MM-DDThh:mm:ss" in local time, as the information file has it.
std::string deletion_date(time_t now) {
    struct tm tm {};
    ::localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

std::string percent_encode(const std::string& path) {
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(path.c_str(), "/", FALSE),
                                                     &g_free);
    return escaped ? std::string(escaped.get()) : path;
}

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

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string Item::original_path() const {
    if (original_parent.empty() || original_name.empty()) return {};
    return (fs::path(original_parent) / original_name).string();
}

std::vector<TrashDir> trash_dirs(const fs::path& data_home, uid_t uid,
                                 const std::vector<fs::path>& mount_points) {
    std::vector<TrashDir> out;
    std::set<std::pair<dev_t, ino_t>> seen;
    auto add = [&](const fs::path& dir, const fs::path& topdir) {
        struct stat st {};
        if (!is_real_dir(dir, &st) || st.st_uid != uid) return;
        if (!seen.insert({st.st_dev, st.st_ino}).second) return;
        out.push_back({dir, topdir});
    };
    if (!data_home.empty()) {
        fs::path home = data_home / "Trash";
        struct stat st {};
        // The home trash is listed even before it exists; it is the one a
        // move creates first.
        if (::lstat(home.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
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
        if (is_real_dir(dot_trash, &shared) && (shared.st_mode & S_ISVTX)) add(dot_trash / id, top);
        add(top / (".Trash-" + id), top);
    }
    return out;
}

std::vector<TrashDir> trash_dirs() {
    std::vector<fs::path> mounts;
    for (auto& m : platform::mount_table()) {
        // Probing an automount point would mount it.
        if (m.fs_type == "autofs") continue;
        mounts.emplace_back(std::move(m.mount_point));
    }
    return trash_dirs(fs::path(g_get_user_data_dir()), ::getuid(), mounts);
}

Listing list(const std::vector<TrashDir>& dirs) {
    std::vector<Item> items;
    for (const auto& dir : dirs) {
        fs::path info_dir = dir.dir / "info";
        Fd info(::open(info_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!info) {
            if (errno == ENOENT) continue;
            return std::unexpected(errno_text(info_dir, errno));
        }
        auto all = file_io::names_in(info.get());
        if (!all) return std::unexpected(errno_text(info_dir, all.error()));
        std::vector<std::string> names;
        for (auto& n : *all)
            if (n.size() > INFO_EXT.size() && n.ends_with(INFO_EXT) &&
                entry_name(std::string_view(n).substr(0, n.size() - INFO_EXT.size())))
                names.push_back(std::move(n));
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            Item item;
            item.id = (info_dir / n).string();
            item.name = n.substr(0, n.size() - INFO_EXT.size());
            if (auto content = read_at(info.get(), n)) read_info(*content, dir, item);
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::optional<fs::path> stored_copy(const std::string& id) {
    fs::path p(id);
    if (!p.has_filename() || !p.has_parent_path()) return std::nullopt;
    fs::path info = p.parent_path();
    if (!info.has_parent_path() || info.parent_path() == info) return std::nullopt;
    return info.parent_path() / "files" / p.stem();
}

fs::path info_file(const fs::path& stored) {
    return stored.parent_path().parent_path() / "info" /
           (stored.filename().native() + std::string(INFO_EXT));
}

Size size_of(const Item& item) {
    auto stored = stored_copy(item.id);
    if (!stored) return {};
    struct stat st {};
    if (::lstat(stored->c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return {Size::Bytes, static_cast<uint64_t>(st.st_size)};
    Fd fd(::open(stored->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return {};
    auto names = file_io::names_in(fd.get());
    if (!names) return {};
    return {Size::Entries, names->size()};
}

std::expected<void, std::string> purge(const std::vector<Item>& items) {
    std::optional<std::string> first;
    auto note = [&](std::string msg) {
        if (!first) first = std::move(msg);
    };
    for (const auto& item : items) {
        if (!entry_name(item.name)) {
            note(errno_text(item.id, EINVAL));
            continue;
        }
        fs::path trash = trash_of(item);
        fs::path files_dir = trash / "files";
        Fd files(::open(files_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        bool removed = true;
        if (files) {
            struct stat st {};
            if (::fstatat(files.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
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
        forget_directory_size(trash, item.name);
    }
    if (first) return std::unexpected(*first);
    return {};
}

Strays strays(const std::vector<TrashDir>& dirs) {
    std::vector<Stray> out;
    for (const auto& dir : dirs) {
        fs::path files_dir = dir.dir / "files";
        Fd files(::open(files_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!files) {
            if (errno == ENOENT) continue;
            return std::unexpected(errno_text(files_dir, errno));
        }
        auto names = file_io::names_in(files.get());
        if (!names) return std::unexpected(errno_text(files_dir, names.error()));
        // No "info" folder at all: every stored copy is without its file.
        Fd info(::open((dir.dir / "info").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!info && errno != ENOENT) return std::unexpected(errno_text(dir.dir / "info", errno));
        std::sort(names->begin(), names->end());
        for (auto& n : *names) {
            if (!entry_name(n)) continue;
            struct stat st {};
            std::string info_name = n + std::string(INFO_EXT);
            if (info && ::fstatat(info.get(), info_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                continue;
            if (info && errno != ENOENT) continue;  // an information file may be there
            out.push_back({dir.dir, std::move(n)});
        }
    }
    return out;
}

std::expected<void, std::string> purge(const std::vector<Stray>& strays) {
    std::optional<std::string> first;
    for (const auto& stray : strays) {
        if (!entry_name(stray.name)) continue;
        fs::path files_dir = stray.dir / "files";
        Fd files(::open(files_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!files || ::fstatat(files.get(), stray.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && !first) first = errno_text(files_dir / stray.name, errno);
            continue;
        }
        auto r = safe_remove::remove_entry(files.get(), stray.name, st);
        if (!r) {
            if (!first)
                first = text::lossy_utf8((files_dir / stray.name).native()) + ": " +
                        safe_remove::message(r.error());
            continue;
        }
        forget_directory_size(stray.dir, stray.name);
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

std::expected<TakenOut, std::string> put_back(const Item& item) {
    std::string original = item.original_path();
    if (original.empty() || !entry_name(item.name) || !entry_name(item.original_name))
        return std::unexpected(errno_text(item.id, EINVAL));
    fs::path trash = trash_of(item);
    fs::path files_dir = trash / "files";
    Fd files(::open(files_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!files) return std::unexpected(errno_text(files_dir, errno));
    auto parent = safe_remove::open_dir(item.original_parent);
    if (!parent) return std::unexpected(errno_text(item.original_parent, parent.error()));
    const char* from = item.name.c_str();
    const char* to = item.original_name.c_str();
    if (::renameat2(files.get(), from, parent->get(), to, RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EEXIST) return std::unexpected(occupied_message());
        struct stat st {};
        // A file system without RENAME_NOREPLACE: a file can still be put back
        // without replacing anything, by a hard link that fails when the name
        // is taken.
        bool unsupported = err == EINVAL || err == ENOSYS;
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
    const std::string info_name = fs::path(item.id).filename();
    TakenOut out{files_dir / item.name, info_dir / info_name, std::nullopt};
    Fd info(::open(info_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat meta {};
    if (info && ::fstatat(info.get(), info_name.c_str(), &meta, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::unlinkat(info.get(), info_name.c_str(), 0) == 0)
        out.info_meta = meta;
    forget_directory_size(trash, item.name);
    return out;
}

Owner running_user() {
    return {fs::path(g_get_user_data_dir()), ::getuid()};
}

std::string no_trash_message() {
    return i18n::tr(
        "Ce volume n'a pas de Corbeille (volume système ou temporaire) : rien n'a été déplacé.",
        "This volume has no Trash (a system or temporary volume): nothing was moved.");
}

// One prepared move: the entry's folder, its trash, and the information file
// that reserves its stored name.
struct Batch::State {
    struct Move {
        fs::path path;
        Parent parent;
        std::shared_ptr<Bin> bin;
        std::string info_name, stored;
        Fd info;  // open until synced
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
    std::optional<std::string> record_error;
    bool keep_record = false;  // its moves are not written down elsewhere yet
    // The trash of each (device, volume top folder) met.
    std::map<std::pair<dev_t, std::string>, std::expected<std::shared_ptr<Bin>, std::string>> bins;

    void drop(Move& m) {
        if (!m.open) return;
        m.open = false;
        m.info.reset();
        ::unlinkat(m.bin->info.get(), m.info_name.c_str(), 0);
    }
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

std::string unrecorded_message(const std::string& why) {
    return text::subst(i18n::tr("Non déplacé : la trace de ce déplacement n'a pas pu être "
                                "enregistrée ({}).",
                                "Not moved: the record of this move could not be saved ({})."),
                       {text::lossy_utf8(why)});
}

namespace {

constexpr std::string_view AHEAD_RECORD = ".ahead";
constexpr size_t AHEAD_LIMIT = 4 << 20;

// The lines of a batch's record. Names and paths are hex (they need not be
// UTF-8); every line ends with "end", so a line cut short by a full disk
// never reads as another.
//
// Before an information file is made, the move it is for: the trash folder,
// the file's name and the trash's device; the entry's device and inode (the
// stored copy keeps them), its allocated size and path, and the text the
// file is to hold.
std::string move_line(const fs::path& trash, const std::string& info_name, dev_t trash_dev,
                      const struct stat& entry, uint64_t allocated, const std::string& original,
                      const std::string& text) {
    return "move " + run_records::hex(trash.native()) + " " + run_records::hex(info_name) + " " +
           std::to_string(trash_dev) + " " + std::to_string(entry.st_dev) + " " +
           std::to_string(entry.st_ino) + " " + std::to_string(allocated) + " " +
           run_records::hex(original) + " " + run_records::hex(text) + " end\n";
}

// Once it is written, the file itself: its device, inode and birth time,
// then its inode's generation, change time and size (run_records::Identity;
// -1 for what the file system does not give).
std::string made_line(const fs::path& trash, const std::string& info_name,
                      const run_records::Identity& id) {
    auto field = [](const auto& v) { return v ? std::to_string(*v) : std::string("-1"); };
    return "made " + run_records::hex(trash.native()) + " " + run_records::hex(info_name) + " " +
           std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + field(id.birth) + " " +
           field(id.generation) + " " + field(id.ctime) + " " + field(id.size) + " end\n";
}

// What a record tells of one information file.
struct Ahead {
    std::optional<uint64_t> trash_dev;
    // The move, when its line was written.
    bool move = false;
    uint64_t entry_dev = 0, entry_ino = 0, allocated = 0;
    std::string original, text;
    // The file made, when its line was written.
    bool made = false;
    run_records::Identity made_as;
};

// The files a record names, by trash folder and name. Lines that do not
// read (cut short, or of another form) are passed over; the made lines of
// earlier versions, without the fields after the birth time ("made TRASH
// NAME DEV INO BIRTH end", and before them "TRASH NAME DEV INO BIRTH"),
// still read, their file then told only by the birth time when one was
// written.
std::map<std::pair<std::string, std::string>, Ahead> read_ahead(std::string_view text) {
    std::map<std::pair<std::string, std::string>, Ahead> out;
    std::istringstream lines{std::string(text)};
    std::string line;
    auto named = [](const std::optional<std::string>& trash,
                    const std::optional<std::string>& name) {
        return trash && name && !trash->empty() && (*trash)[0] == '/' &&
               name->ends_with(INFO_EXT) && name->size() > INFO_EXT.size() &&
               name->find('/') == std::string::npos;
    };
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;) f.push_back(std::move(w));
        auto number = [](const std::string& w, auto& into) {
            std::istringstream n(w);
            return static_cast<bool>(n >> into) && n.eof();
        };
        if (f.size() == 10 && f[0] == "move" && f[9] == "end") {
            auto trash = run_records::unhex(f[1]), name = run_records::unhex(f[2]);
            auto original = run_records::unhex(f[7]), info = run_records::unhex(f[8]);
            uint64_t tdev = 0;
            Ahead a;
            if (!named(trash, name) || !original || !info || !number(f[3], tdev) ||
                !number(f[4], a.entry_dev) || !number(f[5], a.entry_ino) ||
                !number(f[6], a.allocated))
                continue;
            Ahead& at = out[{*trash, *name}];
            at.trash_dev = tdev;
            at.move = true;
            at.entry_dev = a.entry_dev;
            at.entry_ino = a.entry_ino;
            at.allocated = a.allocated;
            at.original = std::move(*original);
            at.text = std::move(*info);
            continue;
        }
        const bool made = (f.size() == 7 || f.size() == 10) && f[0] == "made" && f.back() == "end";
        if (!made && f.size() != 5) continue;
        const size_t k = made ? 1 : 0;
        auto trash = run_records::unhex(f[k]), name = run_records::unhex(f[k + 1]);
        run_records::Identity id;
        // -1 where the file system gave none.
        auto optional = [&](const std::string& w, auto& into) {
            long long v = 0;
            if (!number(w, v) || v < -1) return false;
            if (v >= 0) into = static_cast<std::remove_reference_t<decltype(*into)>>(v);
            return true;
        };
        if (!named(trash, name) || !number(f[k + 2], id.dev) || !number(f[k + 3], id.ino) ||
            !optional(f[k + 4], id.birth))
            continue;
        if (f.size() == 10 && (!optional(f[6], id.generation) || !optional(f[7], id.ctime) ||
                               !optional(f[8], id.size)))
            continue;
        Ahead& at = out[{*trash, *name}];
        at.made = true;
        at.made_as = id;
        if (!at.trash_dev) at.trash_dev = id.dev;
    }
    return out;
}

// The deletion time an information file's text gives; 0 when none reads.
int64_t deletion_of(const std::string& text) {
    auto at = text.find("\nDeletionDate=");
    if (at == std::string::npos) return 0;
    auto end = text.find('\n', at + 1);
    return parse_deletion_date(
        text.substr(at + 14, end == std::string::npos ? end : end - at - 14));
}

// Whether a trash folder that cannot be found is away with its volume (an
// unmounted volume: the nearest folder above it lies on another device)
// rather than gone from it.
bool volume_away(const fs::path& trash, uint64_t dev) {
    fs::path p = trash;
    struct stat st {};
    while (p.has_parent_path() && p.parent_path() != p) {
        p = p.parent_path();
        if (::lstat(p.c_str(), &st) == 0) return static_cast<uint64_t>(st.st_dev) != dev;
    }
    return true;
}

// Settles what a record names: an information file that is still the one
// written and whose entry never came into the trash goes; one whose entry
// did move is a move to write down (`moved`). True when nothing of it is
// left to settle; false while a trash folder cannot be reached (its volume
// away) or a file cannot be told.
bool settle_ahead(std::string_view text, std::vector<Moved>& moved) {
    bool settled = true;
    for (const auto& [key, a] : read_ahead(text)) {
        const fs::path bin(key.first);
        const std::string& name = key.second;
        Fd trash(::open(bin.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!trash) {
            // Not there: kept while its volume is away, for when it is back.
            if (errno != ENOENT || !a.trash_dev || volume_away(bin, *a.trash_dev)) settled = false;
            continue;
        }
        Fd info(::openat(trash.get(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!info) {
            if (errno != ENOENT) settled = false;
            continue;
        }
        struct stat st {};
        if (::fstatat(info.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) settled = false;
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // The very file written: by its identity when that was written down
        // and tells it, else by what it holds, all or the first part of the
        // text it was to hold.
        if (a.made && (run_records::tells(a.made_as) || !a.move)) {
            if (!run_records::still_the_file(info.get(), name, st, a.made_as)) continue;
        } else {
            if (!a.move || static_cast<uint64_t>(st.st_size) > a.text.size()) continue;
            Fd fd(
                ::openat(info.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            auto content =
                fd ? file_io::read_all(fd.get(), nullptr, a.text.size() + 1) : std::nullopt;
            if (!content) {
                settled = false;
                continue;
            }
            if (!a.text.starts_with(*content)) continue;
        }
        const std::string stored = name.substr(0, name.size() - INFO_EXT.size());
        Fd files(::openat(trash.get(), "files", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat there {};
        if (files && ::fstatat(files.get(), stored.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            // Its entry moved: a move to write down, when the record says
            // whose (an entry of this name that is another file is not).
            if (a.move && static_cast<uint64_t>(there.st_dev) == a.entry_dev &&
                static_cast<uint64_t>(there.st_ino) == a.entry_ino)
                moved.push_back({a.original, (bin / "files" / stored).string(), a.allocated,
                                 deletion_of(a.text)});
            continue;
        }
        if (errno != ENOENT) {
            settled = false;  // whether it moved cannot be told
            continue;
        }
        if (::unlinkat(info.get(), name.c_str(), 0) != 0 && errno != ENOENT) settled = false;
    }
    return settled;
}

}  // namespace

void sweep_ahead(const fs::path& folder, const Unrecorded& write_down) {
    Fd dir = run_records::open_folder(folder, false);
    if (!dir) return;
    run_records::sweep(dir.get(), AHEAD_RECORD, AHEAD_LIMIT, [&](std::string_view text) {
        std::vector<Moved> moved;
        bool settled = settle_ahead(text, moved);
        // Moves written down nowhere else keep the record until they are.
        if (!moved.empty() && !(write_down && write_down(moved))) settled = false;
        return settled;
    });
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
    if (!same_file(st, seen))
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
    std::string info_text = "[Trash Info]\nPath=" + percent_encode(original.string()) +
                            "\nDeletionDate=" + deletion_date(::time(nullptr)) + "\n";

    // The record comes first: made before this batch's first information
    // file, each move written in it before its file is made, so that
    // whatever a kill leaves, the next sweep knows it.
    auto unrecorded = [&](int err) {
        state_->record_error = process::error_text(err);
        return std::unexpected(unrecorded_message(*state_->record_error));
    };
    struct stat trash_st {};
    if (state_->recorded) {
        if (!state_->record) {
            auto made = run_records::create(state_->records.get(), AHEAD_RECORD,
                                            [](std::string_view) { return ""; });
            if (!made) return unrecorded(made.error());
            state_->record = std::move(*made);
        }
        if (::fstat(bin->info.get(), &trash_st) != 0) return unrecorded(errno);
    }

    std::string stem = stem_of(name);
    for (unsigned n = 1;; ++n) {
        std::string stored = n == 1 ? stem : stem + "." + std::to_string(n);
        std::string info_name = stored + std::string(INFO_EXT);
        if (state_->record) {
            if (int err = file_io::write_all(state_->record->fd.get(),
                                             move_line(bin->dir, info_name, trash_st.st_dev, st,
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
            info.reset();
            ::unlinkat(bin->info.get(), info_name.c_str(), 0);
            return std::unexpected(
                trash_folder_failure(bin->dir / "info" / info_name, err, bin->dir));
        }
        // Which file it is, for a sweep to tell it from another of that name
        // (when this line is lost, what the file holds tells it). Written
        // once the file holds its text: where the file system keeps no birth
        // time, its change time and size as it is left are part of it.
        struct stat written {};
        if (state_->record && ::fstat(info.get(), &written) == 0)
            (void)file_io::write_all(
                state_->record->fd.get(),
                made_line(bin->dir, info_name,
                          run_records::identity_of(bin->info.get(), info_name, written)));
        // A stored copy left without its information file keeps its name.
        struct stat taken {};
        if (::fstatat(bin->files.get(), stored.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
            info.reset();
            ::unlinkat(bin->info.get(), info_name.c_str(), 0);
            continue;
        }
        State::Move m;
        m.path = path;
        m.parent = std::move(*parent);
        m.bin = std::move(bin);
        m.info_name = std::move(info_name);
        m.stored = std::move(stored);
        m.info = std::move(info);
        state_->moves.push_back(std::move(m));
        return state_->moves.size() - 1;
    }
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

std::expected<std::string, std::string> Batch::commit(size_t move, const struct stat& seen) {
    auto replaced = [] {
        return std::unexpected(safe_remove::message({safe_remove::Why::Replaced, ESTALE, ""}));
    };
    for (int attempt = 0;; ++attempt) {
        if (move >= state_->moves.size() || !state_->moves[move].open)
            return std::unexpected(errno_text(
                move < state_->moves.size() ? state_->moves[move].path : fs::path(), EINVAL));
        State::Move& m = state_->moves[move];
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
        if (!same_file(st, seen)) {
            state_->drop(m);
            return replaced();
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
        // The name may have been given to another file between the check and
        // the rename: such a file goes back where it was.
        struct stat now {};
        if (::fstatat(m.bin->files.get(), m.stored.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(now, seen)) {
            if (::renameat2(m.bin->files.get(), m.stored.c_str(), m.parent.fd.get(), name.c_str(),
                            RENAME_NOREPLACE) == 0)
                state_->drop(m);
            else
                m.open = false;  // the information file stays with what it describes
            return replaced();
        }
        m.open = false;
        // A folder of that name trashed before and put back by a tool that
        // left its line behind must not lend its size to this one.
        forget_directory_size_at(m.bin->trash.get(), m.stored);
        return (m.bin->dir / "files" / m.stored).string();
    }
}

void Batch::drop(size_t move) {
    if (move < state_->moves.size()) state_->drop(state_->moves[move]);
}

std::vector<fs::path> Batch::waiting() const {
    std::vector<fs::path> out;
    for (const auto& m : state_->moves)
        if (m.open) out.push_back(m.bin->dir / "info" / m.info_name);
    return out;
}

std::expected<std::string, std::string> move_to_trash(const fs::path& path, const struct stat& seen,
                                                      const Owner& owner) {
    Batch batch(owner);
    auto move = batch.prepare(path, seen);
    if (!move) return std::unexpected(move.error());
    batch.sync();
    return batch.commit(*move, seen);
}

std::expected<std::string, std::string> move_to_trash(const fs::path& path,
                                                      const struct stat& seen) {
    return move_to_trash(path, seen, running_user());
}

nlohmann::ordered_json to_json(const TrashInfo& info) {
    nlohmann::ordered_json j;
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

namespace {

// Whether the stored copy of a listed item is there: an information file
// whose copy is gone stands for nothing. An unreadable one counts as there.
bool stored_there(const Item& item) {
    auto stored = stored_copy(item.id);
    struct stat st {};
    return !stored || ::lstat(stored->c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

TrashInfo info_of(const Listing& listing, const Strays& extra, const Measurer& measure) {
    if (!listing || !extra) return {};
    TrashInfo info;
    uint64_t count = 0, total = 0;
    bool known = true;
    // A folder's size comes from `measure`; that of anything else from its
    // own metadata.
    auto add = [&](const std::optional<fs::path>& stored, Size size) {
        if (!known) return;
        if (size.kind == Size::Bytes) {
            total += size.value;
            return;
        }
        struct stat st {};
        if (!stored || ::stat(stored->c_str(), &st) != 0) {
            known = false;
            return;
        }
        auto bytes = measure(*stored);
        if (!bytes) {
            known = false;
            return;
        }
        total += *bytes;
    };
    for (const auto& item : *listing) {
        if (!stored_there(item)) continue;
        ++count;
        add(stored_copy(item.id), size_of(item));
    }
    for (const auto& stray : *extra) {
        ++count;
        fs::path stored = stray.dir / "files" / stray.name;
        struct stat st {};
        Size size;
        if (::lstat(stored.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            size = {Size::Bytes, static_cast<uint64_t>(st.st_size)};
        add(stored, size);
    }
    info.items = count;
    if (known) info.bytes = total;
    return info;
}

std::expected<uint64_t, std::string> empty(const std::vector<TrashDir>& dirs) {
    auto listing = list(dirs);
    if (!listing) return std::unexpected(listing.error());
    auto extra = strays(dirs);
    if (!extra) return std::unexpected(extra.error());
    uint64_t count = extra->size();
    for (const auto& item : *listing) count += stored_there(item);
    if (listing->empty() && extra->empty()) return 0;
    auto purged = purge(*listing);
    auto swept = purge(*extra);
    if (!purged) return std::unexpected(purged.error());
    if (!swept) return std::unexpected(swept.error());
    return count;
}

std::vector<fs::path> volumes_of(const std::vector<TrashDir>& dirs) {
    std::vector<fs::path> out;
    std::set<dev_t> seen;
    for (const auto& dir : dirs) {
        // The home trash may not exist yet: its nearest existing folder
        // stands for its file system.
        fs::path p = dir.dir;
        struct stat st {};
        while (::stat(p.c_str(), &st) != 0 && p.has_parent_path() && p.parent_path() != p)
            p = p.parent_path();
        if (seen.insert(st.st_dev).second) out.push_back(p);
    }
    return out;
}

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
        if (before[i] && after && after->available >= *before[i])
            result.freedBytes += after->available - *before[i];
    }
    return result;
}

namespace imp {

TrashInfo info() {
    auto dirs = trash_dirs();
    return info_of(list(dirs), strays(dirs), [](const fs::path& stored) -> std::optional<uint64_t> {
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
