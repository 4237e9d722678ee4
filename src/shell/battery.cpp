/*
 * Decides whether the machine runs on battery from the supplies listed in sysfs: it gathers those
 * of type Mains, then requires each to read as off line. Any doubt answers false.
 */
#include "shell/battery.hpp"

#include <dirent.h>

#include <string_view>
#include <vector>

#include "shell/bounded_reads.hpp"
#include "shell/file_io.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"

namespace platform {

bool on_battery() {
    return on_battery("/sys/class/power_supply");
}

bool on_battery(const std::string& power_supply_dir) {
    file_io::Dir dir(::opendir(power_supply_dir.c_str()));
    if (!dir) return false;
    std::vector<std::string> mains;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string supply = paths::join(power_supply_dir, name);
        auto type = file_io::read_system_file(supply + "/type");
        if (type && text::trim(*type) == "Mains") mains.push_back(std::move(supply));
    }
    // Without this, a machine that lists no mains supply would pass the loop below and count as on
    // battery.
    if (mains.empty()) return false;
    for (const auto& supply : mains) {
        auto online = file_io::read_system_file(supply + "/online");
        // With two supplies reading "0" and "1", the second settles it: false.
        if (!online || text::trim(*online) != "0") return false;
    }
    return true;
}

}  // namespace platform
