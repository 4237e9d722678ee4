/*
 * Finds git repositories below a set of root folders, asks git about each one and reports what
 * work exists only on this computer. `run` drives it: `discover` walks the roots, `inspect`
 * questions the repositories in parallel through `git_answer`, and `sort_projects` orders the
 * results, with progress and the final list leaving as JSON through one callback. The answers
 * gather in a GitProject, from which `is_synced` and `warnings_of` draw their verdicts, so both
 * must come after its fields are filled. The index stays under a shared lock during the
 * inspections, and a cancel token is tested between steps.
 */
#include "devsys/git_projects.hpp"

#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "rules/risk_classifier.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"

namespace git_projects {

namespace {

// Follows symbolic links, so a link to a regular file passes as well.
bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Follows symbolic links: a root that is a link to a folder is accepted, whereas the walk in
// `discover` uses lstat and leaves linked children alone.
bool is_dir(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes a file of any kind, because `.git` is a plain file in a linked worktree or a submodule.
bool present(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Applied to the children met during the walk, not to the roots: a root named "vendor" or starting
// with a dot is still searched. The comparison is of the whole name and case-sensitive.
bool never_entered(const std::string& name) {
    static const char* const NAMES[] = {"venv", "target", "vendor", "Library", "node_modules"};
    if (name.starts_with('.')) return true;
    return std::ranges::any_of(NAMES, [&](const char* n) { return name == n; });
}

}  // namespace

// The paths are tried in order and only looked at, not run. The bare name comes last and has to be
// started once, since that is what shows whether PATH leads to a working program.
std::optional<std::string> find_git(const std::vector<std::string>& paths,
                                    const std::string& bare) {
    for (const auto& p : paths)
        if (regular_file(p)) return text::lossy_utf8(p);
    process::Options probe;
    probe.argv = {bare, "--version"};
    probe.capture_out = false;
    probe.capture_err = false;
    auto ran = process::run(probe);
    if (ran && ran->success()) return bare;
    return std::nullopt;
}

std::optional<std::string> git_binary() {
    std::vector<std::string> paths = {"/usr/bin/git", "/usr/local/bin/git"};
    if (const char* local = std::getenv("LOCALAPPDATA"))
        paths.push_back((fs::path(local) / "Programs\\Git\\cmd\\git.exe").string());
    return find_git(paths, "git");
}

// `args` begins with the subcommand, because -C, -c and --no-pager must stand before it. Values
// given with -c win over the repository's own configuration.
std::vector<std::string> git_argv(const std::string& program, const fs::path& repo,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        program,
        "-C",
        repo.string(),
        // A repository's configuration may name programs for these; none of
        // them is ever wanted for the read-only questions we ask.
        "-c",
        "core.fsmonitor=false",
        "-c",
        "core.hooksPath=/dev/null",
        "-c",
        "core.pager=cat",
        "-c",
        "core.quotepath=false",
        "--no-pager",
    };
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// GIT_OPTIONAL_LOCKS=0 keeps a status question from taking the index lock, which could get in the
// way of a git command the user is running. GIT_TERMINAL_PROMPT=0 makes git fail instead of
// waiting for an answer nobody can type.
std::vector<std::pair<std::string, std::optional<std::string>>> git_env() {
    return {
        {"GIT_OPTIONAL_LOCKS", "0"},
        {"GIT_TERMINAL_PROMPT", "0"},
        {"LC_ALL", "C"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_PAGER", "cat"},
        {"PAGER", "cat"},
        // Inherited, these would point git at another repository than -C.
        {"GIT_DIR", std::nullopt},
        {"GIT_WORK_TREE", std::nullopt},
        {"GIT_INDEX_FILE", std::nullopt},
        {"GIT_COMMON_DIR", std::nullopt},
        {"GIT_OBJECT_DIRECTORY", std::nullopt},
        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", std::nullopt},
        {"GIT_NAMESPACE", std::nullopt},
        {"GIT_CEILING_DIRECTORIES", std::nullopt},
        {"GIT_DISCOVERY_ACROSS_FILESYSTEM", std::nullopt},
        {"GIT_EXTERNAL_DIFF", std::nullopt},
    };
}

// The error text carries a distinction: it is a message for a time-out, and empty for a
// cancellation, a program that could not start or a nonzero exit. `inspect` shows the first kind
// to the user and keeps quiet about the second.
std::expected<std::string, std::string> git_answer(const std::string& program, const fs::path& repo,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<OpToken>& cancel,
                                                   int timeout_ms) {
    if (cancel && !cancel->live()) return std::unexpected(std::string());
    process::Options run;
    run.argv = git_argv(program, repo, args);
    run.capture_err = false;
    run.env = git_env();
    run.cancel = cancel;
    run.timeout_ms = timeout_ms;
    auto done = process::run(run);
    if (done && done->timed_out)
        return std::unexpected(process::timed_out_message(program, timeout_ms));
    if (!done || !done->success()) return std::unexpected(std::string());
    return text::lossy_utf8(done->out);
}

// For callers that need no reason: every failure, a time-out included, becomes nullopt.
std::optional<std::string> git(const std::string& program, const fs::path& repo,
                               const std::vector<std::string>& args,
                               const std::optional<OpToken>& cancel, int timeout_ms) {
    auto out = git_answer(program, repo, args, cancel, timeout_ms);
    if (!out) return std::nullopt;
    return std::move(*out);
}

// An extra folder that does not start with "/" is ignored, as its meaning would depend on the
// working directory. Roots may repeat or contain one another; `discover` removes the repositories
// met twice.
std::vector<fs::path> walk_roots(const std::vector<fs::path>& projects, const fs::path& home,
                                 const std::vector<std::string>& extra) {
    std::vector<fs::path> roots = projects;
    roots.push_back(home / "Documents/GitHub");
    for (const auto& e : extra)
        if (e.starts_with('/')) roots.emplace_back(e);
    return roots;
}

// Walks depth first with its own stack. A cancellation ends the loop early and the partial list is
// still returned, so the caller must test the token before taking the result as complete.
std::vector<fs::path> discover(const std::vector<fs::path>& roots,
                               const std::vector<fs::path>& exclusions, const OpToken& op) {
    std::vector<std::pair<fs::path, int>> stack;
    for (const auto& r : roots)
        if (is_dir(r)) stack.emplace_back(r, 0);
    std::vector<fs::path> found;
    while (!stack.empty()) {
        if (!op.live()) break;
        auto [folder, depth] = std::move(stack.back());
        stack.pop_back();
        // Tested before the look for `.git` and on roots as well, so an excluded repository is
        // never reported, even when it was named as a root.
        if (std::ranges::any_of(exclusions, [&](const fs::path& x) {
                return paths::is_under(folder.native(), x.native());
            }))
            continue;
        if (present(folder / ".git")) {
            // Overlapping roots reach the same repository more than once, for instance when
            // "Documents" is a projects folder and "Documents/GitHub" is added to it.
            if (std::ranges::none_of(found,
                                     [&](const fs::path& f) { return f.compare(folder) == 0; }))
                found.push_back(folder);
            // The walk stops at a repository, so a submodule or a checkout nested in it gets no
            // project of its own unless another root leads there.
            continue;
        }
        // Roots have depth 0. A folder at depth 5 is still listed and its children, at depth 6,
        // are tested for `.git` but not opened, so a repository is found at most six levels below
        // its root.
        if (depth > 5) continue;
        for (fs::path& child : walker::children(folder, true)) {
            struct stat st {};
            // lstat does not follow links, so a link back to a parent folder cannot send the walk
            // round in a loop.
            if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (never_entered(text::lossy_utf8(child.filename().native()))) continue;
            stack.emplace_back(std::move(child), depth + 1);
        }
    }
    // Makes the order independent of the roots and of the directory listing. Projects with equal
    // dates keep this order to the end, because the later sort is stable.
    std::ranges::sort(found, [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
    return found;
}

// ---------------------------------------------------------------- inspection

bool rebuildable_name(std::string_view name) {
    // The name alone proves little, since a source folder may also be called "build";
    // `read_status` asks it only for folders that git reports as ignored. Case counts: "Build"
    // does not match.
    static constexpr std::string_view NAMES[] = {
        "node_modules", "target",        "venv",          ".venv",    "dist",
        "build",        ".next",         ".nuxt",         ".angular", ".turbo",
        ".svelte-kit",  ".parcel-cache", ".pytest_cache", ".gradle",  "__pycache__",
        ".mypy_cache",  ".ruff_cache",   ".tox",          "Pods",     "DerivedData",
        ".dart_tool",   "coverage"};
    return std::ranges::find(NAMES, name) != std::end(NAMES);
}

// Comparing with the last kept folder is enough because fs::path::compare goes component by
// component, which puts everything inside a folder directly after it. Sorting by plain text would
// give "a", "a-b", "a/x", since "-" comes before "/", and "a/x" would then be compared with "a-b"
// and wrongly kept.
std::vector<fs::path> outermost(std::vector<fs::path> folders) {
    std::ranges::sort(folders,
                      [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
    std::vector<fs::path> kept;
    for (auto& f : folders) {
        if (!kept.empty() && paths::is_under(f.native(), kept.back().native())) continue;
        kept.push_back(std::move(f));
    }
    return kept;
}

namespace {

// An ignored folder that a build or an install recreates: marked as a folder
// by git's trailing "/", named as one of the rebuildable folders, not inside
// a ".git", really a folder of the working copy, and holding no repository at
// any depth (a checkout inside it, an editable install of a dependency),
// which no build would bring back.
std::optional<fs::path> rebuildable_candidate(std::string_view path, const fs::path& repo,
                                              const OpToken& op) {
    if (!path.ends_with('/')) return std::nullopt;
    while (path.ends_with('/')) path.remove_suffix(1);
    auto parts = paths::components(path);
    if (parts.empty()) return std::nullopt;
    if (!rebuildable_name(text::lossy_utf8(parts.back()))) return std::nullopt;
    if (paths::has_component(path, ".git")) return std::nullopt;
    fs::path full = repo / fs::path(std::string(path));
    if (!is_dir(full)) return std::nullopt;
    // Only the answer `none` lets the folder through. With any other one, `read_status` counts it
    // among the ignored items, which keeps the project from being called synced.
    if (storage_analyzer::repository_below(full, op) != storage_analyzer::Repository::none)
        return std::nullopt;
    return full;
}

}  // namespace

Status read_status(std::string_view porcelain, const fs::path& repo, const OpToken& op) {
    Status st;
    std::vector<fs::path> candidates;
    bool skip_source = false;
    size_t start = 0;
    while (start <= porcelain.size()) {
        size_t end = porcelain.find('\0', start);
        if (end == std::string_view::npos) end = porcelain.size();
        std::string_view field = porcelain.substr(start, end - start);
        start = end + 1;
        if (skip_source) {  // the source path of a rename or copy record
            skip_source = false;
            continue;
        }
        // The shortest record is two letters, a space and one character of path. This also drops
        // the empty piece after the last NUL, which the loop condition lets in.
        if (field.size() < 4) continue;
        const std::string_view code = field.substr(0, 2), path = field.substr(3);
        if (code == "??") {
            ++st.untracked;
        } else if (code == "!!") {
            if (auto c = rebuildable_candidate(path, repo, op))
                candidates.push_back(std::move(*c));
            else
                ++st.ignored;
        } else {
            // Staged, unstaged and conflicting changes all land here. A file that was staged and
            // then changed again has one record, "MM", and counts once.
            ++st.dirty;
            // With -z, a rename or copy takes two fields, the new path and then the old: "R
            // new.c" followed by "old.c". Without the skip, "old.c" would be read as a record with
            // the code "ol" and counted as a second change.
            if (code.find_first_of("RC") != std::string_view::npos) skip_source = true;
        }
    }
    // A rebuildable folder inside another one goes with it: neither is local work.
    st.rebuildable = outermost(std::move(candidates));
    return st;
}

// `answered` is part of the test because a count left at 0 by a question that failed looks just
// like a real 0. Rebuildable folders do not stand in the way, as they are not local work.
bool is_synced(const GitProject& p) {
    return p.answered && p.hasRemote && p.dirty == 0 && p.untracked == 0 && p.ignored == 0 &&
           p.unpushed == 0 && p.stashes == 0 && p.lastCommitUnix.has_value();
}

std::vector<std::string> warnings_of(const GitProject& p) {
    std::vector<std::string> out;
    // Fills the number, the noun and, where the template has a third place, a plural ending. The
    // French untracked message reads "1 fichier non suivi par Git, donc jamais sauvegardé." for 1
    // and "3 fichiers non suivis par Git, donc jamais sauvegardés." for 3.
    auto counted = [](uint32_t n, std::string_view tmpl, std::string_view one,
                      std::string_view many, std::string_view s = {}) {
        return text::subst(tmpl, {std::to_string(n), n == 1 ? one : many, n == 1 ? "" : s});
    };
    const bool en = i18n::english();
    if (!p.hasRemote)
        out.push_back(
            i18n::tr("Aucun dépôt distant : l'historique n'existe que sur cet ordinateur.",
                     "No remote: the history only exists on this computer."));
    if (p.dirty > 0)
        out.push_back(
            en ? counted(p.dirty, "{} {}: uncommitted changes.", "modified file", "modified files")
               : counted(p.dirty, "{} {} : modifications non commitées.", "fichier modifié",
                         "fichiers modifiés"));
    if (p.untracked > 0)
        out.push_back(en ? counted(p.untracked, "{} {} by Git, so never backed up.",
                                   "file not tracked", "files not tracked")
                         : counted(p.untracked, "{} {} par Git, donc jamais sauvegardé{}.",
                                   "fichier non suivi", "fichiers non suivis", "s"));
    if (p.ignored > 0)
        out.push_back(en ? counted(p.ignored,
                                   "{} {} by Git and kept only here (environment files, local "
                                   "databases…): no build recreates them.",
                                   "file ignored", "files ignored")
                         : counted(p.ignored,
                                   "{} {} par Git et gardé{} seulement ici (fichiers "
                                   "d'environnement, bases locales…) : aucune compilation ne "
                                   "les recrée.",
                                   "fichier ignoré", "fichiers ignorés", "s"));
    if (p.unpushed > 0)
        out.push_back(en ? counted(p.unpushed, "{} {} on no remote.", "commit", "commits")
                         : counted(p.unpushed, "{} {} sur aucun dépôt distant.", "commit absent",
                                   "commits absents"));
    if (p.stashes > 0)
        out.push_back(en ? counted(p.stashes, "{} {} (git stash), only on this computer.",
                                   "local stash", "local stashes")
                         : counted(p.stashes, "{} {} (git stash), seulement sur cet ordinateur.",
                                   "remise locale", "remises locales"));
    if (!p.lastCommitUnix)
        out.push_back(i18n::tr("Aucun commit : rien n'est enregistré dans Git.",
                               "No commits: nothing is recorded in Git."));
    if (!p.answered)
        out.push_back(i18n::tr(
            "Git n'a pas répondu à toutes les questions sur ce projet : rien n'y est tenu pour "
            "sauvegardé.",
            "Git did not answer every question about this project: nothing in it is taken as "
            "backed up."));
    return out;
}

namespace {

nlohmann::json flat_entry(const storage_analyzer::Entry& e) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    storage_analyzer::put_entry(row, e);
    return json_order::sorted(row);
}

// The whole trimmed text must be the number: "12\n" gives 12, while "12 x", empty text and a value
// too large for T give nullopt. With an unsigned T, "-1" is refused too.
template <class T>
std::optional<T> parse_number(std::string_view text) {
    text = text::trim(text);
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// `git stash list` prints one line for each stash, so the number of lines that are not empty is
// the number of stashes.
uint32_t line_count(std::string_view out) {
    uint32_t n = 0;
    for (auto line : text::split_lines(out))
        if (!line.empty()) ++n;
    return n;
}

// The folder's row, its size measured when the index does not cover it.
std::optional<storage_analyzer::Entry> measured_row(const fs::path& path,
                                                    const filesystem_scanner::ScanIndex* index,
                                                    const risk_classifier::Roots& roots,
                                                    const OpToken& op) {
    auto meta = storage_analyzer::meta_of(path);
    if (!meta) return std::nullopt;
    auto row = storage_analyzer::entry_for(path, *meta, index, roots);
    // When the measuring fails too, `allocated` stays empty and the row is still returned;
    // `inspect` adds 0 for it to the rebuildable total.
    if (!row.allocated) {
        if (auto size = storage_analyzer::measure_size(path, op)) row.allocated = size->bytes;
    }
    return row;
}

}  // namespace

// The project's fields join those of its folder entry in one flat object, so a field added here
// under a name the entry already uses would replace it. A missing commit date is written as null,
// which keeps it apart from the date 0.
nlohmann::json to_json(const GitProject& p) {
    nlohmann::json out = flat_entry(p.entry);
    out["lastCommitUnix"] = p.lastCommitUnix ? nlohmann::json(*p.lastCommitUnix) : nullptr;
    out["branch"] = p.branch;
    out["hasRemote"] = p.hasRemote;
    out["dirty"] = p.dirty;
    out["untracked"] = p.untracked;
    out["ignored"] = p.ignored;
    out["unpushed"] = p.unpushed;
    out["stashes"] = p.stashes;
    out["synced"] = p.synced;
    out["warnings"] = p.warnings;
    out["rebuildable"] = nlohmann::json::array();
    for (const auto& r : p.rebuildable) out["rebuildable"].push_back(flat_entry(r));
    out["rebuildableBytes"] = p.rebuildableBytes;
    return out;
}

// Gives nullopt only when the folder's own row cannot be made. A git question that fails still
// yields a project, with `answered` cleared where the missing answer could hide local work.
std::optional<GitProject> inspect(const std::string& git_program, const fs::path& repo,
                                  const filesystem_scanner::ScanIndex* index,
                                  const risk_classifier::Roots& roots, const OpToken& op,
                                  int timeout_ms) {
    auto row = measured_row(repo, index, roots, op);
    if (!row) return std::nullopt;
    GitProject p;
    p.entry = std::move(*row);
    std::optional<std::string> stopped;  // the first time-out, naming git
    auto run = [&](std::vector<std::string> args) -> std::optional<std::string> {
        auto out = git_answer(git_program, repo, args, op, timeout_ms);
        if (out) return std::move(*out);
        // Several questions may each run into the limit; keeping the first message avoids telling
        // the user the same thing repeatedly. An empty error leaves no message.
        if (!out.error().empty() && !stopped) stopped = out.error();
        return std::nullopt;
    };
    // In a repository without commits `git log` fails, so a failure here is not counted as an
    // unanswered question. The date stays empty, which is enough to prevent `synced`.
    if (auto out = run({"log", "-1", "--format=%ct"}))
        p.lastCommitUnix = parse_number<int64_t>(*out);
    // On a detached HEAD git prints "HEAD" here, not a branch name.
    if (auto out = run({"rev-parse", "--abbrev-ref", "HEAD"})) p.branch = text::trim(*out);
    // Tells whether a remote is configured; nothing is contacted.
    if (auto out = run({"remote"})) p.hasRemote = !text::trim(*out).empty();
    if (auto out = run({"stash", "list"}))
        p.stashes = line_count(*out);
    else
        p.answered = false;
    // Counts the commits that a local branch reaches and no remote-tracking branch does. It rests
    // on what the last fetch or push recorded, without using the network. With no remote-tracking
    // branch at all, every commit on the local branches counts. Before the first commit there is
    // nothing to ask.
    if (p.lastCommitUnix) {
        auto out = run({"rev-list", "--count", "--branches", "--not", "--remotes"});
        auto count = out ? parse_number<uint32_t>(*out) : std::nullopt;
        // The 0 only fills the field; clearing `answered` on the next line keeps it from passing
        // for "everything is pushed".
        p.unpushed = count.value_or(0);
        if (!count) p.answered = false;
    }
    // "normal" reports a wholly untracked folder as one record, so a new folder with 50 files adds
    // 1 and not 50. "matching" reports a folder that an ignore pattern names as one record ending
    // in "/", the form `read_status` needs to recognise a rebuildable folder.
    if (auto out = run(
            {"status", "--porcelain=v1", "-z", "--untracked-files=normal", "--ignored=matching"})) {
        auto st = read_status(*out, repo, op);
        p.dirty = st.dirty;
        p.untracked = st.untracked;
        p.ignored = st.ignored;
        for (const auto& folder : st.rebuildable) {
            // A folder that vanished since git listed it has no row and is left out of both the
            // list and the total.
            if (auto r = measured_row(folder, index, roots, op)) {
                p.rebuildableBytes += r->allocated.value_or(0);
                p.rebuildable.push_back(std::move(*r));
            }
        }
    } else {
        p.answered = false;
    }
    // A time-out of the date, branch or remote question has cleared nothing so far. This must come
    // before the two verdicts below, which read `answered`.
    if (stopped) p.answered = false;
    p.synced = is_synced(p);
    p.warnings = warnings_of(p);
    // Added after `warnings_of`, whose result replaces the whole list.
    if (stopped) p.warnings.push_back(*stopped);
    return p;
}

// Oldest first, by last commit. Without a commit date, the modification time of `.git` stands in,
// and 0 when that cannot be read or lies before the epoch, which puts such a project ahead of
// those with later dates.
void sort_projects(std::vector<GitProject>& projects) {
    auto key = [](const GitProject& p) -> int64_t {
        if (p.lastCommitUnix) return *p.lastCommitUnix;
        struct stat st {};
        if (::stat((fs::path(p.entry.path) / ".git").c_str(), &st) != 0 || st.st_mtime < 0)
            return 0;
        return st.st_mtime;
    };
    // The key may need a stat call, so it is computed once for each project and not at every
    // comparison. Sorting the small pairs also means that each project is moved once, through its
    // index.
    std::vector<std::pair<int64_t, size_t>> keys;
    keys.reserve(projects.size());
    for (size_t i = 0; i < projects.size(); ++i) keys.emplace_back(key(projects[i]), i);
    std::ranges::stable_sort(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<GitProject> sorted;
    sorted.reserve(projects.size());
    for (const auto& [k, i] : keys) sorted.push_back(std::move(projects[i]));
    projects = std::move(sorted);
}

// Sends a first progress message with the total, one after each inspection, and then "done" with
// the sorted list. When a cancellation is noticed at one of the checks after the search, the run
// returns without "done".
void run(const std::vector<std::string>& extra, filesystem_scanner::IndexHolder& index,
         const risk_classifier::Roots& roots, const OpToken& op,
         const std::function<void(const nlohmann::json&)>& emit,
         const std::optional<std::string>& git_program) {
    // `send` is called from several worker threads during the inspections; the lock lets `emit`
    // handle one message at a time.
    std::mutex emitting;
    auto send = [&](const nlohmann::json& payload) {
        std::lock_guard lock(emitting);
        emit(payload);
    };
    // `gitAvailable` lets the receiver tell an empty list for want of git from a search that found
    // no repository.
    if (!git_program) {
        send({{"kind", "done"}, {"projects", nlohmann::json::array()}, {"gitAvailable", false}});
        return;
    }
    std::vector<fs::path> excluded = roots.exclusions;
    for (const auto& t : roots.exclusion_targets)
        if (!t.empty()) excluded.push_back(t);
    const auto repos = discover(walk_roots(roots.projects, roots.home, extra), excluded, op);
    if (!op.live()) return;
    const size_t total = repos.size();
    send({{"kind", "progress"}, {"done", 0}, {"total", total}, {"current", ""}});

    // Each task writes only the slot of its own repository, so the vector needs no lock, and the
    // slots keep the order of `repos` whichever task ends first.
    std::vector<std::optional<GitProject>> found(total);
    std::atomic<size_t> done{0};
    {
        // Writers of the index (a scan, a cleanup) wait until the rows are made.
        std::shared_lock read(index.lock);
        // Null when no index is held; the rows then get their sizes from a measurement on disk.
        // The pointer is valid only while the shared lock is held, hence the block around the
        // loop.
        const filesystem_scanner::ScanIndex* held = index.index ? &*index.index : nullptr;
        tbb::parallel_for(size_t{0}, total, [&](size_t i) {
            if (!op.live()) return;
            found[i] = inspect(*git_program, repos[i], held, roots, op);
            // A repository whose inspection gave nothing is counted as well, so the progress still
            // reaches `total`.
            const size_t n = ++done;
            send({{"kind", "progress"},
                  {"done", n},
                  {"total", total},
                  {"current", text::lossy_utf8(repos[i].native())}});
        });
    }
    // A cancelled loop leaves empty slots, and going on would present a partial list as the
    // complete one.
    if (!op.live()) return;
    std::vector<GitProject> projects;
    // An empty slot at this point is a repository whose row could not be made, for instance
    // because it was removed after the search.
    for (auto& f : found)
        if (f) projects.push_back(std::move(*f));
    sort_projects(projects);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : projects) list.push_back(to_json(p));
    send({{"kind", "done"}, {"projects", std::move(list)}, {"gitAvailable", true}});
}

}  // namespace git_projects
