#include "cleanup/global_cleanup.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "cleanup/rebuildable.hpp"
#include "devsys/developer_tools.hpp"
#include "devsys/git_projects.hpp"
#include "shell/dates.hpp"
#include "shell/fingerprints.hpp"
#include "shell/layouts.hpp"
#include "shell/paths.hpp"
#include "shell/running_apps.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"

#include "shell/i18n.hpp"
#include "shell/identity.hpp"
#include "shell/json_fields.hpp"
#include "shell/json_order.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"
#include "storage/file_search.hpp"

namespace global_cleanup {

namespace {

// clang-format off
constexpr std::array<Category, 8> TABLE{
    Category{
        "dev_caches",
        {"Caches de développement",
         "Development caches"},
        {"npm, pnpm, Yarn, pip, Gradle, Playwright, caches de Cursor et VS Code (et Xcode DerivedData sous macOS).",
         "npm, pnpm, Yarn, pip, Gradle, Playwright, Cursor and VS Code caches (and Xcode DerivedData on macOS)."},
        {"Les outils retéléchargent ou recalculent ces données au prochain usage (connexion réseau nécessaire).",
         "The tools download or rebuild this data the next time they run (network connection needed)."},
        true,
        true,
    },
    Category{
        "user_caches",
        {"Caches d'applications",
         "App caches"},
        {"Caches des applications (~/Library/Caches, ~/.cache, ou fichiers temporaires et caches des navigateurs sous Windows). Les caches gérés par le système sont exclus.",
         "Application caches (~/Library/Caches, ~/.cache, or temporary files and browser caches on Windows). Caches managed by the system are excluded."},
        {"Les applications recréent leurs caches ; leur premier lancement peut être plus lent.",
         "Apps recreate their caches; their first launch may be slower."},
        false,
        true,
    },
    Category{
        "old_logs",
        {"Journaux anciens",
         "Old logs"},
        {"Fichiers de ~/Library/Logs non modifiés depuis le délai choisi, y compris les rapports de plantage.",
         "Files in ~/Library/Logs not modified within the chosen period, including crash reports."},
        {"Ces journaux ne servent plus qu'à diagnostiquer des problèmes passés.",
         "These logs are only useful for diagnosing past problems."},
        false,
        true,
    },
    Category{
        "build_artifacts",
        {"Dépendances et compilations de projets",
         "Project dependencies and builds"},
        {"Dossiers recréables de vos projets, seulement à côté de leur fichier témoin et ignorés par Git : target (Rust), node_modules, .next, .nuxt (Node.js), .venv (Python), vendor (PHP), Pods (CocoaPods), .gradle, build (Gradle), obj, bin (.NET). Les compilations sont cochées d'office, les dépendances à vérifier.",
         "Rebuildable folders of your projects, only next to their marker file and ignored by Git: target (Rust), node_modules, .next, .nuxt (Node.js), .venv (Python), vendor (PHP), Pods (CocoaPods), .gradle, build (Gradle), obj, bin (.NET). Build output is selected by default, dependencies are left for you to check."},
        {"La prochaine compilation repartira de zéro ; les dépendances se réinstallent avec npm install, pip install, composer install… (connexion réseau nécessaire).",
         "The next build starts from scratch; dependencies reinstall with npm install, pip install, composer install… (network connection needed)."},
        true,
        true,
    },
    Category{
        "installers",
        {"Installateurs",
         "Installers"},
        {"Images disque et paquets d'installation (.dmg, .pkg, .exe, .msi, .deb, .rpm, .AppImage, .iso…) dans Téléchargements, Bureau et Documents.",
         "Disk images and installer packages (.dmg, .pkg, .exe, .msi, .deb, .rpm, .AppImage, .iso…) in Downloads, Desktop and Documents."},
        {"Inutiles une fois l'application installée ; il faudra les retélécharger pour réinstaller.",
         "Not needed once the app is installed; download them again to reinstall."},
        true,
        false,
    },
    Category{
        "archives",
        {"Archives volumineuses",
         "Large archives"},
        {"Fichiers compressés au-delà de la taille choisie dans Téléchargements, Bureau et Documents.",
         "Compressed files above the chosen size in Downloads, Desktop and Documents."},
        {"Vérifiez que leur contenu a été extrait ou sauvegardé ailleurs.",
         "Check that their contents were extracted or backed up elsewhere."},
        true,
        false,
    },
    Category{
        "old_downloads",
        {"Anciens téléchargements",
         "Old downloads"},
        {"Éléments de Téléchargements non modifiés depuis le délai choisi.",
         "Items in Downloads not modified within the chosen period."},
        {"Ce sont des fichiers personnels : vérifiez chacun avant de le supprimer.",
         "These are personal files: check each one before deleting it."},
        true,
        false,
    },
    Category{
        "corrupted_dbs",
        {"Bases Cursor marquées corrompues",
         "Cursor databases marked corrupted"},
        {"Anciennes bases state.vscdb.corrupted.* de Cursor.",
         "Old state.vscdb.corrupted.* databases from Cursor."},
        {"Protégées : elles peuvent contenir des conversations. À examiner manuellement, jamais supprimées par Vontrel.",
         "Protected: they may contain conversations. Review them by hand; Vontrel never deletes them."},
        true,
        false,
    },
};
// clang-format on

// What the categories that name places or file types of every system collect
// on Linux.
struct OwnText {
    std::string_view id;
    Message description;
};
// clang-format off
constexpr OwnText LINUX_DESCRIPTIONS[] = {
    {"dev_caches",
     {"npm, pnpm, Yarn, pip, Gradle, Playwright, caches de Cursor et VS Code.",
      "npm, pnpm, Yarn, pip, Gradle, Playwright, Cursor and VS Code caches."}},
    {"user_caches",
     {"Caches des applications (~/.cache). Les caches gérés par le système sont exclus.",
      "Application caches (~/.cache). Caches managed by the system are excluded."}},
    {"installers",
     {"Paquets et images d'installation (.deb, .rpm, .AppImage, .run, .flatpakref, .iso) dans Téléchargements, Bureau et Documents.",
      "Installer packages and images (.deb, .rpm, .AppImage, .run, .flatpakref, .iso) in Downloads, Desktop and Documents."}},
};
// clang-format on

}  // namespace

std::span<const Category> category_table() {
    return TABLE;
}

std::vector<const Category*> categories() {
    std::vector<const Category*> rows;
    for (const auto& row : TABLE)
        if (row.id != "old_logs") rows.push_back(&row);
    return rows;
}

Message description_for(const Category& row, platform::Os os) {
    if (os == platform::Os::Linux)
        for (const auto& own : LINUX_DESCRIPTIONS)
            if (own.id == row.id) return own.description;
    return row.description;
}

nlohmann::ordered_json to_json(const Category& row) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = row.id;
    out["label"] = i18n::tr(row.label.fr, row.label.en);
    const Message description = description_for(row, platform::THIS_OS);
    out["description"] = i18n::tr(description.fr, description.en);
    out["consequence"] = i18n::tr(row.consequence.fr, row.consequence.en);
    out["deep"] = row.deep;
    out["preselect"] = row.preselect;
    return out;
}

