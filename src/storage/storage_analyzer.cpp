#include "storage/storage_analyzer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "shell/i18n.hpp"
#include "shell/platform.hpp"
#include "shell/text.hpp"

namespace storage_analyzer {

using filesystem_scanner::DevIno;
using filesystem_scanner::ScanIndex;

std::string path_error(const fs::path& path, int err) {
    return text::subst("{} : {}", {text::lossy_utf8(path.native()), std::strerror(err)});
}

namespace {

std::expected<Meta, int> statx_at(int dirfd, const char* name) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::unexpected(errno);
    Meta m;
    auto& st = m.st;
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = sx.stx_ino;
    st.st_mode = sx.stx_mode;
    st.st_nlink = sx.stx_nlink;
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = sx.stx_blksize;
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec >= 0) m.birth = sx.stx_btime.tv_sec;
    return m;
}

std::optional<int64_t> secs(const struct timespec& t) {
    if (t.tv_sec < 0) return std::nullopt;
    return static_cast<int64_t>(t.tv_sec);
}

std::string_view kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "dir";
    if (S_ISREG(mode)) return "file";
    if (S_ISLNK(mode)) return "symlink";
    return "other";
}

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

std::string last_component(const std::string& p) {
    size_t end = p.size();
    while (end > 0 && p[end - 1] == '/') --end;
    if (end == 0) return p;
    size_t start = p.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view name(p.data() + start, end - start);
    if (name == "." || name == "..") return name == ".." ? p : std::string();
    return std::string(name);
}

}  // namespace

std::expected<Meta, int> meta_of(const fs::path& path) {
    return statx_at(AT_FDCWD, path.c_str());
}

Meta meta_from(const struct stat& st) {
    Meta m;
    m.st = st;
    return m;
}

void put_entry(nlohmann::ordered_json& j, const Entry& e) {
    j["name"] = e.name;
    j["path"] = e.path;
    j["kind"] = e.kind;
    j["allocated"] = opt(e.allocated);
    j["logical"] = opt(e.logical);
    j["files"] = opt(e.files);
    j["dirs"] = opt(e.dirs);
    j["denied"] = e.denied;
    j["cloudOnly"] = e.cloudOnly;
    j["hidden"] = e.hidden;
    j["extension"] = e.extension;
    j["modifiedUnix"] = opt(e.modifiedUnix);
    j["createdUnix"] = opt(e.createdUnix);
    j["risk"] = risk_classifier::to_json(e.risk);
    j["fingerprint"] = e.fingerprint;
    j["symlinkTarget"] = opt(e.symlinkTarget);
}

nlohmann::ordered_json to_json(const Entry& e) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    put_entry(j, e);
    return j;
}

Entry entry_for(const fs::path& path, const Meta& meta, const ScanIndex* index,
                const Roots& roots) {
    const auto& st = meta.st;
    const std::string& raw = path.native();
    Entry e;
    e.name = text::lossy_utf8(last_component(raw));
    if (e.name.empty()) e.name = text::lossy_utf8(raw);
    e.kind = kind_of(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
        const filesystem_scanner::DirStats* s =
            index ? index->find_dir(
                        path,
                        DevIno{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
                        meta.birth)
                  : nullptr;
        if (s) {
            e.allocated = s->allocated;
            e.logical = s->logical;
            e.files = s->files;
            e.dirs = s->dirs;
            e.denied = s->denied;
        }
    } else {
        e.allocated = static_cast<uint64_t>(st.st_blocks) * 512;
        e.logical = static_cast<uint64_t>(st.st_size);
    }
    e.hidden = !e.name.empty() && e.name[0] == '.' && raw != "/";
    e.path = text::lossy_utf8(raw);
    if (S_ISREG(st.st_mode)) e.extension = filesystem_scanner::extension_of(path);
    e.modifiedUnix = secs(st.st_mtim);
    e.createdUnix = meta.birth;
    e.risk = risk_classifier::classify(path, S_ISDIR(st.st_mode), roots);
    e.fingerprint = platform::fingerprint(st);
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(raw.c_str(), target.data(), target.size());
        if (n >= 0 && static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            e.symlinkTarget = text::lossy_utf8(target);
        } else {
            e.symlinkTarget = std::string();
        }
    }
    return e;
}

// ------------------------------------------------------------ measure_size

