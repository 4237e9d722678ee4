/*
 * Gathers what the disks view shows: mounted volumes, partitions that are not shown as volumes,
 * the disk tool found on the search path, and the space taken by system items. The overview
 * filters and sorts the mounted file systems, then runs lsblk and walks its device tree for the
 * hidden rows; if lsblk fails, that list stays empty and the rest still stands. System space is
 * measured separately, row by row, under a token that can end it early. The to_json functions turn
 * the results into records with a fixed key order.
 */
#include "storage/disks.hpp"

#include <sys/stat.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>

#include "rules/risk_classifier.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "storage/storage_analyzer.hpp"

namespace disks {

using i18n::tr;
using nlohmann::ordered_json;

namespace {

template <class T>
ordered_json opt(const std::optional<T>& v) {
    // An absent value becomes an explicit null, so the key is present in the record either way.
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Types are matched whole: "fuse.portal" is skipped, but another type beginning with "fuse." is
// not.
constexpr std::array<std::string_view, 8> PSEUDO_TYPES = {
    "nsfs", "tmpfs", "ramfs", "overlay", "squashfs", "devtmpfs", "efivarfs", "fuse.portal"};
// The system's own places: a mount point at or below one of them is not a
// disk of the user's, compared component by component (a disk mounted at
// /devel or /bootcamp is one).
constexpr std::array<std::string_view, 7> SYSTEM_PLACES = {"/boot", "/snap", "/run", "/var/lib",
                                                           "/proc", "/sys",  "/dev"};

bool skipped_mount(const platform::MountedFs& m) {
    if (std::ranges::find(PSEUDO_TYPES, m.fs_type) != PSEUDO_TYPES.end()) return true;
    // /run is a system place, yet desktops mount removable disks below /run/media. A mount at
    // /run/media/ann/usb therefore escapes the list, while one at /run/media itself is still
    // skipped.
    if (!paths::strictly_under(m.mount_point, "/run/media")) {
        for (auto place : SYSTEM_PLACES)
            if (paths::is_under(m.mount_point, place)) return true;
    }
    // A file system without a size has nothing to show as used or available.
    return m.total == 0;
}

// Sort order of the kinds: system, then data, then everything else, which for volumes means
// "external".
int kind_rank(std::string_view kind) {
    return kind == "system" ? 0 : kind == "data" ? 1 : 2;
}

std::string last_component(const std::string& mount) {
    auto slash = mount.rfind('/');
    // "/mnt/usb" gives "usb". A path ending in a slash gives an empty text, which volumes replaces
    // with the device name.
    return slash == std::string::npos ? mount : mount.substr(slash + 1);
}

std::string text_of(const nlohmann::json& device, const char* key) {
    auto it = device.find(key);
    // lsblk writes null for a property a device lacks; null, a missing key and any other non-text
    // all become an empty text here.
    return it != device.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> mount_of(const nlohmann::json& device) {
    // Some lsblk versions give a single "mountpoint", others a "mountpoints" array. A null in the
    // first falls through to the second, where nulls are passed over and the first text wins.
    if (auto it = device.find("mountpoint"); it != device.end() && it->is_string())
        return it->get<std::string>();
    if (auto it = device.find("mountpoints"); it != device.end() && it->is_array())
        for (const auto& m : *it)
            if (m.is_string()) return m.get<std::string>();
    return std::nullopt;
}

// The size may come as a number or as decimal text, depending on the lsblk version. Anything
// unreadable, negative or too large answers 0, and walk then leaves the device out.
uint64_t size_of(const nlohmann::json& device) {
    auto it = device.find("size");
    if (it == device.end()) return 0;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer()) return it->get<int64_t>() >= 0 ? it->get<uint64_t>() : 0;
    if (!it->is_string()) return 0;
    std::string_view s = it->get_ref<const std::string&>();
    if (s.starts_with('+')) s.remove_prefix(1);
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused
    // before the loop.
    if (s.empty() || s.size() > 20) return 0;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication, which would wrap around silently. With v at
        // 1844674407370955161, a digit of 5 gives exactly the maximum and passes; a digit of 6
        // lowers the limit to 1844674407370955160 and answers 0.
        if (v > (UINT64_MAX - digit) / 10) return 0;
        v = v * 10 + digit;
    }
    return v;
}

}  // namespace

ordered_json to_json(const Volume& v) {
    ordered_json j;
    j["name"] = v.name;
    j["mount"] = opt(v.mount);
    j["fileSystem"] = v.fileSystem;
    j["total"] = v.total;
    j["available"] = opt(v.available);
    j["used"] = v.used;
    j["kind"] = v.kind;
    j["removable"] = v.removable;
    j["readOnly"] = v.readOnly;
    j["encrypted"] = opt(v.encrypted);
    j["note"] = v.note;
    return j;
}

ordered_json to_json(const DiskOverview& o) {
    ordered_json j;
    // ordered_json keeps its members in a vector, so adding a key can move the values already
    // there. This reference must not be used once "hidden" has been inserted.
    auto& vols = j["volumes"] = ordered_json::array();
    for (const auto& v : o.volumes) vols.push_back(to_json(v));
    auto& hidden = j["hidden"] = ordered_json::array();
    for (const auto& v : o.hidden) hidden.push_back(to_json(v));
    j["diskTool"] = opt(o.diskTool);
    j["restoreTool"] = opt(o.restoreTool);
    j["restorePoints"] = opt(o.restorePoints);
    return j;
}

std::vector<Volume> volumes(const std::vector<platform::MountedFs>& mounted) {
    std::vector<Volume> out;
    for (const auto& m : mounted) {
        if (skipped_mount(m)) continue;
        // When a mount point appears twice, the first entry that passed the filter is kept and the
        // later one dropped.
        if (std::ranges::any_of(out, [&](const Volume& v) { return v.mount == m.mount_point; }))
            continue;
        Volume v;
        const std::string mount = text::lossy_utf8(m.mount_point);
        const std::string device = text::lossy_utf8(m.device);
        if (paths::same_path(m.mount_point, "/")) {
            v.kind = "system";
            v.name = tr("Système", "System");
            v.note = tr("Disque de démarrage : système, applications et vos fichiers.",
                        "Startup disk: system, applications and your files.");
        } else {
            // Either sign is enough: a place where external disks are usually mounted, or the
            // removable flag. A fixed disk at /mnt/backup is thus "external", and one at /data is
            // "data".
            const bool outside = paths::strictly_under(mount, "/media") ||
                                 paths::strictly_under(mount, "/run/media") ||
                                 paths::strictly_under(mount, "/mnt") || m.removable;
            v.kind = outside ? "external" : "data";
            v.name = last_component(mount);
            if (v.name.empty()) v.name = device;
            v.note = outside ? tr("Disque externe ou amovible.", "External or removable drive.")
                             : tr("Volume de données.", "Data volume.");
        }
        v.mount = mount;
        v.fileSystem = text::lossy_utf8(m.fs_type);
        v.total = m.total;
        v.available = m.available;
        // The values are unsigned, so an available figure above the total would wrap to a huge
        // number; it counts as nothing used instead.
        v.used = m.total > m.available ? m.total - m.available : 0;
        v.removable = m.removable;
        v.readOnly = v.kind == "system" ? false : m.read_only;
        out.push_back(std::move(v));
    }
    // Kinds come first, then larger totals; the stable sort leaves volumes equal in both in the
    // order they were mounted in the input.
    std::ranges::stable_sort(out, [](const Volume& a, const Volume& b) {
        if (kind_rank(a.kind) != kind_rank(b.kind)) return kind_rank(a.kind) < kind_rank(b.kind);
        return a.total > b.total;
    });
    return out;
}

// Appends to out rather than returning a list, so the recursion over children fills one flat
// result, each parent ahead of its children.
void linux_hidden::walk(const nlohmann::json& devices, std::vector<Volume>& out) {
    if (!devices.is_array()) return;
    for (const auto& device : devices) {
        if (!device.is_object()) continue;
        const std::string type = text_of(device, "type");
        const std::string fstype = text_of(device, "fstype");
        std::optional<std::string> mount = mount_of(device);
        if (mount && mount->empty()) mount.reset();
        const uint64_t size = size_of(device);
        const std::string label = text_of(device, "label");
        // Whole disks and other device types get no row of their own, but their children are still
        // visited below.
        if ((type == "part" || type == "crypt" || type == "lvm") && size != 0) {
            // The note doubles as the decision to list: a device matching no case keeps it empty
            // and gets no row. A partition mounted at /home is one, and so is an unmounted
            // crypto_LUKS or LVM2_member partition, which is only a container for other devices.
            std::optional<std::string> note;
            // Swap is tested first because active swap carries a mount text too and would
            // otherwise miss the unmounted case.
            if (fstype == "swap") {
                note = tr("Mémoire d’échange (swap) : utilisée quand la mémoire vive manque.",
                          "Swap: used when memory runs short.");
            } else if (mount && paths::is_under(*mount, "/boot")) {
                note = tr("Démarrage de l’ordinateur (noyaux, chargeur). Indispensable.",
                          "Starts the computer (kernels, boot loader). Required.");
            } else if (type == "part" && !mount && fstype != "crypto_LUKS" &&
                       fstype != "LVM2_member") {
                note = fstype.empty() ? tr("Partition sans système de fichiers reconnu.",
                                           "Partition without a recognised file system.")
                       : fstype == "ntfs"
                           ? tr("Partition Windows, non montée.", "Windows partition, not mounted.")
                           : tr("Partition non montée.", "Partition not mounted.");
            }
            if (note) {
                Volume v;
                v.name = !label.empty()     ? label
                         : fstype == "swap" ? std::string("swap")
                         : mount            ? *mount
                                            : text_of(device, "name");
                // lsblk reports active swap as mounted at "[SWAP]", which is not a path; only a
                // text starting with a slash is kept as the mount.
                if (mount && mount->starts_with('/')) v.mount = *mount;
                v.fileSystem = fstype;
                // lsblk is asked for no usage figures, so the partition counts as full, with
                // available left unset.
                v.total = v.used = size;
                v.kind = "hidden";
                v.readOnly = true;
                v.note = std::move(*note);
                out.push_back(std::move(v));
            }
        }
        auto children = device.find("children");
        // Done whether or not this device got a row: a LUKS partition gets none, yet a swap volume
        // inside it does. Anything but an array ends the recursion at once.
        if (children != device.end()) walk(*children, out);
    }
}

std::optional<std::string> on_search_path(std::string_view name,
                                          const std::optional<std::string>& search_path) {
    if (!search_path || name.empty()) return std::nullopt;
    std::string_view rest = *search_path;
    for (;;) {
        auto colon = rest.find(':');
        // Without a further colon this takes all that remains, so the last folder is tried before
        // the loop gives up. An empty element, as in "/usr/bin::/bin", is skipped.
        std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            std::string candidate = paths::join(std::string(folder), std::string(name));
            struct stat st {};
            // stat follows links, so a link to a program counts, while a folder of the same name
            // does not.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<Tool> disk_tool(const std::optional<std::string>& search_path) {
    struct Row {
        const char* program;
        const char* fr;
        const char* en;
    };
    // The order of the rows is the order of preference, and each program is sought along the whole
    // path before the next. gnome-disks in the last folder therefore beats gparted in the first.
    for (const Row& row :
         {Row{"gnome-disks", "Disques", "Disks"},
          Row{"partitionmanager", "KDE Partition Manager", "KDE Partition Manager"},
          Row{"gparted", "GParted", "GParted"}}) {
        if (auto found = on_search_path(row.program, search_path))
            return Tool{tr(row.fr, row.en), std::move(*found)};
    }
    return std::nullopt;
}

std::optional<Tool> disk_tool() {
    const char* path = std::getenv("PATH");
    return disk_tool(path ? std::optional<std::string>(path) : std::nullopt);
}

DiskOverview overview(std::optional<std::string> restore_points) {
    DiskOverview o;
    o.volumes = volumes(platform::mounted_file_systems());
    process::Options lsblk;
    // -J asks for JSON and -b for sizes in bytes; without -b lsblk would print rounded texts such
    // as "1.8T", which size_of reads as 0.
    lsblk.argv = {"lsblk", "-J", "-b", "-o", "NAME,SIZE,FSTYPE,MOUNTPOINT,LABEL,TYPE"};
    lsblk.capture_err = false;
    lsblk.timeout_ms = 15000;
    if (auto ran = process::run(lsblk); ran && ran->success()) {
        if (auto parsed = json_read::parse(ran->out)) {
            const nlohmann::json& listing = *parsed;
            // find is called only on an object; any other listing goes on as null, which walk
            // ignores.
            auto devices = listing.is_object() ? listing.find("blockdevices") : listing.end();
            linux_hidden::walk(devices != listing.end() ? *devices : nlohmann::json(nullptr),
                               o.hidden);
        }
    }
    if (auto tool = disk_tool()) o.diskTool = tool->label;
    o.restorePoints = std::move(restore_points);
    return o;
}

std::expected<void, std::string> open_tool(std::string_view which) {
    // An unknown request ends in the same message as a system without a tool.
    auto tool = which == "disks" ? disk_tool() : std::nullopt;
    if (!tool)
        return std::unexpected(tr("Aucun outil de gestion des disques n’est installé.",
                                  "No disk management tool is installed."));
    // Starts the full path that the search found, not the bare name, so what runs is the file that
    // was tested.
    auto started = process::spawn({tool->program});
    if (!started) return std::unexpected(process::error_text(started.error()));
    return {};
}

// ------------------------------------------------------------ system space

ordered_json to_json(const SystemItem& item) {
    ordered_json j;
    j["key"] = item.key;
    j["label"] = item.label;
    j["note"] = item.note;
    j["bytes"] = item.bytes;
    j["partial"] = item.partial;
    j["path"] = opt(item.path);
    return j;
}

// Paths of several distributions stand side by side, such as the apt, dnf and pacman caches.
// system_space drops those that do not exist and adds up the others under one row.
std::vector<SystemRow> system_rows(const fs::path& home) {
    return {
        {"swap",
         tr("Fichier d’échange (swap)", "Swap file"),
         tr("Mémoire d’échange, gérée par le système.", "Swap memory, managed by the system."),
         {"/swapfile", "/swap.img"}},
        {"logs",
         tr("Journaux", "Logs"),
         tr("Journaux du système (journalctl --vacuum-size=200M les réduit).",
            "System logs (journalctl --vacuum-size=200M shrinks them)."),
         {"/var/log"}},
        {"packages",
         tr("Paquets téléchargés", "Downloaded packages"),
         tr("Cache du gestionnaire de paquets (apt clean, dnf clean all ou paccache -r).",
            "Package manager cache (apt clean, dnf clean all or paccache -r)."),
         {"/var/cache/apt/archives", "/var/cache/dnf", "/var/cache/pacman/pkg"}},
        {"snaps",
         "Snaps",
         tr("Applications Snap, anciennes révisions comprises (snap set system refresh.retain=2 "
            "les limite).",
            "Snap apps, old revisions included (snap set system refresh.retain=2 limits them)."),
         {"/var/lib/snapd/snaps"}},
        {"flatpak",
         "Flatpak",
         tr("Applications et environnements Flatpak (flatpak uninstall --unused).",
            "Flatpak apps and runtimes (flatpak uninstall --unused)."),
         {"/var/lib/flatpak", home / ".local/share/flatpak"}},
        {"docker",
         "Docker",
         tr("Images et conteneurs Docker (mesure partielle sans droits administrateur).",
            "Docker images and containers (partial without administrator rights)."),
         {"/var/lib/docker"}},
        {"caches",
         tr("Caches de vos applications", "Your app caches"),
         tr("Recréés au besoin. Le nettoyage global les vide sans risque.",
            "Recreated when needed. Global cleanup empties them safely."),
         {home / ".cache"},
         true},
        {"temp",
         tr("Fichiers temporaires", "Temporary files"),
         tr("Vidés au redémarrage sur la plupart des systèmes.",
            "Emptied on restart on most systems."),
         {"/tmp", "/var/tmp"}},
    };
}

std::vector<SystemItem> system_space(const std::vector<SystemRow>& rows, const OpToken& op) {
    std::optional<tbb::task_arena> pool;
    try {
        // The arena limits the measuring to two threads. If it cannot be set up, the measures run
        // directly on the calling thread's terms instead of failing.
        pool.emplace(2);
        pool->initialize();
    } catch (...) {
        pool.reset();
    }
    std::vector<SystemItem> out;
    auto sorted = [&] {
        std::ranges::stable_sort(
            out, [](const SystemItem& a, const SystemItem& b) { return a.bytes > b.bytes; });
        // Moves the list out, so sorted may be called only as the function's last act.
        return std::move(out);
    };
    for (const auto& row : rows) {
        if (!op.live()) break;
        std::vector<fs::path> kept;
        for (const auto& p : row.paths) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0) kept.push_back(p);
        }
        if (kept.empty()) continue;
        uint64_t bytes = 0;
        bool partial = false;
        for (const auto& p : kept) {
            std::optional<storage_analyzer::Measure> m;
            if (pool)
                pool->execute([&] { m = storage_analyzer::measure_size(p, op); });
            else
                m = storage_analyzer::measure_size(p, op);
            // A missing measure ends the whole run, not just this row. The rows finished so far
            // are returned in order, and the sum begun for this one is discarded rather than shown
            // too small.
            if (!m) return sorted();
            bytes += m->bytes;
            // One partly measured path marks the whole row: 3 GB complete plus 1 GB partial gives
            // 4 GB, partial.
            partial = partial || m->partial;
        }
        if (bytes == 0) continue;
        // A row that shows its path gives the first one that exists, even when its bytes come from
        // several.
        out.push_back({row.key, row.label, row.note, bytes, partial,
                       row.shows_path ? std::optional(text::lossy_utf8(kept.front().native()))
                                      : std::nullopt});
    }
    return sorted();
}

std::vector<SystemItem> system_space(const OpToken& op) {
    return system_space(system_rows(risk_classifier::user_home()), op);
}

}  // namespace disks
