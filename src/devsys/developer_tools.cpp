/*
 * Recognises developer tools by the traces they leave in the home folder, lists set-aside Cursor
 * databases, and runs the cleaning commands of package managers, cargo and Docker. `run_action` is
 * the entry to the cleaning part: it picks the action by its kind and records in the history only
 * what really ran. The package manager and cargo actions first ask the tool where its folder is,
 * then measure it, run the command and measure again, so the freed size is a difference between
 * two measurements. Cargo and Docker targets are also checked against the current state of the
 * disk or the engine before anything is run.
 */
#include "devsys/developer_tools.hpp"

#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "devsys/docker_analyzer.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/layouts.hpp"
#include "shell/login_shell.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"
#include "storage/developer_folders.hpp"

namespace developer_tools {

namespace {

// Follows links, so a settings folder that is a link to another place counts, while a link whose
// target is gone does not.
bool exists_followed(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::vector<std::string> developer_signals(const std::filesystem::path& home,
                                           const platform::Layout& layout) {
    enum Base { H, CACHE, CONFIG };
    struct Marker {
        Base base;
        const char* rel;
    };
    struct Signal {
        const char* label;
        std::vector<Marker> markers;
    };
    static const std::vector<Signal> TABLE = {
        {"Git", {{H, ".gitconfig"}, {H, ".config/git"}}},
        {"Rust", {{H, ".cargo"}, {H, ".rustup"}}},
        {"Node.js",
         {{H, ".npm"},
          {H, ".nvm"},
          {H, ".yarn"},
          {CACHE, "Yarn"},
          {CACHE, "pnpm"},
          {CACHE, "npm-cache"},
          {CONFIG, "npm"},
          {CONFIG, "nvm"}}},
        {"Python",
         {{H, ".pyenv"}, {H, ".conda"}, {H, "miniconda3"}, {H, "anaconda3"}, {CACHE, "pip"}}},
        {".NET", {{H, ".nuget"}, {H, ".dotnet"}, {CACHE, "Microsoft/VisualStudio"}}},
        {"Java", {{H, ".m2"}, {H, ".gradle"}}},
        {"Go", {{H, "go/pkg"}}},
        {"Docker", {{H, ".docker"}, {H, "Library/Containers/com.docker.docker"}}},
        {"Xcode", {{H, "Library/Developer/Xcode"}, {H, ".android"}}},
        {"IDE",
         {{CONFIG, "Code"}, {CONFIG, "Cursor"}, {CONFIG, "JetBrains"}, {CACHE, "JetBrains"}}},
    };
    // Indexed by `Base`, so the order here must stay that of the enum: home, cache, config.
    const std::filesystem::path bases[] = {home, std::filesystem::path(layout.cache),
                                           std::filesystem::path(layout.config)};
    std::vector<std::string> out;
    if (developer_folders::projects_root(home)) out.push_back("projets");
    for (const auto& signal : TABLE) {
        for (const auto& m : signal.markers) {
            if (exists_followed(bases[m.base] / m.rel)) {
                out.push_back(signal.label);
                // One marker is enough. Stopping here keeps each label from appearing twice, and
                // the result follows the order of the table.
                break;
            }
        }
    }
    return out;
}

std::vector<std::string> developer_signals() {
    std::filesystem::path home = risk_classifier::user_home();
    return developer_signals(home, platform::layout(home.native(), platform::Os::Linux));
}

nlohmann::ordered_json to_json(const LegacyDb& db) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = db.name;
    out["bytes"] = db.bytes;
    out["modifiedUnix"] = db.modifiedUnix;
    return out;
}

// Only names made of the prefix and digits are taken: "state.vscdb.corrupted.1712" is listed,
// while the live "state.vscdb" and a name such as "state.vscdb.corrupted.1712-wal" are not.
std::vector<LegacyDb> legacy_cursor_databases(const std::string& home) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::path(platform::layout(home, platform::Os::Linux).config) / "Cursor/User/globalStorage";
    std::vector<LegacyDb> found;
    constexpr std::string_view PREFIX = "state.vscdb.corrupted.";
    for (const fs::path& path : walker::children(folder, true)) {
        std::string name = text::lossy_utf8(path.filename().native());
        if (!name.starts_with(PREFIX)) continue;
        if (name.find_first_not_of("0123456789", PREFIX.size()) != std::string::npos) continue;
        struct stat st {};
        // The link itself is examined, so a symbolic link with a matching name is not a regular
        // file and is left out. An entry that disappeared since the listing is skipped too.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back(
            LegacyDb{std::move(name), static_cast<uint64_t>(st.st_size), platform::mtime_secs(st)});
    }
    std::ranges::stable_sort(
        found, [](const LegacyDb& a, const LegacyDb& b) { return a.bytes > b.bytes; });
    return found;
}

