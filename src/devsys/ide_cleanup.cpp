/*
 * Finds the per-version folders that JetBrains products and editors of the VS Code family leave on
 * disk, and says of each whether it can go. Two separate searches, one per family, compare the
 * folders with the installed programs and give drafts: path, kind, version, status, advice and
 * note, without sizes. The inventory step then turns drafts into rows in parallel, taking sizes
 * from the scan index or measuring them. It withdraws the advice for a product that is running,
 * adds up what can be reclaimed and sorts the products by that sum. Nothing is deleted here; a
 * folder that cannot be judged is left out or shown without advice.
 */
#include "devsys/ide_cleanup.hpp"

#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "shell/bounded_reads.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/layouts.hpp"
#include "shell/running_apps.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"

namespace ide_cleanup {

namespace {

// A plain range test, so the locale plays no part and a negative char from UTF-8 text is simply
// not a digit.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A folder, links followed.
bool is_dir(const fs::path& p) {
    struct stat st {};
    // A path that is missing or cannot be examined counts as no folder, the same as a plain file.
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An editor's build file and its list of extensions are small: a larger one
// reads as none.
constexpr size_t EDITOR_FILE_LIMIT = 16u << 20;

// The whole of a regular file of the editor's, never waiting on a FIFO or a
// device planted under its name.
std::optional<std::string> read_text(const fs::path& p) {
    auto text = file_io::read_regular(p, EDITOR_FILE_LIMIT);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The first of `candidates` that reads, parsed; nothing when none reads or
// when that one does not parse (the later ones are not tried).
std::optional<nlohmann::json> first_json(const std::vector<fs::path>& candidates) {
    for (const auto& c : candidates) {
        if (is_dir(c)) continue;  // a folder reads as nothing
        auto text = read_text(c);
        if (!text) continue;
        return json_read::parse(*text);
    }
    return std::nullopt;
}

// Bytes that are not valid UTF-8 are replaced, so the result serves for matching and display only.
// To reach the folder again, use the original path, which is what the drafts keep.
std::string name_of(const fs::path& p) {
    return text::lossy_utf8(p.filename().native());
}

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view s, size_t n) {
    // Each round takes one byte and the continuation bytes (10xxxxxx) after it, so the cut never
    // falls inside a character: "é" is two bytes but counts as one. Text shorter than `n`
    // characters comes back whole.
    size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return std::string(s.substr(0, i));
}

// The process name a launcher path starts: "bin/idea.sh" -> "idea".
std::string launcher_program(std::string_view launcher) {
    // Both separators are accepted whatever the system, because the path comes from the product's
    // own file.
    auto slash = launcher.find_last_of("/\\");
    if (slash != std::string_view::npos) launcher.remove_prefix(slash + 1);
    std::string name = text::lower_ascii(launcher);
    // "64.exe" has to stand before ".exe": "idea64.exe" must give "idea", and the shorter suffix
    // would leave "idea64". One suffix at most is removed, and the name is already in lower case,
    // so "IDEA64.EXE" matches too.
    for (std::string_view suffix : {"64.exe", ".exe", ".bat", ".sh"}) {
        if (name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
            break;
        }
    }
    return name;
}

}  // namespace

// Each run of digits becomes one number and everything else only separates, so versions compare by
// value: "2024.1.10" gives {2024, 1, 10}, above {2024, 1, 9}, although as text it would sort
// below. A key that is the beginning of a longer one is the smaller, and text without digits gives
// the empty key, below all others.
std::vector<uint64_t> version_key(std::string_view version) {
    std::vector<uint64_t> key;
    size_t i = 0;
    while (i < version.size()) {
        if (!is_digit(version[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < version.size() && is_digit(version[end])) ++end;
        uint64_t n = 0;
        auto [ptr, ec] = std::from_chars(version.data() + i, version.data() + end, n);
        (void)ptr;
        // A run too large for 64 bits counts as 0 but keeps its place, so the numbers after it
        // still line up.
        key.push_back(ec == std::errc() ? n : 0);
        i = end;
    }
    return key;
}

// Splits a data folder's name at its first digit: "PyCharm2024.1" gives "PyCharm" and "2024.1".
// There must be text before the digit, and only digits and dots after it, with at least one dot.
// "PyCharm2024.1-backup" is therefore refused, which keeps folders with other endings out of the
// results.
std::optional<std::pair<std::string, std::string>> split_versioned(std::string_view name) {
    auto first = std::ranges::find_if(name, is_digit);
    if (first == name.end() || first == name.begin()) return std::nullopt;
    const size_t at = static_cast<size_t>(first - name.begin());
    std::string_view rest = name.substr(at);
    // "2024.1" is exactly six characters, so a short number such as the "1.2" of "Tool1.2" is not
    // taken for a version.
    if (rest.size() < 6) return std::nullopt;
    if (!std::ranges::all_of(rest, [](char c) { return c == '.' || is_digit(c); }))
        return std::nullopt;
    if (rest.find('.') == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(name.substr(0, at)), std::string(rest)};
}

// ------------------------------------------------------------------ JetBrains

JetBrainsPlaces jetbrains_places(const risk_classifier::Roots& roots) {
    const fs::path& home = roots.home;
    JetBrainsPlaces places;
    if (roots.os == 0) {
        places.install_roots = {"/Applications", home / "Applications"};
    } else if (roots.os == 1) {
        places.install_roots = {"C:\\Program Files\\JetBrains", home / "AppData/Local/Programs",
                                home / "AppData/Local/JetBrains/Toolbox/apps"};
    } else {
        places.install_roots = {"/opt", "/snap", home / ".local/share/JetBrains/Toolbox/apps",
                                home / "Applications"};
    }
    // The cast relies on `roots.os` using the same numbers as platform::Os; 0 and 1 are also
    // tested directly above.
    const auto layout = platform::layout(home.string(), static_cast<platform::Os>(roots.os));
    // The kind beside each folder is more than a label: jetbrains() compares it with "settings" to
    // apply stricter rules to those folders, so the text must stay the same in both places.
    places.data_bases = {{fs::path(layout.cache) / "JetBrains", "cache"},
                         {fs::path(layout.config) / "JetBrains", "settings"}};
    if (roots.os == 0) places.data_bases.emplace_back(home / "Library/Logs/JetBrains", "logs");
    return places;
}

Drafts jetbrains(const risk_classifier::Roots& roots) {
    return jetbrains(jetbrains_places(roots));
}

// Works in three passes: read the installed products, collect the versioned data folders, then
// judge each folder. The judging needs both earlier passes complete, because it depends on which
// versions are installed and on the newest settings folder of the same prefix.
Drafts jetbrains(const JetBrainsPlaces& places) {
    struct Installed {
        std::string name, version;
        std::set<std::string> programs;
    };
    // Data directory name -> the installed product.
    std::map<std::string, Installed> installed;
    for (const auto& root : places.install_roots) {
        for (const auto& entry : walker::children(root, true)) {
            // The candidates are a macOS bundle, a plain install folder, and a folder whose
            // "current" leads to the active version, as under /snap.
            auto info =
                first_json({entry / "Contents/Resources/product-info.json",
                            entry / "product-info.json", entry / "current/product-info.json"});
            if (!info || !info->is_object()) continue;
            auto dir = info->find("dataDirectoryName");
            auto name = info->find("name");
            // Without a data directory name the product cannot be matched to its folders, and
            // without a name it cannot be shown, so either gap skips it. Version and launchers may
            // be missing.
            if (dir == info->end() || !dir->is_string() || name == info->end() ||
                !name->is_string())
                continue;
            Installed product{name->get<std::string>(), "", {}};
            auto version = info->find("version");
            if (version != info->end() && version->is_string())
                product.version = version->get<std::string>();
            auto launch = info->find("launch");
            if (launch != info->end() && launch->is_array()) {
                for (const auto& l : *launch) {
                    if (!l.is_object()) continue;
                    auto path = l.find("launcherPath");
                    if (path != l.end() && path->is_string())
                        product.programs.insert(launcher_program(path->get<std::string>()));
                }
            }
            // The key is the exact name of the data folder, for example "PyCharm2024.1", which the
            // last pass looks up again as prefix plus version. A later install with the same data
            // folder replaces the earlier one.
            installed[dir->get<std::string>()] = std::move(product);
        }
    }

    struct Found {
        fs::path path;
        std::string kind, prefix, version;
    };
    std::vector<Found> found;
    // Prefix -> the highest version that has a settings folder, whether or not that version is
    // installed.
    std::map<std::string, std::string> newest_settings;
    for (const auto& [base, kind] : places.data_bases) {
        for (const auto& entry : walker::children(base, true)) {
            auto split = split_versioned(name_of(entry));
            // Folders without a version in their name are dropped here and so are never offered.
            if (!split || !is_dir(entry)) continue;
            auto& [prefix, version] = *split;
            if (kind == "settings") {
                auto it = newest_settings.find(prefix);
                if (it == newest_settings.end())
                    newest_settings.emplace(prefix, version);
                else if (version_key(version) > version_key(it->second))
                    it->second = version;
            }
            found.push_back({entry, kind, prefix, version});
        }
    }

    // Prefix -> an installed version. Several versions of one prefix share the entry, and the last
    // in the text order of the map stays: "2024.1" after "2023.3".
    std::map<std::string, std::string> prefixes;
    for (const auto& [dir, product] : installed)
        if (auto split = split_versioned(dir)) prefixes[split->first] = split->second;

    Drafts drafts;
    for (const auto& f : found) {
        const std::string full = f.prefix + f.version;
        auto inst = installed.find(full);
        auto pre = prefixes.find(f.prefix);
        // With only PyCharm 2024.1 installed, the folders of PyCharm2024.1 are "current", those of
        // PyCharm2023.3 are "old", and those of a prefix with no installed version are
        // "uninstalled".
        const std::string status = inst != installed.end() ? "current"
                                   : pre != prefixes.end() ? "old"
                                                           : "uninstalled";
        const auto key = version_key(f.version);
        std::string note;
        bool recommended = false;
        // The order of these tests matters. An installed version is never recommended, and
        // settings are handled before the status is looked at, so removing a product does not by
        // itself make its settings disposable. If settings of 2023.3 and 2024.1 remain and nothing
        // is installed, 2023.3 is recommended and 2024.1 is kept.
        if (status == "current") {
            note =
                i18n::tr("Version installée : en cours d'utilisation", "Installed version: in use");
        } else if (f.kind == "settings" && newest_settings.contains(f.prefix) &&
                   version_key(newest_settings[f.prefix]) > key) {
            note = i18n::tr("Réglages d'une ancienne version, repris par une version plus récente",
                            "Settings of an old version, carried over by a newer one");
            recommended = true;
        } else if (f.kind == "settings") {
            note =
                i18n::tr("Réglages et extensions : à garder si vous comptez réinstaller ce produit",
                         "Settings and plugins: keep them if you plan to reinstall this product");
        } else if (status == "uninstalled") {
            // Settings never get this far, so what remains here is data such as caches and logs.
            note = i18n::tr("Produit désinstallé", "Uninstalled product");
            recommended = true;
        } else if (key > version_key(pre->second)) {
            // The status can only be "old" by now, so `pre` points at a real entry. With 2024.1
            // installed, a cache of 2024.2 lands here and one of 2023.3 in the branch below.
            note = i18n::tr("Version plus récente qui n'est plus installée (essai ?)",
                            "Newer version that is no longer installed (a trial?)");
            recommended = true;
        } else {
            note = i18n::tr("Ancienne version, remplacée", "Old version, replaced");
            recommended = true;
        }
        // A folder whose exact version is installed is filed under the product's display name, any
        // other under its bare prefix. One family can thus give two drafts, which is why version
        // and programs are filled in for each.
        const std::string product_key = inst != installed.end() ? inst->second.name : f.prefix;
        auto [draft, fresh] = drafts.try_emplace(product_key);
        // Done once, when the draft is created. The prefix test also fits longer product names,
        // but the first match in text order is taken: for "PyCharm", "PyCharm2024.1" comes before
        // "PyCharmCE2024.1".
        if (fresh && pre != prefixes.end()) {
            for (const auto& [dir, product] : installed) {
                if (!dir.starts_with(f.prefix)) continue;
                draft->second.installedVersion = product.version;
                break;
            }
        }
        // Open products of this family lock their folders, old ones too.
        if (inst != installed.end())
            draft->second.programs.insert(inst->second.programs.begin(),
                                          inst->second.programs.end());
        // The prefix may also match a longer product name and bring in its programs. A larger set
        // can only withdraw advice in build(), not add any.
        if (pre != prefixes.end()) {
            for (const auto& [dir, product] : installed)
                if (dir.starts_with(f.prefix))
                    draft->second.programs.insert(product.programs.begin(), product.programs.end());
        }
        draft->second.items.push_back({f.path, f.kind, f.version, status, recommended, note});
    }
    return drafts;
}

// ------------------------------------------------------------ VS Code family

const std::vector<Editor>& editors() {
    // The install folders of all systems stand in one list, because a path that does not exist is
    // simply passed over. A leading "~" is not expanded here; vscode_family() replaces it with the
    // home folder.
    static const std::vector<Editor> TABLE = {
        {"Cursor",
         "Cursor",
         "Cursor",
         ".cursor/extensions",
         {"~/AppData/Local/Programs/cursor", "/opt/cursor", "/usr/share/cursor"},
         {"cursor"}},
        {"VS Code",
         "Visual Studio Code",
         "Code",
         ".vscode/extensions",
         {"~/AppData/Local/Programs/Microsoft VS Code", "C:\\Program Files\\Microsoft VS Code",
          "/usr/share/code", "/opt/visual-studio-code", "/snap/code/current/usr/share/code"},
         {"code"}},
    };
    return TABLE;
}

Drafts vscode_family(const risk_classifier::Roots& roots) {
    return vscode_family(roots, editors());
}

namespace {

// The version part of an extension folder's name: its first "-" part made
// of dot-separated runs of digits, holding at least one dot.
std::optional<size_t> version_part(const std::vector<std::string_view>& parts) {
    // "ms-python.python-2024.1.0-darwin-arm64" has the parts "ms", "python.python", "2024.1.0",
    // "darwin" and "arm64". The second has a dot but no digits, so the answer is 2.
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string_view p = parts[i];
        if (p.find('.') == std::string_view::npos) continue;
        bool ok = true;
        size_t start = 0;
        while (ok) {
            size_t dot = p.find('.', start);
            std::string_view piece =
                p.substr(start, dot == std::string_view::npos ? dot : dot - start);
            // An empty piece fails, so "1.", ".5" and "1..2" are not versions.
            ok = !piece.empty() && std::ranges::all_of(piece, is_digit);
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        if (ok) return i;
    }
    return std::nullopt;
}

// The parts are views into `name`, which must outlive them. There is always at least one, and two
// dashes in a row give an empty part, so joining the parts with "-" restores the name exactly.
std::vector<std::string_view> dash_parts(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dash = name.find('-', start);
        parts.push_back(name.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    return parts;
}

}  // namespace

// For each editor, the commit in its product.json tells which cached data is in use, and its
// extensions.json tells which extension folders are. When either file gives no answer, nothing
// that depends on it is recommended.
Drafts vscode_family(const risk_classifier::Roots& roots, const std::vector<Editor>& table) {
    const fs::path& home = roots.home;
    const fs::path config_base =
        platform::layout(home.string(), static_cast<platform::Os>(roots.os)).config;
    Drafts drafts;
    for (const auto& editor : table) {
        std::vector<fs::path> candidates = {fs::path("/Applications") / (editor.app + ".app") /
                                            "Contents/Resources/app/product.json"};
        for (const auto& folder : editor.install) {
            // Drops the "~/" before joining: an absolute remainder would replace the home folder
            // instead of extending it. The std::min keeps a lone "~" from throwing, since substr()
            // refuses a start beyond the end.
            fs::path base = folder.starts_with('~')
                                ? home / folder.substr(std::min<size_t>(2, folder.size()))
                                : fs::path(folder);
            candidates.push_back(base / "resources/app/product.json");
        }
        // Stays empty when no product.json reads or it holds no commit; the installed version is
        // then unknown.
        std::optional<std::string> commit;
        if (auto product = first_json(candidates); product && product->is_object()) {
            auto c = product->find("commit");
            if (c != product->end() && c->is_string()) commit = c->get<std::string>();
        }

        std::vector<ItemDraft> items;
        const fs::path config = config_base / editor.config_name;
        for (const auto& entry : walker::children(config / "CachedData", true)) {
            if (!is_dir(entry)) continue;
            const std::string name = name_of(entry);
            const std::string version = first_chars(name, 10);
            // The whole name is compared; the ten characters of `version` are only for display.
            if (commit && name == *commit) {
                items.push_back({entry, "cachedData", version, "current", false,
                                 i18n::tr("Version installée", "Installed version")});
            } else {
                // Without a known commit, the folder in use cannot be told from the old ones. They
                // are then all listed, but none is recommended.
                items.push_back({entry, "cachedData", version, "old", commit.has_value(),
                                 i18n::tr("Données d'une ancienne version de l'éditeur",
                                          "Data from an old version of the editor")});
            }
        }
        if (is_dir(config / "CachedExtensionVSIXs")) {
            items.push_back({config / "CachedExtensionVSIXs", "vsix", "", "old", true,
                             i18n::tr("Paquets d'extensions téléchargés, déjà installés",
                                      "Downloaded extension packages, already installed")});
        }

        const fs::path extensions = home / editor.extensions;
        std::set<std::string> listed;
        if (auto text = read_text(extensions / "extensions.json")) {
            // A file that does not parse becomes null, which is no array, so `listed` stays empty
            // as if the file were missing.
            auto j = json_read::parse(*text).value_or(nlohmann::json());
            if (j.is_array()) {
                for (const auto& e : j) {
                    if (!e.is_object()) continue;
                    auto loc = e.find("relativeLocation");
                    if (loc != e.end() && loc->is_string()) listed.insert(loc->get<std::string>());
                }
            }
        }
        // An empty list says nothing about which extensions are in use. Going on would make every
        // folder look unlisted, so no extension is offered at all.
        if (!listed.empty()) {
            struct Folder {
                fs::path path;
                std::string version, name;
            };
            std::map<std::string, std::vector<Folder>> by_id;
            for (const auto& entry : walker::children(extensions, true)) {
                if (!is_dir(entry)) continue;
                const std::string name = name_of(entry);
                auto parts = dash_parts(name);
                auto v = version_part(parts);
                if (!v) continue;
                std::string id;
                for (size_t i = 0; i < *v; ++i) {
                    if (i > 0) id.push_back('-');
                    id.append(parts[i]);
                }
                // Grouped without regard to case and without what follows the version, so
                // "Foo.Bar-1.2.0" and "foo.bar-1.3.0-linux-x64" are two versions of "foo.bar".
                by_id[text::lower_unicode(id)].push_back({entry, std::string(parts[*v]), name});
            }
            for (const auto& [id, folders] : by_id) {
                // A lone folder has no other version beside it that could have replaced it, so it
                // is not offered even when unlisted.
                if (folders.size() < 2) continue;
                for (const auto& f : folders) {
                    // The list holds folder names, so the full name is compared: with
                    // "foo.bar-1.3.0" listed, only "foo.bar-1.2.0" is offered.
                    if (listed.contains(f.name)) continue;
                    items.push_back({f.path, "extension", f.version, "old", true,
                                     text::subst(i18n::tr("{} : ancienne version, remplacée",
                                                          "{}: old version, replaced"),
                                                 {id})});
                }
            }
        }

        // An editor that is installed but has nothing to remove still gets a draft; one with
        // neither a commit nor leftovers does not appear.
        if (!commit && items.empty()) continue;
        ProductDraft draft;
        if (commit) draft.installedVersion = first_chars(*commit, 10);
        draft.items = std::move(items);
        draft.programs = editor.programs;
        drafts[editor.name] = std::move(draft);
    }
    return drafts;
}

// ------------------------------------------------------------------ inventory

nlohmann::ordered_json to_json(const IdeItem& item) {
    // Keys are written in the order they are added, so those of the storage row come before the
    // item's own.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    storage_analyzer::put_entry(out, item.entry);
    out["itemKind"] = item.itemKind;
    out["version"] = item.version;
    out["status"] = item.status;
    out["recommended"] = item.recommended;
    out["note"] = item.note;
    return out;
}

nlohmann::ordered_json to_json(const IdeProduct& product) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = product.name;
    out["family"] = product.family;
    out["installedVersion"] =
        product.installedVersion ? nlohmann::ordered_json(*product.installedVersion) : nullptr;
    // `items` refers to a value inside `out`, and ordered_json keeps its members in a vector that
    // may move when a key is added. The array must therefore be filled before the next key is set.
    auto& items = out["items"] = nlohmann::ordered_json::array();
    for (const auto& item : product.items) items.push_back(to_json(item));
    out["reclaimable"] = product.reclaimable;
    out["running"] = product.running;
    return out;
}

namespace {

// Gives nothing when the folder's metadata cannot be read, for example because it disappeared
// after the draft was made.
std::optional<IdeItem> convert(const ItemDraft& draft, const filesystem_scanner::ScanIndex* index,
                               const risk_classifier::Roots& roots) {
    auto meta = storage_analyzer::meta_of(draft.path);
    if (!meta) return std::nullopt;
    IdeItem item;
    item.entry = storage_analyzer::entry_for(draft.path, *meta, index, roots);
    // The index may be absent or give no size for this folder, which is then measured on disk. No
    // caller's token reaches this point, so an inventory cannot be stopped midway. If measuring
    // fails too, the size stays unknown.
    if (!item.entry.allocated) {
        if (auto size = storage_analyzer::measure_size(draft.path, op_always()))
            item.entry.allocated = size->bytes;
    }
    item.itemKind = draft.itemKind;
    item.version = draft.version;
    item.status = draft.status;
    item.recommended = draft.recommended;
    item.note = draft.note;
    return item;
}

IdeProduct build(const std::string& name, const std::string& family, const ProductDraft& draft,
                 const filesystem_scanner::ScanIndex* index, const risk_classifier::Roots& roots,
                 const std::set<std::string>& running) {
    IdeProduct product;
    product.name = name;
    product.family = family;
    product.installedVersion = draft.installedVersion;
    // One running program is enough to mark the whole product. Names are compared exactly, so
    // `running` must hold them in the form the drafts use: lower case, without ".exe" or ".sh".
    product.running = std::ranges::any_of(
        draft.programs, [&](const std::string& p) { return running.contains(p); });
    // Each task writes only its own slot, so no lock is needed and the items keep the order of the
    // drafts whichever finishes first.
    std::vector<std::optional<IdeItem>> converted(draft.items.size());
    tbb::parallel_for(size_t{0}, draft.items.size(),
                      [&](size_t i) { converted[i] = convert(draft.items[i], index, roots); });
    for (auto& c : converted) {
        if (!c) continue;
        // This must happen before the sum below, so that a running product counts nothing as
        // reclaimable.
        if (product.running && c->recommended) {
            c->recommended = false;
            c->note = i18n::tr("Application ouverte : fermez-la avant de supprimer ces données.",
                               "The app is open: close it before removing this data.");
        }
        product.items.push_back(std::move(*c));
    }
    // Newest version first, then known sizes before unknown ones, then the largest. For cached
    // data the version is the start of a commit, so its digits give a fixed order but say nothing
    // about age: "a1b22" gives {1, 22}.
    std::ranges::stable_sort(product.items, [](const IdeItem& a, const IdeItem& b) {
        auto ka = version_key(a.version), kb = version_key(b.version);
        if (ka != kb) return ka > kb;
        if (a.entry.allocated.has_value() != b.entry.allocated.has_value())
            return a.entry.allocated.has_value();
        return a.entry.allocated.value_or(0) > b.entry.allocated.value_or(0);
    });
    // Only recommended items count, and one of unknown size adds 0, so the sum can be lower than
    // what removal would free.
    for (const auto& item : product.items)
        if (item.recommended) product.reclaimable += item.entry.allocated.value_or(0);
    return product;
}

}  // namespace

std::vector<IdeProduct> inventory(const Drafts& jetbrains_drafts, const Drafts& vscode_drafts,
                                  const filesystem_scanner::ScanIndex* index,
                                  const risk_classifier::Roots& roots,
                                  const std::set<std::string>& running) {
    // Holds pointers into the two maps instead of copies. They stay valid because the maps are not
    // changed and the parallel loop ends before this function returns.
    std::vector<std::tuple<const std::string*, std::string, const ProductDraft*>> list;
    for (const auto& [name, draft] : jetbrains_drafts)
        list.emplace_back(&name, "jetbrains", &draft);
    for (const auto& [name, draft] : vscode_drafts) list.emplace_back(&name, "vscode", &draft);
    std::vector<IdeProduct> products(list.size());
    // build() starts a parallel loop of its own inside this one; TBB runs both on the same pool of
    // threads. Results go to separate slots here too.
    tbb::parallel_for(size_t{0}, list.size(), [&](size_t i) {
        const auto& [name, family, draft] = list[i];
        products[i] = build(*name, family, *draft, index, roots, running);
    });
    // The sort is stable, so products with equal sums, such as several at 0, stay in list order:
    // JetBrains before VS Code, each by name.
    std::ranges::stable_sort(products, [](const IdeProduct& a, const IdeProduct& b) {
        return a.reclaimable > b.reclaimable;
    });
    return products;
}

std::vector<IdeProduct> inventory(const filesystem_scanner::ScanIndex* index,
                                  const risk_classifier::Roots& roots) {
    // The temporary drafts live until the call returns, as long as the pointers taken from them
    // are used. The running programs are read once, so all products are judged against the same
    // moment.
    return inventory(jetbrains(roots), vscode_family(roots), index, roots,
                     platform::running_apps());
}

}  // namespace ide_cleanup
