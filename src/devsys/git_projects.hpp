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

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/op_slot.hpp"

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
// git cannot start or does not exit with 0.
std::optional<std::string> git(const std::string& program, const fs::path& repo,
                               const std::vector<std::string>& args);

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

}  // namespace git_projects