namespace tools {

// Each row holds the id, the cleaning command, the question that makes the tool print its cache
// folder, and a sub-folder to add to the answer. npm answers with the parent of its content cache,
// hence "_cacache"; the other two answers are used as they are. npm refuses to clean its cache
// without "--force".
const std::array<Tool, 3> TOOLS = {{
    {"npm", "npm cache clean --force", "npm config get cache", "_cacache"},
    {"pnpm", "pnpm store prune", "pnpm store path", ""},
    {"yarn", "yarn cache clean", "yarn cache dir", ""},
}};

namespace {

// Nothing means the size could not be measured, which `status` keeps apart from an empty cache of
// 0 bytes.
std::optional<uint64_t> size_of(const fs::path& p) {
    auto m = storage_analyzer::measure_size(p, op_always());
    return m ? std::optional<uint64_t>(m->bytes) : std::nullopt;
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The sizes are unsigned, so a folder that grew meanwhile must give 0 instead of wrapping around:
// 500 then 200 gives 300, 200 then 500 gives 0.
uint64_t freed(uint64_t before, uint64_t after) {
    return before > after ? before - after : 0;
}

// The pointer leads into the constant table, so it stays valid and nobody frees it; null means an
// unknown id.
const Tool* tool_named(std::string_view id) {
    auto it = std::ranges::find(TOOLS, id, &Tool::id);
    return it == TOOLS.end() ? nullptr : &*it;
}

}  // namespace

nlohmann::ordered_json to_json(const ToolStatus& s) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = s.id;
    out["command"] = s.command;
    out["available"] = s.available;
    out["cachePath"] = s.cachePath;
    out["cacheBytes"] = s.cacheBytes ? nlohmann::ordered_json(*s.cacheBytes) : nullptr;
    return out;
}

nlohmann::ordered_json to_json(const ToolResult& r) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["freedBytes"] = r.freedBytes;
    out["output"] = r.output;
    out["ran"] = r.ran;
    // `rows` refers to a value inside `out`. An ordered object stores its members in a vector, so
    // adding another key could move them and leave the reference dangling; "review" is therefore
    // the last key written.
    auto& rows = out["review"] = nlohmann::ordered_json::array();
    for (const auto& e : r.review) rows.push_back(storage_analyzer::to_json(e));
    return out;
}

// A login shell may print a greeting before the answer, so only the last line is read, and it must
// be an absolute path. For npm, a greeting followed by "/home/u/.npm" gives
// "/home/u/.npm/_cacache", while "undefined" gives nothing.
std::optional<fs::path> cache_from_answer(const Tool& tool, std::string_view answer) {
    auto lines = text::split_lines(answer);
    if (lines.empty()) return std::nullopt;
    std::string_view last = text::trim(lines.back());
    if (last.empty() || !last.starts_with('/')) return std::nullopt;
    fs::path dir{std::string(last)};
    if (!tool.cache_sub.empty()) dir /= std::string(tool.cache_sub);
    return dir;
}

std::optional<fs::path> cache_dir(const Tool& tool, const Limits& limits) {
    auto answer =
        platform::user_shell(std::string(tool.cache_question), std::nullopt, limits.question_ms);
    // A failed question and an unusable answer end the same way: `status` shows the tool as
    // unavailable and `clean` says it is not installed.
    if (!answer) return std::nullopt;
    return cache_from_answer(tool, *answer);
}

ToolStatus status(const Tool& tool, const Limits& limits) {
    ToolStatus s;
    s.id = std::string(tool.id);
    s.command = std::string(tool.clean);
    if (auto dir = cache_dir(tool, limits)) {
        s.available = true;
        s.cachePath = text::lossy_utf8(dir->native());
        // A tool can name a cache folder that does not exist yet. It is then available, with its
        // path shown and no size.
        if (present(*dir)) s.cacheBytes = size_of(*dir);
    }
    return s;
}

std::vector<ToolStatus> statuses(const Limits& limits) {
    std::vector<ToolStatus> out(TOOLS.size());
    // Each question waits on a process of its own, so they are asked side by side. The vector
    // already has its full size and each task writes only its own slot, which needs no lock and
    // keeps the order of `TOOLS`.
    tbb::parallel_for(size_t{0}, TOOLS.size(),
                      [&](size_t i) { out[i] = status(TOOLS[i], limits); });
    return out;
}

