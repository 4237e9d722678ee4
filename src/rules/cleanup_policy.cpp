#include "rules/cleanup_policy.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "rules/exclusions.hpp"
#include "shell/enum_names.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/mountinfo.hpp"
#include "shell/overlays.hpp"
#include "shell/paths.hpp"
#include "shell/repositories.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"

namespace cleanup_policy {

namespace rc = risk_classifier;

namespace {
constexpr auto ACTION_NAMES = enum_names::table<Action>(
    {{Action::trash, "trash"}, {Action::delete_, "delete"}}, Action::trash);
}  // namespace

std::string_view action_name(Action action) {
    return ACTION_NAMES.name(action);
}

std::expected<Action, std::string> action_from_json(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (auto action = ACTION_NAMES.value(s)) return *action;
        return std::unexpected("unknown variant `" + text::shown(s) +
                               "`, expected `trash` or `delete`");
    }
    return std::unexpected("invalid type: " + json_read::describe(value) +
                           ", expected `trash` or `delete`");
}

namespace {

// True when the kernel reports the folder as the root of a mount (a bind
// mount of the same file system included); false when it cannot tell.
bool mount_root(const std::string& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &stx) != 0) return false;
    return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// The first protected location that lies strictly inside `path`: sensitive
// data first (in list order), then the user's exclusions (by text, by what
// they resolved to when set, by what they resolve to now: `now`, at the
// same positions; the text is named), the structural, personal and cloud
// folders and the external volumes.
const Path* protected_inside(std::string_view path, const Roots& roots,
                             const std::vector<Path>& now) {
    for (const auto& entry : roots.sensitive)
        if (paths::strictly_under(entry.native(), path)) return &entry;
    for (size_t i = 0; i < roots.exclusions.size(); ++i) {
        for (const auto* list : {&roots.exclusions, &roots.exclusion_targets, &now}) {
            if (i < list->size() && paths::strictly_under((*list)[i].native(), path))
                return &roots.exclusions[i];
        }
    }
    for (const auto* list : {&roots.structural, &roots.personal, &roots.cloud, &roots.volumes}) {
        for (const auto& entry : *list)
            if (paths::strictly_under(entry.native(), path)) return &entry;
    }
    return nullptr;
}

// The replacement character (U+FFFD) that stands for bytes a name had that
// are not UTF-8.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Whether `path`, as text, stands for an item whose own path is not valid
// UTF-8: on its way, a component missing here where its folder holds an
// entry whose name is not UTF-8 and reads as that component once its
// invalid bytes are replaced. Such an item cannot be named back.
bool stands_for_unrepresentable(const std::string& path) {
    if (path.find(REPLACEMENT) == std::string::npos) return false;
    std::string at = "/";
    for (auto c : paths::components(path)) {
        std::string next = paths::join(at, c);
        struct stat st {};
        if (::lstat(next.c_str(), &st) == 0) {
            at = std::move(next);
            continue;
        }
        if (c.find(REPLACEMENT) == std::string_view::npos) return false;
        auto listed = walker::list(at);
        if (!listed) return false;
        for (const auto& e : listed->entries)
            if (!text::valid_utf8(e.name) && text::lossy_utf8(e.name) == c) return true;
        return false;
    }
    return false;
}

std::string protected_message(std::string_view reason) {
    return text::subst(i18n::tr("Protégé : {}.", "Protected: {}."), {reason});
}

std::string holds_protected_message(std::string_view place) {
    return text::subst(
        i18n::tr("Contient des données protégées ({}).", "Contains protected data ({})."),
        {text::shown(place)});
}

}  // namespace

std::string unrepresentable_message() {
    return i18n::tr(
        "Son nom ne peut pas être représenté : renommez-le depuis le gestionnaire de fichiers "
        "pour pouvoir le nettoyer.",
        "Its name cannot be represented: rename it from the file manager to be able to clean "
        "it up.");
}

std::expected<Checked, std::string> check(const Path& path, std::string_view expected_fingerprint,
                                          Action action, const Roots& roots,
                                          const std::optional<std::string>& open_by) {
    protected_places::Reading now(roots);
    return check(path, expected_fingerprint, action, roots, open_by, now);
}

