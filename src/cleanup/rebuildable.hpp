// Folders inside software projects that the project's own tools recreate:
// build output and installed dependencies, recognised by their name and a
// marker file of their ecosystem in the parent folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/op_slot.hpp"

namespace rebuildable {

namespace fs = std::filesystem;

struct Rule {
    std::string_view name;  // the exact folder name
    // Files looked for in the parent: a name, or "*.ext" for any regular file
    // with that extension (ASCII case ignored).
    std::span<const std::string_view> markers;
    std::string_view ecosystem;
    std::string_view command;  // what recreates the folder
    bool recommendable;        // build output that may be pre-selected
    bool dependency;           // installed dependencies
};

// The rule of a folder name, compared byte for byte.
std::optional<Rule> rule_for(std::string_view name);

struct Found {
    // The parent relative to the search root; the root's own last component
    // when the parent is the root.
    std::string project;
    fs::path path;
    std::string kind;  // the rule's name
    std::string ecosystem;
};

// Every rule folder with its marker, up to six levels below `root`, depth
// first (the folder pushed last is listed first). Rule folders, ".git",
// "dist" and repository folders of any name (a bare repository, a
// worktree's own folder) are never entered, links never followed. Never
// fails.
std::vector<Found> find(const fs::path& root);

// A found folder measured for the interface.
struct Rebuildable {
    std::string project;
    std::string path;
    std::string kind;
    std::string ecosystem;
    uint64_t bytes = 0;         // allocated size
    bool partial = false;       // unreadable parts were skipped
    uint64_t modifiedUnix = 0;  // of the folder itself; 0 unknown or before 1970
};

// project, path, kind, ecosystem, bytes, partial, modifiedUnix.
nlohmann::ordered_json to_json(const Rebuildable& r);

// Measures a found folder; nothing only when `op` stopped meanwhile.
std::optional<Rebuildable> measure(const Found& found, const OpToken& op);

// Whether the folder may go without harm to a git working copy: it lies in
// none (nor in a repository folder) as git finds one from its parent, links
// resolved, or git both ignores it and tracks nothing inside it; and no
// repository lies anywhere inside it (nor could a part of it not be read).
// With a working copy and no git program, false. An untracked folder that
// git does not ignore is work not committed yet: not safe. The one rule of
// every list that offers a rebuildable folder (the developer tools' list
// and the dashboard's count, the global cleanup); `op` stops the search for
// a repository inside (not safe then).
bool safe_for_git(const fs::path& path, const std::optional<std::string>& git,
                  const OpToken& op = op_always());

}  // namespace rebuildable