std::expected<ToolResult, std::string> clean(std::string_view id, const Limits& limits) {
    // The id only selects a row of the table; the command that runs is the text stored there,
    // never text from the caller.
    const Tool* tool = tool_named(id);
    if (!tool) return std::unexpected(i18n::tr("Outil inconnu.", "Unknown tool."));
    auto dir = cache_dir(*tool, limits);
    if (!dir)
        return std::unexpected(
            text::subst(i18n::tr("{} n'est pas installé.", "{} is not installed."), {id}));
    // Must be measured before the command runs. A size that cannot be read counts as 0: if that
    // happens here the result is 0 freed, and if the folder is gone afterwards the whole earlier
    // size counts as freed.
    const uint64_t before = size_of(*dir).value_or(0);
    auto ran = platform::user_shell(std::string(tool->clean), std::nullopt, limits.clean_ms);
    if (!ran) return std::unexpected(ran.error());
    return ToolResult{freed(before, size_of(*dir).value_or(0)), std::move(*ran), true, {}};
}

// Reads from the last line upwards, since start-up output of the shell may come before cargo's
// answer. The first line that parses as an object decides: if its "target_directory" is missing,
// not text or not absolute, the search ends with nothing.
std::optional<fs::path> cargo_target_dir(std::string_view metadata) {
    auto lines = text::split_lines(metadata);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto line = text::trim(*it);
        if (!line.starts_with('{')) continue;
        // Text that does not parse becomes a null value, which the next test skips like any line
        // that is not an object.
        auto j = json_read::parse(line).value_or(nlohmann::json());
        if (!j.is_object()) continue;
        auto dir = j.find("target_directory");
        if (dir == j.end() || !dir->is_string()) return std::nullopt;
        fs::path p{dir->get<std::string>()};
        if (!p.is_absolute()) return std::nullopt;
        return p;
    }
    return std::nullopt;
}

