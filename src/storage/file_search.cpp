/*
 * Finds the files, folders or project folders that match a search specification and returns them
 * as sorted rows. `run` turns the named location into a root folder, then walks it in parallel
 * with one visitor type, which tests name, age and, for files, size as entries are read. Matches
 * gather in each visitor's own list and move to the list in the shared context, under a lock, when
 * a folder ends. Only after the walk does a second parallel pass turn these records into rows,
 * measuring folders where a size is needed. Sorting comes next and the cut to the row limit last,
 * so the rows kept are the first in the chosen order.
 */
#include "storage/file_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "shell/dates.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/json_fields.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"
#include "shell/layouts.hpp"
#include "shell/mount_ids.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"
#include "shell/trash_folders.hpp"
#include "shell/walker.hpp"
#include "storage/tree_walk.hpp"

namespace file_search {

using storage_analyzer::Entry;

// ---------------------------------------------------------------- records

template <class V, json_fields::Self<SearchSpec> S>
void fields(V& v, S& s) {
    v("location", s.location);
    v("kind", s.kind);
    v("minSizeMib", s.minSizeMib);
    v("maxSizeMib", s.maxSizeMib);
    v("olderThanDays", s.olderThanDays);
    v("newerThanDays", s.newerThanDays);
    v("extensions", s.extensions);
    v("nameContains", s.nameContains);
    v("sort", s.sort);
    v("explanation", s.explanation);
}

std::expected<SearchSpec, std::string> read_spec(const nlohmann::json& value) {
    return json_read::by_position<SearchSpec>(value, "struct SearchSpec");
}

nlohmann::ordered_json to_json(const SearchSpec& s) {
    return json_writer::tree(s);
}

nlohmann::ordered_json to_json(const SearchHit& h) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    storage_analyzer::put_entry(j, h.entry);
    j["activityUnix"] = h.activityUnix;
    // The key is written even without a note, as null, so each hit has the same set of keys.
    j["note"] = h.note ? nlohmann::ordered_json(*h.note) : nlohmann::ordered_json(nullptr);
    return j;
}

nlohmann::ordered_json to_json(const SearchResult& r) {
    nlohmann::ordered_json j;
    j["root"] = r.root;
    // `hits` refers into `j`, whose ordered form keeps its members in a vector. Adding another key
    // may move them, so the loop must be over before "truncated" is set.
    auto& hits = j["hits"] = nlohmann::ordered_json::array();
    for (const auto& h : r.hits) hits.push_back(to_json(h));
    j["truncated"] = r.truncated;
    return j;
}

// ----------------------------------------------------------------- filters

namespace {

std::string lower(std::string_view bytes) {
    return text::lower_unicode(bytes);
}

// The last part of a path, trailing slashes ignored: "/a/b/" gives "b" and "/" gives nothing. The
// view points into `path`, which must outlive it.
std::string_view last_name(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return {};
    size_t start = path.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return std::string_view(path).substr(start, end - start);
}

// What a walk compares against, cleaned once.
struct Filters {
    // Lower-cased and without leading dots; when empty, the extension sets no condition.
    std::vector<std::string> extensions;
    // Trimmed and lower-cased, to be looked for in a name lower-cased the same way.
    std::vector<std::string> parts;
};

Filters filters_of(const SearchSpec& spec) {
    Filters f;
    f.extensions = normalize_extensions(spec.extensions);
    for (const auto& p : spec.nameContains) {
        // A part made only of blanks is dropped and so asks nothing of a name.
        std::string_view t = text::trim(p);
        if (!t.empty()) f.parts.push_back(lower(t));
    }
    return f;
}

// The extension has to equal one of the list, while the name has to contain every part. A folder
// has no extension here, so a list of extensions rules out all folders, projects included.
bool name_passes(const Filters& f, const std::string& path, bool is_file) {
    if (!f.extensions.empty()) {
        if (!is_file) return false;
        std::string ext = filesystem_scanner::extension_of(path);
        if (std::find(f.extensions.begin(), f.extensions.end(), ext) == f.extensions.end())
            return false;
    }
    if (f.parts.empty()) return true;
    // Only the last name is looked at: a part found in a parent folder's name does not count.
    const std::string name = lower(last_name(path));
    for (const auto& part : f.parts)
        if (name.find(part) == std::string::npos) return false;
    return true;
}

}  // namespace

// Trims, drops all leading dots and lower-cases: " .JPG " becomes "jpg". Input of only blanks or
// dots gives nothing, and `normalize_extensions` leaves it out.
std::optional<std::string> normalize_extension(std::string_view typed) {
    std::string_view s = text::trim(typed);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    return lower(s);
}

