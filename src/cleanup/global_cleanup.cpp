#include "cleanup/global_cleanup.hpp"

#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "storage/file_search.hpp"

namespace global_cleanup {

namespace {

// clang-format off
constexpr std::array<Category, 8> TABLE{
    Category{
        "dev_caches",
        {"Caches de développement",
         "Development caches"},
        {"npm, pnpm, Yarn, pip, Gradle, Playwright, caches de Cursor et VS Code (et Xcode DerivedData sous macOS).",
         "npm, pnpm, Yarn, pip, Gradle, Playwright, Cursor and VS Code caches (and Xcode DerivedData on macOS)."},
        {"Les outils retéléchargent ou recalculent ces données au prochain usage (connexion réseau nécessaire).",
         "The tools download or rebuild this data the next time they run (network connection needed)."},
        true,
        true,
    },
    Category{
        "user_caches",
        {"Caches d'applications",
         "App caches"},
        {"Caches des applications (~/Library/Caches, ~/.cache, ou fichiers temporaires et caches des navigateurs sous Windows). Les caches gérés par le système sont exclus.",
         "Application caches (~/Library/Caches, ~/.cache, or temporary files and browser caches on Windows). Caches managed by the system are excluded."},
        {"Les applications recréent leurs caches ; leur premier lancement peut être plus lent.",
         "Apps recreate their caches; their first launch may be slower."},
        false,
        true,
    },
    Category{
        "old_logs",
        {"Journaux anciens",
         "Old logs"},
        {"Fichiers de ~/Library/Logs non modifiés depuis le délai choisi, y compris les rapports de plantage.",
         "Files in ~/Library/Logs not modified within the chosen period, including crash reports."},
        {"Ces journaux ne servent plus qu'à diagnostiquer des problèmes passés.",
         "These logs are only useful for diagnosing past problems."},
        false,
        true,
    },
    Category{
        "build_artifacts",
        {"Dépendances et compilations de projets",
         "Project dependencies and builds"},
        {"Dossiers recréables de vos projets, seulement à côté de leur fichier témoin et ignorés par Git : target (Rust), node_modules, .next, .nuxt (Node.js), .venv (Python), vendor (PHP), Pods (CocoaPods), .gradle, build (Gradle), obj, bin (.NET). Les compilations sont cochées d'office, les dépendances à vérifier.",
         "Rebuildable folders of your projects, only next to their marker file and ignored by Git: target (Rust), node_modules, .next, .nuxt (Node.js), .venv (Python), vendor (PHP), Pods (CocoaPods), .gradle, build (Gradle), obj, bin (.NET). Build output is selected by default, dependencies are left for you to check."},
        {"La prochaine compilation repartira de zéro ; les dépendances se réinstallent avec npm install, pip install, composer install… (connexion réseau nécessaire).",
         "The next build starts from scratch; dependencies reinstall with npm install, pip install, composer install… (network connection needed)."},
        true,
        true,
    },
    Category{
        "installers",
        {"Installateurs",
         "Installers"},
        {"Images disque et paquets d'installation (.dmg, .pkg, .exe, .msi, .deb, .rpm, .AppImage, .iso…) dans Téléchargements, Bureau et Documents.",
         "Disk images and installer packages (.dmg, .pkg, .exe, .msi, .deb, .rpm, .AppImage, .iso…) in Downloads, Desktop and Documents."},
        {"Inutiles une fois l'application installée ; il faudra les retélécharger pour réinstaller.",
         "Not needed once the app is installed; download them again to reinstall."},
        true,
        false,
    },
    Category{
        "archives",
        {"Archives volumineuses",
         "Large archives"},
        {"Fichiers compressés au-delà de la taille choisie dans Téléchargements, Bureau et Documents.",
         "Compressed files above the chosen size in Downloads, Desktop and Documents."},
        {"Vérifiez que leur contenu a été extrait ou sauvegardé ailleurs.",
         "Check that their contents were extracted or backed up elsewhere."},
        true,
        false,
    },
    Category{
        "old_downloads",
        {"Anciens téléchargements",
         "Old downloads"},
        {"Éléments de Téléchargements non modifiés depuis le délai choisi.",
         "Items in Downloads not modified within the chosen period."},
        {"Ce sont des fichiers personnels : vérifiez chacun avant de le supprimer.",
         "These are personal files: check each one before deleting it."},
        true,
        false,
    },
    Category{
        "corrupted_dbs",
        {"Bases Cursor marquées corrompues",
         "Cursor databases marked corrupted"},
        {"Anciennes bases state.vscdb.corrupted.* de Cursor.",
         "Old state.vscdb.corrupted.* databases from Cursor."},
        {"Protégées : elles peuvent contenir des conversations. À examiner manuellement, jamais supprimées par Vontrel.",
         "Protected: they may contain conversations. Review them by hand; Vontrel never deletes them."},
        true,
        false,
    },
};
// clang-format on

constexpr std::string_view RULE_KEYS[] = {"folder", "extensions", "minAgeDays", "minSizeMib"};
constexpr std::string_view CONFIG_KEYS[] = {"categories",    "downloadAgeDays",    "logAgeDays",
                                            "archiveMinMib", "nodeModulesAgeDays", "customRules"};

}  // namespace

std::span<const Category> category_table() {
    return TABLE;
}

std::vector<const Category*> categories() {
    std::vector<const Category*> rows;
    for (const auto& row : TABLE)
        if (row.id != "old_logs") rows.push_back(&row);
    return rows;
}

nlohmann::ordered_json to_json(const Category& row) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = row.id;
    out["label"] = i18n::tr(row.label.fr, row.label.en);
    out["description"] = i18n::tr(row.description.fr, row.description.en);
    out["consequence"] = i18n::tr(row.consequence.fr, row.consequence.en);
    out["deep"] = row.deep;
    out["preselect"] = row.preselect;
    return out;
}