std::expected<Checked, std::string> check(const Path& path, std::string_view expected_fingerprint,
                                          Action action, const Roots& roots,
                                          const std::optional<std::string>& open_by,
                                          protected_places::Reading& places) {
    paths::Resolver folders;
    return check(path, expected_fingerprint, action, roots, open_by, places, folders);
}

std::expected<Checked, std::string> check(const Path& path, std::string_view expected_fingerprint,
                                          Action action, const Roots& roots,
                                          const std::optional<std::string>& open_by,
                                          protected_places::Reading& places,
                                          paths::Resolver& folders) {
    auto refuse = [](const char* fr, const char* en) { return std::unexpected(i18n::tr(fr, en)); };

    // 0. The user's exclusions are known.
    if (auto paused = cleanups_paused(roots)) return std::unexpected(std::move(*paused));

    // 1. An absolute path without "..". An embedded NUL would make the system
    // look at a shorter path than the one shown.
    const std::string& sent = path.native();
    if (sent.empty() || sent[0] != '/' || sent.find('\0') != std::string::npos)
        return refuse("Chemin invalide.", "Invalid path.");
    for (auto c : paths::components(sent))
        if (c == "..") return refuse("Chemin invalide.", "Invalid path.");
    // From here on the path without "." components and doubled or trailing
    // separators: "link/" is the link itself, as every comparison says, and
    // never its target (a trailing separator would make the system follow it).
    const std::string p = paths::normal_form(sent);

    // 2. The item's own metadata.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        // A name that is not UTF-8 reached the page with its invalid bytes
        // replaced: the item is there, under a name no text can give back.
        if (stands_for_unrepresentable(p)) return std::unexpected(unrepresentable_message());
        return refuse("Cet élément n'existe plus.", "This item no longer exists.");
    }

    // 3. The same version as the one listed.
    if (platform::fingerprint(st) != expected_fingerprint)
        return refuse("Modifié depuis l'analyse : actualisez la liste avant de le supprimer.",
                      "Changed since the scan: refresh the list before deleting it.");

    // 4. A parent folder.
    auto parent = paths::parent(p);
    if (!parent)
        return refuse("Impossible de supprimer une racine.", "A root folder cannot be deleted.");

    // 5. No link on the way to the item.
    const auto& real_parent = folders.resolved(*parent);
    if (!real_parent || !paths::same_path(*real_parent, *parent))
        return refuse("Le chemin passe par un lien symbolique : ouvrez sa destination réelle.",
                      "The path goes through a symbolic link: open its real destination.");

    // 6. A folder must not be where another file system is mounted.
    bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir) {
        struct stat pst {};
        if (::lstat(parent->c_str(), &pst) != 0 || pst.st_dev != st.st_dev || mount_root(p))
            return refuse("Point de montage d'un autre volume.", "Mount point of another volume.");
    }

    // 7-8. The risk; protected items are refused. The item's parent is its
    // real place (step 5); each exclusion is also taken where it resolves
    // now, which a link changed since the list was set may have moved.
    std::vector<Path> now = exclusions::resolve_all(roots.exclusions, &folders);
    bool moved = false;
    for (size_t i = 0; i < now.size() && !moved; ++i) {
        moved = !now[i].empty() &&
                !paths::same_path(now[i].native(), roots.exclusions[i].native()) &&
                (i >= roots.exclusion_targets.size() ||
                 !paths::same_path(now[i].native(), roots.exclusion_targets[i].native()));
    }
    std::optional<Roots> current;
    if (moved) {
        current = roots;
        current->exclusion_targets.insert(current->exclusion_targets.end(), now.begin(), now.end());
    }
    const Roots& in_force = current ? *current : roots;
    Risk risk = rc::classify(p, is_dir, in_force);
    if (risk.level == rc::RiskLevel::protege)
        return std::unexpected(protected_message(risk.reason));

    // 9. Nothing protected may go with it.
    if (const Path* inside = protected_inside(p, roots, now))
        return std::unexpected(holds_protected_message(inside->native()));

    // 9b. Nothing mounted inside a folder: a removal would not enter it, and
    // a move to the trash would carry it along (a bind mount of a folder of
    // the same file system included, which device numbers cannot see).
    // A folder is refused when the mount table cannot be read: what it
    // holds cannot be told then.
    if (is_dir) {
        auto points = platform::mount_points();
        if (!points)
            return std::unexpected(i18n::tr(
                "La table des montages est illisible : impossible de vérifier ce que contient ce "
                "dossier.",
                "The mount table cannot be read: what this folder holds cannot be checked."));
        for (const auto& point : *points)
            if (paths::strictly_under(point, p))
                return std::unexpected(
                    text::subst(i18n::tr("Contient un point de montage ({}) : démontez-le d'abord.",
                                         "Contains a mount point ({}): unmount it first."),
                                {text::shown(point)}));
    }

    // 9c. The same by identity: the item as what it is, however a link, a
    // bind mount or another mount of its file system names it or the
    // protected places.
    if (auto found = protected_places::judge(p, st, in_force, places)) {
        switch (found->why) {
            case protected_places::Why::place_unknown:
                return refuse(
                    "Impossible de savoir où il se trouve dans son système de fichiers : sa "
                    "protection ne peut pas être vérifiée.",
                    "Where it lies in its file system cannot be told: whether it is protected "
                    "cannot be checked.");
            case protected_places::Why::is_protected:
                return std::unexpected(protected_message(found->risk.reason));
            case protected_places::Why::holds_protected:
                return std::unexpected(holds_protected_message(found->place));
        }
    }

    // 10. Not in use.
    if (open_by) {
        std::string app =
            open_by->empty() ? i18n::tr("une autre application", "another app") : *open_by;
        return std::unexpected(
            text::subst(i18n::tr("Ouvert par {} : fermez cette application avant de le supprimer.",
                                 "Open in {}: close that app before deleting it."),
                        {app}));
    }

    // 11. The warnings, in their fixed order.
    std::vector<std::string> warnings;
    if (risk.cloud) warnings.emplace_back(risk.reason);
    if (risk.level == rc::RiskLevel::prudence) warnings.emplace_back(risk.reason);
    if (is_dir) {
        if (repositories::is_repository(p)) warnings.push_back(repository_warning());
        warnings.push_back(folder_warning());
    } else if (st.st_nlink > 1) {
        warnings.push_back(
            i18n::tr("Fichier à liens physiques multiples : l'espace n'est libéré qu'avec la "
                     "dernière copie.",
                     "File with multiple hard links: space is only freed with the last copy."));
    }
    if (action == Action::delete_ && risk.level == rc::RiskLevel::personnel)
        warnings.push_back(
            i18n::tr("Suppression définitive d'une donnée personnelle : irréversible.",
                     "Permanent deletion of personal data: cannot be undone."));

    return Checked{Path(p), st, risk, std::move(warnings)};
}

