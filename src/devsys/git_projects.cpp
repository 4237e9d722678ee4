#include "devsys/git_projects.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "safety/risk_classifier.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace git_projects {

namespace {

bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool never_entered(const std::string& name) {
    static const char* const NAMES[] = {"venv", "target", "vendor", "Library", "node_modules"};
    if (name.starts_with('.')) return true;
    return std::ranges::any_of(NAMES, [&](const char* n) { return name == n; });
}

}  // namespace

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

std::optional<std::string> git(const std::string& program, const fs::path& repo,
                               const std::vector<std::string>& args) {
    process::Options run;
    run.argv = git_argv(program, repo, args);
    run.capture_err = false;
    run.env = git_env();
    auto done = process::run(run);
    if (!done || !done->success()) return std::nullopt;
    return text::lossy_utf8(done->out);
}

std::vector<fs::path> walk_roots(const std::vector<fs::path>& projects, const fs::path& home,
                                 const std::vector<std::string>& extra) {
    std::vector<fs::path> roots = projects;
    roots.push_back(home / "Documents/GitHub");
    for (const auto& e : extra)
        if (e.starts_with('/')) roots.emplace_back(e);
    return roots;
}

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
        if (std::ranges::any_of(exclusions, [&](const fs::path& x) {
                return paths::is_under(folder.native(), x.native());
            }))
            continue;
        if (present(folder / ".git")) {
            if (std::ranges::none_of(found,
                                     [&](const fs::path& f) { return f.compare(folder) == 0; }))
                found.push_back(folder);
            continue;
        }
        if (depth > 5) continue;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (never_entered(text::lossy_utf8(it->path().filename().native()))) continue;
            stack.emplace_back(it->path(), depth + 1);
        }
    }
    std::ranges::sort(found, [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
    return found;
}

}  // namespace git_projects