std::vector<std::string_view> selected_ids(const GlobalConfig& config) {
    std::vector<std::string_view> ids;
    for (const auto& row : TABLE)
        for (const auto& wanted : config.categories)
            if (wanted == row.id) {
                ids.push_back(row.id);
                break;
            }
    return ids;
}

std::vector<std::string> rule_extensions(const CustomRule& rule) {
    std::vector<std::string> out;
    for (const auto& typed : rule.extensions)
        if (auto clean = file_search::normalize_extension(typed)) out.push_back(std::move(*clean));
    return out;
}

GlobalConfig GlobalConfig::preset(std::string_view mode) {
    GlobalConfig config;
    config.categories.clear();
    const bool deep = mode == "deep";
    for (const Category* row : global_cleanup::categories())
        if (deep || !row->deep) config.categories.emplace_back(row->id);
    return config;
}

nlohmann::ordered_json to_json(const CustomRule& rule) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["folder"] = rule.folder;
    out["extensions"] = rule.extensions;
    out["minAgeDays"] = rule.minAgeDays;
    out["minSizeMib"] = rule.minSizeMib;
    return out;
}

nlohmann::ordered_json to_json(const GlobalConfig& config) {
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    for (const auto& rule : config.customRules) rules.push_back(to_json(rule));
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["categories"] = config.categories;
    out["downloadAgeDays"] = config.downloadAgeDays;
    out["logAgeDays"] = config.logAgeDays;
    out["archiveMinMib"] = config.archiveMinMib;
    out["nodeModulesAgeDays"] = config.nodeModulesAgeDays;
    out["customRules"] = std::move(rules);
    return out;
}

std::expected<CustomRule, std::string> rule_from_json(const nlohmann::json& value) {
    CustomRule rule;
    json_read::Record r(value, "struct CustomRule", RULE_KEYS);
    r.field(0, rule.folder);
    r.field(1, rule.extensions);
    r.field(2, rule.minAgeDays);
    r.field(3, rule.minSizeMib);
    return r.finish(std::move(rule));
}

std::expected<GlobalConfig, std::string> from_json(const nlohmann::json& value) {
    GlobalConfig config = GlobalConfig::preset("quick");
    json_read::Record r(value, "struct GlobalConfig", CONFIG_KEYS);
    r.field(0, config.categories);
    r.field(1, config.downloadAgeDays);
    r.field(2, config.logAgeDays);
    r.field(3, config.archiveMinMib);
    r.field(4, config.nodeModulesAgeDays);
    r.field(5, config.customRules, json_read::list_of(&rule_from_json));
    return r.finish(std::move(config));
}

}  // namespace global_cleanup