std::vector<std::string_view> selected_ids(const GlobalConfig& config) {
    std::vector<std::string_view> ids;
    for (const auto& row : TABLE)
        for (const auto& wanted : config.categories)
            if (wanted == row.id) {
                ids.push_back(row.id);
                break;
            }
    return ids;
}

std::vector<std::string> rule_extensions(const CustomRule& rule) {
    std::vector<std::string> out;
    for (const auto& typed : rule.extensions)
        if (auto clean = file_search::normalize_extension(typed)) out.push_back(std::move(*clean));
    return out;
}

GlobalConfig GlobalConfig::preset(std::string_view mode) {
    GlobalConfig config;
    config.categories.clear();
    const bool deep = mode == "deep";
    for (const Category* row : global_cleanup::categories())
        if (deep || !row->deep) config.categories.emplace_back(row->id);
    return config;
}

template <class V, json_fields::Self<CustomRule> S>
void fields(V& v, S& rule) {
    v("folder", rule.folder);
    v("extensions", rule.extensions);
    v("minAgeDays", rule.minAgeDays);
    v("minSizeMib", rule.minSizeMib);
}

template <class V, json_fields::Self<GlobalConfig> S>
void fields(V& v, S& config) {
    v("categories", config.categories);
    v("downloadAgeDays", config.downloadAgeDays);
    v("logAgeDays", config.logAgeDays);
    v("archiveMinMib", config.archiveMinMib);
    v("nodeModulesAgeDays", config.nodeModulesAgeDays);
    v("customRules", config.customRules, json_fields::read(json_read::list_of(&rule_from_json)));
}