std::optional<std::string> cleanups_paused(const Roots& roots) {
    if (!roots.unreadable_exclusions) return std::nullopt;
    return text::subst(
        i18n::tr("Nettoyages suspendus : le fichier de réglages {} est endommagé et vos exclusions "
                 "ne peuvent pas être lues. Redéfinissez vos exclusions dans les Réglages, ou "
                 "réparez ce fichier puis relancez Vontrel.",
                 "Cleanups are paused: the settings file {} is damaged and your exclusions cannot "
                 "be read. Set your exclusions again in Settings, or repair that file and restart "
                 "Vontrel."),
        {text::lossy_utf8(roots.unreadable_exclusions->native())});
}

std::vector<std::string> regular_files(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const auto& p : paths) {
        if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) continue;
        struct stat st {};
        // "file/" names the file, as the check has it.
        std::string normal = paths::normal_form(p);
        if (::lstat(normal.c_str(), &st) == 0 && S_ISREG(st.st_mode)) kept.push_back(normal);
    }
    return kept;
}

std::expected<platform::OpenFiles, std::string> check_open_files(
    const std::vector<std::string>& paths) {
    auto kept = regular_files(paths);
    if (kept.empty()) return platform::OpenFiles{};
    return platform::check_open_files(kept, OPEN_FILES_TIMEOUT_MS);
}

platform::OpenFiles open_files(const std::vector<std::string>& paths) {
    return check_open_files(paths).value_or(platform::OpenFiles{});
}

