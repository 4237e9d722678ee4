#include "devsys/app_uninstaller.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "devsys/startup_items.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/op_slot.hpp"
#include "shell/paths.hpp"
#include "shell/platform.hpp"
#include "shell/text.hpp"

namespace app_uninstaller {

namespace sa = storage_analyzer;

namespace {

constexpr size_t ENTRY_LIMIT = 1 << 20;

std::string unreadable_id() {
    return i18n::tr("Identifiant de l'application illisible.", "Cannot read the app identifier.");
}

std::string refused_id(std::string_view id) {
    return text::subst(
        i18n::tr("Identifiant d'application refusé : {}", "App identifier refused: {}"),
        {text::shown(id)});
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> read_small(const std::string& path) {
    file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto bytes = file_io::read_all(fd.get(), nullptr, ENTRY_LIMIT);
    if (!bytes || !text::valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

std::vector<std::string> names_of(const std::string& dir) {
    auto fd = file_io::open_folder(dir);
    if (!fd) return {};
    auto names = file_io::names_in(fd->get());
    if (!names) return {};
    return std::move(*names);
}

bool is_launcher_name(std::string_view name) {
    return name.size() > 8 && name.ends_with(".desktop");
}

// The program a launcher's Exec line starts, base name only: its first word
// (quotes kept together), past "env" and its variable settings.
std::string program_of(std::string_view exec) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < exec.size()) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
        if (i >= exec.size()) break;
        std::string word;
        if (exec[i] == '"') {
            size_t end = exec.find('"', i + 1);
            if (end == std::string_view::npos) end = exec.size();
            word = std::string(exec.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t end = exec.find_first_of(" \t", i);
            if (end == std::string_view::npos) end = exec.size();
            word = std::string(exec.substr(i, end - i));
            i = end;
        }
        words.push_back(std::move(word));
    }
    size_t at = 0;
    if (at < words.size() && (words[at] == "env" || words[at].ends_with("/env"))) {
        ++at;
        while (at < words.size() && words[at].find('=') != std::string::npos) ++at;
    }
    if (at >= words.size()) return "";
    std::string_view program = words[at];
    if (auto slash = program.rfind('/'); slash != std::string_view::npos)
        program.remove_prefix(slash + 1);
    return std::string(program);
}

bool flatpak_installed(const Places& places, const std::string& id) {
    for (const auto& dir : places.flatpak_dirs)
        if (is_dir(paths::join(paths::join(dir, "app"), id))) return true;
    return false;
}

bool snap_installed(const Places& places, const std::string& id) {
    return !places.snap_dir.empty() && is_dir(paths::join(places.snap_dir, id));
}

// The application a launcher describes; `file` is its file name.
std::expected<App, std::string> from_launcher(const Places& places, const std::string& file,
                                              const startup_items::Pairs& pairs) {
    App app;
    if (auto flatpak = startup_items::value_of(pairs, "X-Flatpak")) {
        app.source = Source::flatpak;
        app.id = *flatpak;
    } else if (auto snap = startup_items::value_of(pairs, "X-SnapInstanceName")) {
        app.source = Source::snap;
        app.id = *snap;
    } else {
        app.source = Source::desktop;
        app.id = file.substr(0, file.size() - 8);
    }
    if (!valid_identifier(app.id)) return std::unexpected(refused_id(app.id));
    auto name = startup_items::value_of(pairs, "Name");
    app.name = name && !name->empty() ? *name : app.id;
    app.program = program_of(startup_items::value_of(pairs, "Exec").value_or(""));
    if (app.source == Source::desktop) {
        app.installed = true;
        for (auto other :
             {startup_items::value_of(pairs, "StartupWMClass").value_or(""), app.program}) {
            if (other != app.id && valid_identifier(other) &&
                std::ranges::find(app.names, other) == app.names.end())
                app.names.push_back(other);
        }
    } else if (app.source == Source::flatpak) {
        app.installed = flatpak_installed(places, app.id);
    } else {
        app.installed = snap_installed(places, app.id);
    }
    return app;
}

uint64_t measured_bytes(const std::string& path) {
    auto m = sa::measure_size(path, op_always());
    return m ? m->bytes : 0;
}

// What an application's own installation takes, when the program can tell.
uint64_t install_bytes(const Places& places, const App& app) {
    uint64_t total = 0;
    if (app.source == Source::flatpak) {
        for (const auto& dir : places.flatpak_dirs) {
            std::string deploy = paths::join(paths::join(dir, "app"), app.id);
            if (is_dir(deploy)) total += measured_bytes(deploy);
        }
    } else if (app.source == Source::snap && !places.snap_files.empty()) {
        const std::string prefix = app.id + "_";
        for (const auto& name : names_of(places.snap_files)) {
            if (!name.starts_with(prefix) || !name.ends_with(".snap")) continue;
            struct stat st {};
            if (::lstat(paths::join(places.snap_files, name).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode))
                total += static_cast<uint64_t>(st.st_blocks) * 512;
        }
    }
    return total;
}

AppRecord record_of(const App& app, const std::string& path, const Processes& now,
                    uint64_t allocated) {
    AppRecord r;
    r.name = app.name;
    r.key = path;
    r.path = path;
    r.bundleId = app.id;
    r.running = running(app, now);
    r.allocated = allocated;
    r.installed = app.installed;
    r.source = app.source;
    return r;
}

std::string label(const char* fr, const char* en) {
    return i18n::tr(fr, en);
}

}  // namespace

std::string_view source_name(Source source) {
    switch (source) {
        case Source::flatpak:
            return "flatpak";
        case Source::snap:
            return "snap";
        case Source::desktop:
            break;
    }
    return "desktop";
}

nlohmann::ordered_json to_json(const AppRecord& app) {
    auto opt = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = app.name;
    out["key"] = app.key;
    out["path"] = app.path;
    out["bundleId"] = opt(app.bundleId);
    out["publisher"] = opt(app.publisher);
    out["version"] = opt(app.version);
    out["apple"] = app.apple;
    out["running"] = app.running;
    out["allocated"] = app.allocated;
    out["uninstaller"] = app.uninstaller;
    out["installed"] = app.installed;
    out["source"] = source_name(app.source);
    return out;
}

Places places_for(const std::string& home) {
    Places p;
    p.home = home;
    const auto layout = platform::layout(home, platform::Os::Linux);
    p.config = layout.config;
    p.cache = layout.cache;
    const char* mine = g_get_home_dir();
    const bool own = mine && paths::same_path(home, mine);
    p.data = own ? std::string(g_get_user_data_dir()) : paths::join(home, ".local/share");
    p.state = own ? std::string(g_get_user_state_dir()) : paths::join(home, ".local/state");

    auto add_dir = [&](const std::string& dir) {
        if (dir.empty()) return;
        for (const auto& d : p.app_dirs)
            if (paths::same_path(d, dir)) return;
        p.app_dirs.push_back(dir);
    };
    add_dir(paths::join(p.data, "applications"));
    for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
        if (**dir) add_dir(paths::join(*dir, "applications"));

    const char* user_flatpak = std::getenv("FLATPAK_USER_DIR");
    const char* system_flatpak = std::getenv("FLATPAK_SYSTEM_DIR");
    p.flatpak_dirs = {user_flatpak && *user_flatpak ? user_flatpak : paths::join(p.data, "flatpak"),
                      system_flatpak && *system_flatpak ? system_flatpak : "/var/lib/flatpak"};
    // The launchers Flatpak and snapd export, also when the session's
    // variables do not name their folders.
    for (const auto& dir : p.flatpak_dirs) add_dir(paths::join(dir, "exports/share/applications"));
    add_dir("/var/lib/snapd/desktop/applications");
    p.snap_dir = "/snap";
    p.snap_files = "/var/lib/snapd/snaps";
    return p;
}

Processes processes() {
    Processes now;
    now.names = platform::running_apps();
    for (const auto& pid : names_of("/proc")) {
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        file_io::Fd fd(::open(("/proc/" + pid + "/cgroup").c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) continue;
        if (auto group = file_io::read_all(fd.get(), nullptr, 1 << 16))
            now.groups.push_back(std::move(*group));
    }
    return now;
}

bool valid_identifier(std::string_view id) {
    return !id.empty() && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos && id.find("..") == std::string_view::npos &&
           id != ".";
}

std::expected<App, std::string> identify(const Places& places, const std::string& path) {
    const std::string p = paths::normal_form(path);
    auto parent = paths::parent(p);
    auto parts = paths::components(p);
    if (!parent || parts.empty() || p.empty() || p[0] != '/')
        return std::unexpected(unreadable_id());
    const std::string last(parts.back());

    if (is_launcher_name(last)) {
        for (const auto& dir : places.app_dirs) {
            if (!paths::same_path(*parent, dir)) continue;
            auto content = read_small(p);
            if (!content) return std::unexpected(unreadable_id());
            return from_launcher(places, last, startup_items::parse_entry(*content));
        }
    }
    App app;
    if (paths::same_path(*parent, paths::join(places.home, ".var/app"))) {
        app.source = Source::flatpak;
    } else if (paths::same_path(*parent, paths::join(places.home, "snap"))) {
        app.source = Source::snap;
    } else {
        return std::unexpected(unreadable_id());
    }
    if (!valid_identifier(last)) return std::unexpected(refused_id(last));
    app.id = last;
    app.name = last;
    app.installed = app.source == Source::flatpak ? flatpak_installed(places, app.id)
                                                  : snap_installed(places, app.id);
    return app;
}

bool running(const App& app, const Processes& now) {
    auto in_groups = [&](const std::string& mark) {
        return std::ranges::any_of(
            now.groups, [&](const std::string& g) { return g.find(mark) != std::string::npos; });
    };
    switch (app.source) {
        case Source::flatpak:
            return in_groups("app-flatpak-" + app.id + "-");
        case Source::snap:
            return in_groups("snap." + app.id + ".");
        case Source::desktop:
            break;
    }
    return !app.program.empty() && now.names.contains(platform::app_name(app.program));
}

std::vector<AppRecord> list_apps(const Places& places, const Processes& now) {
    std::vector<AppRecord> apps;
    std::set<std::string> seen;
    std::set<std::string> flatpaks, snaps;
    for (const auto& dir : places.app_dirs) {
        for (const auto& file : names_of(dir)) {
            if (!is_launcher_name(file) || !seen.insert(file).second) continue;
            const std::string path = paths::join(dir, file);
            auto content = read_small(path);
            if (!content) continue;
            auto pairs = startup_items::parse_entry(*content);
            if (startup_items::value_of(pairs, "Type") != "Application") continue;
            if (startup_items::value_of(pairs, "NoDisplay") == "true" ||
                startup_items::value_of(pairs, "Hidden") == "true")
                continue;
            auto app = from_launcher(places, text::lossy_utf8(file), pairs);
            if (!app) continue;
            if (app->source == Source::flatpak) flatpaks.insert(app->id);
            if (app->source == Source::snap) snaps.insert(app->id);
            apps.push_back(
                record_of(*app, text::lossy_utf8(path), now, install_bytes(places, *app)));
        }
    }
    // Removed applications whose per-user data is still there.
    auto removed = [&](const std::string& folder, Source source,
                       const std::set<std::string>& listed) {
        for (const auto& name : names_of(folder)) {
            if (!valid_identifier(name) || listed.contains(name)) continue;
            const std::string path = paths::join(folder, name);
            if (!is_dir(path)) continue;
            App app;
            app.source = source;
            app.id = name;
            app.name = name;
            app.installed = source == Source::flatpak ? flatpak_installed(places, name)
                                                      : snap_installed(places, name);
            if (app.installed) continue;
            apps.push_back(record_of(app, path, now, measured_bytes(path)));
        }
    };
    removed(paths::join(places.home, ".var/app"), Source::flatpak, flatpaks);
    removed(paths::join(places.home, "snap"), Source::snap, snaps);

    std::vector<std::string> keys;
    keys.reserve(apps.size());
    for (const auto& a : apps) keys.push_back(text::lower_unicode(a.name));
    std::vector<size_t> idx(apps.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::ranges::stable_sort(idx, [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<AppRecord> sorted;
    sorted.reserve(apps.size());
    for (size_t i : idx) sorted.push_back(std::move(apps[i]));
    return sorted;
}

std::vector<Candidate> candidates(const Places& places, const App& app) {
    std::vector<Candidate> out;
    auto add = [&](const std::string& path, const std::string& label, bool by_id) {
        if (!exists(path)) return;
        for (const auto& c : out)
            if (paths::same_path(c.path, path)) return;
        out.push_back(Candidate{path, label, by_id});
    };
    // A folder by the identifier, then by each other name.
    auto both = [&](const std::string& base, const std::string& label) {
        add(paths::join(base, app.id), label, true);
        for (const auto& name : app.names) add(paths::join(base, name), label, false);
    };
    if (app.source == Source::desktop) {
        both(places.config, label("Réglages", "Settings"));
        both(places.cache, label("Cache", "Cache"));
        both(places.data, label("Données de l'application", "App data"));
        both(places.state, label("État et journaux", "State and logs"));
    } else if (app.source == Source::flatpak) {
        add(paths::join(paths::join(places.home, ".var/app"), app.id),
            label("Conteneur (données et réglages)", "Container (data and settings)"), true);
    } else {
        add(paths::join(paths::join(places.home, "snap"), app.id),
            label("Données Snap", "Snap data"), true);
    }
    if (app.source != Source::snap)
        add(paths::join(paths::join(places.config, "autostart"), app.id + ".desktop"),
            label("Lancement automatique", "Launch at login"), true);
    return out;
}

nlohmann::ordered_json to_json(const Leftover& leftover) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    sa::put_entry(out, leftover.entry);
    out["note"] = leftover.note;
    out["recommended"] = leftover.recommended;
    return out;
}

std::vector<Leftover> measured(const std::vector<Candidate>& found,
                               const filesystem_scanner::ScanIndex* index,
                               const risk_classifier::Roots& roots, Still still) {
    std::vector<Leftover> rows;
    for (const auto& c : found) {
        auto meta = sa::meta_of(c.path);
        if (!meta) continue;  // gone since it was found
        Leftover row;
        row.entry = sa::entry_for(c.path, *meta, index, roots);
        if (!row.entry.allocated) {
            if (auto m = sa::measure_size(c.path, op_always())) row.entry.allocated = m->bytes;
        }
        const bool guards = std::ranges::any_of(roots.sensitive, [&](const auto& s) {
            return paths::strictly_under(s.native(), c.path);
        });
        if (guards) {
            row.note = text::subst(
                i18n::tr("{} · contient des données protégées", "{} · contains protected data"),
                {c.label});
        } else if (still == Still::installed) {
            row.note = text::subst(
                i18n::tr("{} · application encore installée", "{} · app still installed"),
                {c.label});
        } else if (still == Still::running) {
            row.note =
                text::subst(i18n::tr("{} · application ouverte", "{} · app is open"), {c.label});
        } else if (c.by_id) {
            row.note = c.label;
            row.recommended = true;
        } else {
            row.note = text::subst(
                i18n::tr("{} · trouvé par le nom, à vérifier", "{} · found by name, check it"),
                {c.label});
        }
        rows.push_back(std::move(row));
    }
    std::ranges::stable_sort(rows, [](const Leftover& a, const Leftover& b) {
        if (a.entry.allocated.has_value() != b.entry.allocated.has_value())
            return a.entry.allocated.has_value();
        return a.entry.allocated.value_or(0) > b.entry.allocated.value_or(0);
    });
    return rows;
}

std::expected<std::vector<Leftover>, std::string> leftovers(
    const Places& places, const std::string& path, const filesystem_scanner::ScanIndex* index,
    const risk_classifier::Roots& roots, const Processes& now) {
    auto app = identify(places, path);
    if (!app) return std::unexpected(app.error());
    Still still = app->installed       ? Still::installed
                  : running(*app, now) ? Still::running
                                       : Still::gone;
    return measured(candidates(places, *app), index, roots, still);
}

}  // namespace app_uninstaller