std::expected<ToolResult, std::string> cargo_clean(const fs::path& folder,
                                                   const risk_classifier::Roots& roots,
                                                   const Limits& limits) {
    // Both the project and the home are compared in resolved form, so a link inside the home that
    // leads elsewhere does not pass as a project of the home.
    const auto real_project = paths::resolved(folder.native());
    if (!real_project)
        return std::unexpected(i18n::tr("Projet introuvable.", "Project not found."));
    const fs::path project = *real_project;
    const fs::path home = paths::resolved(roots.home.native()).value_or(roots.home.native());
    struct stat st {};
    const bool manifest = ::stat((project / "Cargo.toml").c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // An empty home is refused outright, as there would be nothing to hold the project against.
    // "Cargo.toml" must be a regular file, or a link to one.
    if (roots.home.empty() || !paths::is_under(project.native(), home.native()) || !manifest) {
        return std::unexpected(
            i18n::tr("Ce dossier n'est pas un projet Cargo du dossier personnel.",
                     "This folder is not a Cargo project in your home folder."));
    }

    // Where cargo itself would clean, with the user's environment: a
    // workspace above the project, a configuration or a variable may send
    // its build folder anywhere.
    auto asked = platform::login_shell("cargo metadata --format-version 1 --no-deps --offline",
                                       project.string(), limits.question_ms);
    if (!asked) return std::unexpected(asked.error());
    if (!asked->success()) {
        // The command ran but ended with an error. Whichever side its answer comes back on, that
        // text becomes the error shown to the user.
        auto why = platform::shell_answer(*asked);
        return std::unexpected(why ? *why : why.error());
    }
    auto reported = cargo_target_dir(text::lossy_utf8(asked->out));
    if (!reported)
        return std::unexpected(i18n::tr("cargo n'a pas indiqué son dossier de compilation.",
                                        "cargo did not tell where it builds."));
    // Resolving first means a "target" that is a link is judged by where it leads. For a project
    // in "/home/u/ws/app", "/home/u/ws/app/target" is inside, while the workspace's
    // "/home/u/ws/target" is outside. A folder equal to the project, or one that cannot be
    // resolved, counts as outside too.
    const auto real_target = paths::weakly_resolved(reported->native());
    const fs::path target = real_target.value_or(std::string());
    const bool outside = !real_target || !paths::strictly_under(target.native(), project.native());
    // A repository inside the build folder (a dependency vendored from its
    // sources) would go with it, and no build brings it back.
    const bool repository = !outside && storage_analyzer::repository_below(target) !=
                                            storage_analyzer::Repository::none;
    // This is an answer, not an error: `ran` stays false, the text says why, and the folder is
    // offered as a row to review. Any result other than `none` stops the run, which includes a
    // folder that could not be read in full.
    if (outside || repository) {
        ToolResult r;
        r.ran = false;
        r.output = text::subst(
            outside ? i18n::tr("cargo clean viderait {}, hors de ce projet : il n'a pas été "
                               "lancé. Le dossier passe par la simulation comme tout autre "
                               "élément.",
                               "cargo clean would empty {}, outside this project: it was not "
                               "run. The folder goes through the dry run like any other item.")
                    : i18n::tr("cargo clean viderait {}, qui contient un dépôt Git (ou dont une "
                               "partie ne peut pas être lue) : il n'a pas été lancé. Le dossier "
                               "passe par la simulation comme tout autre élément.",
                               "cargo clean would empty {}, which holds a Git repository (or "
                               "cannot be read in full): it was not run. The folder goes "
                               "through the dry run like any other item."),
            {text::lossy_utf8(reported->native())});
        // When nothing exists at the reported path there is no row to offer, and the explanation
        // is returned alone.
        auto meta = storage_analyzer::meta_of(*reported);
        if (meta) {
            auto row = storage_analyzer::entry_for(*reported, *meta, nullptr, roots);
            if (!row.allocated) row.allocated = size_of(*reported);
            r.review.push_back(std::move(row));
        }
        return r;
    }

    const uint64_t before = size_of(target).value_or(0);
    // Runs in the same folder as the question above, because cargo picks its workspace and
    // configuration from the folder it starts in.
    auto ran = platform::user_shell("cargo clean", project.string(), limits.clean_ms);
    if (!ran) return std::unexpected(ran.error());
    return ToolResult{freed(before, size_of(target).value_or(0)), std::move(*ran), true, {}};
}

// Accepts the full form only, 7 characters of prefix and 64 hexadecimal digits, 71 in all. A tag
// such as "nginx:latest" or a shortened id is refused, and so is text that the program could take
// for an option.
bool valid_image_id(std::string_view id) {
    constexpr std::string_view PREFIX = "sha256:";
    if (id.size() != PREFIX.size() + 64 || !id.starts_with(PREFIX)) return false;
    // The cast is needed because `isxdigit` is undefined for negative values, which a plain char
    // above 127 can be.
    return std::ranges::all_of(id.substr(PREFIX.size()),
                               [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::expected<ToolResult, std::string> docker_remove_image(std::string_view id,
                                                           const std::string& program,
                                                           const Limits& limits) {
    if (!valid_image_id(id))
        return std::unexpected(i18n::tr("Identifiant d'image invalide.", "Invalid image ID."));
    // The images are listed again at this moment, as the user's choice may rest on an older list:
    // the image may be gone, or a container may use it by now.
    auto images = docker_analyzer::docker_images(program, limits.docker_ms);
    if (!images) return std::unexpected(images.error());
    auto it = std::ranges::find(*images, id, &docker_analyzer::Image::id);
    if (it == images->end())
        return std::unexpected(
            i18n::tr("Cette image n'existe plus.", "This image no longer exists."));
    if (it->referenced)
        return std::unexpected(i18n::tr("Un conteneur utilise cette image : elle est conservée.",
                                        "A container uses this image: it is kept."));
    // No force option is passed, so Docker can still refuse an image that came into use after the
    // listing.
    auto removed =
        docker_analyzer::command_output(program, {"rmi", std::string(id)}, limits.docker_ms);
    // An engine stopped at its limit did not refuse anything: its message
    // says so, naming it.
    if (!removed && removed.error() == process::timed_out_message(program, limits.docker_ms))
        return std::unexpected(removed.error());
    if (!removed)
        return std::unexpected(i18n::tr(
            "Docker a refusé la suppression (image utilisée par une autre image ou un conteneur).",
            "Docker refused to delete it (the image is used by another image or a container)."));
    // The freed size is given as 0 because nothing is measured here; the output carries what
    // Docker printed about the removal.
    return ToolResult{0, std::string(text::trim(*removed)), true, {}};
}

std::expected<ToolResult, std::string> run_action(std::string_view kind, std::string_view target,
                                                  const Action& action) {
    std::expected<ToolResult, std::string> result;
    // Each known kind sets this name and an unknown kind returns early, so it is filled whenever
    // the history is written.
    std::string_view journal;
    if (kind == "tool") {
        result = clean(target, action.limits);
        journal = "toolClean";
    } else if (kind == "cargo") {
        result = cargo_clean(fs::path(std::string(target)), action.roots, action.limits);
        journal = "cargoClean";
    } else if (kind == "docker") {
        result = docker_remove_image(target, action.docker, action.limits);
        journal = "dockerImage";
    } else {
        return std::unexpected(i18n::tr("Action inconnue.", "Unknown action."));
    }
    // A failure, or an action that declined to run, leaves no trace in the history. The detail
    // recorded is the target as received: the tool's id, the project folder or the image's id.
    if (result && result->ran && action.history) {
        // A failed append changes nothing of what was done.
        (void)action.history->append(
            {{"kind", journal}, {"detail", target}, {"freedBytes", result->freedBytes}});
    }
    return result;
}

}  // namespace tools

}  // namespace developer_tools
