/*
 * Finds what an application bundle leaves in the user's "Library" folder and turns it into
 * measured rows for the user to choose from. `leftovers` drives the work: it reads the bundle's
 * identifier through an outside program, checks it, has `candidates` look for existing places, and
 * passes those to `measured` for sizes, notes and the recommendation. The identifier must be
 * checked before `candidates` sees it, because it is joined into paths there. Existence is tested
 * in one step and the metadata read in the next, so an item that disappears between the two is
 * dropped without an error.
 */
#include "devsys/app_uninstaller.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "devsys/docker_analyzer.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/op_slot.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"

namespace app_uninstaller {

namespace sa = storage_analyzer;

namespace {

// A description of the identifier is read in a few milliseconds.
constexpr int PLUTIL_TIMEOUT_MS = 10'000;

std::string unreadable_id() {
    return i18n::tr("Identifiant de l'application illisible.", "Cannot read the app identifier.");
}

std::string refused_id(std::string_view id) {
    return text::subst(
        i18n::tr("Identifiant d'application refusé : {}", "App identifier refused: {}"),
        {text::shown(id)});
}

// Looks at the entry itself and follows no link, so a symbolic link counts as present even when
// its target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder as text, in the order the folder gives them; none
// when it cannot be read.
std::vector<std::string> names_of(const std::string& dir) {
    // A folder that is absent or cannot be opened gives an empty list, so the loops in
    // `candidates` simply find nothing there.
    auto fd = file_io::open_folder(dir);
    if (!fd) return {};
    auto names = file_io::names_in(fd->get());
    if (!names) return {};
    std::vector<std::string> out;
    out.reserve(names->size());
    for (const auto& n : *names) out.push_back(text::lossy_utf8(n));
    return out;
}

std::string join_all(std::string base, std::initializer_list<std::string_view> parts) {
    for (auto p : parts) base = paths::join(base, p);
    return base;
}

// The bundle's file name without its extension; empty when the path has none.
std::string bundle_name(const std::string& bundle) {
    // Only the last extension goes: "/Applications/Foo.app" gives "Foo", and "Foo.bar.app" gives
    // "Foo.bar".
    auto parts = paths::components(bundle);
    if (parts.empty() || parts.back() == "/") return "";
    return text::lossy_utf8(std::filesystem::path(std::string(parts.back())).stem().string());
}

}  // namespace

std::optional<std::string> plist_value(const std::string& bundle, const std::string& key,
                                       std::string_view plutil) {
    const std::string plist = text::lossy_utf8(paths::join(bundle, "Contents/Info.plist"));
    // The "-" after "-o" sends the value to standard output, which is what is read back here.
    // "raw" asks for the bare value, without any plist markup around it.
    auto out = docker_analyzer::command_output(
        std::string(plutil), {"-extract", key, "raw", "-o", "-", plist}, PLUTIL_TIMEOUT_MS);
    if (!out) return std::nullopt;
    auto value = text::trim(*out);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

// An empty name joined to a folder would stand for the folder itself, and ".." or "/" could lead
// out of it. The test for ".." looks anywhere in the text, so "com.acme.app" passes while both
// "../x" and "a..b" are refused.
bool valid_identifier(std::string_view id) {
    return !id.empty() && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos && id.find("..") == std::string_view::npos &&
           id != ".";
}

std::vector<Candidate> candidates(const std::string& library, const std::string& id,
                                  const std::string& name) {
    std::vector<Candidate> out;
    // The first entry for a path wins: a later one with the same path is dropped along with its
    // label and its `by_id`. The order of the calls below therefore decides how a place found
    // twice is described.
    auto add = [&](const std::string& path, const std::string& label, bool by_id) {
        if (!exists(path)) return;
        for (const auto& c : out)
            if (paths::same_path(c.path, path)) return;
        out.push_back(Candidate{path, label, by_id});
    };
    // A folder of the identifier, then one of the bundle's name (when it
    // can be one component: an empty name would be the folder itself).
    const bool named = valid_identifier(name);
    auto both = [&](std::string_view folder, const std::string& label) {
        const std::string base = paths::join(library, folder);
        // The identifier goes before the name. When both are the same text, the entry kept is the
        // one with `by_id` true, which `measured` may recommend; the other order would leave it as
        // a mere match by name.
        add(paths::join(base, id), label, true);
        if (named) add(paths::join(base, name), label, false);
    };
    const std::string app_data = i18n::tr("Données de l'application", "App data");
    const std::string web = i18n::tr("Données web", "Web data");
    const std::string preferences = i18n::tr("Préférences", "Preferences");
    const std::string cookies = i18n::tr("Cookies", "Cookies");
    both("Application Support", app_data);
    both("Caches", i18n::tr("Cache", "Cache"));
    both("Logs", i18n::tr("Journaux", "Logs"));
    both("HTTPStorages", web);
    both("WebKit", web);
    both("Application Scripts", i18n::tr("Scripts", "Scripts"));
    // The places from here on are looked up by the identifier alone, so each is added with `by_id`
    // true.
    add(join_all(library, {"Containers", id}),
        i18n::tr("Conteneur (données et réglages)", "Container (data and settings)"), true);
    add(join_all(library, {"Preferences", id + ".plist"}), preferences, true);
    add(join_all(library, {"Saved Application State", id + ".savedState"}),
        i18n::tr("État des fenêtres", "Window state"), true);
    add(join_all(library, {"Cookies", id + ".binarycookies"}), cookies, true);
    // This is a file beside the "HTTPStorages" folder entry tried above, with a path of its own,
    // so both can be listed.
    add(join_all(library, {"HTTPStorages", id + ".binarycookies"}), cookies, true);

    const std::string by_host = join_all(library, {"Preferences", "ByHost"});
    // The dot after the identifier is part of the match: for "com.acme.app" it accepts
    // "com.acme.app.1234.plist" and leaves out "com.acme.app2.1234.plist".
    for (const auto& n : names_of(by_host))
        if (n.starts_with(id + ".")) add(paths::join(by_host, n), preferences, true);
    const std::string agents = paths::join(library, "LaunchAgents");
    for (const auto& n : names_of(agents))
        if (n.starts_with(id) && n.ends_with(".plist"))
            add(paths::join(agents, n), i18n::tr("Lancement automatique", "Launch at login"), true);
    const std::string groups = paths::join(library, "Group Containers");
    for (const auto& n : names_of(groups)) {
        // Group folders carry a prefix before the identifier, so the comparison starts after the
        // first dot: "group.com.acme.app" is compared from "com.acme.app" on. A name without a dot
        // is skipped.
        auto dot = n.find('.');
        if (dot != std::string::npos && std::string_view(n).substr(dot + 1).starts_with(id))
            add(paths::join(groups, n), i18n::tr("Conteneur partagé", "Shared container"), true);
    }
    return out;
}

nlohmann::ordered_json to_json(const Leftover& leftover) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    sa::put_entry(out, leftover.entry);
    out["note"] = leftover.note;
    out["recommended"] = leftover.recommended;
    return out;
}

std::vector<Leftover> measured(const std::vector<Candidate>& found,
                               const filesystem_scanner::ScanIndex* index,
                               const risk_classifier::Roots& roots) {
    std::vector<Leftover> rows;
    for (const auto& c : found) {
        auto meta = sa::meta_of(c.path);
        if (!meta) continue;  // gone since it was found
        Leftover row;
        row.entry = sa::entry_for(c.path, *meta, index, roots);
        // The entry may come back without a size; the folder is then measured on the spot. If that
        // fails too, the row is kept with no size.
        if (!row.entry.allocated) {
            if (auto m = sa::measure_size(c.path, op_always())) row.entry.allocated = m->bytes;
        }
        // Asks whether a protected path lies below the candidate, since removing the candidate
        // would take it along. This is tested before `by_id`, so even a folder found by the
        // identifier is not recommended when it holds such a path.
        const bool guards = std::ranges::any_of(roots.sensitive, [&](const auto& s) {
            return paths::strictly_under(s.native(), c.path);
        });
        if (guards) {
            row.note = text::subst(
                i18n::tr("{} · contient des données protégées", "{} · contains protected data"),
                {c.label});
        } else if (c.by_id) {
            row.note = c.label;
            row.recommended = true;
        } else {
            row.note = text::subst(
                i18n::tr("{} · trouvé par le nom, à vérifier", "{} · found by name, check it"),
                {c.label});
        }
        rows.push_back(std::move(row));
    }
    // Having a size is compared first, so a row of 0 bytes still comes before one of unknown size:
    // none, 5, 9 becomes 9, 5, none. Equal rows keep the order in which `candidates` found them.
    std::ranges::stable_sort(rows, [](const Leftover& a, const Leftover& b) {
        if (a.entry.allocated.has_value() != b.entry.allocated.has_value())
            return a.entry.allocated.has_value();
        return a.entry.allocated.value_or(0) > b.entry.allocated.value_or(0);
    });
    return rows;
}

std::expected<std::vector<Leftover>, std::string> leftovers(
    const std::string& bundle, const filesystem_scanner::ScanIndex* index,
    const risk_classifier::Roots& roots, std::string_view plutil) {
    auto id = plist_value(bundle, "CFBundleIdentifier", plutil);
    if (!id) return std::unexpected(unreadable_id());
    if (!valid_identifier(*id)) return std::unexpected(refused_id(*id));
    // Without a home there is no "Library" to look in (and no relative one).
    if (roots.home.empty()) return std::vector<Leftover>{};
    const std::string library = paths::join(roots.home.native(), "Library");
    // The name comes from the bundle's path, not from its description. It needs no check here
    // because `candidates` leaves out the places of a name that is empty or not valid.
    return measured(candidates(library, *id, bundle_name(bundle)), index, roots);
}

}  // namespace app_uninstaller