std::vector<std::string> normalize_extensions(const std::vector<std::string>& typed) {
    std::vector<std::string> out;
    for (const auto& t : typed)
        if (auto e = normalize_extension(t)) out.push_back(std::move(*e));
    return out;
}

// Compares whole days, rounded down, with both limits included. An age of 47 hours is 169,200 s,
// so 1 day: it fails `older_than` 2 and passes `newer_than` 1. A `newer_than` of 0 means no upper
// limit.
bool age_ok(uint64_t older_than, uint64_t newer_than, int64_t time, int64_t now) {
    int64_t secs = now - time;
    // A time in the future counts as age 0; without this the cast to unsigned would make it a huge
    // age.
    if (secs < 0) secs = 0;
    const uint64_t days = static_cast<uint64_t>(secs) / 86400;
    return days >= older_than && (newer_than == 0 || days <= newer_than);
}

// Cleans the filters again on each call; the walk does that once, in `WalkCtx`, and calls
// `name_passes` directly.
bool name_ok(const SearchSpec& spec, const fs::path& path, bool is_file) {
    return name_passes(filters_of(spec), path.native(), is_file);
}

// --------------------------------------------------------------- locations

fs::path location_path(const fs::path& home, std::string_view fallback,
                       const std::optional<fs::path>& standard) {
    // The standard folder belongs to the running user, so it is used only when `home` is that
    // user's home. For another home the fallback name below it is taken.
    if (standard && paths::same_path(home.native(), risk_classifier::user_home().native()))
        return *standard;
    return home / fallback;
}

fs::path resolve_location(std::string_view location, const Roots& roots,
                          const std::optional<fs::path>& index_root) {
    const fs::path& home = roots.home;
    const auto os = static_cast<platform::Os>(roots.os);
    auto standard = [&](std::optional<fs::path> risk_classifier::UserFolders::*which,
                        std::string_view fallback) {
        // The user's folder settings are read only when `home` is the running user's, the same
        // condition `location_path` applies. `which` picks the one folder wanted from the record
        // read.
        std::optional<fs::path> named;
        if (paths::same_path(home.native(), risk_classifier::user_home().native()))
            named = risk_classifier::read_user_folders(home).*which;
        return location_path(home, fallback, named);
    };
    using UF = risk_classifier::UserFolders;
    if (location == "music") return standard(&UF::music, "Music");
    if (location == "movies")
        return standard(&UF::videos, os == platform::Os::Macos ? "Movies" : "Videos");
    if (location == "pictures") return standard(&UF::pictures, "Pictures");
    if (location == "desktop") return standard(&UF::desktop, "Desktop");
    if (location == "documents") return standard(&UF::documents, "Documents");
    if (location == "downloads") return standard(&UF::downloads, "Downloads");
    if (location == "library") {
        if (os == platform::Os::Macos) return home / "Library";
        if (os == platform::Os::Windows) return home / "AppData";
        return home / ".local/share";
    }
    if (location == "icloud") {
        if (os == platform::Os::Macos) return home / "Library/Mobile Documents/com~apple~CloudDocs";
        if (os == platform::Os::Windows) {
            // The variable's value is taken as it stands; whether it names a folder is tested
            // later, in `run`.
            if (const char* v = std::getenv("OneDrive")) return fs::path(v);
            return home / "OneDrive";
        }
        return home;
    }
    if (location == "projects") {
        // The first project root that exists as a folder wins. `stat` follows links, so a link to
        // a folder is accepted; if none fits, the home folder is searched.
        for (const auto& p : roots.projects) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return p;
        }
        return home;
    }
    // Without an index, "analyse" means the home folder, as does a location not known here.
    if (location == "analyse") return index_root ? *index_root : home;
    return home;
}

// ------------------------------------------------------------------ projects

namespace {

// Entries whose presence makes a folder a project. ".git" is in this list and in `SKIPPED_NAMES`:
// it marks its parent as a project but is itself never entered.
constexpr std::string_view MARKERS[] = {"Cargo.toml",     "package.json", "composer.json",
                                        "pyproject.toml", "go.mod",       "pom.xml",
                                        "build.gradle",   "Gemfile",      ".git"};

// Neither reported nor entered by the search, nor looked at by a project's
// activity.
constexpr std::string_view SKIPPED_NAMES[] = {".git",   ".venv",  "target",
                                              "vendor", ".Trash", "node_modules"};
constexpr std::string_view SKIPPED_EXTENSIONS[] = {"app", "bundle", "framework", "photoslibrary"};

bool skipped_name(std::string_view name) {
    return std::find(std::begin(SKIPPED_NAMES), std::end(SKIPPED_NAMES), name) !=
           std::end(SKIPPED_NAMES);
}

// Wider than `skipped_name`: it also refuses folders by extension, such as "Photos.app".
// `project_activity` uses the narrower test, so it does look inside such folders.
bool skipped_folder(std::string_view name) {
    if (skipped_name(name)) return true;
    std::string ext = filesystem_scanner::extension_of_name(name);
    return !ext.empty() && std::find(std::begin(SKIPPED_EXTENSIONS), std::end(SKIPPED_EXTENSIONS),
                                     ext) != std::end(SKIPPED_EXTENSIONS);
}

using walker::joined;

}  // namespace

