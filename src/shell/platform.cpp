#include "shell/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "shell/blocking_pool.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"

namespace platform {

namespace {

// ---- Small helpers ----

using file_io::Fd;

using DirPtr = file_io::Dir;

struct CFree {
    void operator()(void* p) const { std::free(p); }
};
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The whole content of a small file (pseudo-files of /proc and /sys report no
// size, so read to the end).
std::optional<std::string> read_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return file_io::read_all(fd.get());
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> first_regular(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        if (is_regular_file(c)) return c;
    }
    return std::nullopt;
}

// ---- Disk kind ----

struct Mount {
    uint64_t id = 0;
    std::string point;
    unsigned major = 0, minor = 0;
    std::string root;           // the mount's root within its file system
    bool root_deleted = false;  // that root was removed since
    std::string type;
    std::string source;
    std::string options;  // the super block's options, as the table writes them
};

// Undoes the octal escapes (\040 for a space...) of /proc mount tables.
std::string unescape_mount_field(std::string_view s) {
    auto octal = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::vector<Mount> parse_mountinfo(std::string_view text) {
    std::vector<Mount> mounts;
    for (auto line : text::split_lines(text)) {
        std::vector<std::string_view> fields;
        size_t i = 0;
        while (i < line.size()) {
            size_t end = line.find(' ', i);
            if (end == std::string_view::npos) end = line.size();
            if (end > i) fields.push_back(line.substr(i, end - i));
            i = end + 1;
        }
        if (fields.size() < 5) continue;
        Mount m;
        auto dev = fields[2];
        auto colon = dev.find(':');
        if (colon == std::string_view::npos) continue;
        auto number = [](std::string_view t, unsigned& v) {
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            return ec == std::errc() && end == t.data() + t.size();
        };
        if (!number(dev.substr(0, colon), m.major) || !number(dev.substr(colon + 1), m.minor)) {
            continue;
        }
        auto [id_end, id_ec] =
            std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), m.id);
        if (id_ec != std::errc() || id_end != fields[0].data() + fields[0].size()) continue;
        // The kernel names a removed root with "//deleted" after its path,
        // which no path itself can end with.
        m.root_deleted = fields[3].ends_with("//deleted");
        m.root = unescape_mount_field(fields[3]);
        m.point = unescape_mount_field(fields[4]);
        // After the optional fields comes "-", the file-system type and the source.
        for (size_t k = 5; k < fields.size(); ++k) {
            if (fields[k] == "-") {
                if (k + 1 < fields.size()) m.type = unescape_mount_field(fields[k + 1]);
                if (k + 2 < fields.size()) m.source = unescape_mount_field(fields[k + 2]);
                if (k + 3 < fields.size()) m.options = std::string(fields[k + 3]);
                break;
            }
        }
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// Whether a block device name is one whose "rotational" flag is the
// kernel's default for a queue rather than a report of real hardware:
// virtio-blk "vd*", xen "xvd*", network "nbd*", compressed RAM "zram*" and
// loop devices.
bool virtual_device_name(std::string_view name) {
    auto letters_after = [&](std::string_view prefix) {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
        for (char c : name.substr(prefix.size()))
            if (c < 'a' || c > 'z') return false;
        return true;
    };
    auto digits_after = [&](std::string_view prefix) {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
        for (char c : name.substr(prefix.size()))
            if (c < '0' || c > '9') return false;
        return true;
    };
    return letters_after("vd") || letters_after("xvd") || digits_after("nbd") ||
           digits_after("zram") || digits_after("loop");
}

// The folder of the disk that a resolved device folder belongs to: itself
// when it has a queue, else its parent (a partition).
std::optional<std::string> disk_folder(const std::string& dir) {
    struct stat st;
    if (::stat((dir + "/queue").c_str(), &st) == 0) return dir;
    auto slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    std::string parent = dir.substr(0, slash);
    if (::stat((parent + "/queue").c_str(), &st) == 0) return parent;
    return std::nullopt;
}

// The kind of the disk in folder `dir`: true for a hard disk, false for a
// solid-state one, nullopt when undetermined. A device-mapper or RAID device
// ("dm-*", "md*") built only on devices of undetermined kind is itself of
// undetermined kind.
std::optional<bool> disk_kind(const std::string& dir, int depth) {
    auto disk = disk_folder(dir);
    if (!disk) return std::nullopt;
    std::string name = disk->substr(disk->rfind('/') + 1);
    if (virtual_device_name(name)) return std::nullopt;
    if (depth < 8 && (name.starts_with("dm-") || name.starts_with("md"))) {
        std::error_code ec;
        bool any = false, all_undetermined = true;
        for (const auto& slave : std::filesystem::directory_iterator(*disk + "/slaves", ec)) {
            std::unique_ptr<char, CFree> real(::realpath(slave.path().c_str(), nullptr));
            if (!real) continue;
            any = true;
            if (disk_kind(real.get(), depth + 1)) all_undetermined = false;
        }
        if (any && all_undetermined) return std::nullopt;
    }
    auto flag = read_file(*disk + "/queue/rotational");
    if (!flag) return std::nullopt;
    return text::trim(*flag) == "1";
}

// The kind of a block device by its number; nullopt when the device is not
// known there or its kind is undetermined.
std::optional<bool> device_is_rotational(const std::string& sys_dev_block, unsigned major,
                                         unsigned minor) {
    std::string link = sys_dev_block + "/" + std::to_string(major) + ":" + std::to_string(minor);
    std::unique_ptr<char, CFree> real(::realpath(link.c_str(), nullptr));
    if (!real) return std::nullopt;
    return disk_kind(real.get(), 0);
}

// Whether the disk of a block device reports itself removable; false when
// the device is not known there.
bool device_is_removable(const std::string& sys_dev_block, unsigned major, unsigned minor) {
    std::string link = sys_dev_block + "/" + std::to_string(major) + ":" + std::to_string(minor);
    std::unique_ptr<char, CFree> real(::realpath(link.c_str(), nullptr));
    if (!real) return false;
    auto disk = disk_folder(real.get());
    if (!disk) return false;
    auto flag = read_file(*disk + "/removable");
    return flag && text::trim(*flag) == "1";
}

// The tests' mount table, when MOUNT_TABLE names a file (its text, or none
// when it cannot be read); not set otherwise.
std::optional<std::optional<std::string>> given_mount_table() {
    const char* file = std::getenv(MOUNT_TABLE);
    if (!file || !*file) return std::nullopt;
    return read_file(file);
}

// This process's mount table as text: the tests' when they give one.
std::optional<std::string> read_mount_table() {
    if (auto given = given_mount_table()) return *given;
    return read_file("/proc/self/mountinfo");
}

bool probe(const std::string& path) {
    auto table = read_mount_table();
    if (!table) return false;
    return rotational::judge(path, *table, "/sys/dev/block");
}

}  // namespace

// ---- File systems and disks ----

std::expected<std::optional<Space>, std::string> space_in_table(std::string_view table,
                                                                std::string_view path) {
    auto parsed = json_read::parse_strict(table);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_object())
        return std::unexpected("invalid type: " + json_read::describe(*parsed) +
                               ", expected a map");
    std::optional<Space> found;
    size_t depth = 0;
    for (const auto& [folder, figures] : parsed->items()) {
        if (!figures.is_object() || figures.size() != 2 || !figures.contains("available") ||
            !figures.contains("total"))
            return std::unexpected("`" + folder + "`: expected {\"available\", \"total\"}");
        auto available = json_read::read_unsigned<uint64_t>(figures["available"]);
        auto total = json_read::read_unsigned<uint64_t>(figures["total"]);
        if (!available) return std::unexpected("`" + folder + "`: " + available.error());
        if (!total) return std::unexpected("`" + folder + "`: " + total.error());
        if (*available > *total)
            return std::unexpected("`" + folder + "`: more available than in total");
        const size_t d = paths::components(folder).size();
        if (paths::is_under(path, folder) && (!found || d > depth)) {
            found = Space{*total, *available};
            depth = d;
        }
    }
    return found;
}

namespace {

// The figures the tests' table gives `path`: not set when there is no table
// or it leaves the path out, none when the table is unreadable.
std::optional<std::optional<Space>> given_space(const std::string& path) {
    const char* file = std::getenv(DISK_SPACE_TABLE);
    if (!file || !*file) return std::nullopt;
    auto table = read_file(file);
    if (!table) return std::nullopt;
    auto given = space_in_table(*table, path);
    if (!given) return std::optional<Space>();
    if (!*given) return std::nullopt;
    return *given;
}

}  // namespace

std::optional<Space> disk_space(const std::string& path) {
    struct statvfs fs;
    if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    if (auto given = given_space(path)) return *given;
    return Space{static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize,
                 static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize};
}

std::string executable(const std::string& name, const std::vector<std::string>& candidates) {
    return first_regular(candidates).value_or(name);
}

std::vector<std::string> mount_points(std::string_view mountinfo) {
    std::vector<std::string> points;
    for (auto& m : parse_mountinfo(mountinfo)) points.push_back(std::move(m.point));
    return points;
}

namespace {

// This process's mount table, parsed (the tests' when they give one); none
// when it cannot be read. It stays open: the kernel marks it for poll
// (POLLPRI) at every change of the mount namespace it was opened in, and only
// then, or once the process is in another namespace, is it read again, so a
// run over many items reads it once.
std::shared_ptr<const std::vector<Mount>> own_mounts() {
    if (auto given = given_mount_table()) {
        if (!*given) return nullptr;
        return std::make_shared<const std::vector<Mount>>(parse_mountinfo(**given));
    }
    static std::mutex lock;
    static Fd table;
    static std::shared_ptr<const std::vector<Mount>> known;
    static std::pair<dev_t, ino_t> space{};
    std::lock_guard guard(lock);
    struct stat ns {};
    const bool ns_known = ::stat("/proc/thread-self/ns/mnt", &ns) == 0;
    if (!ns_known || std::pair{ns.st_dev, ns.st_ino} != space) {
        table.reset();
        known.reset();
        space = ns_known ? std::pair{ns.st_dev, ns.st_ino} : std::pair<dev_t, ino_t>{};
    }
    if (table && known) {
        struct pollfd p {
            table.get(), POLLPRI, 0
        };
        // Nothing to report: the table is as it was read.
        if (::poll(&p, 1, 0) == 0) return known;
    }
    known.reset();
    if (!table) table = Fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!table) return nullptr;
    // A change between the poll and this read only makes the next poll
    // report one more.
    std::optional<std::string> text;
    if (::lseek(table.get(), 0, SEEK_SET) == 0) text = file_io::read_all(table.get());
    if (!text) {
        table.reset();
        return nullptr;
    }
    known = std::make_shared<const std::vector<Mount>>(parse_mountinfo(*text));
    return known;
}

// The place of `path` seen on the mount `m`.
std::optional<FsPlace> place_on(const Mount& m, std::string_view path) {
    if (m.root_deleted || m.root.empty() || m.root[0] != '/') return std::nullopt;
    if (path.empty() || path[0] != '/' || paths::has_dot_component(path)) return std::nullopt;
    std::string below;
    if (!paths::same_path(path, m.point)) {
        auto rel = paths::relative_part(path, m.point);
        if (!rel) return std::nullopt;
        below = std::move(*rel);
    }
    return FsPlace{m.major, m.minor, paths::join(paths::normal_form(m.root), below)};
}

std::optional<FsPlace> place_among(const std::vector<Mount>& mounts, uint64_t mount_id,
                                   std::string_view path) {
    for (const auto& m : mounts)
        if (m.id == mount_id) return place_on(m, path);
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> mount_points() {
    auto mounts = own_mounts();
    if (!mounts) return std::nullopt;
    std::vector<std::string> points;
    points.reserve(mounts->size());
    for (const auto& m : *mounts) points.push_back(m.point);
    return points;
}

bool at_or_below(const FsPlace& inner, const FsPlace& outer) {
    return inner.major == outer.major && inner.minor == outer.minor &&
           paths::is_under(inner.path, outer.path);
}

std::optional<FsPlace> place_in(std::string_view mountinfo, uint64_t mount_id,
                                std::string_view path) {
    return place_among(parse_mountinfo(mountinfo), mount_id, path);
}

std::optional<FsPlace> place_of(const std::string& path) {
    // The mount first: a mount made since is then in the table read after.
    auto look = file_io::look_at(AT_FDCWD, path.c_str());
    if (!look || !look->mount_id) return std::nullopt;
    auto mounts = own_mounts();
    if (!mounts) return std::nullopt;
    return place_among(*mounts, *look->mount_id, path);
}

// ---- Overlays ----

namespace {

// A folder as an overlay's options name it: overlayfs takes a backslash
// before any character as that character.
std::string overlay_unescaped(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out.push_back(s[i]);
    }
    return out;
}

// The folders an overlay stacks, from its super block's options as the
// table writes them (each value's octal escapes still in): "upperdir", then
// the lower folders of "lowerdir" (split at the colons overlayfs does not
// take as part of a name, up to the "::" after which only data-only folders
// come) or of each "lowerdir+". The data-only folders ("datadir+" too) are
// left out: no name of the overlay reaches their files. So are relative
// folders, which named a place only for the program that mounted it.
std::vector<std::string> layers_in(std::string_view options) {
    std::vector<std::string> upper, lower;
    size_t i = 0;
    while (i <= options.size()) {
        size_t end = options.find(',', i);
        if (end == std::string_view::npos) end = options.size();
        const std::string_view option = options.substr(i, end - i);
        i = end + 1;
        const size_t eq = option.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = option.substr(0, eq);
        const std::string value = unescape_mount_field(option.substr(eq + 1));
        if (key == "upperdir") {
            upper.push_back(overlay_unescaped(value));
        } else if (key == "lowerdir+") {
            lower.push_back(value);
        } else if (key == "lowerdir") {
            std::string one;
            for (size_t k = 0; k <= value.size(); ++k) {
                if (k < value.size() && value[k] == '\\' && k + 1 < value.size()) {
                    one.push_back(value[++k]);
                    continue;
                }
                if (k < value.size() && value[k] != ':') {
                    one.push_back(value[k]);
                    continue;
                }
                if (one.empty()) break;  // "::": the data-only folders follow
                lower.push_back(std::move(one));
                one.clear();
                if (k + 1 < value.size() && value[k + 1] == ':') break;
            }
        }
    }
    std::vector<std::string> out;
    for (auto* list : {&upper, &lower})
        for (auto& layer : *list)
            if (!layer.empty() && layer[0] == '/') out.push_back(std::move(layer));
    return out;
}

std::vector<Overlay> overlays_among(const std::vector<Mount>& mounts) {
    std::vector<Overlay> out;
    for (const auto& m : mounts) {
        if (m.type != "overlay") continue;
        out.push_back(Overlay{m.id, m.point, m.major, m.minor, m.root, layers_in(m.options)});
    }
    return out;
}

// What the names through overlays need of one mount table: each overlay file
// system (its mounts share its device) with its layers and where each lies
// in its own file system, found by every leading part of that place.
struct Stacks {
    std::shared_ptr<const std::vector<Mount>> table;
    struct Stack {
        unsigned major = 0, minor = 0;
        std::vector<std::string> layers;
        std::vector<const Mount*> mounts;
    };
    std::vector<Stack> stacks;
    std::map<std::pair<unsigned, unsigned>, size_t> by_device;
    // (device, a layer's place) -> (stack, layer) for each layer there.
    std::map<std::tuple<unsigned, unsigned, std::string>, std::vector<std::pair<size_t, size_t>>>
        by_place;
};

// The place of what stands at `path` (its folders resolved, its last
// component not followed) by the mount table `mounts`.
std::optional<FsPlace> resolved_place(const std::vector<Mount>& mounts, const std::string& path) {
    auto parts = paths::components(path);
    if (parts.empty() || parts[0] != "/") return std::nullopt;
    std::string real = "/";
    if (parts.size() > 1) {
        const std::string folder = paths::join_components(parts, parts.size() - 1);
        std::unique_ptr<char, decltype(&::free)> resolved(::realpath(folder.c_str(), nullptr),
                                                          &::free);
        if (!resolved) return std::nullopt;
        real = paths::join(resolved.get(), parts.back());
    }
    auto look = file_io::look_at(AT_FDCWD, real.c_str());
    if (!look || !look->mount_id) return std::nullopt;
    return place_among(mounts, *look->mount_id, real);
}

std::shared_ptr<const Stacks> stacks_of(std::shared_ptr<const std::vector<Mount>> table) {
    auto out = std::make_shared<Stacks>();
    out->table = table;
    for (const auto& m : *table) {
        if (m.type != "overlay") continue;
        auto [at, fresh] = out->by_device.try_emplace({m.major, m.minor}, out->stacks.size());
        if (fresh) out->stacks.push_back({m.major, m.minor, layers_in(m.options), {}});
        out->stacks[at->second].mounts.push_back(&m);
    }
    for (size_t s = 0; s < out->stacks.size(); ++s) {
        const auto& layers = out->stacks[s].layers;
        for (size_t l = 0; l < layers.size(); ++l)
            if (auto place = resolved_place(*table, layers[l]))
                out->by_place[{place->major, place->minor, paths::normal_form(place->path)}]
                    .push_back({s, l});
    }
    return out;
}

// The overlays of this process's mount table, made again only when the
// table was read again.
std::shared_ptr<const Stacks> own_stacks() {
    auto table = own_mounts();
    if (!table) return nullptr;
    static std::mutex lock;
    static std::shared_ptr<const Stacks> known;
    {
        std::lock_guard guard(lock);
        if (known && known->table == table) return known;
    }
    auto made = stacks_of(table);
    std::lock_guard guard(lock);
    known = made;
    return made;
}

// Something stands at `path`, a whiteout (how an overlay hides a lower
// file) aside.
bool stands(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return !(S_ISCHR(st.st_mode) && st.st_rdev == 0);
}

}  // namespace

std::vector<Overlay> overlays(std::string_view mountinfo) {
    return overlays_among(parse_mountinfo(mountinfo));
}

std::vector<std::string> overlay_names(const std::string& path) {
    auto known = own_stacks();
    if (!known || known->stacks.empty()) return {};
    const Stacks& st = *known;
    // Overlays stacked on overlays: each name found is looked at in turn, up
    // to a bound no real stack reaches.
    constexpr size_t MOST = 64;
    std::vector<std::string> out;
    std::set<std::string> met{paths::normal_form(path)};
    std::vector<std::string> todo{path};
    auto add = [&](std::string name) {
        if (out.size() >= MOST || !met.insert(paths::normal_form(name)).second || !stands(name))
            return;
        out.push_back(name);
        todo.push_back(std::move(name));
    };
    while (!todo.empty()) {
        const std::string at = std::move(todo.back());
        todo.pop_back();
        auto place = resolved_place(*st.table, at);
        if (!place) continue;
        // Seen on an overlay: the same place in each of its layers.
        if (auto found = st.by_device.find({place->major, place->minor});
            found != st.by_device.end()) {
            for (const auto& layer : st.stacks[found->second].layers)
                add(paths::normal_form(paths::join(layer, place->path)));
        }
        // Inside a layer: the same place seen on each mount of its overlay.
        auto parts = paths::components(place->path);
        for (size_t n = 1; n <= parts.size(); ++n) {
            auto found =
                st.by_place.find({place->major, place->minor, paths::join_components(parts, n)});
            if (found == st.by_place.end()) continue;
            for (const auto& [s, l] : found->second) {
                const std::string inside =
                    "/" + paths::relative_part(place->path, paths::join_components(parts, n))
                              .value_or("");
                for (const Mount* m : st.stacks[s].mounts) {
                    if (m->root_deleted || !paths::is_under(inside, m->root)) continue;
                    add(paths::normal_form(
                        paths::join(m->point, paths::relative_part(inside, m->root).value_or(""))));
                }
            }
        }
    }
    return out;
}

std::vector<MountedFs> mount_table(std::string_view mountinfo) {
    std::vector<MountedFs> out;
    for (auto& m : parse_mountinfo(mountinfo)) {
        MountedFs f;
        f.device = std::move(m.source);
        f.mount_point = std::move(m.point);
        f.fs_type = std::move(m.type);
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<MountedFs> mount_table() {
    auto table = read_mount_table();
    if (!table) return {};
    return mount_table(*table);
}

std::vector<MountedFs> mounted_file_systems() {
    std::vector<MountedFs> out;
    auto table = read_mount_table();
    if (!table) return out;
    for (auto& m : parse_mountinfo(*table)) {
        MountedFs f;
        struct statvfs vfs;
        if (::statvfs(m.point.c_str(), &vfs) == 0) {
            f.total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
            f.available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
            f.read_only = (vfs.f_flag & ST_RDONLY) != 0;
            if (auto given = given_space(m.point)) {
                f.total = *given ? (*given)->total : 0;
                f.available = *given ? (*given)->available : 0;
            }
        }
        f.removable = device_is_removable("/sys/dev/block", m.major, m.minor);
        if (!f.removable && m.major == 0 && m.source.starts_with("/dev/")) {
            // An anonymous device number (btrfs...): the source names the disk.
            struct stat st;
            if (::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
                f.removable =
                    device_is_removable("/sys/dev/block", ::major(st.st_rdev), ::minor(st.st_rdev));
        }
        f.device = std::move(m.source);
        f.mount_point = std::move(m.point);
        f.fs_type = std::move(m.type);
        out.push_back(std::move(f));
    }
    return out;
}

bool rotational::judge(const std::string& path, std::string_view mountinfo,
                       const std::string& sys_dev_block) {
    const Mount* best = nullptr;
    auto mounts = parse_mountinfo(mountinfo);
    for (const auto& m : mounts) {
        if (paths::is_under(path, m.point) && (!best || m.point.size() >= best->point.size()))
            best = &m;
    }
    if (!best) return false;
    auto flag = device_is_rotational(sys_dev_block, best->major, best->minor);
    if (!flag && best->source.starts_with("/dev/")) {
        // File systems such as btrfs report an anonymous device number; the
        // source names the real block device.
        struct stat st;
        if (::stat(best->source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            flag = device_is_rotational(sys_dev_block, ::major(st.st_rdev), ::minor(st.st_rdev));
        }
    }
    return flag.value_or(false);
}

int io_threads(const std::string& path) {
    if (rotational::PENDING.exchange(true)) return 8;
    auto answer = std::make_shared<std::promise<bool>>();
    auto reply = answer->get_future();
    try {
        // On the pool's own thread, which outlives this wait when the disk
        // is slow to answer.
        shell::BlockingPool::global().submit([path, answer] {
            bool hard = false;
            try {
                hard = probe(path);
            } catch (...) {
            }
            rotational::PENDING.store(false);
            answer->set_value(hard);
        });
    } catch (...) {
        rotational::PENDING.store(false);
        return 8;
    }
    if (reply.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return 8;
    return reply.get() ? 2 : 8;
}

namespace {
unsigned __int128 ns_of(const struct timespec& t) {
    if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= 1000000000) return 0;
    return static_cast<unsigned __int128>(t.tv_sec) * 1000000000u +
           static_cast<unsigned __int128>(t.tv_nsec);
}

unsigned __int128 mtime_ns(const struct stat& st) {
    return ns_of(st.st_mtim);
}

std::string to_decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string digits;
    while (v != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return {digits.rbegin(), digits.rend()};
}
}  // namespace

uint64_t mtime_secs(const struct stat& st) {
    return static_cast<uint64_t>(mtime_ns(st) / 1000000000u);
}

std::string fingerprint(const struct stat& st) {
    return std::to_string(static_cast<uint64_t>(st.st_dev)) + ":" +
           std::to_string(static_cast<uint64_t>(st.st_ino)) + ":" + to_decimal(mtime_ns(st)) + ":" +
           std::to_string(static_cast<uint64_t>(st.st_size));
}

std::string kept_fingerprint(const struct stat& st) {
    return fingerprint(st) + ":" + to_decimal(ns_of(st.st_ctim));
}

std::vector<Volume> external_volumes() {
    const char* env = std::getenv("USER");
    std::string user = env && text::valid_utf8(env) ? env : "";
    std::string own = paths::join("/media", user);
    return external_volumes({own, paths::join("/run/media", user), "/mnt", "/media"}, own);
}

std::vector<Volume> external_volumes(const std::vector<std::string>& roots,
                                     const std::string& own_folder) {
    std::vector<Volume> found;
    for (const auto& root : roots) {
        // A root named through a link is read as the folder it names.
        auto dir = walker::open_following(root, walker::Key{});
        if (!dir) continue;
        for (const auto& entry : walker::list_at(dir->get()).entries) {
            std::string_view name = entry.name;
            if (name.starts_with(".")) continue;
            struct stat st;
            if (::fstatat(dir->get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISDIR(st.st_mode)) continue;
            std::string path = paths::join(root, name);
            bool seen = false;
            for (const auto& v : found) seen = seen || paths::same_path(v.path, path);
            if (seen || paths::same_path(path, own_folder)) continue;
            found.push_back({text::lossy_utf8(name), std::move(path)});
        }
    }
    return found;
}

std::string_view os_name(Os os) {
    switch (os) {
        case Os::Macos:
            return "macos";
        case Os::Windows:
            return "windows";
        default:
            return "linux";
    }
}

Layout layout(const std::string& home, Os os) {
    switch (os) {
        case Os::Macos:
            return {paths::join(home, "Library/Caches"),
                    paths::join(home, "Library/Application Support")};
        case Os::Windows:
            return {paths::join(home, "AppData/Local"), paths::join(home, "AppData/Roaming")};
        default:
            break;
    }
    const char* mine = g_get_home_dir();
    const char* cache = g_get_user_cache_dir();
    const char* config = g_get_user_config_dir();
    if (mine && cache && config && *cache && *config && paths::same_path(home, mine)) {
        return {cache, config};
    }
    return {paths::join(home, ".cache"), paths::join(home, ".config")};
}

// ---- Trash folders ----

namespace {

// ".Trash", or ".Trash-" followed by a user id.
bool trash_name(std::string_view name) {
    if (name == ".Trash") return true;
    constexpr std::string_view prefix = ".Trash-";
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos;
}

std::optional<std::string> resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

}  // namespace

namespace {

// The data folder of the running user when `home` is that user's home.
std::string own_data_folder(const std::string& home) {
    const char* mine = g_get_home_dir();
    const char* data = g_get_user_data_dir();
    return mine && data && *data && paths::same_path(home, mine) ? std::string(data) : "";
}

}  // namespace

TrashFolders::TrashFolders(const std::string& home) : TrashFolders(home, own_data_folder(home)) {}

TrashFolders::TrashFolders(const std::string& home, const std::string& data_folder) {
    if (!data_folder.empty()) add(data_folder);
    // The default place stays a trash when the data folder was moved: what
    // the desktop put there before, or puts there still, is trashed all the
    // same.
    add(paths::join(home, ".local/share"));
}

void TrashFolders::add(const std::string& base) {
    if (base.empty() || base[0] != '/') return;
    const std::string written = paths::join(base, "Trash");
    for (const auto& h : home_)
        if (paths::same_path(h, written)) return;
    home_.push_back(written);
    // Where it really is: the folder itself, else its data folder (a trash
    // not made yet is still looked for there).
    auto real = resolved(written);
    if (!real) {
        if (auto real_base = resolved(base)) real = paths::join(*real_base, "Trash");
    }
    const std::string& there = real ? *real : written;
    if (real && !paths::same_path(*real, written)) home_.push_back(*real);
    struct stat st {};
    if (::lstat(there.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        ids_.emplace_back(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

TrashFolders::TrashFolders() : TrashFolders(g_get_home_dir() ? g_get_home_dir() : "") {}

bool TrashFolders::is_trash(std::string_view path, uint64_t dev, uint64_t ino) const {
    auto parts = paths::components(path);
    if (!parts.empty() && trash_name(parts.back())) return true;
    for (const auto& [d, i] : ids_)
        if (d == dev && i == ino) return true;
    for (const auto& h : home_)
        if (paths::same_path(path, h)) return true;
    return false;
}

bool TrashFolders::holds(std::string_view path) const {
    if (named_in(path)) return true;
    for (const auto& h : home_)
        if (paths::is_under(path, h)) return true;
    return false;
}

bool TrashFolders::named_in(std::string_view path) {
    for (auto part : paths::components(path))
        if (trash_name(part)) return true;
    return false;
}

const std::string& TrashFolders::home_trash() const {
    static const std::string none;
    return home_.empty() ? none : home_.front();
}

// ---- Processes and desktop ----

OpenFiles parse_lsof(std::string_view output) {
    OpenFiles map;
    std::string command;
    for (auto line : text::split_lines(output)) {
        if (line.starts_with("c")) {
            command = line.substr(1);
        } else if (line.starts_with("n")) {
            map[std::string(line.substr(1))] = command;
        }
    }
    return map;
}

namespace {

using DevIno = std::pair<uint64_t, uint64_t>;

DevIno id_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool denied(int err) {
    return err == EACCES || err == EPERM;
}

// Asks lsof about `paths` in one run.
std::expected<OpenFiles, std::string> ask_lsof(const std::vector<std::string>& paths,
                                               int timeout_ms) {
    auto cannot = [](std::string_view why) {
        return std::unexpected(
            text::subst(i18n::tr("Impossible de vérifier les fichiers ouverts : {}",
                                 "Cannot check for open files: {}"),
                        {why}));
    };
    auto lsof = first_regular({"/usr/sbin/lsof", "/usr/bin/lsof", "/bin/lsof"});
    if (!lsof) return cannot(i18n::tr("lsof est introuvable.", "lsof is not installed."));
    process::Options run;
    run.argv = {*lsof, "-w", "-Fcn", "--"};
    run.argv.insert(run.argv.end(), paths.begin(), paths.end());
    run.capture_err = false;
    run.timeout_ms = timeout_ms;
    auto done = process::run(run);
    if (!done) return cannot(text::subst("{}: {}", {*lsof, process::error_text(done.error())}));
    if (done->timed_out) {
        return cannot(i18n::tr("lsof n'a pas répondu à temps.", "lsof did not answer in time."));
    }
    if (done->signal != 0) {
        return cannot(i18n::tr("lsof s'est arrêté anormalement.", "lsof ended abnormally."));
    }
    // lsof exits with 1 when no path is open at all: the status says nothing.
    return parse_lsof(text::lossy_utf8(done->out));
}

// The lease question of `open_state`, for the entry `name` of the folder
// `dir` (AT_FDCWD: a path).
OpenState lease_probe(int dir, const char* name, const struct stat* seen) {
    constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Not even the access time moves, where the file is ours.
    Fd fd(::openat(dir, name, FLAGS | O_NOATIME));
    if (!fd && errno == EPERM) fd = Fd(::openat(dir, name, FLAGS));
    // Another process holds a lease on it: that one has it open.
    if (!fd) return errno == EWOULDBLOCK ? OpenState::open : OpenState::unknown;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (seen && id_of(st) != id_of(*seen)))
        return OpenState::unknown;
    // A program that opens the file while the lease is held breaks it, which
    // the kernel signals to this process: SIGURG, ignored unless handled,
    // rather than SIGIO, which would end it.
    if (::fcntl(fd.get(), F_SETSIG, SIGURG) != 0) return OpenState::unknown;
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
        (void)::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return OpenState::closed;
    }
    return errno == EAGAIN || errno == EBUSY ? OpenState::open : OpenState::unknown;
}

// What a pass over the process table looks for: identities and, for
// folders, paths at or under which a link's text is a use too. Each stands
// for one target, by its position.
struct Wanted {
    std::map<DevIno, std::vector<size_t>> ids;
    std::vector<std::pair<std::string, size_t>> under;
    size_t targets = 0;
};

struct Scan {
    bool listed = false;                         // the table could be listed
    std::vector<std::optional<std::string>> by;  // per target: a process that uses it
    // A process whose links could not all be read, and that may hold
    // something: neither a kernel thread nor one that has ended.
    std::optional<std::string> unreadable;
};

// The content of a small file of the process table, or the errno.
std::expected<std::string, int> read_proc(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    int err = 0;
    auto text = file_io::read_all(fd.get(), &err);
    if (!text) return std::unexpected(err ? err : EIO);
    return std::move(*text);
}

// A kernel thread, or a process that has ended and not been collected:
// neither holds any file.
bool holds_nothing(const std::string& base) {
    auto stat = read_proc(base + "/stat");
    if (!stat) return true;  // gone meanwhile
    // "pid (comm) state ppid pgrp session tty tpgid flags ...": the name may
    // hold anything, the fields start after its last parenthesis.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return false;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    for (size_t at = 0; at < rest.size() && fields.size() < 7;) {
        at = rest.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        size_t end = rest.find(' ', at);
        if (end == std::string_view::npos) end = rest.size();
        fields.push_back(rest.substr(at, end - at));
        at = end;
    }
    if (fields.size() < 7) return false;
    if (fields[0] == "Z" || fields[0] == "X") return true;
    constexpr unsigned long KERNEL_THREAD = 0x00200000;  // PF_KTHREAD
    unsigned long flags = 0;
    std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), flags);
    return (flags & KERNEL_THREAD) != 0;
}

// The device and inode, and the path, of one line of /proc/PID/maps: its
// fourth and fifth fields ("fd:01 1234", the device in hexadecimal) and what
// follows them. The kernel writes a newline of a name as "\012". A file
// deleted since keeps its path, followed by " (deleted)".
struct MapLine {
    std::optional<DevIno> id;
    std::optional<std::string> path;
};
MapLine map_line(std::string_view line) {
    MapLine out;
    std::string_view fields[5];
    size_t at = 0;
    for (auto& field : fields) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return out;
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        field = line.substr(at, end - at);
        at = end;
    }
    auto hex = [](std::string_view t, unsigned& v) {
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
        return ec == std::errc() && end == t.data() + t.size();
    };
    auto colon = fields[3].find(':');
    unsigned major = 0, minor = 0;
    uint64_t ino = 0;
    auto [end, ec] = std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), ino);
    if (colon != std::string_view::npos && hex(fields[3].substr(0, colon), major) &&
        hex(fields[3].substr(colon + 1), minor) && ec == std::errc() && ino != 0)
        out.id = DevIno{static_cast<uint64_t>(::makedev(major, minor)), ino};
    at = line.find_first_not_of(' ', at);
    if (at != std::string_view::npos && line[at] == '/') {
        std::string path;
        for (size_t i = at; i < line.size(); ++i) {
            if (line.compare(i, 4, "\\012") == 0) {
                path.push_back('\n');
                i += 3;
            } else {
                path.push_back(line[i]);
            }
        }
        out.path = std::move(path);
    }
    return out;
}

// One pass over the process table `proc` (every process but this one): the
// working folder, root folder and program of each, its descriptors and its
// mapped files, by the identity a stat of the link reaches (the file itself,
// in whatever mount namespace the process lives) and, for the folders
// wanted, by the link's text. Stops once every target has a user.
Scan scan_processes(const std::string& proc, const Wanted& wanted) {
    Scan out;
    out.by.resize(wanted.targets);
    size_t left = wanted.targets;
    DirPtr all(::opendir(proc.c_str()));
    if (!all) return out;
    out.listed = true;
    const std::string self = std::to_string(::getpid());
    while (dirent* entry = ::readdir(all.get())) {
        std::string_view pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos ||
            pid == self)
            continue;
        const std::string base = paths::join(proc, pid);
        std::optional<std::string> name;
        auto use = [&](size_t target) {
            if (out.by[target]) return;
            if (!name) {
                auto comm = read_proc(base + "/comm");
                name = comm ? std::string(text::trim(*comm)) : std::string();
                if (name->empty()) name = std::string(pid);
            }
            out.by[target] = name;
            --left;
        };
        auto by_text = [&](std::string_view target) {
            // Pipes, sockets and anonymous files read as "type:[...]": never
            // a path.
            if (!target.starts_with("/")) return;
            for (const auto& [dir, t] : wanted.under)
                if (paths::is_under(target, dir)) use(t);
        };
        auto by_id = [&](const struct stat& st) {
            auto it = wanted.ids.find(id_of(st));
            if (it != wanted.ids.end())
                for (size_t t : it->second) use(t);
        };
        // One link, `name` of the folder `dir`: 0, or the errno of a look
        // that was refused.
        auto link = [&](int dir, const char* entry_name) -> int {
            int refused = 0;
            struct stat st {};
            if (::fstatat(dir, entry_name, &st, 0) == 0)
                by_id(st);
            else if (denied(errno))
                refused = errno;
            if (!wanted.under.empty()) {
                char buf[PATH_MAX];
                ssize_t n = ::readlinkat(dir, entry_name, buf, sizeof buf);
                if (n > 0 && static_cast<size_t>(n) < sizeof buf)
                    by_text(std::string_view(buf, static_cast<size_t>(n)));
                else if (n < 0 && denied(errno))
                    refused = errno;
            }
            return refused;
        };
        Fd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir) continue;  // ended meanwhile
        bool blocked = false;
        for (const char* l : {"cwd", "root", "exe"})
            if (link(dir.get(), l)) blocked = true;
        // Every entry of the folder `sub` (fd, map_files): true when all
        // were read, false when the folder or its links could not be (the
        // rest are not tried then), none when it is not there.
        auto links_of = [&](const char* sub) -> std::optional<bool> {
            int raw = ::openat(dir.get(), sub, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (raw < 0) return denied(errno) ? std::optional<bool>(false) : std::nullopt;
            DirPtr entries(::fdopendir(raw));
            if (!entries) {
                ::close(raw);
                return false;
            }
            while (dirent* e = ::readdir(entries.get()))
                if (e->d_name[0] != '.' && link(::dirfd(entries.get()), e->d_name)) return false;
            return true;
        };
        if (links_of("fd") == false) blocked = true;
        // The files mapped into memory: by their own links where these can
        // be looked at (an administrator's right), else as "maps" tells.
        if (links_of("map_files") != true) {
            if (auto maps = read_proc(base + "/maps")) {
                for (auto line : text::split_lines(*maps)) {
                    auto mapped = map_line(line);
                    if (mapped.id) {
                        auto it = wanted.ids.find(*mapped.id);
                        if (it != wanted.ids.end())
                            for (size_t t : it->second) use(t);
                    }
                    if (mapped.path) by_text(*mapped.path);
                }
            } else if (denied(maps.error())) {
                blocked = true;
            }
        }
        if (left == 0 && wanted.targets > 0) break;
        if (blocked && !out.unreadable && !holds_nothing(base)) {
            auto comm = read_proc(base + "/comm");
            std::string who = comm ? std::string(text::trim(*comm)) : std::string();
            out.unreadable = who.empty() ? std::string(pid) : who;
        }
    }
    return out;
}

// Every regular file at or under the folder `dir`, on its device: each
// handed to `each(folder_fd, name, stat)`, which answers false to stop.
// The identities of everything met go to `ids` when given.
template <class Each>
void files_under(const std::string& dir, std::set<DevIno>* ids, Each&& each) {
    walker::WalkOptions options;
    options.rules.bounds = walker::Bounds::device;
    walker::walk(
        dir, options,
        [&](walker::Entry& e, const std::string&) {
            const struct stat* st = e.stat();
            if (!st) return walker::Step::skip;
            if (ids) ids->insert(id_of(*st));
            if (S_ISDIR(st->st_mode)) return walker::Step::descend;
            if (S_ISREG(st->st_mode) && !each(e.folder(), e.name(), *st)) return walker::Step::stop;
            return walker::Step::skip;
        },
        [](const std::string&, int) {});
}

}  // namespace

OpenState open_state(const std::string& path, const struct stat* seen) {
    return lease_probe(AT_FDCWD, path.c_str(), seen);
}

std::optional<Holder> holder(const std::string& path, Unreadable unreadable,
                             const std::string& proc) {
    const bool suspect = unreadable == Unreadable::suspect;
    struct stat st {};
    if (path.empty() || path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    Wanted wanted;
    wanted.targets = 1;
    wanted.ids[id_of(st)].push_back(0);
    if (S_ISREG(st.st_mode)) {
        const OpenState state = open_state(path, &st);
        if (state == OpenState::closed) return std::nullopt;
        auto found = scan_processes(proc, wanted);
        if (found.by[0]) return Holder{*found.by[0], true};
        if (!found.listed) {
            auto asked = ask_lsof({path}, 20000);
            if (asked && !asked->empty()) return Holder{asked->begin()->second, true};
            if (state == OpenState::open) return Holder{"", true};
            if (!asked && suspect) return Holder{"", false};
            return std::nullopt;
        }
        // Open, but no process that can be read names it.
        if (state == OpenState::open) return Holder{"", true};
        if (suspect && found.unreadable) return Holder{*found.unreadable, false};
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    std::set<DevIno> inside;
    files_under(path, &inside, [](int, const char*, const struct stat&) { return true; });
    for (const auto& id : inside) wanted.ids[id].push_back(0);
    wanted.under.emplace_back(paths::normal_form(path), 0);
    auto found = scan_processes(proc, wanted);
    if (found.by[0]) return Holder{*found.by[0], true};
    if (!suspect) return std::nullopt;
    if (!found.listed) return Holder{"", false};
    if (!found.unreadable) return std::nullopt;
    // Some processes cannot be read: the kernel answers for every file of
    // the folder instead.
    std::optional<Holder> held;
    files_under(path, nullptr, [&](int folder, const char* name, const struct stat& file) {
        switch (lease_probe(folder, name, &file)) {
            case OpenState::closed:
                return true;
            case OpenState::open:
                held = Holder{"", true};
                return false;
            case OpenState::unknown:
                held = Holder{*found.unreadable, false};
                return true;
        }
        return true;
    });
    return held;
}

std::expected<OpenFiles, std::string> check_open_files(const std::vector<std::string>& paths,
                                                       int timeout_ms) {
    OpenFiles open;
    Wanted wanted;
    std::vector<std::string> asked;  // the files the kernel does not tell closed
    std::vector<bool> sure;          // the kernel tells them open
    for (const auto& p : paths) {
        struct stat st {};
        if (p.empty() || p.find('\0') != std::string::npos || ::lstat(p.c_str(), &st) != 0)
            continue;
        const OpenState state = S_ISREG(st.st_mode) ? open_state(p, &st) : OpenState::unknown;
        if (state == OpenState::closed) continue;
        wanted.ids[id_of(st)].push_back(asked.size());
        asked.push_back(p);
        sure.push_back(state == OpenState::open);
    }
    if (asked.empty()) return open;
    wanted.targets = asked.size();
    auto found = scan_processes("/proc", wanted);
    if (!found.listed) {
        auto told = ask_lsof(asked, timeout_ms);
        if (!told && std::find(sure.begin(), sure.end(), false) != sure.end())
            return std::unexpected(told.error());
        if (told) open = std::move(*told);
        for (size_t i = 0; i < asked.size(); ++i)
            if (sure[i]) open.emplace(asked[i], "");
        return open;
    }
    for (size_t i = 0; i < asked.size(); ++i) {
        if (found.by[i])
            open[asked[i]] = *found.by[i];
        else if (sure[i])
            open[asked[i]] = "";
    }
    return open;
}

OpenFiles open_files(const std::vector<std::string>& paths, int timeout_ms) {
    return check_open_files(paths, timeout_ms).value_or(OpenFiles{});
}

std::expected<process::Result, std::string> login_shell(const std::string& command,
                                                        const std::optional<std::string>& cwd,
                                                        int timeout_ms) {
    std::string shell = "/bin/sh";
    const char* env = std::getenv("SHELL");
    if (env && text::valid_utf8(env) && is_regular_file(env)) shell = env;

    process::Options run;
    run.argv = {shell, "-lc", command};
    run.cwd = cwd;
    run.timeout_ms = timeout_ms;
    auto done = process::run(run);
    if (!done) return std::unexpected(process::error_text(done.error()));
    if (done->timed_out) {
        const std::string_view program = std::string_view(command).substr(0, command.find(' '));
        return std::unexpected(process::timed_out_message(program, timeout_ms));
    }
    return std::move(*done);
}

std::expected<std::string, std::string> shell_answer(const process::Result& done) {
    std::string all = text::lossy_utf8(done.out) + text::lossy_utf8(done.err);
    auto lines = text::split_lines(all);
    size_t first = lines.size() > 6 ? lines.size() - 6 : 0;
    std::string tail;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first) tail.push_back('\n');
        tail.append(lines[i]);
    }
    if (done.success()) return tail;
    if (!tail.empty()) return std::unexpected(tail);
    return std::unexpected(i18n::tr("La commande a échoué.", "The command failed."));
}

std::expected<std::string, std::string> user_shell(const std::string& command,
                                                   const std::optional<std::string>& cwd,
                                                   int timeout_ms) {
    auto done = login_shell(command, cwd, timeout_ms);
    if (!done) return std::unexpected(done.error());
    return shell_answer(*done);
}

std::string app_name(std::string_view raw) {
    std::string name = text::lower_unicode(raw);
    while (name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

std::set<std::string> running_apps() {
    std::set<std::string> names;
    DirPtr proc(::opendir("/proc"));
    if (!proc) return names;
    while (dirent* entry = ::readdir(proc.get())) {
        std::string_view pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::string base = paths::join("/proc", pid);
        auto comm = read_file(base + "/comm");
        if (!comm) continue;  // the process has just ended
        if (comm->ends_with('\n')) comm->pop_back();
        std::string name = *comm;
        // The kernel keeps only 15 bytes of the name; the program's own
        // argument gives the rest when it agrees with them.
        if (comm->size() == 15) {
            if (auto cmdline = read_file(base + "/cmdline")) {
                std::string_view arg0(cmdline->c_str());
                auto slash = arg0.rfind('/');
                if (slash != std::string_view::npos) arg0.remove_prefix(slash + 1);
                if (arg0.starts_with(*comm)) name = arg0;
            }
        }
        names.insert(app_name(name));
    }
    return names;
}

std::expected<std::string, std::string> file_uri(const std::string& path) {
    GError* raw = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    if (!uri) return std::unexpected(error ? error->message : "invalid path");
    return std::string(uri.get());
}

namespace {

// Asks the desktop's file manager over the session bus to show the item.
// A private connection: nothing is shared with other users of the bus, and
// its end never takes the process down.
bool show_items(const std::string& path) {
    auto uri = file_uri(path);
    if (!uri) return false;
    GError* raw = nullptr;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr address_error(raw);
    if (!address) return false;
    raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    GErrorPtr connect_error(raw);
    if (!bus) return false;
    const gchar* items[] = {uri->c_str(), nullptr};
    raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    GErrorPtr call_error(raw);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return reply != nullptr;
}

// The folder holding `path`; the path itself when it has none.
std::string parent_or_self(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/" || p.empty()) return path;
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    p = p.substr(0, slash);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p.empty() ? "/" : std::string(p);
}

}  // namespace

std::expected<void, std::string> reveal(const std::string& path) {
    if (show_items(path)) return {};
    process::Options run;
    run.argv = {"xdg-open", parent_or_self(path)};
    run.capture_out = false;
    run.capture_err = false;
    auto done = process::run(run);
    if (!done) return std::unexpected(process::error_text(done.error()));
    if (done->success()) return {};
    return std::unexpected(text::subst(
        i18n::tr("Impossible d'afficher cet élément dans {}.", "Cannot show this item in {}."),
        {i18n::tr("le gestionnaire de fichiers", "the file manager")}));
}

std::expected<void, std::string> open_url(const std::string& target) {
    auto child = process::spawn({"xdg-open", target});
    if (child) return {};
    if (child.error() == ENOENT)
        return std::unexpected(text::subst(
            i18n::tr("Aucun navigateur n'a pu être ouvert : le programme xdg-open est introuvable. "
                     "Ouvrez vous-même cette adresse : {}",
                     "No web browser could be opened: the xdg-open program was not found. "
                     "Open this address yourself: {}"),
            {target}));
    return std::unexpected(
        text::subst(i18n::tr("Aucun navigateur n'a pu être ouvert ({}). Ouvrez vous-même cette "
                             "adresse : {}",
                             "No web browser could be opened ({}). Open this address yourself: {}"),
                    {process::error_text(child.error()), target}));
}

bool on_battery() {
    return on_battery("/sys/class/power_supply");
}

bool on_battery(const std::string& power_supply_dir) {
    DirPtr dir(::opendir(power_supply_dir.c_str()));
    if (!dir) return false;
    std::vector<std::string> mains;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string supply = paths::join(power_supply_dir, name);
        auto type = read_file(supply + "/type");
        if (type && text::trim(*type) == "Mains") mains.push_back(std::move(supply));
    }
    if (mains.empty()) return false;
    for (const auto& supply : mains) {
        auto online = read_file(supply + "/online");
        if (!online || text::trim(*online) != "0") return false;
    }
    return true;
}

void quiet_pool(size_t /*worker_index*/) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    constexpr int kWhoProcess = 1;                    // IOPRIO_WHO_PROCESS
    constexpr int kBestEffortLowest = (2 << 13) | 7;  // class 2, level 7: 16391
    ::syscall(SYS_ioprio_set, kWhoProcess, 0, kBestEffortLowest);
}

std::optional<int> test_time_ms(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || ms < 1 || ms > 600000) return std::nullopt;
    return static_cast<int>(ms);
}

}  // namespace platform
