/*
 * Finds the user's projects folder and lays out the table of developer folders to be measured. The
 * result of projects_root has the type folder_table takes as its projects argument, so a home
 * without such a folder simply yields a table without that row. The table only joins paths and
 * never looks at the disk, while projects_root tests each candidate there.
 */
#include "storage/developer_folders.hpp"

#include <sys/stat.h>

#include "rules/risk_classifier.hpp"
#include "shell/i18n.hpp"

namespace developer_folders {

// The risk field is a string_view, so whatever is put there must outlive the row; the string
// literals used here do. Names and notes are translated now, and a later change of language needs
// a new table.
std::vector<FolderRow> folder_table(const fs::path& home, const platform::Layout& layout,
                                    const std::optional<fs::path>& projects) {
    using i18n::tr;
    // The Cursor, Yarn and JetBrains rows follow the layout's folders, which need not lie under
    // home; the Docker, npm and Cargo rows are fixed below home.
    const fs::path config(layout.config), cache(layout.cache);
    std::vector<FolderRow> rows;
    if (projects)
        rows.push_back({"rust", tr("Projets", "Projects"), *projects, "attention",
                        tr("Sources et compilations : ne rien supprimer globalement",
                           "Sources and builds: never delete wholesale")});
    rows.push_back({"cursor", "Cursor", config / "Cursor", "protege",
                    tr("Conversations, snapshots et bases actives à protéger",
                       "Conversations, snapshots and active databases to protect")});
    rows.push_back({"docker", "Docker Desktop", home / ".docker/desktop", "protege",
                    tr("Ne jamais supprimer le dossier Docker ou ses volumes directement",
                       "Never delete the Docker folder or its volumes directly")});
    rows.push_back(
        {"npm", tr("Cache npm", "npm cache"), home / ".npm", "cache",
         tr("Cache de téléchargements npm, recréable", "npm download cache, recreatable")});
    rows.push_back({"yarn", tr("Cache Yarn", "Yarn cache"), cache / "yarn", "cache",
                    tr("Cache Yarn, recréable", "Yarn cache, recreatable")});
    rows.push_back({"jetbrains", tr("Cache JetBrains", "JetBrains cache"), cache / "JetBrains",
                    "attention",
                    tr("Vérifier les versions installées avant nettoyage",
                       "Check installed versions before cleaning")});
    rows.push_back({"cargo", tr("Répertoire Cargo", "Cargo folder"), home / ".cargo", "attention",
                    tr("Peut contenir des outils et des sources de crates",
                       "May contain tools and crate sources")});
    return rows;
}

namespace {

bool is_folder(const fs::path& p) {
    struct stat st {};
    // stat follows links, so a projects folder that is a link to a folder counts; a missing or
    // unreachable path counts as no folder.
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<fs::path> projects_root(const fs::path& home) {
    // This place wins over the classifier's roots even when several of them exist.
    if (fs::path sites = home / "Sites/localhost/rust"; is_folder(sites)) return sites;
    for (const auto& p :
         risk_classifier::Roots::for_os(home, static_cast<uint8_t>(platform::Os::Linux)).projects)
        if (is_folder(p)) return p;
    return std::nullopt;
}

}  // namespace developer_folders