// Gives the markers in the order of `MARKERS`, which is the order the note shows. Any kind of
// entry counts, so ".git" may be a file or a folder. Links are followed, so a dangling one does
// not count.
std::vector<std::string> project_markers(int folder_fd) {
    std::vector<std::string> out;
    for (auto m : MARKERS) {
        struct stat st {};
        if (::fstatat(folder_fd, std::string(m).c_str(), &st, 0) == 0) out.emplace_back(m);
    }
    return out;
}

// The newest modification time among the project's files, looked for level by level. Folder times
// are not used, and the result is 0 when no file is seen.
int64_t project_activity(const fs::path& project) {
    int64_t newest = 0;
    walker::Reader reader(16 * 1024);
    std::vector<std::string> frontier{project.native()};
    // Three passes read the project folder, its subfolders and theirs; files any deeper do not
    // count. This bounds the work spent on one large project.
    for (int pass = 0; pass < 3 && !frontier.empty(); ++pass) {
        std::vector<std::string> next;
        for (const auto& folder : frontier) {
            auto fd = walker::open_path(folder, walker::Key{});
            // A folder that cannot be opened adds nothing, and the others are still read.
            if (!fd) continue;
            // Its own reader: a project is looked at while the search's
            // walk is reading the folder that holds it.
            reader.read(fd->get(), [&](walker::Entry& e) {
                // This applies to files as well as folders: a file named "target" is passed over
                // too.
                if (skipped_name(text::lossy_utf8(e.name()))) return;
                const struct stat* st = e.stat();
                if (!st) return;
                if (S_ISDIR(st->st_mode)) {
                    next.push_back(joined(folder, e.name()));
                } else {
                    newest = std::max(newest, static_cast<int64_t>(platform::mtime_secs(*st)));
                }
            });
        }
        frontier = std::move(next);
    }
    return newest;
}

// -------------------------------------------------------------------- walk

namespace {

// A match as the walk leaves it, before the costlier row is made. `activity` is the entry's own
// modification time or, for a project, that of its newest file; `note` is set for projects only.
struct Raw {
    storage_analyzer::Meta meta;
    std::string path;
    std::optional<std::string> note;
    int64_t activity = 0;
};

// A folder of the search.
struct Place : tree_walk::Folder<Place> {};

// Descriptors a search lends at most at one time.
constexpr int LEND_MAX = 64;

// Shared by all searchers of one run. `spec` is a reference and must outlive the walk. The
// filters, the time and the kind flags are set before the walk starts and only read during it;
// `hits` changes and needs `hits_mu`.
struct WalkCtx {
    const SearchSpec& spec;
    Filters filters;
    const platform::TrashFolders trash;
    // Every file system below the root, the kernel's pseudo ones left out;
    // the root read as it was resolved, through a link to a folder.
    std::optional<tree_walk::Walk> walk;
    int64_t now = 0;
    bool files = false, dirs = false, projects = false;
    std::mutex hits_mu;
    std::vector<Raw> hits;

    WalkCtx(const SearchSpec& s, const Roots& roots)
        : spec(s), filters(filters_of(s)), trash(roots.home) {}
};

// Sizes are rounded down to whole MiB and both limits are included. With a maximum of 5, a file of
// 5.9 MiB passes; with a minimum of 1, a file of 1,048,575 bytes counts as 0 and fails. A maximum
// of 0 means no limit.
bool size_ok(const SearchSpec& s, uint64_t bytes) {
    const uint64_t mib = bytes >> 20;
    return mib >= s.minSizeMib && (s.maxSizeMib == 0 || mib <= s.maxSizeMib);
}

// Two markers read, in English, "Project (Cargo.toml, .git)".
std::string project_note(const std::vector<std::string>& markers) {
    std::string list;
    for (const auto& m : markers) {
        if (!list.empty()) list += ", ";
        list += m;
    }
    return text::subst(i18n::tr("Projet ({})", "Project ({})"), {list});
}

// The search's visitor: the matches of the folder being read, added to the
// shared list once it is read.
struct Searcher {
    WalkCtx* ctx = nullptr;
    std::string path;  // of the folder being read
    // Kept apart from the shared list so that the lock is taken once per folder, not once per
    // match.
    std::vector<Raw> found;