std::string possibly_open_message(std::string_view name) {
    std::string who =
        name.empty() ? i18n::tr("une autre application", "another app") : std::string(name);
    return text::subst(i18n::tr("Peut-être utilisé par {} (ses fichiers ouverts sont illisibles) : "
                                "laissé en place.",
                                "Possibly in use by {} (its open files cannot be read): left in "
                                "place."),
                       {who});
}

std::optional<std::string> holder_of(const platform::OpenFiles& open, std::string_view path) {
    auto exact = open.find(std::string(path));
    if (exact != open.end()) return exact->second;
    for (const auto& [key, name] : open)
        if (paths::same_path(key, path)) return name;
    return std::nullopt;
}

namespace {

// Where a kept copy named by `sent` lies: its path in normal form and, when
// its folder resolves elsewhere (a link, a ".." component), that place too,
// then the copy's other names through overlays (`names`); and the path with
// its folder resolved, when it resolves (`real`). No names for a path that
// names no place.
struct Places {
    std::vector<std::string> names;
    std::optional<std::string> real;
};

Places places_of(const std::string& sent, paths::Resolver* resolver = nullptr) {
    Places out;
    if (sent.empty() || sent[0] != '/' || sent.find('\0') != std::string::npos) return out;
    out.names.push_back(paths::normal_form(sent));
    const std::string& normal = out.names.front();
    auto parts = paths::components(normal);
    auto parent = paths::parent(normal);
    if (parts.empty() || !parent) return out;
    std::optional<std::string> real =
        resolver ? resolver->resolved(*parent) : paths::resolved(*parent);
    if (real) {
        std::string there = paths::join(*real, parts.back());
        if (!paths::same_path(there, normal)) out.names.push_back(there);
        out.real = std::move(there);
    }
    // A file and its view through an overlay are one copy: what backs the
    // copy in an overlay's folders, or shows it on an overlay, is the copy
    // too.
    for (auto& name : platform::overlay_names(out.real ? *out.real : out.names.front())) {
        const bool known =
            std::any_of(out.names.begin(), out.names.end(),
                        [&](const std::string& n) { return paths::same_path(n, name); });
        if (!known) out.names.push_back(std::move(name));
    }
    return out;
}

// Nothing stands at `path`, nor at its folder.
bool absent(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Folders by their device and inode as they are reached now (links
// followed) and entries by their place in their file system, each read once
// while the reader lives.
class Seen {
  public:
    std::optional<std::pair<dev_t, ino_t>> id(const std::string& path) {
        auto [it, fresh] = ids_.try_emplace(path);
        if (fresh) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                it->second = std::pair{st.st_dev, st.st_ino};
        }
        return it->second;
    }
    // A regular file by its device and inode, its final link not followed.
    std::optional<std::pair<dev_t, ino_t>> file_id(const std::string& path) {
        auto [it, fresh] = file_ids_.try_emplace(path);
        if (fresh) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                it->second = std::pair{st.st_dev, st.st_ino};
        }
        return it->second;
    }
    const std::optional<platform::FsPlace>& place(const std::string& real_path) {
        auto [it, fresh] = places_.try_emplace(real_path);
        if (fresh) it->second = platform::place_of(real_path);
        return it->second;
    }

  private:
    std::map<std::string, std::optional<std::pair<dev_t, ino_t>>> ids_, file_ids_;
    std::map<std::string, std::optional<platform::FsPlace>> places_;
};

// Whether removing `item` would take the copy at `place` with it, however
// the two are spelt (a folder bound elsewhere, a second mount of a volume):
// a folder that is the copy's folder or one above it; anything else that is
// the copy's own entry, its name in the same folder. `mine` reads the item's
// side, `theirs` the copy's.
bool takes(const Checked& item, const std::string& place, Seen& mine, Seen& theirs) {
    if (item.is_dir()) {
        const std::pair id{item.metadata.st_dev, item.metadata.st_ino};
        for (auto up = paths::parent(place); up; up = paths::parent(*up))
            if (theirs.id(*up) == id) return true;
        return false;
    }
    auto my_parts = paths::components(item.path.native());
    auto their_parts = paths::components(place);
    if (my_parts.empty() || their_parts.empty() || my_parts.back() != their_parts.back())
        return false;
    auto my_folder = paths::parent(item.path.native());
    auto their_folder = paths::parent(place);
    if (!my_folder || !their_folder) return false;
    auto id = mine.id(*my_folder);
    return id && theirs.id(*their_folder) == id;
}

// Whether the folder `item` holds the kept copy `where` in the file system
// itself: the copy's place there lies below the folder's, whatever mount
// paths name the two (a bind mount of one of the folder's sub-folders is no
// mount point inside it, and none of the copy's folders is the folder).
// False when nothing stands at the copy's path (there is nothing to take);
// none when it cannot be told.
std::optional<bool> holds_in_file_system(const Checked& item, const Places& where, Seen& mine,
                                         Seen& theirs) {
    if (!where.real) {
        if (where.names.empty() || absent(where.names.front())) return false;
        return std::nullopt;
    }
    const auto& there = theirs.place(*where.real);
    if (!there) {
        if (absent(*where.real)) return false;
        return std::nullopt;
    }
    const auto& here = mine.place(item.path.native());
    if (!here) return std::nullopt;
    return platform::at_or_below(*there, *here);
}

// Every leading part of `path`, each as `paths::join_components` writes it:
// `a` lies at or below `b` when `b`'s own text is among `a`'s leading parts.
std::vector<std::string> leading_parts(std::string_view path) {
    auto parts = paths::components(path);
    std::vector<std::string> out;
    out.reserve(parts.size());
    for (size_t n = 1; n <= parts.size(); ++n) out.push_back(paths::join_components(parts, n));
    return out;
}

std::string whole(std::string_view path) {
    auto parts = paths::components(path);
    return paths::join_components(parts, parts.size());
}

// The refusal of `item` for the kept copy `k` of another item of the
// request, found at `where`.
std::optional<std::string> against_other(const Checked& item, const std::string& k,
                                         const Places& where, Seen& mine, Seen& theirs) {
    const std::string& me = item.path.native();
    auto holds = [&] {
        return text::subst(i18n::tr("Contient la copie conservée d'un autre élément de la "
                                    "demande ({}) : il reste en place.",
                                    "Contains the copy kept for another item of the "
                                    "request ({}): it stays in place."),
                           {text::shown(k)});
    };
    auto is_kept = [] {
        return i18n::tr(
            "C'est la copie conservée d'un autre élément de la demande : elle reste en "
            "place.",
            "This is the copy kept for another item of the request: it stays in place.");
    };
    for (const auto& place : where.names) {
        if (paths::same_path(place, me) || (!item.is_dir() && takes(item, place, mine, theirs)))
            return is_kept();
        if (paths::is_under(place, me) || (item.is_dir() && takes(item, place, mine, theirs)))
            return holds();
    }
    if (!item.is_dir()) {
        // The copy's very file under another name: a file bound onto
        // another path, or a second name of it, is the kept copy too.
        if (!where.names.empty() && theirs.file_id(where.names.front()) ==
                                        std::pair{item.metadata.st_dev, item.metadata.st_ino})
            return is_kept();
        return std::nullopt;
    }
    auto inside = holds_in_file_system(item, where, mine, theirs);
    if (!inside)
        return text::subst(i18n::tr("Impossible de vérifier s'il contient la copie conservée "
                                    "d'un autre élément de la demande ({}) : il reste en "
                                    "place.",
                                    "Whether it holds the copy kept for another item of the "
                                    "request ({}) cannot be checked: it stays in place."),
                           {text::shown(k)});
    if (*inside) return holds();
    return std::nullopt;
}

}  // namespace

