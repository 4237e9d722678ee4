// The applications screen's commands. This system installs no application
// bundles: the listing and the developer's uninstaller refuse at once; the
// leftovers of a bundle, the measured row of any path (which the archive
// screen also uses for each file or folder the user picks) and whether a
// path exists answer as anywhere.
#include <sys/stat.h>

#include "app/commands.hpp"
#include "devsys/app_uninstaller.hpp"
#include "shell/i18n.hpp"
#include "shell/op_slot.hpp"
#include "storage/storage_analyzer.hpp"

namespace app {

namespace au = app_uninstaller;
namespace sa = storage_analyzer;

void wire_apps_commands(Dispatcher& d) {
    d.wire("list_apps", [](Call&) -> Answer {
        return std::unexpected(
            i18n::tr("La désinstallation d'applications est disponible sous macOS et Windows.",
                     "Uninstalling applications is available on macOS and Windows."));
    });

    // "name" and "publisher" are read and not used: the application is
    // known from its bundle alone.
    d.wire("app_leftovers",
           args(arg::path("path"), arg::opt_text("name"), arg::opt_text("publisher")),
           [](Call& c, std::string path, std::optional<std::string>,
              std::optional<std::string>) -> Answer {
               return reading_index(
                   c, [&](const filesystem_scanner::ScanIndex* idx, const auto& roots) -> Answer {
                       auto rows = au::leftovers(path, idx, roots);
                       if (!rows) return std::unexpected(rows.error());
                       nlohmann::ordered_json out = nlohmann::ordered_json::array();
                       for (const auto& row : *rows) out.push_back(au::to_json(row));
                       return out;
                   });
           });

    d.wire("app_entry", args(arg::path("path")), [](Call& c, std::string path) -> Answer {
        auto roots = c.state().roots();
        auto holder = c.state().index;
        return shell::join([&]() -> Answer {
            auto meta = sa::meta_of(path);
            if (!meta)
                return std::unexpected(
                    i18n::tr("Application introuvable.", "Application not found."));
            sa::Entry entry;
            {
                std::shared_lock read(holder->lock);
                entry =
                    sa::entry_for(path, *meta, holder->index ? &*holder->index : nullptr, roots);
            }
            if (!entry.allocated) {
                if (auto m = sa::measure_size(path, op_always())) entry.allocated = m->bytes;
            }
            return sa::to_json(entry);
        });
    });

    d.wire("app_installed", args(arg::path("key")), [](Call&, std::string key) -> Answer {
        struct stat st {};
        return ::stat(key.c_str(), &st) == 0;
    });

    // Its "key" is not read: whatever it is sent, the call fails with its
    // message.
    d.wire("run_uninstaller", [](Call&) -> Answer {
        return std::unexpected(i18n::tr("Désinstalleur d'éditeur : Windows uniquement.",
                                        "Developer uninstaller: Windows only."));
    });
}

}  // namespace app