namespace {

struct MeasureCtx {
    OpToken cancel;
    uint64_t root_dev = 0;
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> partial{false};
    std::mutex seen_mu;
    std::unordered_set<DevIno, filesystem_scanner::DevInoHash> seen;
};

void measure_walk(MeasureCtx& ctx, const std::string& dir, tbb::task_group& group) {
    if (!ctx.cancel.live()) return;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ctx.partial.store(true);
        return;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        ctx.partial.store(true);
        return;
    }
    std::vector<std::string> subdirs;
    uint64_t sum = 0;
    while (dirent* de = ::readdir(d)) {
        const char* name = de->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ctx.partial.store(true);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (static_cast<uint64_t>(st.st_dev) != ctx.root_dev) continue;
            sum += static_cast<uint64_t>(st.st_blocks) * 512;
            subdirs.push_back(dir.back() == '/' ? dir + name : dir + "/" + name);
            continue;
        }
        if (st.st_nlink > 1) {
            std::lock_guard lock(ctx.seen_mu);
            if (!ctx.seen
                     .insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)})
                     .second)
                continue;
        }
        sum += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    ::closedir(d);
    ctx.bytes.fetch_add(sum, std::memory_order_relaxed);
    for (auto& sub : subdirs)
        group.run([&ctx, &group, sub = std::move(sub)] { measure_walk(ctx, sub, group); });
}

}  // namespace

std::optional<Measure> measure_size(const fs::path& path, const OpToken& cancel) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Measure{0, false};
    if (!S_ISDIR(st.st_mode)) return Measure{static_cast<uint64_t>(st.st_blocks) * 512, false};
    MeasureCtx ctx;
    ctx.cancel = cancel;
    ctx.root_dev = static_cast<uint64_t>(st.st_dev);
    ctx.bytes.store(static_cast<uint64_t>(st.st_blocks) * 512);
    tbb::task_group group;
    measure_walk(ctx, path.native(), group);
    group.wait();
    if (!cancel.live()) return std::nullopt;
    return Measure{ctx.bytes.load(), ctx.partial.load()};
}

// ----------------------------------------------------------------- listings

nlohmann::ordered_json to_json(const Listing& l) {
    nlohmann::ordered_json j;
    j["path"] = l.path;
    j["parent"] = opt(l.parent);
    auto& rows = j["entries"] = nlohmann::ordered_json::array();
    rows.get_ref<nlohmann::ordered_json::array_t&>().reserve(l.entries.size());
    for (const auto& e : l.entries) rows.push_back(to_json(e));
    j["measured"] = l.measured;
    j["unreadable"] = l.unreadable;
    j["risk"] = risk_classifier::to_json(l.risk);
    return j;
}

std::expected<Listing, std::string> list_directory(const fs::path& path, const ScanIndex* index,
                                                   const Roots& roots) {
    auto meta = meta_of(path);
    if (!meta) return std::unexpected(path_error(path, meta.error()));
    if (!S_ISDIR(meta->st.st_mode))
        return std::unexpected(
            i18n::tr("Ce chemin n'est pas un dossier.", "This path is not a folder."));
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        std::string msg = text::subst(i18n::tr("Lecture impossible ({}).", "Cannot read ({})."),
                                      {std::strerror(err)});
        if (filesystem_scanner::hint_applies(path, roots.home, meta->st.st_uid))
            msg += " " + filesystem_scanner::ownership_hint();
        return std::unexpected(msg);
    }
    Listing l;
    const std::string& raw = path.native();
    while (true) {
        errno = 0;
        dirent* de = ::readdir(d);
        if (!de) {
            if (errno != 0) ++l.unreadable;
            break;
        }
        const char* name = de->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        auto child = statx_at(fd, name);
        if (!child) {
            ++l.unreadable;
            continue;
        }
        std::string p = raw;
        if (p.empty() || p.back() != '/') p.push_back('/');
        p.append(name);
        l.entries.push_back(entry_for(fs::path(std::move(p)), *child, index, roots));
    }
    ::closedir(d);
    l.path = text::lossy_utf8(raw);
    if (path.has_relative_path()) l.parent = text::lossy_utf8(path.parent_path().native());
    l.measured = index && risk_classifier::is_under(raw, index->root.native());
    l.risk = risk_classifier::classify(path, true, roots);
    return l;
}

nlohmann::ordered_json to_json(const Properties& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    put_entry(j, p.entry);
    j["accessedUnix"] = opt(p.accessedUnix);
    j["mode"] = p.mode;
    j["hardLinks"] = p.hardLinks;
    j["readable"] = p.readable;
    return j;
}

std::expected<Properties, std::string> properties(const fs::path& path, const ScanIndex* index,
                                                  const Roots& roots) {
    auto meta = meta_of(path);
    if (!meta) return std::unexpected(path_error(path, meta.error()));
    const auto& st = meta->st;
    Properties p;
    if (S_ISLNK(st.st_mode)) {
        p.readable = true;
    } else if (S_ISDIR(st.st_mode)) {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
        p.readable = d != nullptr;
        if (d) {
            ::closedir(d);
        } else if (fd >= 0) {
            ::close(fd);
        }
    } else if (S_ISREG(st.st_mode)) {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        p.readable = fd >= 0;
        if (fd >= 0) ::close(fd);
    } else {
        // Pipes, devices and sockets are judged by their permission bits:
        // opening them could wait for a writer or wake a device.
        p.readable =
            ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
    }
    p.accessedUnix = secs(st.st_atim);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    p.mode = mode;
    p.hardLinks = static_cast<uint64_t>(st.st_nlink);
    p.entry = entry_for(path, *meta, index, roots);
    return p;
}