    // A folder is not read once enough matches are gathered.
    bool enter(Place&) {
        // The limit is tested only on entering a folder, and folders already being read still add
        // all their matches, so the shared list can grow past `COLLECT_LIMIT`.
        std::lock_guard lock(ctx->hits_mu);
        return ctx->hits.size() < COLLECT_LIMIT;
    }
    bool begin(Place& folder) {
        path = tree_walk::path_of(&folder);
        found.clear();
        return true;
    }
    void entry(Place&, walker::Entry& e, tree_walk::Below<Place>& below) {
        const char* name = e.name();
        if (e.special()) return;  // never a hit, never entered
        // A file the listing calls regular needs no metadata when it is not
        // looked for or its name already fails: most of a walk by name.
        if (e.type() == DT_REG &&
            (!ctx->files || !name_passes(ctx->filters, joined(path, name), true)))
            return;
        const int dfd = e.folder();
        // The metadata decides between file and folder from here on, since a listing may leave an
        // entry's type unknown.
        auto meta = storage_analyzer::meta_at(dfd, name);
        if (!meta) return;
        const struct stat& st = meta->st;
        const SearchSpec& spec = ctx->spec;
        if (S_ISREG(st.st_mode)) {
            if (!ctx->files) return;
            const int64_t t = static_cast<int64_t>(platform::mtime_secs(st));
            // The logical size is what the limits apply to for files; a negative value counts as
            // 0.
            const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
            if (!age_ok(spec.olderThanDays, spec.newerThanDays, t, ctx->now) ||
                !size_ok(spec, size))
                return;
            std::string file = joined(path, name);
            // Needed despite the early test above, which covers only entries the listing itself
            // calls regular.
            if (!name_passes(ctx->filters, file, true)) return;
            found.push_back(Raw{*meta, std::move(file), std::nullopt, t});
        } else if (S_ISDIR(st.st_mode)) {
            if (skipped_folder(text::lossy_utf8(name))) return;
            std::string sub = joined(path, name);
            const tree_walk::DevIno key = tree_walk::key_of(st);
            // Returning here keeps a trash folder out of the hits and out of the walk.
            if (ctx->trash.is_trash(sub, key.dev, key.ino)) return;
            if (ctx->dirs) {
                // No size test is made here, as a folder's size is not known yet; `run` applies it
                // later. The folder is walked whether or not it matches.
                const int64_t t = static_cast<int64_t>(platform::mtime_secs(st));
                if (age_ok(spec.olderThanDays, spec.newerThanDays, t, ctx->now) &&
                    name_passes(ctx->filters, sub, false))
                    found.push_back(Raw{*meta, sub, std::nullopt, t});
                below.add(name, key);
            } else if (ctx->projects) {
                std::vector<std::string> markers;
                // If the folder cannot be opened, `markers` stays empty and it is handed to the
                // walk like an ordinary folder.
                if (auto sfd = walker::open_at(dfd, name, walker::Key{}))
                    markers = project_markers(sfd->get());
                if (markers.empty()) {
                    below.add(name, key);
                    return;
                }
                // A project is reported as a whole, never entered.
                const int64_t t = project_activity(sub);
                if (age_ok(spec.olderThanDays, spec.newerThanDays, t, ctx->now) &&
                    name_passes(ctx->filters, sub, false))
                    found.push_back(Raw{*meta, std::move(sub), project_note(markers), t});
            } else {
                below.add(name, key);
            }
        }
    }
    // Matches of one folder are added together and stay neighbours in the shared list, while the
    // order of the folders depends on the threads.
    void end(Place&, int) {
        if (found.empty()) return;
        std::lock_guard lock(ctx->hits_mu);
        for (auto& r : found) ctx->hits.push_back(std::move(r));
        found.clear();
    }
    // A folder that cannot be read is passed over without a trace.
    void unread(Place&) {}
};

}  // namespace