// What the checks of one request need of its kept copies, so that an item
// is compared only with the copies it could take: by every leading part of
// each name; once a file is checked, by each copy's own device and inode and
// by the identity of the folder of each of its names with the name's last
// component (however many copies share that name elsewhere); and once a
// folder is checked, by the identity of every folder above each copy and by
// each copy's place in its file system.
struct KeptCopies::Index {
    std::vector<Places> places;  // by copy, as `paths_`
    std::unordered_map<std::string, std::vector<size_t>> by_leading_part;
    Seen seen;
    bool folders_read = false, files_read = false;
    std::map<std::pair<dev_t, ino_t>, std::vector<size_t>> by_folder, by_file;
    std::map<std::pair<std::pair<dev_t, ino_t>, std::string>, std::vector<size_t>> by_name_in;
    std::map<std::tuple<unsigned, unsigned, std::string>, std::vector<size_t>> by_fs_part;
    // Copies whose place cannot be told while something stands there: any
    // folder may hold them.
    std::vector<size_t> unknown;

    // Each copy's own file by its device and inode, and each of its names
    // by its folder's identity, as they stand now.
    void read_files() {
        files_read = true;
        for (size_t k = 0; k < places.size(); ++k) {
            if (places[k].names.empty()) continue;
            if (auto id = seen.file_id(places[k].names.front())) by_file[*id].push_back(k);
            for (const auto& place : places[k].names) {
                auto parts = paths::components(place);
                auto folder = paths::parent(place);
                if (parts.empty() || !folder) continue;
                if (auto id = seen.id(*folder))
                    by_name_in[{*id, std::string(parts.back())}].push_back(k);
            }
        }
    }

