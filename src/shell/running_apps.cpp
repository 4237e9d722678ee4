/*
 * Walks the numeric folders of /proc and gathers each process's name from its comm file, completed
 * from cmdline where the kernel may have cut it, into a set where processes of one name count
 * once.
 */
#include "shell/running_apps.hpp"

#include <dirent.h>

#include "shell/bounded_reads.hpp"
#include "shell/file_io.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"

namespace platform {

std::string app_name(std::string_view raw) {
    // Lower-casing comes before the ending is looked for, so "Setup.EXE" gives "setup";
    // "a.exe.exe" gives "a".
    std::string name = text::lower_unicode(raw);
    while (name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

std::set<std::string> running_apps() {
    std::set<std::string> names;
    file_io::Dir proc(::opendir("/proc"));
    if (!proc) return names;
    while (dirent* entry = ::readdir(proc.get())) {
        std::string_view pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::string base = paths::join("/proc", pid);
        auto comm = file_io::read_system_file(base + "/comm");
        if (!comm) continue;  // the process has just ended
        if (comm->ends_with('\n')) comm->pop_back();
        std::string name = *comm;
        // The kernel keeps only 15 bytes of the name; the program's own
        // argument gives the rest when it agrees with them.
        if (comm->size() == 15) {
            if (auto cmdline = file_io::read_system_file(base + "/cmdline")) {
                // The arguments in cmdline are separated by NUL bytes, so reading it as a C string
                // stops after the first one.
                std::string_view arg0(cmdline->c_str());
                auto slash = arg0.rfind('/');
                if (slash != std::string_view::npos) arg0.remove_prefix(slash + 1);
                if (arg0.starts_with(*comm)) name = arg0;
            }
        }
        names.insert(app_name(name));
    }
    return names;
}

}  // namespace platform
