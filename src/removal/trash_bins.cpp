/*
 * Chooses and opens the trash that receives a moved entry, and tells which existing folders count
 * as the user's trash. For a move, `open_parent` walks from "/" to the entry's folder and notes
 * the last mount crossed; `bin_for` then takes that result with the entry's device, and opens the
 * home trash or one on that mount's top folder, making what is missing. `trash_dirs` creates
 * nothing; its list is what `open_own_trash` compares a folder with. No state is kept between
 * calls: what was checked lives on only in the descriptors handed back.
 */
#include "removal/trash_bins.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <utility>

#include "removal/trash_info.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/mount_ids.hpp"
#include "shell/mounts.hpp"
#include "shell/private_folders.hpp"
#include "shell/text.hpp"

namespace trash_manager {

namespace fs = std::filesystem;
using file_io::Fd;

namespace {

// Uses lstat, so a link to a folder is refused. `out` is written only on success; callers must not
// read it otherwise.
bool is_real_dir(const fs::path& p, struct stat* out = nullptr) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (out) *out = st;
    return true;
}

// The mount a descriptor lies on: the kernel's mount id, which also tells a
// bind mount of the same file system apart; the device where statx has no
// mount id.
std::pair<bool, uint64_t> mount_of(int fd) {
    // The flag tells which kind of number follows, so mount id 41 and device 41 never compare
    // equal when `open_parent` looks for a mount crossing.
    if (auto id = file_io::mount_id_of(fd)) return {true, *id};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {false, 0};
    return {false, static_cast<uint64_t>(st.st_dev)};
}

// The folder `name` of `at`, a real folder (not a link) owned by `uid`;
// created 0700 first when `create` and it is missing.
std::expected<Fd, int> own_dir(int at, const char* name, uid_t uid, bool create) {
    // An existing name is no failure here: it goes through the same checks below as a folder just
    // made.
    if (create && ::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    // O_PATH asks for no read permission on the folder and is enough for the later calls relative
    // to it.
    Fd fd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    // The checks are made on the open descriptor, not on the name, so the folder checked is the
    // very one returned. A folder of another user answers EPERM.
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) return std::unexpected(EPERM);
    return fd;
}

// Makes or opens the trash, then "files" and "info" below its descriptor, so all three belong
// together even if the path is renamed meanwhile. On failure the descriptors close, but folders
// already made stay. `home` is left for the caller to set.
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
    // With the data home "/home/u/.local/share" and no trash yet, the stat fails on "Trash/files"
    // and on "Trash", then answers for "share": the device where the trash would be made.
    fs::path p = data_home / "Trash" / "files";
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0) {
        // Ends the climb at "/", which is its own parent, or when a relative path runs out.
        if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
        p = p.parent_path();
    }
    return st.st_dev;
}

// The volumes GLib keeps no trash on: system mounts (the root file system,
// /boot, /tmp as a mount point, proc, tmpfs ...), and those marked
// "x-gvfs-notrash"; also a top folder the mount table does not know.
bool volume_without_trash(const fs::path& topdir) {
    return platform::volume_keeps_no_trash(topdir.native());
}

}  // namespace

std::string trash_folder_failure(const fs::path& where, int err, const fs::path& trash) {
    if (err != ENOSPC && err != EDQUOT) return errno_text(where, err);
    return text::subst(i18n::tr("Le dossier de la Corbeille n'a plus de place ({}) : rien n'a été "
                                "déplacé.",
                                "The Trash's folder has no room left ({}): nothing was moved."),
                       {text::lossy_utf8(trash.native())});
}

// With `parts` {"media", "usb", "a.txt"} and `top` 2, path_of(0, 2) is "/media/usb" and path_of(2,
// 3) is the relative "a.txt". `to` must not exceed the number of parts.
fs::path Parent::path_of(size_t from, size_t to) const {
    fs::path p = from == 0 ? fs::path("/") : fs::path();
    for (size_t i = from; i < to; ++i) p /= parts[i];
    return p;
}