nlohmann::ordered_json to_json(const CustomRule& rule) {
    return json_writer::tree(rule);
}

nlohmann::ordered_json to_json(const GlobalConfig& config) {
    return json_writer::tree(config);
}

std::expected<CustomRule, std::string> rule_from_json(const nlohmann::json& value) {
    return json_read::by_position<CustomRule>(value, "struct CustomRule");
}

std::expected<GlobalConfig, std::string> from_json(const nlohmann::json& value) {
    return json_read::by_position(value, "struct GlobalConfig", GlobalConfig::preset("quick"));
}

namespace {

nlohmann::ordered_json config_or_null(const std::optional<GlobalConfig>& config) {
    return config ? to_json(*config) : nlohmann::ordered_json();
}

}  // namespace

settings_manager::Section settings_section() {
    return settings_manager::section("globalCleanup", json_read::nullable(&from_json),
                                     &config_or_null, nullptr);
}

std::optional<GlobalConfig> from_settings(const settings_manager::Settings& settings) {
    auto config = json_read::nullable(&from_json)(nlohmann::json(settings.globalCleanup));
    return config ? *config : std::nullopt;
}

void into_settings(settings_manager::Settings& settings,
                   const std::optional<GlobalConfig>& config) {
    settings.globalCleanup = config_or_null(config);
}

// ---- Collection ----