std::vector<Entry> large_files(const ScanIndex& index, uint64_t min_bytes, size_t limit,
                               const Roots& roots) {
    std::vector<Entry> out;
    size_t taken = 0;
    for (const auto& f : index.largeFiles) {
        if (taken >= limit) break;
        if (f.allocated < min_bytes) continue;
        ++taken;
        auto meta = meta_of(f.path);
        if (!meta) continue;
        out.push_back(entry_for(f.path, *meta, &index, roots));
    }
    return out;
}

std::expected<void, std::string> reveal_in_file_manager(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(
            i18n::tr("Cet élément n'existe plus.", "This item no longer exists."));
    return platform::reveal(path.native());
}

// ---------------------------------------------------------------- locations

nlohmann::ordered_json to_json(const Disk& d) {
    nlohmann::ordered_json j;
    j["totalBytes"] = d.totalBytes;
    j["usedBytes"] = d.usedBytes;
    j["availableBytes"] = d.availableBytes;
    return j;
}

std::optional<Disk> disk_of(const fs::path& path) {
    auto space = platform::disk_space(path.native());
    if (!space) return std::nullopt;
    Disk d;
    d.totalBytes = space->total;
    d.availableBytes = space->available;
    d.usedBytes = space->total > space->available ? space->total - space->available : 0;
    return d;
}

nlohmann::ordered_json to_json(const Location& l) {
    nlohmann::ordered_json j;
    j["key"] = l.key;
    j["name"] = l.name;
    j["path"] = l.path;
    j["kind"] = l.kind;
    j["exists"] = l.exists;
    j["disk"] = l.disk ? to_json(*l.disk) : nlohmann::ordered_json(nullptr);
    return j;
}

Location location(std::string key, std::string name, const fs::path& path, std::string_view kind) {
    Location l;
    l.key = std::move(key);
    l.name = std::move(name);
    l.path = text::lossy_utf8(path.native());
    l.kind = kind;
    struct stat st {};
    l.exists = ::lstat(path.c_str(), &st) == 0;
    return l;
}

std::vector<Location> locations(const Roots& roots) {
    const char* h = g_get_home_dir();
    fs::path home = h ? fs::path(h) : fs::path();
    std::vector<Location> out;
    struct Std {
        GUserDirectory dir;
        const char* key;
        const char* fr;
        const char* en;
    };
    for (const Std& s :
         {Std{G_USER_DIRECTORY_DOWNLOAD, "downloads", "Téléchargements", "Downloads"},
          Std{G_USER_DIRECTORY_DOCUMENTS, "documents", "Documents", "Documents"},
          Std{G_USER_DIRECTORY_DESKTOP, "desktop", "Bureau", "Desktop"},
          Std{G_USER_DIRECTORY_PICTURES, "pictures", "Images", "Pictures"},
          Std{G_USER_DIRECTORY_VIDEOS, "movies", "Vidéos", "Movies"},
          Std{G_USER_DIRECTORY_MUSIC, "music", "Musique", "Music"}}) {
        const char* p = g_get_user_special_dir(s.dir);
        if (p) out.push_back(location(s.key, i18n::tr(s.fr, s.en), p, "personal"));
    }
    out.push_back(location("cache", "Caches (~/.cache)", home / ".cache", "library"));
    out.push_back(location("config", i18n::tr("Configuration (~/.config)", "Settings (~/.config)"),
                           home / ".config", "library"));
    out.push_back(location("dropbox", "Dropbox", home / "Dropbox", "cloud"));
    out.push_back(location("nextcloud", "Nextcloud", home / "Nextcloud", "cloud"));
    for (const auto& project : roots.projects) {
        std::string rel;
        if (risk_classifier::is_under(project.native(), home.native()))
            rel = text::lossy_utf8(project.lexically_relative(home).native());
        if (rel == ".") rel.clear();
        out.push_back(location("projects:" + rel, rel, project, "projects"));
    }
    out.push_back(location("home", i18n::tr("Dossier personnel", "Home folder"), home, "home"));
    std::erase_if(out, [](const Location& l) { return !l.exists && l.kind != "personal"; });
    Location data = location("data", i18n::tr("Disque système", "System disk"), "/", "disk");
    data.disk = disk_of("/");
    out.push_back(std::move(data));
    for (const auto& [name, path] : platform::external_volumes()) {
        fs::path vp(path);
        Location v = location("volume:" + text::lossy_utf8(vp.native()), name, vp, "volume");
        v.disk = disk_of(vp);
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace storage_analyzer
