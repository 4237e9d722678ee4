/*
 * Sorts any path into a risk level with a reason to show the user, and builds the lists of folders
 * that decide it. The lists start from a fixed table per system, joined to the home, then take in
 * the desktop's configured folders, the cloud variables, the trash and the mounted volumes.
 * `classify` tests a path against them in a fixed order where the first match answers, so the
 * order of its tests is itself a rule. `SharedRoots` keeps one set of roots behind a lock and
 * counts each write, so that readers work on copies and can tell when theirs is stale.
 */
#include "rules/risk_classifier.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "rules/sandboxes.hpp"
#include "shell/bounded_reads.hpp"
#include "shell/enum_names.hpp"
#include "shell/i18n.hpp"
#include "shell/json_writer.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"
#include "shell/trash_folders.hpp"
#include "shell/volumes.hpp"

namespace risk_classifier {

// ------------------------------------------------------------------- risk

namespace {
// A level the table does not know reads as caution.
constexpr auto LEVEL_NAMES = enum_names::table<RiskLevel>({{RiskLevel::protege, "protege"},
                                                           {RiskLevel::personnel, "personnel"},
                                                           {RiskLevel::prudence, "prudence"},
                                                           {RiskLevel::cache, "cache"}},
                                                          RiskLevel::prudence);
}  // namespace

// The name also goes into the JSON record through `fields`, so a changed spelling changes what
// readers of that record receive.
std::string_view level_name(RiskLevel level) {
    return LEVEL_NAMES.name(level);
}

// The keys and their order come from the `fields` list in the header; a member added to `Risk`
// appears here only once it is listed there.
nlohmann::ordered_json to_json(const Risk& risk) {
    return json_writer::tree(risk);
}

// ------------------------------------------------------------------ roots

namespace {

using Names = std::vector<const char*>;

// One system's folders, written relative to the home with "/" between components. The six lists
// share one type and the table fills them by position, so two swapped lists would still compile
// and protect the wrong folders. `config_base` is the folder under which the editors keep their
// data.
struct OsRow {
    Names structural, personal, projects, caches, sensitive, cloud;
    const char* config_base;
};

// The position in the array is the system code: 0 macOS, 1 Windows, 2 Linux. The table is built on
// the first call and lives until the program ends, so references to its rows stay valid.
const std::array<OsRow, 3>& os_table() {
    static const std::array<OsRow, 3> table = {{
        // macOS
        {{"Desktop",
          "Documents",
          "Downloads",
          "Pictures",
          "Movies",
          "Music",
          "Public",
          "Applications",
          "Library",
          "Library/Application Support",
          "Library/Caches",
          "Library/Containers",
          "Library/Group Containers",
          "Library/Preferences",
          "Library/Logs",
          "Library/Developer",
          "Sites",
          "Projects",
          "Developer",
          ".cargo",
          ".npm",
          "Library/Mobile Documents",
          "Library/Mobile Documents/com~apple~CloudDocs",
          "Library/CloudStorage"},
         {"Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music"},
         {"Sites", "Projects", "Developer", "code", "dev"},
         {"Library/Caches", "Library/Logs", ".npm/_cacache", "Library/pnpm/store",
          ".cargo/registry/cache", ".gradle/caches", "Library/Developer/Xcode/DerivedData"},
         {"Library/Keychains", "Library/Mail", "Library/Messages", "Library/Accounts",
          "Library/Application Support/Cursor/User", "Library/Application Support/Code/User",
          "Library/Containers/com.docker.docker", "Library/Group Containers/group.com.docker",
          "Pictures/Photos Library.photoslibrary", ".ssh", ".gnupg"},
         {"Library/Mobile Documents", "Library/CloudStorage"},
         "Library/Application Support"},
        // Windows
        {{"Desktop",
          "Documents",
          "Downloads",
          "Pictures",
          "Videos",
          "Music",
          "Favorites",
          "Contacts",
          "Links",
          "Saved Games",
          "Searches",
          "OneDrive",
          "AppData",
          "AppData/Local",
          "AppData/Roaming",
          "AppData/LocalLow",
          "AppData/Local/Temp",
          "AppData/Local/Programs",
          "AppData/Local/Packages",
          "AppData/Local/Microsoft",
          "AppData/Roaming/Microsoft",
          "source",
          "source/repos",
          ".cargo"},
         {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"},
         {"source/repos", "Projects", "code", "dev", "Sites"},
         {"AppData/Local/Temp", "AppData/Local/npm-cache/_cacache", "AppData/Local/pnpm/store",
          "AppData/Local/Yarn/Cache", "AppData/Local/pip/Cache", ".cargo/registry/cache",
          ".gradle/caches", "AppData/Local/CrashDumps", "AppData/Local/D3DSCache",
          "AppData/Local/Microsoft/Windows/INetCache",
          "AppData/Local/Google/Chrome/User Data/Default/Cache",
          "AppData/Local/Microsoft/Edge/User Data/Default/Cache"},
         {"AppData/Roaming/Cursor/User", "AppData/Roaming/Code/User", ".ssh", ".gnupg",
          "AppData/Roaming/Microsoft/Protect", "AppData/Roaming/Microsoft/Credentials",
          "AppData/Local/Microsoft/Credentials", "AppData/Local/Microsoft/Outlook",
          "AppData/Local/Docker/wsl"},
         {"OneDrive", "Dropbox", "Google Drive"},
         "AppData/Roaming"},
        // Linux
        {{"Desktop", "Documents",    "Downloads",    "Pictures", "Videos",
          "Music",   "Public",       "Templates",    ".cache",   ".config",
          ".local",  ".local/share", ".local/state", ".cargo",   ".npm",
          "snap",    "Projects",     "projects",     "code",     "dev"},
         {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"},
         {"Projects", "projects", "code", "dev", "src", "Sites", "workspace"},
         {".cache", ".npm/_cacache", ".local/share/pnpm/store", ".cargo/registry/cache",
          ".gradle/caches"},
         {".ssh", ".gnupg", ".config/Cursor/User", ".config/Code/User", ".local/share/keyrings",
          ".password-store", ".mozilla", ".thunderbird",
          // The browsers of the Chromium family keep their profiles (saved
          // passwords, cookies, history) in their folder of ~/.config; their
          // caches lie under ~/.cache.
          ".config/google-chrome", ".config/google-chrome-beta", ".config/google-chrome-unstable",
          ".config/chromium", ".config/BraveSoftware", ".config/microsoft-edge",
          ".config/microsoft-edge-beta", ".config/microsoft-edge-dev", ".config/vivaldi",
          ".config/vivaldi-snapshot", ".config/opera", ".config/opera-beta",
          ".config/opera-developer",
          // KDE's wallet, and the credentials of cloud and cluster tools.
          ".local/share/kwalletd", ".aws", ".config/gcloud", ".kube", ".docker/config.json",
          // The certificates and keys of NSS (the browsers' and the desktop's),
          // Evolution's mail, and Chromium's profile as a Snap keeps it (the
          // other sandboxed forms of these places follow from `in_home`).
          ".pki", ".local/share/evolution", "snap/chromium/common/chromium"},
         {"Dropbox", "Nextcloud", "OneDrive"},
         ".config"},
    }};
    return table;
}

// The names must be relative: joining an absolute name with `/` would drop the home and yield that
// name alone.
std::vector<Path> joined(const Path& home, const Names& names) {
    std::vector<Path> out;
    out.reserve(names.size());
    for (const char* n : names) out.push_back(home / n);
    return out;
}

// Equality only: a folder inside a listed one does not count. `for_user` uses it to keep a folder
// from being listed twice.
bool any_same(const Path& p, const std::vector<Path>& list) {
    for (const auto& r : list)
        if (paths::same_path(p.native(), r.native())) return true;
    return false;
}

}  // namespace

// Touches no disk: the lists name folders whether or not they exist. `for_user` starts from this
// result and adds to it.
Roots Roots::for_os(Path home, uint8_t os) {
    // Codes above 1 share the Linux row, so 7 reads row 2, while `r.os` still keeps the 7 it was
    // given. The bound also keeps the index inside the three rows.
    const OsRow& row = os_table()[os <= 1 ? os : 2];
    Roots r;
    r.home = std::move(home);
    r.os = os;
    r.caches = joined(r.home, row.caches);
    r.sensitive = joined(r.home, row.sensitive);
    // On Linux this gives home/.config, so the loop below marks home/.config/Code/Cache as a cache
    // and home/.config/Code/User as sensitive. The folder home/.config/Code itself is in neither
    // list.
    Path base = r.home / row.config_base;
    for (const char* editor : {"Cursor", "Code"}) {
        for (const char* sub : {"CachedData", "Cache", "Code Cache", "GPUCache", "logs"})
            r.caches.push_back(base / editor / sub);
        r.sensitive.push_back(base / editor / "User");
    }
    // Downloads, Desktop, Documents, in this order; `for_user` refills the list in the same order.
    r.docs3 = {r.home / "Downloads", r.home / "Desktop", r.home / "Documents"};
    r.structural = joined(r.home, row.structural);
    r.personal = joined(r.home, row.personal);
    r.projects = joined(r.home, row.projects);
    r.cloud = joined(r.home, row.cloud);
    r.trash = platform::TrashFolders(r.home.native(), "");
    return r;
}

// The configured folders are added to the table's and replace none of them, except in `docs3`.
// With documents set to home/Papers, both home/Papers and home/Documents end up personal and
// structural.
Roots Roots::for_user(Path home, const UserFolders& folders,
                      const std::vector<std::string>& cloud_values) {
    Roots r = for_os(std::move(home), 2);
    for (const auto* f : {&folders.desktop, &folders.documents, &folders.downloads,
                          &folders.pictures, &folders.videos, &folders.music}) {
        // An absent folder adds nothing, and one the table already names is not repeated. Testing
        // `personal` as it grows also catches two settings that name the same folder.
        if (!*f || any_same(**f, r.personal)) continue;
        r.personal.push_back(**f);
        // Both lists are needed: `structural` protects the folder itself, by equality, while
        // `personal` covers what lies inside it.
        r.structural.push_back(**f);
    }
    // Here a configured folder takes the place of the default one, so the list keeps exactly three
    // entries.
    r.docs3 = {folders.downloads.value_or(r.home / "Downloads"),
               folders.desktop.value_or(r.home / "Desktop"),
               folders.documents.value_or(r.home / "Documents")};
    for (const auto& v : cloud_values) {
        // The variables often repeat one folder. As `r.cloud` grows within the loop, a second
        // variable with the same value is skipped.
        if (v.empty() || any_same(v, r.cloud)) continue;
        r.cloud.emplace_back(v);
        // The cloud folder itself becomes protected and its contents rate as cloud data. This
        // holds only inside the home or a volume, since `classify` answers for places outside them
        // before it looks at either list.
        r.structural.emplace_back(v);
    }
    return r;
}

// Reads line by line and skips what it cannot use without giving up on the rest. When a key comes
// twice, the last usable line wins, and one that names the home clears an earlier folder.
UserFolders parse_user_dirs(std::string_view text_in, const Path& home) {
    UserFolders out;
    struct Key {
        std::string_view name;
        // A pointer to the member to fill, so that one loop over the table serves the six keys.
        std::optional<Path> UserFolders::*slot;
    };
    static constexpr Key KEYS[] = {
        {"XDG_DESKTOP_DIR", &UserFolders::desktop},
        {"XDG_DOCUMENTS_DIR", &UserFolders::documents},
        {"XDG_DOWNLOAD_DIR", &UserFolders::downloads},
        {"XDG_PICTURES_DIR", &UserFolders::pictures},
        {"XDG_VIDEOS_DIR", &UserFolders::videos},
        {"XDG_MUSIC_DIR", &UserFolders::music},
    };
    size_t pos = 0;
    // The bound includes the end of the text, where `substr` still gives an empty line. A last
    // line without a newline sets `pos` to size + 1, which ends the loop.
    while (pos <= text_in.size()) {
        size_t end = text_in.find('\n', pos);
        if (end == std::string_view::npos) end = text_in.size();
        std::string_view line = text::trim(text_in.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = text::trim(line.substr(0, eq));
        std::string_view value = text::trim(line.substr(eq + 1));
        // The size test keeps a lone quote from passing as both the opening and the closing one.
        // Text after the closing quote makes the line unusable as well.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        std::string unescaped;
        bool bad = false;
        // A backslash makes the next character literal, so A\"B becomes A"B. A value that ends in
        // a backslash had its closing quote escaped, so it was never closed and the line is
        // dropped.
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\') {
                if (i + 1 == value.size()) {
                    bad = true;
                    break;
                }
                unescaped.push_back(value[++i]);
            } else {
                unescaped.push_back(value[i]);
            }
        }
        if (bad) continue;
        std::string path;
        // The variable must be the whole first component: "$HOMEX/a" matches neither form and is
        // dropped as relative.
        if (unescaped == "$HOME" || unescaped.starts_with("$HOME/")) {
            if (home.empty()) continue;
            // "$HOME" is five characters, so with the home /home/a the value "$HOME/Bureau"
            // becomes /home/a/Bureau. The home is put in after the escapes are undone, so a
            // backslash in its own name is kept.
            path = home.native() + unescaped.substr(5);
        } else if (unescaped.starts_with("/")) {
            path = unescaped;
        } else {
            continue;
        }
        // A key outside the table matches no entry and the line has no effect.
        for (const auto& k : KEYS) {
            if (k.name != key) continue;
            if (paths::same_path(path, home.native()))
                out.*k.slot = std::nullopt;
            else
                out.*k.slot = Path(path);
        }
    }
    return out;
}

// A relative or empty XDG_CONFIG_HOME counts as unset. With an absolute one the file is read even
// when the home is unknown; only its "/..." values are then kept.
UserFolders read_user_folders(const Path& home) {
    Path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        config = xdg;
    else if (!home.empty())
        config = home / ".config";
    else
        return {};
    // A small file of the desktop's: a larger one, a FIFO or a device under
    // its name reads as none.
    constexpr size_t USER_DIRS_LIMIT = 64u << 10;
    auto text = file_io::read_regular(config / "user-dirs.dirs", USER_DIRS_LIMIT);
    if (!text) return {};
    return parse_user_dirs(*text, home);
}

// HOME is taken as it stands, with no test that it is absolute or exists. Callers must expect an
// empty path when the password database gives nothing either.
Path user_home() {
    const char* env = std::getenv("HOME");
    if (env && env[0] != '\0') return Path(env);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` answers -1 when the system sets no limit, hence the fallback of 16384 bytes. The
    // strings of `pw` point into this buffer, so the path must be built from them before it goes
    // out of scope.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // The call returns 0 with `found` null when the user has no entry, so both are tested before
    // `pw_dir` is read.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] != '\0')
        return Path(found->pw_dir);
    return Path();
}

// The home is moved into `for_user` only after the user folders were read from it; from there on
// `r.home` is the one to use. The trash folders set by `for_os` are replaced here.
Roots Roots::system() {
    Path home = user_home();
    UserFolders folders = read_user_folders(home);
    std::vector<std::string> cloud;
    for (const char* var : {"OneDrive", "OneDriveCommercial", "OneDriveConsumer"})
        if (const char* v = std::getenv(var)) cloud.emplace_back(v);
    Roots r = for_user(std::move(home), folders, cloud);
    r.trash = platform::TrashFolders(r.home.native());
    r.refresh_volumes();
    return r;
}

// The new list is complete before it replaces the old one, so a failure by exception on the way
// leaves `volumes` as it was.
void Roots::refresh_volumes() {
    std::vector<Path> found;
    for (const auto& v : platform::external_volumes()) found.emplace_back(v.path);
    volumes = std::move(found);
}

Roots SharedRoots::copy() const {
    std::shared_lock lock(lock_);
    return roots_;
}

// The count starts at 1, so a caller that starts with `seen` at 0 gets a copy on its first call.
// The next call answers false until a write raises the count to 2. Roots and count are read under
// one lock and so belong together.
bool SharedRoots::copy_if_changed(Roots& held, uint64_t& seen) const {
    std::shared_lock lock(lock_);
    if (seen == changes_) return false;
    held = roots_;
    // Set after the copy: if copying throws, `seen` keeps its old value and the next call tries
    // again.
    seen = changes_;
    return true;
}

void SharedRoots::replace(Roots roots) {
    std::unique_lock lock(lock_);
    roots_ = std::move(roots);
    ++changes_;
}

// Both lists change under one lock because their positions correspond; a reader must never pair
// new exclusions with old targets.
void SharedRoots::set_exclusions(std::vector<Path> exclusions, std::vector<Path> targets) {
    std::unique_lock lock(lock_);
    roots_.exclusions = std::move(exclusions);
    roots_.exclusion_targets = std::move(targets);
    roots_.unreadable_exclusions.reset();
    ++changes_;
}

Roots SharedRoots::refresh_volumes() {
    {
        // The inner block releases the write lock before `copy` takes the shared one: this mutex
        // is not recursive, and taking it twice on one thread could hang. Another writer may come
        // in between, so the answer can already hold a later change.
        std::unique_lock lock(lock_);
        roots_.refresh_volumes();
        ++changes_;
    }
    return copy();
}

// --------------------------------------------------------------- classify

namespace {

struct Text {
    const char* fr;
    const char* en;
};

// The language is read at each call, so a `Risk` that is kept keeps the language it was made in.
// The view in it needs no owner, since the texts are literals.
Risk make(RiskLevel level, Text t, bool cloud = false) {
    return Risk{level, i18n::english() ? std::string_view(t.en) : std::string_view(t.fr), cloud};
}

constexpr Text APPLICATION = {"Application : réinstallable depuis son éditeur ou l'App Store",
                              "Application: reinstallable from its developer or the App Store"};
constexpr Text OUTSIDE = {"Emplacement système ou hors de votre dossier personnel",
                          "System location or outside your home folder"};
constexpr Text VOLUME_ROOT = {"Racine d'un volume", "Root of a volume"};
constexpr Text EXCLUDED = {"Exclu des nettoyages par vous", "Excluded from cleanups by you"};
constexpr Text IN_TRASH = {
    "Corbeille : videz-la, ou restaurez ses éléments depuis l'écran Restauration",
    "Trash: empty it, or put its items back from the Restore screen"};
constexpr Text STRUCTURAL = {"Dossier structurel du système", "Structural system folder"};
constexpr Text SENSITIVE = {
    "Données sensibles (trousseaux, clés, messagerie, historiques, conversations, volumes "
    "Docker)",
    "Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes)"};
constexpr Text EDITOR_STATE = {"Base d'état d'un éditeur : conversations et historiques",
                               "Editor state database: conversations and histories"};
constexpr Text GIT = {"Historique Git d'un projet", "Git history of a project"};
constexpr Text CLOUD = {
    "Dossier synchronisé avec un service cloud : la suppression s'applique aussi au cloud et à "
    "vos autres appareils",
    "Folder synced with a cloud service: deleting also removes it from the cloud and your other "
    "devices"};
constexpr Text CACHE = {"Cache ou journal régénérable par l'application",
                        "Cache or log the app can recreate"};
constexpr Text CARGO = {"Artefacts de compilation Cargo, recréés par cargo build",
                        "Cargo build artifacts, recreated by cargo build"};
constexpr Text NPM = {"Dépendances npm, réinstallables avec npm install",
                      "npm dependencies, reinstallable with npm install"};
constexpr Text DATABASE = {"Base de données : peut contenir des informations uniques",
                           "Database: may contain unique information"};
constexpr Text EXTERNAL = {"Donnée sur un disque externe", "Data on an external drive"};
constexpr Text PERSONAL = {"Donnée personnelle : à vérifier vous-même",
                           "Personal data: check it yourself"};
constexpr Text PROJECT = {"Projet de développement : sources et configurations",
                          "Development project: sources and configuration"};
constexpr Text OTHER = {"Données d'application ou fichier non classé : à vérifier",
                        "App data or unclassified file: check it"};

// True for a listed folder itself and for whatever lies below it; `any_equal` matches the listed
// folder alone.
bool any_under(std::string_view p, const std::vector<Path>& list) {
    for (const auto& r : list)
        if (paths::is_under(p, r.native())) return true;
    return false;
}

bool any_equal(std::string_view p, const std::vector<Path>& list) {
    for (const auto& r : list)
        if (paths::same_path(p, r.native())) return true;
    return false;
}

// The nearest "target" component of the path (the path itself first), and
// whether the folder holding it has a regular file "Cargo.toml".
bool cargo_target(const std::vector<std::string_view>& parts) {
    // Walks from the path's end towards the root and stops at the first "target". For
    // /home/a/app/target/debug/x it tests /home/a/app/Cargo.toml. If that is missing the answer is
    // no, even when a "target" further up has one.
    for (size_t i = parts.size(); i-- > 0;) {
        if (parts[i] != "target") continue;
        if (i == 0) return false;
        // Joins the first `i` components, that is, those before "target". The case of 0 was
        // answered above, so there is a folder to look in.
        std::string parent = paths::join_components(parts, i);
        // A folder that already ends in "/", as the root does, gets no second one.
        if (parent.back() != '/') parent.push_back('/');
        parent += "Cargo.toml";
        struct stat st {};
        // `stat` follows links, so a link to a regular file counts. Any failure, such as a folder
        // that may not be read, counts as no Cargo project.
        return ::stat(parent.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    return false;
}

}  // namespace

Risk trash_risk() {
    return make(RiskLevel::protege, IN_TRASH);
}

// Protections come first, then the kinds that can be rebuilt, then the personal and catch-all
// ones. Moving a test changes answers: home/.cache is both structural and a cache, and is
// protected only because the structural test runs first.
Risk classify(const Path& path, bool is_dir, const Roots& roots) {
    using enum RiskLevel;
    std::string_view p = path.native();
    auto parts = paths::components(p);
    // The path's own name: "/", "." and ".." are none.
    const std::string_view last = paths::last_name(p);
    const bool named = !last.empty() && last != "/" && last != "." && last != "..";
    std::string name_text;
    if (named) name_text = text::lossy_utf8(last);

    // The extension byte for byte: "Tool.App" is no bundle.
    if (roots.os == 0 && is_dir && paths::extension(p) == "app" && last.ends_with(".app")) {
        // Only bundles directly in /Applications or one folder below it count, such as
        // /Applications/Utilities/X.app. This runs before the test for places outside the home,
        // which would otherwise answer for them.
        auto parent = paths::parent(p);
        auto grand = parent ? paths::parent(*parent) : std::nullopt;
        if ((parent && paths::same_path(*parent, "/Applications")) ||
            (grand && paths::same_path(*grand, "/Applications")))
            return make(prudence, APPLICATION);
    }

    // The first listed volume that holds the path is kept, and serves three tests below: outside
    // or not, the volume's root, and external data.
    const Path* volume = nullptr;
    for (const auto& v : roots.volumes) {
        if (paths::is_under(p, v.native())) {
            volume = &v;
            break;
        }
    }
    if (!paths::is_under(p, roots.home.native()) && !volume) return make(protege, OUTSIDE);
    if (volume && paths::same_path(p, volume->native())) return make(protege, VOLUME_ROOT);
    // Tested before the caches, so a cache folder the user excluded is protected and not offered
    // as one that can be recreated.
    if (any_under(p, roots.exclusions) || any_under(p, roots.exclusion_targets))
        return make(protege, EXCLUDED);
    // Without this test, an item in the home's trash would fall through to the later kinds, and
    // one in a volume's trash would rate as external data.
    if (roots.trash.holds(p)) return trash_risk();
    // Equality and not containment: home/.config is protected, while what lies in it goes on to
    // the tests below.
    if (paths::same_path(p, roots.home.native()) || any_equal(p, roots.structural))
        return make(protege, STRUCTURAL);
    // Here the whole subtree is protected, and before the kinds that follow: home/.aws/x.db is
    // sensitive data and not merely a database.
    if (any_under(p, roots.sensitive)) return make(protege, SENSITIVE);
    // What a sandboxed app (a Snap, a Flatpak) keeps in its own home is
    // what it would keep in the home: its profile is as sensitive there.
    if (auto as = sandboxes::in_home(path, roots); as && any_under(as->native(), roots.sensitive))
        return make(protege, SENSITIVE);
    // A prefix test, so that files beside the database, such as state.vscdb-wal or
    // state.vscdb.backup, are protected with it.
    if (named && name_text.starts_with("state.vscdb")) return make(protege, EDITOR_STATE);
    // Matches the folder and its contents at any depth, even inside a cache or cloud folder, as
    // both are tested later.
    if (paths::has_component(p, ".git")) return make(protege, GIT);
    if (any_under(p, roots.cloud)) return make(personnel, CLOUD, true);
    if (any_under(p, roots.caches)) return make(cache, CACHE);
    // The one test that reads the disk, so its answer can change when Cargo.toml comes or goes.
    // Paths settled above never reach it.
    if (cargo_target(parts)) return make(cache, CARGO);
    if (paths::has_component(p, "node_modules")) return make(prudence, NPM);
    // A folder named photos.db is no database. Files are tested before the volume and personal
    // folders, so home/Documents/a.sqlite asks for caution as a database and does not rate as
    // personal.
    if (!is_dir) {
        const std::string ext = paths::extension(p);
        for (const char* db : {"db", "sqlite", "sqlite3", "sqlitedb", "vscdb", "realm"})
            if (ext == db) return make(prudence, DATABASE);
    }
    // Comes before the personal and project lists, so what is left on a volume rates as external
    // data wherever it lies there.
    if (volume) return make(personnel, EXTERNAL);
    if (any_under(p, roots.personal)) return make(personnel, PERSONAL);
    if (any_under(p, roots.projects)) return make(prudence, PROJECT);
    // Whatever matched nothing still needs checking: an unknown path in the home is never taken
    // for a cache.
    return make(prudence, OTHER);
}

}  // namespace risk_classifier