namespace {

constexpr uint64_t MIB = 1 << 20;

constexpr std::string_view BUNDLE_EXTENSIONS[] = {"app",          "bundle",       "framework",
                                                  "xcarchive",    "tvlibrary",    "musiclibrary",
                                                  "sparsebundle", "photoslibrary"};
constexpr std::string_view NEVER_ENTERED[] = {"node_modules", "target", ".git"};
constexpr std::string_view ARCHIVE_EXTENSIONS[] = {"zip", "tar", "gz", "tgz",
                                                   "7z",  "rar", "xz", "bz2"};
constexpr std::string_view INSTALLERS_LINUX[] = {"deb", "rpm", "appimage",
                                                 "run", "iso", "flatpakref"};
constexpr std::string_view INSTALLERS_MACOS[] = {"dmg", "pkg", "mpkg", "iso", "xip"};
constexpr std::string_view INSTALLERS_WINDOWS[] = {"exe", "msi", "msix", "appx", "iso"};
constexpr std::string_view EDITORS[] = {"Cursor", "Code"};
constexpr std::string_view EDITOR_CACHES[] = {"CachedData", "Cache", "Code Cache", "GPUCache"};
constexpr std::string_view LOCKFILES[] = {"package-lock.json", "pnpm-lock.yaml", "yarn.lock"};
constexpr std::string_view SYSTEM_CACHES[] = {
    "Maps",           "PassKit",          "SiriTTS",
    "GameKit",        "Animoji",          "CloudKit",
    "Metadata",       "EnergyKit",        "GeoServices",
    "ARFileCache",    "FamilyCircle",     "LSMImageCache",
    "TemporaryItems", "SharedImageCache", "PFSceneTaxonomyData.index"};
constexpr std::string_view DEV_CACHE_NAMES[] = {"Yarn",     "JetBrains",     "pip",
                                                "go-build", "ms-playwright", "node-gyp",
                                                "Homebrew", "CocoaPods",     "pnpm"};
// The program's own folders: it is running while it offers them, and its
// cache holds the page the user is looking at.
constexpr std::string_view OWN_NAMES[] = {identity::APP_ID, identity::PROGRAM};
// No application's cache: the marker that tells backup tools the folder
// holds caches, and the graphics driver's shader caches, which the
// program's own web view is using while it offers them.
constexpr std::string_view IN_USE_HERE[] = {"CACHEDIR.TAG", "mesa_shader_cache",
                                            "mesa_shader_cache_db"};

bool one_of(std::string_view value, std::span<const std::string_view> list) {
    return std::ranges::find(list, value) != list.end();
}

std::string name_of(const fs::path& p) {
    return text::lossy_utf8(p.filename().native());
}

// `mib` MiB in bytes, saturated: a threshold no file can reach stays so.
uint64_t mib_bytes(uint64_t mib) {
    return mib > UINT64_MAX / MIB ? UINT64_MAX : mib * MIB;
}

std::string age_note(uint64_t days) {
    return text::subst(i18n::tr("Non modifié depuis {} jours", "Not modified for {} days"),
                       {std::to_string(days)});
}

bool lstat_ok(const fs::path& p, struct stat& st) {
    return ::lstat(p.c_str(), &st) == 0;
}

bool exists_following(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

using FileTest = std::function<std::optional<Collected>(const fs::path&, const struct stat&)>;

// Depth-first walk from `start` handing every regular file to `test`.
// Folders down to `limit` + 1 below the start are listed; bundles and the
// never-entered names are not; links are neither followed nor proposed.
void bounded_walk(const Ctx& ctx, const fs::path& start, int limit, const FileTest& test,
                  std::vector<Collected>& out) {
    std::vector<std::pair<fs::path, int>> stack{{start, 0}};
    while (!stack.empty()) {
        if (!ctx.op.live()) return;
        auto [folder, depth] = std::move(stack.back());
        stack.pop_back();
        for (const fs::path& path : walker::children(folder, true)) {
            struct stat st {};
            if (!lstat_ok(path, st)) continue;
            if (S_ISREG(st.st_mode)) {
                if (auto hit = test(path, st)) out.push_back(std::move(*hit));
            } else if (S_ISDIR(st.st_mode)) {
                if (depth > limit) continue;
                if (one_of(filesystem_scanner::extension_of(path), BUNDLE_EXTENSIONS)) continue;
                if (one_of(name_of(path), NEVER_ENTERED)) continue;
                stack.emplace_back(path, depth + 1);
            }
        }
    }
}

void collect_custom(const Ctx& ctx, std::vector<Collected>& out) {
    for (const auto& rule : ctx.config.customRules) {
        if (!rule.folder.starts_with('/')) continue;
        const auto exts = rule_extensions(rule);
        const uint64_t min_size = mib_bytes(rule.minSizeMib);
        const std::string note = text::subst(i18n::tr("Règle : {}", "Rule: {}"), {rule.folder});
        bounded_walk(
            ctx, rule.folder, 7,
            [&](const fs::path& p, const struct stat& st) -> std::optional<Collected> {
                if (!exts.empty() &&
                    std::ranges::find(exts, filesystem_scanner::extension_of(p)) == exts.end())
                    return std::nullopt;
                if (age_days(st) < rule.minAgeDays) return std::nullopt;
                if (static_cast<uint64_t>(st.st_size) < min_size) return std::nullopt;
                return Collected{p, note, false};
            },
            out);
    }
}

void collect_old_logs(const Ctx& ctx, std::vector<Collected>& out) {
    if (ctx.os != 0) return;
    bounded_walk(
        ctx, ctx.home / "Library/Logs", 5,
        [&](const fs::path& p, const struct stat& st) -> std::optional<Collected> {
            if (age_days(st) < ctx.config.logAgeDays) return std::nullopt;
            return Collected{p, std::nullopt, true};
        },
        out);
}

// Files of the document folders with one of `extensions`, at least
// `min_size` bytes, noted with their age.
void collect_documents(const Ctx& ctx, std::span<const std::string_view> extensions,
                       uint64_t min_size, std::vector<Collected>& out) {
    for (const auto& folder : ctx.roots.docs3) {
        bounded_walk(
            ctx, folder, 3,
            [&](const fs::path& p, const struct stat& st) -> std::optional<Collected> {
                if (!one_of(filesystem_scanner::extension_of(p), extensions)) return std::nullopt;
                if (static_cast<uint64_t>(st.st_size) < min_size) return std::nullopt;
                return Collected{p, age_note(age_days(st)), false};
            },
            out);
    }
}

std::span<const std::string_view> installer_extensions(uint8_t os) {
    if (os == 0) return INSTALLERS_MACOS;
    if (os == 1) return INSTALLERS_WINDOWS;
    return INSTALLERS_LINUX;
}

void collect_old_downloads(const Ctx& ctx, std::vector<Collected>& out) {
    if (ctx.roots.docs3.empty()) return;
    for (const fs::path& path : walker::children(ctx.roots.docs3.front(), true)) {
        struct stat st {};
        if (!lstat_ok(path, st)) continue;
        if (name_of(path).starts_with('.')) continue;
        const uint64_t age = age_days(st);
        if (age >= ctx.config.downloadAgeDays) out.push_back({path, age_note(age), false});
    }
}

void collect_dev_caches(const Ctx& ctx, std::vector<Collected>& out) {
    const fs::path& h = ctx.home;
    const fs::path& c = ctx.cache_base;
    std::vector<fs::path> tools;
    if (ctx.os == 0) {
        tools = {h / ".gradle/caches", h / ".npm/_cacache", h / "Library/pnpm/store",
                 c / "Yarn",           c / "pip",           c / "go-build",
                 c / "ms-playwright",  c / "node-gyp",      c / "Homebrew",
                 c / "CocoaPods"};
        for (auto& p : walker::children(h / "Library/Developer/Xcode/DerivedData", true))
            tools.push_back(std::move(p));
    } else if (ctx.os == 1) {
        tools = {h / ".gradle/caches", c / "npm-cache/_cacache", c / "pnpm/store",
                 c / "Yarn/Cache",     c / "pip/Cache",          c / "go-build",
                 c / "ms-playwright",  c / "node-gyp/Cache"};
    } else {
        tools = {h / ".gradle/caches", h / ".npm/_cacache", h / ".local/share/pnpm/store",
                 c / "yarn",           c / "pip",           c / "go-build",
                 c / "ms-playwright",  c / "node-gyp"};
    }
    for (auto& p : existing(tools)) out.push_back({std::move(p), std::nullopt, true});

    for (auto editor : EDITORS) {
        const auto note = running_note(ctx, editor);
        for (auto sub : EDITOR_CACHES) {
            fs::path p = ctx.config_base / editor / sub;
            struct stat st {};
            if (lstat_ok(p, st)) out.push_back({std::move(p), note, !note});
        }
    }
}

void collect_user_caches(const Ctx& ctx, std::vector<Collected>& out) {
    if (ctx.os == 1) {
        for (auto& p : walker::children(ctx.cache_base / "Temp", true))
            out.push_back({std::move(p), std::nullopt, true});
        const std::pair<const char*, const char*> browsers[] = {
            {"Google/Chrome/User Data/Default/Cache", "chrome"},
            {"Microsoft/Edge/User Data/Default/Cache", "msedge"},
            {"Microsoft/Windows/INetCache", nullptr},
            {"D3DSCache", nullptr},
            {"CrashDumps", nullptr}};
        for (auto [sub, app] : browsers) {
            fs::path p = ctx.cache_base / sub;
            if (!exists_following(p)) continue;
            auto note = app ? running_note(ctx, app) : std::nullopt;
            out.push_back({std::move(p), note, !note});
        }
        for (const auto& profile :
             walker::children(ctx.cache_base / "Mozilla/Firefox/Profiles", true)) {
            auto note = running_note(ctx, "firefox");
            out.push_back({profile / "cache2", note, !note});
        }
        return;
    }
    for (const fs::path& entry : walker::children(ctx.cache_base, true)) {
        const std::string name = name_of(entry);
        if (name.starts_with("com.apple.") || name.starts_with('.')) continue;
        if (name.find("Unsaved") != std::string::npos) continue;
        if (one_of(name, SYSTEM_CACHES) || one_of(name, OWN_NAMES) || one_of(name, IN_USE_HERE))
            continue;
        const std::string lower = text::lower_ascii(name);
        if (std::ranges::any_of(DEV_CACHE_NAMES,
                                [&](std::string_view n) { return text::lower_ascii(n) == lower; }))
            continue;
        auto note = running_note(ctx, name);
        out.push_back({entry, note, !note});
    }
}

void collect_corrupted_dbs(const Ctx& ctx, std::vector<Collected>& out) {
    const fs::path folder = ctx.config_base / "Cursor/User/globalStorage";
    for (const auto& db : developer_tools::legacy_cursor_databases(ctx.home.string()))
        out.push_back(
            {folder / db.name, i18n::tr("À examiner manuellement", "Review by hand"), false});
}

void collect_build_artifacts(const Ctx& ctx, std::vector<Collected>& out) {
    const auto git = git_projects::git_binary();
    for (const auto& projects : ctx.roots.projects) {
        for (const auto& found : rebuildable::find(projects)) {
            if (!ctx.op.live()) return;
            auto rule = rebuildable::rule_for(found.kind);
            struct stat st {};
            if (!rule || !lstat_ok(found.path, st)) continue;
            const uint64_t age = age_days(st);
            if (rule->dependency && age < ctx.config.nodeModulesAgeDays) continue;
            if (!rebuildable::safe_for_git(found.path, git)) continue;
            const std::string kind(rule->name), command(rule->command), days = std::to_string(age);
            if (rule->dependency) {
                std::string suffix;
                if (found.kind == "node_modules" &&
                    std::ranges::none_of(LOCKFILES, [&](std::string_view lock) {
                        return exists_following(found.path.parent_path() / lock);
                    }))
                    suffix = i18n::tr(" · aucun fichier de verrouillage", " · no lockfile");
                out.push_back(
                    {found.path,
                     text::subst(i18n::tr("{} · {} · non réinstallé depuis {} jours · {}{}",
                                          "{} · {} · not reinstalled for {} days · {}{}"),
                                 {found.project, kind, days, command, suffix}),
                     false});
            } else if (age >= 1) {
                out.push_back(
                    {found.path,
                     text::subst(i18n::tr("{} · {} · recréé par {}", "{} · {} · recreated by {}"),
                                 {found.project, kind, command}),
                     rule->recommendable});
            } else {
                out.push_back(
                    {found.path,
                     text::subst(
                         i18n::tr("{} · {} · utilisé aujourd'hui : projet probablement en cours",
                                  "{} · {} · used today: probably an active project"),
                         {found.project, kind}),
                     false});
            }
        }
    }
}

}  // namespace

uint64_t age_days(const struct stat& st) {
    const uint64_t m = platform::mtime_secs(st);
    const uint64_t n = dates::now_unix();
    if (n == 0) return 0;
    return m > n ? 0 : (n - m) / 86400;
}

std::vector<fs::path> existing(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    for (const auto& p : paths) {
        struct stat st {};
        if (lstat_ok(p, st)) out.push_back(p);
    }
    return out;
}

std::optional<std::string> running_note(const Ctx& ctx, std::string_view app) {
    if (!ctx.running.contains(text::lower_unicode(app))) return std::nullopt;
    return i18n::tr("Application ouverte : fermez-la avant de nettoyer son cache.",
                    "The app is open: close it before cleaning its cache.");
}

Ctx make_ctx(const GlobalConfig& config, const risk_classifier::Roots& roots, const OpToken& op) {
    Ctx ctx;
    const auto layout = platform::layout(roots.home.string(), static_cast<platform::Os>(roots.os));
    ctx.cache_base = layout.cache;
    ctx.config_base = layout.config;
    ctx.home = roots.home;
    ctx.roots = roots;
    ctx.config = config;
    ctx.op = op;
    ctx.running = platform::running_apps();
    ctx.os = roots.os;
    return ctx;
}

std::vector<Collected> collect(const Ctx& ctx, std::string_view id) {
    std::vector<Collected> out;
    if (id == "custom")
        collect_custom(ctx, out);
    else if (id == "old_logs")
        collect_old_logs(ctx, out);
    else if (id == "archives")
        collect_documents(ctx, ARCHIVE_EXTENSIONS, mib_bytes(ctx.config.archiveMinMib), out);
    else if (id == "installers")
        collect_documents(ctx, installer_extensions(ctx.os), 0, out);
    else if (id == "old_downloads")
        collect_old_downloads(ctx, out);
    else if (id == "dev_caches")
        collect_dev_caches(ctx, out);
    else if (id == "user_caches")
        collect_user_caches(ctx, out);
    else if (id == "corrupted_dbs")
        collect_corrupted_dbs(ctx, out);
    else if (id == "build_artifacts")
        collect_build_artifacts(ctx, out);
    return out;
}

// ---- The global scan ----

nlohmann::json to_json(const Candidate& candidate) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    storage_analyzer::put_entry(row, candidate.entry);
    nlohmann::json out = json_order::sorted(row);
    out["category"] = candidate.category;
    out["note"] = candidate.note ? nlohmann::json(*candidate.note) : nlohmann::json(nullptr);
    out["recommended"] = candidate.recommended;
    return out;
}