    void read_folders() {
        folders_read = true;
        for (size_t k = 0; k < places.size(); ++k) {
            const Places& where = places[k];
            for (const auto& place : where.names)
                for (auto up = paths::parent(place); up; up = paths::parent(*up))
                    if (auto id = seen.id(*up)) by_folder[*id].push_back(k);
            if (!where.real) {
                if (!where.names.empty() && !absent(where.names.front())) unknown.push_back(k);
                continue;
            }
            const auto& there = seen.place(*where.real);
            if (!there) {
                if (!absent(*where.real)) unknown.push_back(k);
                continue;
            }
            for (auto& part : leading_parts(there->path))
                by_fs_part[{there->major, there->minor, std::move(part)}].push_back(k);
        }
    }
};

KeptCopies::KeptCopies() = default;
KeptCopies::KeptCopies(KeptCopies&&) noexcept = default;
KeptCopies& KeptCopies::operator=(KeptCopies&&) noexcept = default;
KeptCopies::~KeptCopies() = default;

KeptCopies::KeptCopies(const std::vector<std::string>& paths) {
    std::unordered_set<std::string> met;
    for (const auto& p : paths)
        if (met.insert(p).second) paths_.push_back(p);
}

void KeptCopies::refresh() {
    index_.reset();
}

size_t KeptCopies::reads() const {
    return reads_;
}

KeptCopies::Index& KeptCopies::index() {
    if (index_) return *index_;
    ++reads_;
    index_ = std::make_unique<Index>();
    Index& ix = *index_;
    ix.places.reserve(paths_.size());
    paths::Resolver folders;
    for (size_t k = 0; k < paths_.size(); ++k) {
        ix.places.push_back(places_of(paths_[k], &folders));
        for (const auto& place : ix.places.back().names) {
            for (auto& part : leading_parts(place))
                ix.by_leading_part[std::move(part)].push_back(k);
        }
    }
    return ix;
}

