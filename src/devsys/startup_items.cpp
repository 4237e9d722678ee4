#include "devsys/startup_items.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "devsys/docker_analyzer.hpp"
#include "removal/safe_remove.hpp"
#include "shell/bounded_reads.hpp"
#include "shell/dates.hpp"
#include "shell/durable_writes.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/json_fields.hpp"
#include "shell/json_order.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"
#include "shell/layouts.hpp"
#include "shell/paths.hpp"
#include "shell/private_folders.hpp"
#include "shell/process.hpp"
#include "shell/store.hpp"
#include "shell/syncs.hpp"
#include "shell/temporaries.hpp"
#include "shell/text.hpp"

namespace startup_items {

namespace {

constexpr int SYSTEMCTL_TIMEOUT_MS = 30000;
// Autostart entries are a few lines; anything larger is not one.
constexpr size_t ENTRY_LIMIT = 1 << 20;

using Words = std::vector<std::string_view>;

const Words SECURITY = {"securityhealth",
                        "windows defender",
                        "windowsdefender",
                        "msmpeng",
                        "bitlocker",
                        "avast",
                        "avg",
                        "norton",
                        "symantec",
                        "kaspersky",
                        "eset",
                        "bitdefender",
                        "mcafee",
                        "sophos",
                        "malwarebytes",
                        "trend micro",
                        "f-secure",
                        "crowdstrike",
                        "sentinelone",
                        "veracrypt",
                        "little snitch",
                        "littlesnitch",
                        "lulu",
                        "objective-see",
                        "clamav"};
const Words DRIVER = {"realtek", "rtkaud", "rthdvcpl",   "synaptics", "elantech",
                      "etdctrl", "igfx",   "waves maxx", "dolby"};
const Words SYSTEM = {"c:\\windows\\", "%windir%", "%systemroot%"};
const Words SESSION = {"gnome-",    "org.gnome.",    "org.kde.",  "xfce4-",        "xdg-",
                       "at-spi",    "polkit",        "pipewire",  "wireplumber",   "pulseaudio",
                       "dbus",      "gnome-keyring", "ibus",      "im-launch",     "nm-applet",
                       "gvfs",      "tracker",       "geoclue",   "spice-vdagent", "ssh-agent",
                       "gpg-agent", "p11-kit",       "user-dirs", "print-applet",  "evolution-"};

bool any_in(std::string_view hay, const Words& words) {
    return std::ranges::any_of(
        words, [&](std::string_view w) { return hay.find(w) != std::string_view::npos; });
}

std::string service_location() {
    return i18n::tr("Service utilisateur systemd", "systemd user service");
}

// A whole small file read through one descriptor (links followed), with the
// metadata of what was read. The errno on failure; EILSEQ for a file that is
// not UTF-8 text.
struct Read {
    std::string text;
    struct stat st {};
};

std::expected<Read, int> read_entry(const std::string& path) {
    Read r;
    auto fd = file_io::open_regular(path, 0, &r.st);
    if (!fd) return std::unexpected(fd.error());
    int err = 0;
    auto bytes = file_io::read_all(fd->get(), &err, ENTRY_LIMIT);
    if (!bytes) return std::unexpected(err ? err : EIO);
    if (!text::valid_utf8(*bytes)) return std::unexpected(EILSEQ);
    r.text = std::move(*bytes);
    return r;
}

std::string read_error(const std::string& path, int err) {
    if (err == EILSEQ)
        return text::subst(i18n::tr("{} : ce fichier n'est pas du texte UTF-8 lisible.",
                                    "{}: this file is not readable UTF-8 text."),
                           {text::lossy_utf8(path)});
    return text::subst("{} : {}", {text::lossy_utf8(path), process::error_text(err)});
}

bool is_entry_name(std::string_view name) {
    return name.size() > 8 && name.ends_with(".desktop");
}

struct Found {
    std::string file;  // the file name's bytes, as the folder gives them
    std::string text;
    std::string dir;
};

// An autostart folder opened for reading. A link is followed: a folder kept
// elsewhere (a dotfiles checkout) and linked here is read where the user's
// copies are written, through the same link.
std::expected<file_io::Fd, int> open_autostart(const std::string& dir) {
    file_io::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
}

// The readable entries of one autostart folder, in the folder's order.
std::vector<Found> read_folder(const std::string& dir) {
    std::vector<Found> out;
    auto fd = open_autostart(dir);
    if (!fd) return out;
    auto names = file_io::names_in(fd->get());
    if (!names) return out;
    for (auto& name : *names) {
        if (!is_entry_name(name)) continue;
        auto read = read_entry(paths::join(dir, name));
        if (!read) continue;
        out.push_back(Found{name, std::move(read->text), dir});
    }
    return out;
}

// The system's entries: for each file name, the first folder that lists it.
std::vector<Found> read_system(const std::vector<std::string>& dirs) {
    std::vector<Found> out;
    std::set<std::string> seen;
    for (const auto& dir : dirs) {
        auto fd = open_autostart(dir);
        if (!fd) continue;
        auto names = file_io::names_in(fd->get());
        if (!names) continue;
        for (auto& name : *names) {
            if (!is_entry_name(name) || !seen.insert(name).second) continue;
            auto read = read_entry(paths::join(dir, name));
            if (!read) continue;
            out.push_back(Found{name, std::move(read->text), dir});
        }
    }
    return out;
}

// The first white-space-separated field of each line, template units left out.
std::vector<std::string> unit_names(const std::string& out) {
    std::vector<std::string> units;
    for (auto line : text::split_lines(out)) {
        auto field = text::trim(line);
        size_t end = field.find_first_of(" \t\v\f\r");
        if (end != std::string_view::npos) field = field.substr(0, end);
        if (field.empty() || field.find('@') != std::string_view::npos) continue;
        units.emplace_back(field);
    }
    return units;
}

std::vector<std::string> units_in_state(const Places& places, std::string_view state) {
    if (!places.systemctl) return {};
    auto out = places.systemctl({"--user", "list-unit-files", "--type=service",
                                 "--state=" + std::string(state), "--no-legend", "--plain"});
    if (!out) return {};
    return unit_names(*out);
}

StartupItem service_row(const std::string& unit, bool enabled) {
    StartupItem item;
    item.id = "systemd|" + unit;
    std::string_view name = unit;
    while (name.ends_with(".service")) name.remove_suffix(8);
    item.name = std::string(name);
    item.command = unit;
    item.location = service_location();
    item.system = false;
    item.enabled = enabled;
    item.protection = protection(unit, "");
    return item;
}

// The key of one line of an entry: the text before its first "=", or the
// whole line, trimmed.
std::string_view line_key(std::string_view line) {
    size_t eq = line.find('=');
    return text::trim(eq == std::string_view::npos ? line : line.substr(0, eq));
}

// The id of a desktop entry: "xdg|" and its file name. A name that is not
// UTF-8 cannot travel as itself; its id is its text with U+FFFD in place of
// what cannot be read, "#" and the hexadecimal of its bytes. Such an id ends
// in a hexadecimal digit, never in ".desktop", so it is never the id of
// another entry (a look-alike whose name holds a real U+FFFD included).
std::string entry_id(const std::string& file) {
    if (text::valid_utf8(file)) return "xdg|" + file;
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id = "xdg|" + text::lossy_utf8(file) + "#";
    for (unsigned char c : file) {
        id += HEX[c >> 4];
        id += HEX[c & 15];
    }
    return id;
}

std::optional<StartupItem> find(const Places& places, const Journal& journal,
                                const std::string& id) {
    for (auto& item : list(places, journal))
        if (item.id == id) return std::move(item);
    return std::nullopt;
}

// The system file in effect for `name`: the first system folder that holds
// it; the first folder's when none does.
std::string system_path_of(const Places& places, const std::string& name) {
    for (const auto& dir : places.system_dirs) {
        std::string path = paths::join(dir, name);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return path;
    }
    return paths::join(places.system_dirs.empty() ? "/etc/xdg/autostart" : places.system_dirs[0],
                       name);
}

// Removes the user's copy `name`, a regular file of the user's autostart
// folder that carries the marker and was read as `read`: only that very
// version of the file goes (same device and inode), wherever the user keeps
// their configuration folder.
std::expected<void, std::string> remove_copy(const Places& places, const std::string& name,
                                             const Read& read) {
    auto dir = open_autostart(places.user_dir);
    if (!dir) return std::unexpected(read_error(places.user_dir, dir.error()));
    auto removed = safe_remove::remove_entry(dir->get(), name, read.st);
    if (!removed) return std::unexpected(safe_remove::message(removed.error()));
    file_io::sync_folder(places.user_dir);
    return {};
}

// Where a user copy that is a link is written: the file it points to, so the
// link stays a link; none when it points into a system folder, which is
// never written (the link is then replaced by a copy of the user's own).
std::optional<std::string> link_target(const Places& places, const std::string& user_path) {
    struct stat st {};
    if (::lstat(user_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    auto real = paths::resolved(user_path);
    if (!real) return std::nullopt;
    for (const auto& dir : places.system_dirs) {
        const auto sys = paths::resolved(dir);
        if (paths::is_under(*real, sys ? std::string_view(*sys) : std::string_view(dir)))
            return std::nullopt;
    }
    return real;
}

// Switches a desktop entry by writing the user's copy of it.
std::expected<void, std::string> switch_entry(const Places& places, const std::string& name,
                                              bool enabled) {
    const std::string user_path = paths::join(places.user_dir, name);
    Read read;
    bool from_user = false;
    if (auto user = read_entry(user_path)) {
        read = std::move(*user);
        from_user = true;
    } else if (user.error() == ENOENT) {
        // Only a missing user copy is made from the system's entry; one that
        // exists but cannot be read stays exactly as it is.
        const std::string system_path = system_path_of(places, name);
        auto system = read_entry(system_path);
        if (!system) return std::unexpected(read_error(system_path, system.error()));
        read = std::move(*system);
    } else {
        return std::unexpected(read_error(user_path, user.error()));
    }

    struct stat own {};
    const bool regular_copy = from_user && ::lstat(user_path.c_str(), &own) == 0 &&
                              S_ISREG(own.st_mode) && own.st_dev == read.st.st_dev &&
                              own.st_ino == read.st.st_ino;
    if (enabled && regular_copy && read.text.find(OVERRIDE_MARKER) != std::string::npos)
        return remove_copy(places, name, read);

    std::vector<std::string> lines;
    for (auto line : text::split_lines(read.text)) {
        auto key = line_key(line);
        if (key == "Hidden" || key == "X-GNOME-Autostart-enabled") continue;
        lines.emplace_back(line);
    }
    if (!enabled) {
        size_t at = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (text::trim(lines[i]) == "[Desktop Entry]") {
                at = i + 1;
                break;
            }
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "Hidden=true");
        struct stat st {};
        if (::stat(user_path.c_str(), &st) != 0)
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                         std::string(OVERRIDE_MARKER));
    }
    std::string content;
    for (const auto& line : lines) {
        content += line;
        content += '\n';
    }
    if (int err = file_io::make_private_dirs(places.user_dir))
        return std::unexpected(read_error(places.user_dir, err));
    const mode_t mode = from_user ? (read.st.st_mode & 0777) : 0644;
    // A copy that is a link to the user's own file changes that file.
    std::string target = user_path;
    if (from_user) target = link_target(places, user_path).value_or(user_path);
    if (int err =
            file_io::write_file_durably(target, file_io::temporary_base(target), content, mode))
        return std::unexpected(read_error(target, err));
    return {};
}

}  // namespace

nlohmann::ordered_json to_json(const StartupItem& item) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = item.id;
    out["name"] = item.name;
    out["command"] = item.command;
    out["location"] = item.location;
    out["system"] = item.system;
    out["enabled"] = item.enabled;
    out["protected"] = item.protection ? nlohmann::ordered_json(*item.protection) : nullptr;
    out["publisher"] = item.publisher ? nlohmann::ordered_json(*item.publisher) : nullptr;
    return out;
}