std::expected<Parent, int> open_parent(const fs::path& path) {
    Parent p;
    if (!path.is_absolute()) return std::unexpected(EINVAL);
    for (const auto& part : path.relative_path()) {
        std::string c = part.string();
        // A trailing slash gives an empty last component: "/a/b/" yields the parts "a" and "b",
        // and the name is "b".
        if (c.empty() || c == ".") continue;
        if (c == "..") return std::unexpected(EINVAL);
        p.parts.push_back(std::move(c));
    }
    if (p.parts.empty()) return std::unexpected(EINVAL);
    p.name = p.parts.back();
    Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    auto mount = mount_of(fd.get());
    // A duplicate, because `fd` is replaced at each step of the walk. Until a mount is crossed,
    // `top` stays 0 and the top folder is "/".
    p.top_fd = Fd(::dup(fd.get()));
    if (!p.top_fd) return std::unexpected(errno);
    // Stops before the last component: the entry itself is never opened, so it may be a file, a
    // link or anything else.
    for (size_t i = 0; i + 1 < p.parts.size(); ++i) {
        Fd next(
            ::openat(fd.get(), p.parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        auto here = mount_of(next.get());
        // The deepest crossing wins. For "/media/usb/docs/a.txt" with a volume mounted on "usb",
        // the mount changes at i = 1, so `top` becomes 2 and the top folder "/media/usb".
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

std::expected<Bin, std::string> bin_for(const Parent& parent, dev_t dev, const Owner& owner) {
    // An unknown device (no value) never equals `dev`, so the entry then falls to the trash of its
    // volume.
    if (!owner.data_home.empty() && home_trash_device(owner.data_home) == dev) {
        fs::path home = owner.data_home / "Trash";
        if (int err = file_io::make_private_dirs(owner.data_home); err != 0)
            return std::unexpected(trash_folder_failure(owner.data_home, err, home));
        // Links on the way to the data home are followed here; from "Trash" down, `own_dir`
        // refuses them.
        Fd data(::open(owner.data_home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!data) return std::unexpected(errno_text(owner.data_home, errno));
        auto bin = open_bin(data.get(), "Trash", owner.uid, home);
        if (!bin) return std::unexpected(trash_folder_failure(home, bin.error(), home));
        bin->home = true;
        return std::move(*bin);
    }
    fs::path top = parent.topdir();
    // Must come before any folder is opened or made below, so that nothing is created on a volume
    // that keeps no trash.
    if (volume_without_trash(top)) return std::unexpected(no_trash_message());
    std::string id = std::to_string(owner.uid);
    int top_fd = parent.top_fd.get();
    // "$topdir/.Trash" is the administrator's: a real folder with the sticky
    // bit, holding one folder per user.
    Fd shared(::openat(top_fd, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (shared && ::fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        // A failure here is not reported: the user's own folder is tried next. For uid 1000 on
        // "/media/usb", that is ".Trash/1000" first, then ".Trash-1000".
        if (auto bin = open_bin(shared.get(), id.c_str(), owner.uid, top / ".Trash" / id))
            return std::move(*bin);
    }
    std::string own = ".Trash-" + id;
    auto bin = open_bin(top_fd, own.c_str(), owner.uid, top / own);
    if (!bin) return std::unexpected(trash_folder_failure(top / own, bin.error(), top / own));
    return std::move(*bin);
}

std::vector<TrashDir> trash_dirs(const fs::path& data_home, uid_t uid,
                                 const std::vector<fs::path>& mount_points) {
    std::vector<TrashDir> out;
    std::set<std::pair<dev_t, ino_t>> seen;
    // Adds a folder only when it is valid and new. The device and inode tell a volume mounted at
    // two places, so its trash is listed once, under the first path met.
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
                // Remembered so that the same folder, met again through a mount point, is not
                // listed twice. A "Trash" that is a link or a file is left out altogether.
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

std::expected<Fd, int> open_own_trash(const fs::path& dir, const std::vector<TrashDir>& trashes) {
    Fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    for (const auto& t : trashes) {
        struct stat known {};
        // Each listed folder is looked up afresh, so one that is gone, or a home trash not made
        // yet, just does not match.
        if (is_real_dir(t.dir, &known) && platform::same_file(known, st)) return fd;
    }
    // Negative, so it cannot be mistaken for an errno, which is positive.
    return std::unexpected(NOT_A_TRASH);
}

Owner running_user() {
    return {fs::path(g_get_user_data_dir()), ::getuid()};
}

std::string no_trash_message() {
    return i18n::tr(
        "Ce volume n'a pas de Corbeille (volume système ou temporaire) : rien n'a été déplacé.",
        "This volume has no Trash (a system or temporary volume): nothing was moved.");
}

}  // namespace trash_manager