std::optional<std::string> check_kept(const Checked& item, const std::optional<Kept>& kept,
                                      KeptCopies& in_request) {
    const std::string& me = item.path.native();
    Seen mine;
    // Neither the kept copy of another item nor a folder that holds one, by
    // its name, by its identity or by its place in the file system: only the
    // copies some index names for the item can be either.
    if (!in_request.paths_.empty()) {
        KeptCopies::Index& ix = in_request.index();
        std::vector<size_t> near;
        auto add = [&near](const auto& map, const auto& key) {
            auto found = map.find(key);
            if (found != map.end())
                near.insert(near.end(), found->second.begin(), found->second.end());
        };
        add(ix.by_leading_part, whole(me));
        if (!item.is_dir()) {
            if (!ix.files_read) ix.read_files();
            auto parts = paths::components(me);
            auto folder = paths::parent(me);
            if (!parts.empty() && folder)
                if (auto id = mine.id(*folder))
                    add(ix.by_name_in, std::pair{*id, std::string(parts.back())});
            add(ix.by_file, std::pair{item.metadata.st_dev, item.metadata.st_ino});
        } else {
            if (!ix.folders_read) ix.read_folders();
            add(ix.by_folder, std::pair{item.metadata.st_dev, item.metadata.st_ino});
            near.insert(near.end(), ix.unknown.begin(), ix.unknown.end());
            if (const auto& here = mine.place(me)) {
                add(ix.by_fs_part, std::tuple{here->major, here->minor, whole(here->path)});
            } else {
                // Where the folder lies cannot be told: any copy whose
                // place is known may lie inside it.
                for (size_t k = 0; k < ix.places.size(); ++k) near.push_back(k);
            }
        }
        std::sort(near.begin(), near.end());
        near.erase(std::unique(near.begin(), near.end()), near.end());
        for (size_t k : near) {
            const std::string& path = in_request.paths_[k];
            if (kept && path == kept->path) continue;  // the item's own, below
            if (auto refusal = against_other(item, path, ix.places[k], mine, ix.seen))
                return refusal;
        }
    }
    if (!kept) return std::nullopt;
    const std::string& sent = kept->path;
    auto gone = [&] {
        return text::subst(i18n::tr("La copie conservée ({}) n'est plus celle de la liste : ce "
                                    "groupe de doublons est laissé tel quel.",
                                    "The kept copy ({}) is no longer the one listed: this group "
                                    "of duplicates is left alone."),
                           {text::shown(sent)});
    };
    auto same = [] {
        return i18n::tr("La copie à supprimer est aussi celle à conserver : elle reste en place.",
                        "The copy to delete is also the copy to keep: it stays in place.");
    };
    auto holds = [&] {
        return text::subst(i18n::tr("Contient la copie à conserver ({}) : il reste en place.",
                                    "Contains the copy to keep ({}): it stays in place."),
                           {text::shown(sent)});
    };
    // The item's own kept copy is read afresh at every check.
    Seen theirs;
    const auto where = places_of(sent);
    if (where.names.empty()) return gone();
    for (const auto& place : where.names) {
        if (paths::same_path(place, me) || (!item.is_dir() && takes(item, place, mine, theirs)))
            return same();
        if (paths::is_under(place, me) || (item.is_dir() && takes(item, place, mine, theirs)))
            return holds();
    }
    if (item.is_dir()) {
        auto inside = holds_in_file_system(item, where, mine, theirs);
        if (!inside)
            return text::subst(i18n::tr("Impossible de vérifier s'il contient la copie à "
                                        "conserver ({}) : il reste en place.",
                                        "Whether it holds the copy to keep ({}) cannot be "
                                        "checked: it stays in place."),
                               {text::shown(sent)});
        if (*inside) return holds();
    }
    // Still the very file listed: same inode, same content as far as any
    // write would tell (the change time moves even when the modification
    // time is put back).
    struct stat st {};
    if (::lstat(where.names.front().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        platform::kept_fingerprint(st) != kept->fingerprint)
        return gone();
    if (st.st_dev == item.metadata.st_dev && st.st_ino == item.metadata.st_ino) return same();
    return std::nullopt;
}

std::string repository_warning() {
    return i18n::tr("Contient un dépôt Git : son historique serait perdu.",
                    "Contains a Git repository: its history would be lost.");
}

std::string folder_warning() {
    return i18n::tr(
        "Dossier : les fichiers ouverts à l'intérieur ne peuvent pas tous être vérifiés.",
        "Folder: open files inside it cannot all be checked.");
}

std::string repository_left_message(bool unknown) {
    if (unknown)
        return i18n::tr(
            "Impossible de vérifier s'il contient un dépôt Git : un nettoyage "
            "automatique le laisse en place.",
            "Whether it holds a Git repository cannot be checked: an automatic "
            "cleaning leaves it in place.");
    return i18n::tr("Contient un dépôt Git : un nettoyage automatique le laisse en place.",
                    "Holds a Git repository: an automatic cleaning leaves it in place.");
}

std::string unchecked_warning(std::string_view why) {
    return text::subst("{} {}", {why, i18n::tr("Assurez-vous qu'aucune application n'utilise ce "
                                               "fichier avant de le supprimer.",
                                               "Make sure no app is using this file before "
                                               "deleting it.")});
}

}  // namespace cleanup_policy
