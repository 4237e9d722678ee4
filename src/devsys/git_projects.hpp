// The git program and the user's git working copies: finding git, running
// it safely on repositories we do not control, and discovering repositories
// below the project folders.
//
// Every git command runs on a repository the user (or someone who sent them
// a folder) controls, so its own configuration must not be able to start
// programs: the file-system monitor and hooks are switched off on the command
// line, the pager is `cat`, the system configuration is not read, and git's
// own location variables inherited from our environment are removed. git
// never prompts and takes no optional locks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/op_slot.hpp"
#include "storage/filesystem_scanner.hpp"
#include "storage/storage_analyzer.hpp"

namespace git_projects {

namespace fs = std::filesystem;

// The first of `paths` that is an existing regular file (links followed),
// else `bare` when `bare --version` exits with 0, else nothing.
std::optional<std::string> find_git(const std::vector<std::string>& paths, const std::string& bare);

// git on this machine: /usr/bin/git, /usr/local/bin/git, the per-user
// Windows install under LOCALAPPDATA, else "git" on PATH when it runs.
std::optional<std::string> git_binary();

// The argument vector of one git command on `repo`: the program, "-C" repo,
// the fixed safety settings, then `args`.
std::vector<std::string> git_argv(const std::string& program, const fs::path& repo,
                                  const std::vector<std::string>& args);

// The environment changes of every git command.
std::vector<std::pair<std::string, std::optional<std::string>>> git_env();

// Runs one git command on `repo` with empty input and standard error
// discarded. Its standard output (invalid UTF-8 replaced), or nothing when
// git cannot start or does not exit with 0. A git that runs past
// `timeout_ms`, or past the moment `cancel` stops being live, is killed with
// everything it started, and gives nothing too; with a stopped `cancel` git
// is not started at all.
inline constexpr int GIT_TIMEOUT_MS = 2 * 60 * 1000;
std::optional<std::string> git(const std::string& program, const fs::path& repo,
                               const std::vector<std::string>& args,
                               const std::optional<OpToken>& cancel = std::nullopt,
                               int timeout_ms = GIT_TIMEOUT_MS);

// The same, saying why there is no output: the time-out message naming
// `program` when git was stopped at `timeout_ms`, else the empty text.
std::expected<std::string, std::string> git_answer(const std::string& program, const fs::path& repo,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<OpToken>& cancel,
                                                   int timeout_ms);

// The repositories below `roots` (those that are directories, links
// followed), depth first, sorted by path and without repeats. A folder with
// a ".git" entry is a repository and is not entered; hidden folders and
// "venv", "target", "vendor", "Library", "node_modules" below a root are
// never entered; folders more than 5 levels below a root are not read; a
// folder at or below one of `exclusions` is skipped. Stops, answering what it
// found, once `op` is no longer live.
std::vector<fs::path> discover(const std::vector<fs::path>& roots,
                               const std::vector<fs::path>& exclusions, const OpToken& op);

// The roots of the discovery: the project folders, home/"Documents/GitHub",
// then the absolute ones of `extra`.
std::vector<fs::path> walk_roots(const std::vector<fs::path>& projects, const fs::path& home,
                                 const std::vector<std::string>& extra);

// ---- Inspection: what a repository holds that exists only here ----

// The folder names that a build or an install recreates, when git ignores
// them: the only folders ever offered inside a project.
bool rebuildable_name(std::string_view name);

// What `git status --porcelain=v1 -z --ignored=matching` says of a working
// copy: changed tracked paths, untracked paths, ignored paths that nothing
// rebuilds (an ".env", a local database, an ignored folder of another
// name), and the ignored rebuildable folders that exist as directories in
// `repo`, outermost only, in path order. A rebuildable folder with a git
// repository anywhere inside it, or where that cannot be told (`op`
// stopped, a part unreadable), is local work like any other ignored path.
struct Status {
    uint32_t dirty = 0;
    uint32_t untracked = 0;
    uint32_t ignored = 0;
    std::vector<fs::path> rebuildable;
};
Status read_status(std::string_view porcelain, const fs::path& repo,
                   const OpToken& op = op_always());

// Only the outermost of `folders`, sorted component by component.
std::vector<fs::path> outermost(std::vector<fs::path> folders);

struct GitProject {
    storage_analyzer::Entry entry;  // the repository folder
    std::optional<int64_t> lastCommitUnix;
    std::string branch;
    bool hasRemote = false;
    uint32_t dirty = 0;
    uint32_t untracked = 0;
    // Ignored files and folders that no build recreates: they exist on no
    // remote and cannot be got back, so they count as local work.
    uint32_t ignored = 0;
    uint32_t unpushed = 0;
    uint32_t stashes = 0;
    // Every question that decides "synced" got git's answer (a git that
    // failed or ran out of time leaves the project unsynced).
    bool answered = true;
    bool synced = false;
    std::vector<std::string> warnings;
    std::vector<storage_analyzer::Entry> rebuildable;
    uint64_t rebuildableBytes = 0;
};

// Everything in the working copy is also on a remote, nothing ignored lies
// there that a build would not recreate, and git answered every question.
bool is_synced(const GitProject& p);

// The sentences of what exists only on this computer, in the current
// language: no remote, modified, untracked, ignored local files, unpushed
// commits, stashes, no commit, git did not answer.
std::vector<std::string> warnings_of(const GitProject& p);

// The row's keys flattened, then the project's own; a plain object, its
// keys written sorted.
nlohmann::json to_json(const GitProject& p);

// One repository with `git`: its row (sizes from `index` when it covers the
// folder, else measured under `op`), what git says of it, its rebuildable
// folders and its warnings. Nothing when the folder cannot be read. Every
// git run stops with `op` or at `timeout_ms`; a git stopped at its limit
// leaves the project unanswered, with a warning that names the program.
std::optional<GitProject> inspect(const std::string& git, const fs::path& repo,
                                  const filesystem_scanner::ScanIndex* index,
                                  const risk_classifier::Roots& roots, const OpToken& op,
                                  int timeout_ms = GIT_TIMEOUT_MS);

// Projects from the longest idle: by last commit, else by the time of the
// ".git" entry; equal keys keep their order.
void sort_projects(std::vector<GitProject>& projects);

// The whole "git-projects" run on the calling thread: looks git up (`git`
// is the lookup's answer), walks the project folders, the home's
// "Documents/GitHub" and `extra`, and inspects every repository in parallel
// with the index held for reading. `emit` gets each payload without its
// "scanId": "progress" {done, total, current} once after the walk and after
// each repository, then "done" {projects, gitAvailable}. Nothing more once
// `op` stops.
void run(const std::vector<std::string>& extra, filesystem_scanner::IndexHolder& index,
         const risk_classifier::Roots& roots, const OpToken& op,
         const std::function<void(const nlohmann::json&)>& emit,
         const std::optional<std::string>& git);

}  // namespace git_projects