nlohmann::json to_json(const GlobalEvent& event) {
    nlohmann::json out = nlohmann::json::object();
    if (const auto* s = std::get_if<Started>(&event)) {
        out["kind"] = "started";
        out["categories"] = s->categories;
    } else if (const auto* c = std::get_if<CategoryDone>(&event)) {
        out["kind"] = "category";
        out["id"] = c->id;
        out["candidates"] = nlohmann::json::array();
        for (const auto& cand : c->candidates) out["candidates"].push_back(to_json(cand));
        out["totalBytes"] = c->totalBytes;
        out["truncated"] = c->truncated;
    } else {
        out["kind"] = "done";
    }
    return out;
}

std::optional<std::vector<Candidate>> measure(const std::vector<Collected>& items,
                                              std::string_view category,
                                              filesystem_scanner::IndexHolder& index,
                                              const risk_classifier::Roots& roots,
                                              const OpToken& op) {
    std::vector<std::optional<Candidate>> rows(items.size());
    tbb::parallel_for(size_t{0}, items.size(), [&](size_t i) {
        if (!op.live()) return;
        const Collected& item = items[i];
        auto meta = storage_analyzer::meta_of(item.path);
        if (!meta) return;  // gone since it was collected
        Candidate c;
        {
            std::shared_lock read(index.lock);
            c.entry = storage_analyzer::entry_for(item.path, *meta,
                                                  index.index ? &*index.index : nullptr, roots);
        }
        if (!c.entry.allocated) {
            if (auto size = storage_analyzer::measure_size(item.path, op))
                c.entry.allocated = size->bytes;
        }
        c.category = std::string(category);
        c.note = item.note;
        c.recommended = item.recommended;
        rows[i] = std::move(c);
    });
    if (!op.live()) return std::nullopt;
    std::vector<Candidate> out;
    out.reserve(rows.size());
    for (auto& r : rows)
        if (r) out.push_back(std::move(*r));
    return out;
}

