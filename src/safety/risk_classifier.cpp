/*
 * Rates how risky it is to remove a path, from its name and place and, for Cargo build folders, a
 * look at the disk. `Roots::system` prepares the folder lists: `for_os` gives the defaults, then
 * the desktop's user folders, environment variables and external volumes are added. `classify`
 * runs down a fixed ladder of rules over those lists, and the first rule that fits answers, so
 * moving a rule changes results. The path tests rest on `next_component`: they compare whole names
 * as text and resolve no links.
 */
#include "safety/risk_classifier.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>

#include "shell/i18n.hpp"
#include "shell/platform.hpp"

namespace risk_classifier {

std::string_view level_name(RiskLevel level) {
    switch (level) {
        case RiskLevel::protege:
            return "protege";
        case RiskLevel::personnel:
            return "personnel";
        case RiskLevel::prudence:
            return "prudence";
        case RiskLevel::cache:
            return "cache";
    }
    // Reached for a value that no case names, which is then reported with the cautious level.
    return "prudence";
}

nlohmann::ordered_json to_json(const Risk& risk) {
    nlohmann::ordered_json j;
    j["level"] = level_name(risk.level);
    j["reason"] = risk.reason;
    j["cloud"] = risk.cloud;
    return j;
}

namespace {

// The next component of `s` from `i`: "/" for a leading separator, then
// each name; empty names and "." after the first component are skipped.
bool next_component(std::string_view s, size_t& i, std::string_view& out) {
    // `i` is the caller's cursor: it starts at 0 and is passed back unchanged for each next name.
    // "/data//u/./x/" gives "/", "data", "u", "x". The root counts as a component of its own, so
    // "/a" and "a" differ.
    if (i == 0 && !s.empty() && s[0] == '/') {
        i = 1;
        out = "/";
        return true;
    }
    while (i < s.size()) {
        size_t start = i;
        while (i < s.size() && s[i] != '/') ++i;
        std::string_view part = s.substr(start, i - start);
        if (i < s.size()) ++i;
        // A "." is kept only at the very start, so "./a" and "a" stay different paths.
        if (part.empty() || (part == "." && start != 0)) continue;
        out = part;
        return true;
    }
    return false;
}

}  // namespace

// Both paths are walked in step and `p` must supply each component of `root`, so "/data/ab" is not
// under "/data/a". A path is under itself, and an empty root, having no components, is above every
// path.
bool is_under(std::string_view p, std::string_view root) {
    size_t ip = 0, ir = 0;
    std::string_view cp, cr;
    while (next_component(root, ir, cr)) {
        if (!next_component(p, ip, cp) || cp != cr) return false;
    }
    return true;
}

bool same_path(std::string_view a, std::string_view b) {
    size_t ia = 0, ib = 0;
    std::string_view ca, cb;
    while (true) {
        bool ha = next_component(a, ia, ca);
        bool hb = next_component(b, ib, cb);
        // One path ending before the other means different lengths; both ending together, after
        // equal names, means the same path.
        if (ha != hb) return false;
        if (!ha) return true;
        if (ca != cb) return false;
    }
}

namespace {

// Names relative to the home. `classify` matches `structural` by equality and the other lists by
// subtree, which is how ~/.cache itself is protected while ~/.cache/x is rated as cache.
struct LinuxTable {
    std::vector<const char*> structural = {
        "Desktop",   "Documents", "Downloads", "Pictures", "Videos",       "Music",        "Public",
        "Templates", ".cache",    ".config",   ".local",   ".local/share", ".local/state", ".cargo",
        ".npm",      "snap",      "Projects",  "projects", "code",         "dev"};
    std::vector<const char*> personal = {"Desktop",  "Documents", "Downloads",
                                         "Pictures", "Videos",    "Music"};
    std::vector<const char*> projects = {"Projects", "projects", "code",     "dev",
                                         "src",      "Sites",    "workspace"};
    std::vector<const char*> caches = {".cache", ".npm/_cacache", ".local/share/pnpm/store",
                                       ".cargo/registry/cache", ".gradle/caches"};
    std::vector<const char*> sensitive = {".ssh",
                                          ".gnupg",
                                          ".config/Cursor/User",
                                          ".config/Code/User",
                                          ".local/share/keyrings",
                                          ".password-store",
                                          ".mozilla",
                                          ".thunderbird"};
    std::vector<const char*> cloud = {"Dropbox", "Nextcloud", "OneDrive"};
};

std::vector<Path> joined(const Path& home, const std::vector<const char*>& names) {
    std::vector<Path> out;
    out.reserve(names.size());
    // The names must stay relative: `/` with an absolute right-hand side would drop the home.
    for (const char* n : names) out.push_back(home / n);
    return out;
}

bool any_under(std::string_view p, const std::vector<Path>& list) {
    for (const auto& r : list)
        if (is_under(p, r.native())) return true;
    return false;
}

bool any_same(std::string_view p, const std::vector<Path>& list) {
    for (const auto& r : list)
        if (same_path(p, r.native())) return true;
    return false;
}

bool has_component(std::string_view p, std::string_view name) {
    size_t i = 0;
    std::string_view c;
    // Whole names are compared, so ".gitignore" does not count as ".git".
    while (next_component(p, i, c))
        if (c == name && c != "/") return true;
    return false;
}

Risk make(RiskLevel level, const char* fr, const char* en, bool cloud = false) {
    // The language is read when the risk is made, so a `Risk` made earlier keeps its text if the
    // language changes.
    return Risk{level, i18n::english() ? std::string_view(en) : std::string_view(fr), cloud};
}

// Rule of Cargo build folders: the nearest "target" component, whose parent
// holds a regular file "Cargo.toml" (links followed).
bool cargo_target(const Path& p) {
    // Climbs from the path towards the root, and the first "target" met decides. For
    // /data/app/target/debug/x the file looked for is /data/app/Cargo.toml; if it is absent the
    // answer is false, even if another "target" lies higher up.
    for (Path cur = p; cur.has_relative_path(); cur = cur.parent_path()) {
        if (cur.filename() == "target") {
            Path parent = cur.parent_path();
            // With a bare relative "target" the lookup would otherwise fall on the current
            // directory.
            if (parent.empty()) return false;
            struct stat st {};
            return ::stat((parent / "Cargo.toml").c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (cur.parent_path() == cur) break;
    }
    return false;
}

}  // namespace

// Builds the lists by joining names only, without reading the disk, so it works for a home that
// does not exist. Exclusions and volumes are not filled here.
Roots Roots::for_os(Path home, uint8_t os) {
    static const LinuxTable table;
    Roots r;
    r.home = std::move(home);
    r.os = os;
    r.caches = joined(r.home, table.caches);
    r.sensitive = joined(r.home, table.sensitive);
    Path base = r.home / ".config";
    // Splits each editor's folder: its cache and log folders may be recreated, while User goes to
    // the sensitive list, which `classify` consults first.
    for (const char* editor : {"Cursor", "Code"}) {
        for (const char* sub : {"CachedData", "Cache", "Code Cache", "GPUCache", "logs"})
            r.caches.push_back(base / editor / sub);
        r.sensitive.push_back(base / editor / "User");
    }
    r.docs3 = {r.home / "Downloads", r.home / "Desktop", r.home / "Documents"};
    r.structural = joined(r.home, table.structural);
    r.personal = joined(r.home, table.personal);
    r.projects = joined(r.home, table.projects);
    r.cloud = joined(r.home, table.cloud);
    return r;
}

Roots Roots::system() {
    const char* home_dir = g_get_home_dir();
    Roots r = for_os(home_dir ? Path(home_dir) : Path(), 2);
    auto folder = [](GUserDirectory d) -> std::optional<Path> {
        const char* p = g_get_user_special_dir(d);
        if (!p) return std::nullopt;
        return Path(p);
    };
    for (GUserDirectory d :
         {G_USER_DIRECTORY_DESKTOP, G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DOWNLOAD,
          G_USER_DIRECTORY_PICTURES, G_USER_DIRECTORY_VIDEOS, G_USER_DIRECTORY_MUSIC}) {
        auto f = folder(d);
        // The user folders can be renamed or localised, for instance ~/Bureau for the desktop. One
        // that equals a default is already listed; another joins both lists, so the folder itself
        // is protected and its content is personal.
        if (!f || any_same(f->native(), r.personal)) continue;
        r.personal.push_back(*f);
        r.structural.push_back(*f);
    }
    auto downloads = folder(G_USER_DIRECTORY_DOWNLOAD);
    auto desktop = folder(G_USER_DIRECTORY_DESKTOP);
    auto documents = folder(G_USER_DIRECTORY_DOCUMENTS);
    // Replaces the defaults from `for_os`, in the same order of downloads, desktop, documents; a
    // folder the desktop does not report falls back to its English name in the home.
    r.docs3 = {downloads.value_or(r.home / "Downloads"), desktop.value_or(r.home / "Desktop"),
               documents.value_or(r.home / "Documents")};
    for (const char* var : {"OneDrive", "OneDriveCommercial", "OneDriveConsumer"}) {
        const char* v = std::getenv(var);
        // Several of these variables can name the same folder, which is added once. As above, the
        // entry in `structural` protects the folder itself, and the one in `cloud` covers its
        // content.
        if (!v || any_same(v, r.cloud)) continue;
        r.cloud.emplace_back(v);
        r.structural.emplace_back(v);
    }
    r.refresh_volumes();
    return r;
}

void Roots::refresh_volumes() {
    std::vector<Path> found;
    for (const auto& [name, path] : platform::external_volumes()) found.emplace_back(path);
    // The list is replaced as a whole, so volumes that are no longer reported disappear from it.
    volumes = std::move(found);
}

Risk classify(const Path& path, bool is_dir, const Roots& roots) {
    std::string_view p = path.native();
    const Path* volume = nullptr;
    for (const auto& v : roots.volumes) {
        if (is_under(p, v.native())) {
            volume = &v;
            break;
        }
    }
    using enum RiskLevel;
    // From here on the path lies in the home or on an external volume; the rules below rely on
    // that.
    if (!is_under(p, roots.home.native()) && !volume)
        return make(protege, "Emplacement système ou hors de votre dossier personnel",
                    "System location or outside your home folder");
    if (volume && same_path(p, volume->native()))
        return make(protege, "Racine d'un volume", "Root of a volume");
    if (any_under(p, roots.exclusions))
        return make(protege, "Exclu des nettoyages par vous", "Excluded from cleanups by you");
    // Equality, not containment, and before the caches: ~/.cache stops here, while ~/.cache/x goes
    // on to the cache rule.
    if (same_path(p, roots.home.native()) || any_same(p, roots.structural))
        return make(protege, "Dossier structurel du système", "Structural system folder");
    if (any_under(p, roots.sensitive))
        return make(protege,
                    "Données sensibles (trousseaux, clés, messagerie, historiques, conversations, "
                    "volumes Docker)",
                    "Sensitive data (keychains, keys, mail, histories, conversations, Docker "
                    "volumes)");
    std::string name = path.has_filename() ? path.filename().string() : std::string();
    // The prefix also covers names such as state.vscdb.backup. It has to precede the database
    // rule, which would rate the plain file as prudence only.
    if (!name.empty() && name.starts_with("state.vscdb"))
        return make(protege, "Base d'état d'un éditeur : conversations et historiques",
                    "Editor state database: conversations and histories");
    // Stands above the cloud and cache rules, so a repository's history stays protected even
    // inside a cache folder.
    if (has_component(p, ".git"))
        return make(protege, "Historique Git d'un projet", "Git history of a project");
    // Comes before the recreatable kinds: a node_modules folder in ~/Dropbox is reported as synced
    // data, with the cloud flag set.
    if (any_under(p, roots.cloud))
        return make(personnel,
                    "Dossier synchronisé avec un service cloud : la suppression s'applique aussi "
                    "au cloud et à vos autres appareils",
                    "Folder synced with a cloud service: deleting also removes it from the cloud "
                    "and your other devices",
                    true);
    if (any_under(p, roots.caches))
        return make(cache, "Cache ou journal régénérable par l'application",
                    "Cache or log the app can recreate");
    // The text test comes first and spares most paths the `stat` made by `cargo_target`.
    if (has_component(p, "target") && cargo_target(path))
        return make(cache, "Artefacts de compilation Cargo, recréés par cargo build",
                    "Cargo build artifacts, recreated by cargo build");
    if (has_component(p, "node_modules"))
        return make(prudence, "Dépendances npm, réinstallables avec npm install",
                    "npm dependencies, reinstallable with npm install");
    if (!is_dir) {
        auto dot = name.rfind('.');
        // A leading dot marks a hidden name, not an extension, so ".db" is no database here, while
        // "Photos.SQLite" is lowered to "sqlite" and matches.
        if (dot != std::string::npos && dot != 0) {
            std::string ext;
            for (char c : name.substr(dot + 1))
                ext.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            for (const char* db : {"db", "sqlite", "sqlite3", "sqlitedb", "vscdb", "realm"})
                if (ext == db)
                    return make(prudence,
                                "Base de données : peut contenir des informations uniques",
                                "Database: may contain unique information");
        }
    }
    // Placed after the rules on content, so a Cargo target or node_modules folder on an external
    // drive keeps its own rating, and the rest of the drive counts as personal.
    if (volume) return make(personnel, "Donnée sur un disque externe", "Data on an external drive");
    // Personal folders win over project folders, so a list entry nested in both, or a project kept
    // in ~/Documents, is rated personnel.
    if (any_under(p, roots.personal))
        return make(personnel, "Donnée personnelle : à vérifier vous-même",
                    "Personal data: check it yourself");
    if (any_under(p, roots.projects))
        return make(prudence, "Projet de développement : sources et configurations",
                    "Development project: sources and configuration");
    return make(prudence, "Données d'application ou fichier non classé : à vérifier",
                "App data or unclassified file: check it");
}

}  // namespace risk_classifier