template <class V, json_fields::Self<Change> S>
void fields(V& v, S& change) {
    v("unix", change.unix);
    v("id", change.id);
    v("name", change.name);
    v("enabled", change.enabled);
}

nlohmann::ordered_json to_json(const Change& change) {
    return json_writer::tree(change);
}

std::expected<Change, std::string> change_from_json(const nlohmann::json& value) {
    // An object with every key, each missing one told before any wrong value.
    if (!value.is_object())
        return std::unexpected("invalid type: " + json_read::describe(value) +
                               ", expected struct Change");
    for (auto key : json_read::keys_of<Change>())
        if (!value.contains(key))
            return std::unexpected("missing field `" + std::string(key) + "`");
    return json_read::by_position<Change>(value, "struct Change");
}

std::vector<Change> trimmed(std::vector<Change> newest_first) {
    std::vector<Change> kept;
    std::set<std::string> seen;
    for (size_t i = 0; i < newest_first.size(); ++i) {
        const bool newest_of_item = seen.insert(newest_first[i].id).second;
        if (i < JOURNAL_KEEP || (newest_of_item && !newest_first[i].enabled))
            kept.push_back(std::move(newest_first[i]));
    }
    return kept;
}

namespace {

// The journal's file as it was found.
struct JournalFile {
    std::vector<Change> records;  // those that read, newest first
    // The file is there and something in it did not read (or it could not
    // be read at all): it must not be written over.
    bool damaged = false;
};

// What the read `bytes` of the journal's file hold.
JournalFile journal_of(const std::expected<std::string, int>& bytes) {
    JournalFile file;
    if (!bytes) {
        file.damaged = bytes.error() != ENOENT;
        return file;
    }
    auto parsed = json_read::parse_strict(*bytes);
    if (!parsed || !parsed->is_array()) {
        file.damaged = true;
    } else {
        // A record that does not read is left out, the others still count.
        file.records.reserve(parsed->size());
        for (const auto& record : *parsed) {
            if (auto change = change_from_json(record))
                file.records.push_back(std::move(*change));
            else
                file.damaged = true;
        }
    }
    return file;
}

JournalFile load_journal(const std::filesystem::path& path, size_t limit) {
    return journal_of(file_io::read_regular(path, limit));
}

}  // namespace