CategoryDone summarize(std::string id, std::vector<Candidate> candidates) {
    std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
        if (a.entry.allocated.has_value() != b.entry.allocated.has_value())
            return a.entry.allocated.has_value();
        return a.entry.allocated.value_or(0) > b.entry.allocated.value_or(0);
    });
    CategoryDone done;
    done.id = std::move(id);
    done.truncated = candidates.size() > CANDIDATE_CAP;
    if (done.truncated) candidates.resize(CANDIDATE_CAP);
    for (const auto& c : candidates) done.totalBytes += c.entry.allocated.value_or(0);
    done.candidates = std::move(candidates);
    return done;
}

namespace {

// The paths kept so far in one run, in their normal form, so that equal
// paths compare equal whatever their separators.
class Seen {
  public:
    // Takes `p` unless it, a folder above it or something below it was
    // taken: either way its bytes would be counted twice.
    bool take(const fs::path& p) {
        const std::string key = paths::normal_form(p.native());
        const std::string below = key.ends_with('/') ? key : key + "/";
        auto it = keys_.lower_bound(below);
        if (it != keys_.end() && it->starts_with(below)) return false;
        for (std::optional<std::string> up = key; up; up = paths::parent(*up))
            if (keys_.contains(*up)) return false;
        keys_.insert(key);
        return true;
    }