// Gives nothing when the token is no longer live after the walk, and throws when the walk itself
// reports an error. A root that is missing or not a folder is no error: the result then has no
// hits.
std::optional<SearchResult> run(const SearchSpec& spec, const filesystem_scanner::ScanIndex* index,
                                const Roots& roots, const OpToken& cancel) {
    std::optional<fs::path> index_root;
    if (index) index_root = index->root;
    const fs::path root = resolve_location(spec.location, roots, index_root);

    WalkCtx ctx(spec, roots);
    ctx.now = static_cast<int64_t>(dates::now_unix());
    // "any" means files and folders, not projects. Projects have a mode of their own because a
    // folder recognised as one is not entered.
    ctx.files = spec.kind == "file" || spec.kind == "any";
    ctx.dirs = spec.kind == "dir" || spec.kind == "any";
    ctx.projects = spec.kind == "project";
    struct stat st {};
    const std::string& rs = root.native();
    // `c_str` ends at the first NUL, so a path holding one would make `stat` look at another,
    // shorter path.
    if (rs.find('\0') == std::string::npos && ::stat(rs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        file_io::Look start;
        start.st = st;
        ctx.walk.emplace(walker::Scope(walker::Rules{walker::Bounds::any, false}, start), LEND_MAX,
                         true);
        auto top = std::make_unique<Place>();
        // The root's name is its whole path, while folders below are added under their single
        // names; `path_of` builds full paths on that basis.
        top->name = rs;
        top->key = tree_walk::key_of(st);
        tree_walk::Parallel<Place, Searcher> walk(*ctx.walk, cancel, [&ctx] {
            Searcher s;
            s.ctx = &ctx;
            return s;
        });
        // On the process-wide pool.
        if (auto walked = walk.run(std::move(top), tree_walk::Pool{}); !walked)
            throw std::runtime_error(walked.error().what);
    }
    // Tested before any row is made, so the matches of a stopped walk are dropped instead of being
    // shown as a full result.
    if (!cancel.live()) return std::nullopt;

    // Rows in the order the records were collected, made in parallel.
    const bool measure = spec.minSizeMib != 0 || spec.maxSizeMib != 0 || spec.sort == "size";
    const bool bounded = spec.minSizeMib != 0 || spec.maxSizeMib != 0;
    // One slot per record: each task writes only its own, which needs no lock and keeps the order.
    // A slot left empty is a record that was refused.
    std::vector<std::optional<SearchHit>> made(ctx.hits.size());
    tbb::parallel_for(size_t(0), ctx.hits.size(), [&](size_t i) {
        if (!cancel.live()) return;
        Raw& r = ctx.hits[i];
        SearchHit hit;
        hit.entry = storage_analyzer::entry_for(r.path, r.meta, index, roots);
        if (S_ISDIR(r.meta.st.st_mode)) {
            // A size already in the entry is used as it is; only a missing one is measured.
            if (!hit.entry.allocated && measure) {
                if (auto m = storage_analyzer::measure_size(r.path, cancel))
                    hit.entry.allocated = m->bytes;
            }
            // The size test the walk left out for folders, here on allocated bytes rounded down to
            // whole MiB. A folder whose size is still unknown cannot be shown to fit the limits
            // and is dropped.
            if (bounded) {
                if (!hit.entry.allocated) return;
                const uint64_t mib = *hit.entry.allocated >> 20;
                if ((spec.minSizeMib != 0 && mib < spec.minSizeMib) ||
                    (spec.maxSizeMib != 0 && mib > spec.maxSizeMib))
                    return;
            }
        }
        hit.activityUnix = r.activity;
        hit.note = std::move(r.note);
        made[i] = std::move(hit);
    });
    SearchResult result;
    result.root = text::lossy_utf8(rs);
    for (auto& h : made)
        if (h) result.hits.push_back(std::move(*h));
    // An unknown size sorts as 0 and so ends up last in the order by size.
    auto allocated = [](const SearchHit& h) { return h.entry.allocated.value_or(0); };
    // The sorts are stable, so rows with equal keys keep the order in which they were collected.
    // Any value other than "oldest" and "newest" sorts by allocated size, largest first.
    if (spec.sort == "oldest") {
        std::stable_sort(result.hits.begin(), result.hits.end(), [](const auto& a, const auto& b) {
            return a.activityUnix < b.activityUnix;
        });
    } else if (spec.sort == "newest") {
        std::stable_sort(result.hits.begin(), result.hits.end(), [](const auto& a, const auto& b) {
            return a.activityUnix > b.activityUnix;
        });
    } else {
        std::stable_sort(result.hits.begin(), result.hits.end(),
                         [&](const auto& a, const auto& b) { return allocated(a) > allocated(b); });
    }
    if (result.hits.size() >= HIT_LIMIT) {
        // Read before the resize, which would hide the excess. Exactly `HIT_LIMIT` rows do not
        // count as truncated; one more does.
        result.truncated = result.hits.size() > HIT_LIMIT;
        result.hits.resize(HIT_LIMIT);
    }
    return result;
}

}  // namespace file_search
