#include "cleanup/rebuildable.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "devsys/git_projects.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/paths.hpp"
#include "shell/repositories.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"
#include "storage/storage_analyzer.hpp"

namespace rebuildable {

namespace {

using M = std::string_view;
constexpr M CARGO[] = {"Cargo.toml"};
constexpr M NODE[] = {"package.json"};
constexpr M PYTHON[] = {"pyproject.toml", "requirements.txt", "setup.py"};
constexpr M COMPOSER[] = {"composer.json"};
constexpr M PODS[] = {"Podfile"};
constexpr M GRADLE[] = {"build.gradle", "build.gradle.kts", "settings.gradle",
                        "settings.gradle.kts"};
constexpr M DOTNET[] = {"*.csproj", "*.fsproj", "*.vbproj"};

// clang-format off
constexpr std::array<Rule, 16> RULES{{
    {"target",        CARGO,    "Rust",      "cargo build",      true,  false},
    {"node_modules",  NODE,     "Node.js",   "npm install",      false, true},
    {".next",         NODE,     "Node.js",   "npm run build",    true,  false},
    {".nuxt",         NODE,     "Node.js",   "npm run build",    true,  false},
    {".svelte-kit",   NODE,     "Node.js",   "npm run build",    true,  false},
    {".angular",      NODE,     "Node.js",   "ng build",         true,  false},
    {".turbo",        NODE,     "Node.js",   "turbo run build",  true,  false},
    {".parcel-cache", NODE,     "Node.js",   "parcel build",     true,  false},
    {".venv",         PYTHON,   "Python",    "pip install",      false, true},
    {"venv",          PYTHON,   "Python",    "pip install",      false, true},
    {"vendor",        COMPOSER, "PHP",       "composer install", false, true},
    {"Pods",          PODS,     "CocoaPods", "pod install",      false, true},
    {".gradle",       GRADLE,   "Gradle",    "gradle build",     true,  false},
    {"build",         GRADLE,   "Gradle",    "gradle build",     false, false},
    {"obj",           DOTNET,   ".NET",      "dotnet build",     true,  false},
    {"bin",           DOTNET,   ".NET",      "dotnet build",     false, false},
}};
// clang-format on

bool regular_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `folder` is a repository folder of its own (a bare repository, a mirror,
// a worktree's own folder wherever it was moved): git's store, as a ".git"
// is, whatever its name.
bool repository_folder(const fs::path& folder) {
    const file_io::Fd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd && repositories::is_git_dir(fd.get());
}

// The folder `at` lies in a repository as git finds one when started there:
// from the folder its links lead to up to the root, the first that has a
// ".git" or is a repository folder. None when `at` cannot be resolved.
std::optional<bool> in_repository(const fs::path& at) {
    const auto physical = paths::resolved(at.native());
    if (!physical) return std::nullopt;
    for (fs::path up = *physical;; up = up.parent_path()) {
        if (repositories::is_repository(up.native())) return true;
        if (up == up.parent_path()) return false;
    }
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::lower_ascii(a) == text::lower_ascii(b);
}

// Some regular file in `folder` has the extension `ext` (ASCII case ignored).
bool has_file_with_extension(const fs::path& folder, std::string_view ext) {
    for (const fs::path& path : walker::children(folder, true)) {
        const std::string name = path.filename().native();
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        if (ascii_iequal(std::string_view(name).substr(dot + 1), ext) && regular_file(path))
            return true;
    }
    return false;
}

bool marker_matches(const fs::path& folder, std::string_view marker) {
    if (marker.starts_with("*.")) return has_file_with_extension(folder, marker.substr(2));
    return regular_file(folder / marker);
}

// `folder`, the root or a folder below it, as the root's own name ("/x/Projects/" is named
// Projects too; "/" has none) or as the path below the root.
std::string project_of(const fs::path& folder, const fs::path& root) {
    if (auto below = paths::relative_part(folder.native(), root.native()))
        return text::lossy_utf8(*below);
    const std::string_view name = paths::last_name(root.native());
    return name == "/" ? "" : text::lossy_utf8(name);
}

}  // namespace

std::optional<Rule> rule_for(std::string_view name) {
    for (const auto& rule : RULES)
        if (rule.name == name) return rule;
    return std::nullopt;
}

std::vector<Found> find(const fs::path& root) {
    std::vector<Found> found;
    std::vector<std::pair<fs::path, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [folder, depth] = std::move(stack.back());
        stack.pop_back();
        // Never into git's store, whatever it is called.
        if (repository_folder(folder)) continue;
        for (const fs::path& child : walker::children(folder, true)) {
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            std::string name = text::lossy_utf8(child.filename().native());
            if (name == ".git" || name == "dist") continue;
            if (auto rule = rule_for(name)) {
                for (auto marker : rule->markers) {
                    if (!marker_matches(folder, marker)) continue;
                    found.push_back(Found{project_of(folder, root), child, std::string(rule->name),
                                          std::string(rule->ecosystem)});
                    break;
                }
            } else if (depth <= 4) {
                stack.emplace_back(child, depth + 1);
            }
        }
    }
    return found;
}

nlohmann::ordered_json to_json(const Rebuildable& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["project"] = r.project;
    out["path"] = r.path;
    out["kind"] = r.kind;
    out["ecosystem"] = r.ecosystem;
    out["bytes"] = r.bytes;
    out["partial"] = r.partial;
    out["modifiedUnix"] = r.modifiedUnix;
    return out;
}

std::optional<Rebuildable> measure(const Found& found, const OpToken& op) {
    auto size = storage_analyzer::measure_size(found.path, op);
    if (!size) return std::nullopt;
    struct stat st {};
    const uint64_t modified = ::stat(found.path.c_str(), &st) == 0 ? platform::mtime_secs(st) : 0;
    return Rebuildable{found.project, text::lossy_utf8(found.path.native()),
                       found.kind,    found.ecosystem,
                       size->bytes,   size->partial,
                       modified};
}

bool safe_for_git(const fs::path& path, const std::optional<std::string>& git, const OpToken& op) {
    if (!path.has_parent_path() || !path.has_filename()) return false;
    const fs::path parent = path.parent_path();
    const auto repository = in_repository(parent);
    if (!repository) return false;
    // A repository inside the folder would go with it: a project checked out
    // there, a dependency installed from its sources (an editable install).
    auto nothing_inside = [&] {
        return storage_analyzer::repository_below(path, op) == storage_analyzer::Repository::none;
    };
    if (!*repository) return nothing_inside();
    if (!git) return false;
    const std::string name = path.filename().string();
    // Ignored by the rules...
    if (!git_projects::git(*git, parent, {"check-ignore", "-q", "--", name})) return false;
    // ...and holding nothing git tracks: an ignore rule does not untrack the
    // files someone added before it, and those would be lost for good.
    auto tracked = git_projects::git(*git, parent, {"ls-files", "-z", "--", name});
    return tracked && tracked->empty() && nothing_inside();
}

}  // namespace rebuildable