std::vector<Change> Journal::read() const {
    return load_journal(path_, limit_).records;
}

int Journal::record(const Change& change) {
    std::lock_guard lock(journal_);
    // From the reading to the write, no other process on the data folder
    // records a switch: none is lost.
    auto round = store::open(path_, {.bound = limit_});
    if (!round) return round.error();
    JournalFile file = journal_of(round->read());
    auto records = std::move(file.records);
    records.insert(records.begin(), change);
    records = trimmed(std::move(records));
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& r : records) array.push_back(to_json(r));
    const std::string text = json_order::pretty(array);
    // Written, it would read as damaged: the next switch would set aside
    // every record for the one it makes.
    if (text.size() > limit_) return EFBIG;
    // What could not be read is kept beside the file before the file is
    // written anew: never written over, and there for whoever repairs it.
    if (file.damaged) round->mark_damaged();
    auto committed = round->commit(text);
    return committed ? 0 : committed.error();
}

Pairs parse_entry(std::string_view content) {
    Pairs pairs;
    bool in_group = false;
    for (auto raw : text::split_lines(content)) {
        auto line = text::trim(raw);
        if (line.empty()) continue;
        if (line.front() == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group || line.front() == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        pairs.emplace_back(std::string(text::trim(line.substr(0, eq))),
                           std::string(text::trim(line.substr(eq + 1))));
    }
    return pairs;
}

std::optional<std::string> value_of(const Pairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return std::nullopt;
}

bool desktop_enabled(const Pairs& pairs) {
    if (auto hidden = value_of(pairs, "Hidden"); hidden && *hidden == "true") return false;
    if (auto on = value_of(pairs, "X-GNOME-Autostart-enabled"); on && *on == "false") return false;
    return true;
}

std::optional<std::string> protection(std::string_view text_part, std::string_view command) {
    std::string all = text::lower_unicode(std::string(text_part) + " " + std::string(command));
    if (any_in(all, SECURITY))
        return i18n::tr("Sécurité ou chiffrement : à laisser actif.",
                        "Security or encryption: leave it on.");
    if (any_in(all, DRIVER))
        return i18n::tr("Pilote de matériel : à laisser actif.", "Hardware driver: leave it on.");
    if (any_in(all, SYSTEM) || text::lower_unicode(text_part).starts_with("com.apple."))
        return i18n::tr("Composant du système : à laisser actif.",
                        "System component: leave it on.");
    if (any_in(all, SESSION))
        return i18n::tr("Composant de la session de bureau : à laisser actif.",
                        "Desktop session component: leave it on.");
    return std::nullopt;
}

Systemctl real_systemctl() {
    return [](const std::vector<std::string>& args) {
        return docker_analyzer::command_output("systemctl", args, SYSTEMCTL_TIMEOUT_MS);
    };
}

Places places_for(const std::string& home) {
    Places places;
    places.user_dir = paths::join(platform::layout(home, platform::Os::Linux).config, "autostart");
    for (const gchar* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir)
        if (**dir) places.system_dirs.push_back(paths::join(*dir, "autostart"));
    places.systemctl = real_systemctl();
    return places;
}

std::vector<StartupItem> list(const Places& places, const Journal& journal) {
    std::set<std::string> switched;
    for (const auto& change : journal.read()) switched.insert(change.id);

    const auto user = read_folder(places.user_dir);
    const auto system = read_system(places.system_dirs);
    std::set<std::string> user_names, system_names;
    for (const auto& e : user) user_names.insert(e.file);
    for (const auto& e : system) system_names.insert(e.file);

    std::vector<const Found*> order;
    for (const auto& e : system)
        if (!user_names.contains(e.file)) order.push_back(&e);
    for (const auto& e : user) order.push_back(&e);

    std::vector<StartupItem> items;
    for (const Found* e : order) {
        const bool in_system = system_names.contains(e->file);
        const bool in_user = user_names.contains(e->file);
        auto pairs = parse_entry(e->text);
        const bool on = desktop_enabled(pairs);
        // A system entry that switches itself off (one meant for another
        // desktop) is not the user's business.
        if (in_system && !in_user && !on) continue;
        // This program's own start-at-login entry, by its exact name.
        if (e->file == OWN_ENTRY) continue;
        const std::string shown = text::lossy_utf8(e->file);
        StartupItem item;
        item.id = entry_id(e->file);
        item.file = e->file;
        item.name = value_of(pairs, "Name").value_or(shown);
        item.command = value_of(pairs, "Exec").value_or("");
        item.location = text::lossy_utf8(paths::join(in_user ? places.user_dir : e->dir, e->file));
        item.system = in_system;
        item.enabled = on;
        item.protection = protection(item.name + " " + shown, item.command);
        items.push_back(std::move(item));
    }

    for (const auto& unit : units_in_state(places, "enabled"))
        items.push_back(service_row(unit, true));
    for (const auto& unit : units_in_state(places, "disabled"))
        if (switched.contains("systemd|" + unit)) items.push_back(service_row(unit, false));

    std::vector<std::string> keys;
    std::vector<size_t> idx(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        idx[i] = i;
        keys.push_back(text::lower_unicode(items[i].name));
    }
    std::ranges::stable_sort(idx, [&](size_t a, size_t b) {
        const bool pa = items[a].protection.has_value(), pb = items[b].protection.has_value();
        if (pa != pb) return !pa;
        return keys[a] < keys[b];
    });
    std::vector<StartupItem> sorted;
    sorted.reserve(items.size());
    for (size_t i : idx) sorted.push_back(std::move(items[i]));
    return sorted;
}

std::expected<StartupItem, std::string> set_enabled(const Places& places, Journal& journal,
                                                    const std::string& id, bool enabled) {
    std::lock_guard lock(journal.switching());
    auto item = find(places, journal, id);
    if (!item)
        return std::unexpected(i18n::tr("Élément introuvable : actualisez la liste.",
                                        "Item not found: refresh the list."));
    if (!enabled && item->protection)
        return std::unexpected(
            i18n::tr("Cet élément est protégé : il ne peut pas être désactivé ici.",
                     "This item is protected: it cannot be turned off here."));
    if (enabled != item->enabled) {
        if (!item->file.empty()) {
            auto done = switch_entry(places, item->file, enabled);
            if (!done) return std::unexpected(done.error());
        } else {
            std::string_view unit = id;
            while (unit.starts_with("systemd|")) unit.remove_prefix(8);
            if (!places.systemctl)
                return std::unexpected(
                    text::subst("{}: {}", {"systemctl", process::error_text(ENOENT)}));
            // "--" ends the options: a unit name is never read as one.
            auto done = places.systemctl(
                {"--user", enabled ? "enable" : "disable", "--", std::string(unit)});
            if (!done) return std::unexpected(done.error());
        }
    }
    (void)journal.record(Change{dates::now_unix(), item->id, item->name, enabled});
    auto after = find(places, journal, id);
    if (!after)
        return std::unexpected(i18n::tr("Élément introuvable après le changement.",
                                        "Item not found after the change."));
    return std::move(*after);
}

}  // namespace startup_items
