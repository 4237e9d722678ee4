/*
 * Translates between a path inside a sandboxed app's own home and the path it stands for in the
 * user's home, in both directions. `in_home` goes from sandbox to home by text alone, while
 * `sandboxed_sensitive` goes from home to sandbox and lists folders to learn which sandboxes there
 * are. They read FLATPAK_FOLDERS in opposite directions, and both answer nothing unless `roots.os`
 * is 2.
 */
#include "rules/sandboxes.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "shell/paths.hpp"
#include "shell/walker.hpp"

namespace sandboxes {

namespace {

// A Flatpak's folders as its app sees them in the home: its XDG folders
// take these names in ~/.var/app/<id>.
constexpr std::pair<std::string_view, std::string_view> FLATPAK_FOLDERS[] = {
    {"config", ".config"}, {"data", ".local/share"}, {"cache", ".cache"}};

// A sandbox home's kind: where its folders lie below the home.
enum class Sandbox { snap, flatpak };

}  // namespace

std::optional<Path> in_home(const Path& path, const Roots& roots) {
    if (roots.os != 2) return std::nullopt;
    auto rel = paths::relative_part(path.native(), roots.home.native());
    if (!rel) return std::nullopt;
    auto parts = paths::components(*rel);
    // snap/<app>/<revision>/... and .var/app/<id>/...
    size_t skip = 0;
    // Both layouts put the sandbox home at the third component, so a fourth is required:
    // snap/firefox/common alone gives none, and `parts[skip]` below stays in range.
    if (parts.size() > 3 && parts[0] == "snap") skip = 3;
    if (parts.size() > 3 && parts[0] == ".var" && parts[1] == "app") skip = 3;
    if (skip == 0) return std::nullopt;
    std::string out = roots.home.native();
    size_t from = skip;
    if (parts[0] == ".var") {
        for (const auto& [own, there] : FLATPAK_FOLDERS) {
            if (parts[skip] != own) continue;
            // The renamed folder is now in `out`, so copying resumes after it: data/x gives
            // .local/share, then x from index 4. A name outside the table, such as .mozilla, is
            // copied unchanged from index 3.
            out = paths::join(out, there);
            from = skip + 1;
            break;
        }
    }
    for (size_t i = from; i < parts.size(); ++i) out = paths::join(out, parts[i]);
    return Path(out);
}

std::vector<Path> sandboxed_sensitive(const Roots& roots) {
    std::vector<Path> out;
    if (roots.os != 2) return out;
    // The homes of the sandboxed apps present now, with the names at their top.
    std::vector<std::pair<Sandbox, std::filesystem::path>> homes;
    for (const auto& app : walker::children(roots.home / "snap", false))
        for (auto& revision : walker::children(app, false))
            homes.emplace_back(Sandbox::snap, std::move(revision));
    for (auto& app : walker::children(roots.home / ".var/app", false))
        homes.emplace_back(Sandbox::flatpak, std::move(app));
    for (const auto& [kind, at] : homes) {
        std::vector<std::string> top;
        for (const auto& child : walker::children(at, false))
            top.push_back(child.filename().native());
        auto present = [&](std::string_view name) {
            return std::find(top.begin(), top.end(), name) != top.end();
        };
        for (const auto& place : roots.sensitive) {
            auto rel = paths::relative_part(place.native(), roots.home.native());
            // An empty remainder is the home itself, which names no folder to look for.
            if (!rel || rel->empty()) continue;
            std::string there = *rel;
            if (kind == Sandbox::flatpak) {
                for (const auto& [own, home_name] : FLATPAK_FOLDERS) {
                    if (!paths::is_under(there, home_name)) continue;
                    // For .config/Code/User the rest is Code/User, giving config/Code/User; a
                    // place equal to .config gives just config.
                    auto rest = paths::relative_part(there, home_name);
                    there = rest && !rest->empty() ? paths::join(own, *rest) : std::string(own);
                    break;
                }
            }
            auto first = paths::components(there);
            // Just the first component is checked, against names read once per sandbox home, so a
            // listed place may lack its deeper folders.
            if (first.empty() || !present(first.front())) continue;
            Path form = at / there;
            if (std::find(out.begin(), out.end(), form) == out.end())
                out.push_back(std::move(form));
        }
    }
    return out;
}

}  // namespace sandboxes