  private:
    std::set<std::string> keys_;
};

}  // namespace

void run(const GlobalConfig& config, filesystem_scanner::IndexHolder& index,
         const risk_classifier::Roots& roots, const OpToken& op,
         const std::function<void(const GlobalEvent&)>& emit) {
    std::vector<std::string> ids;
    for (auto id : selected_ids(config)) ids.emplace_back(id);
    if (!config.customRules.empty()) ids.emplace_back("custom");
    emit(Started{ids});

    const Ctx ctx = make_ctx(config, roots, op);
    Seen seen;
    for (const auto& id : ids) {
        if (!op.live()) return;
        std::vector<Collected> items;
        for (auto& item : collect(ctx, id)) {
            const std::string& text = item.path.native();
            auto excluded = [&](const fs::path& x) {
                return !x.empty() && paths::is_under(text, x.native());
            };
            // By their text and by the place they resolved to.
            if (std::ranges::any_of(roots.exclusions, excluded) ||
                std::ranges::any_of(roots.exclusion_targets, excluded))
                continue;
            if (seen.take(item.path)) items.push_back(std::move(item));
        }
        auto candidates = measure(items, id, index, roots, op);
        if (!candidates) return;
        emit(summarize(id, std::move(*candidates)));
    }
    emit(Done{});
}

}  // namespace global_cleanup
