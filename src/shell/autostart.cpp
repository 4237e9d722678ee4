/*
 * Turns the start at login on or off by writing or removing one desktop entry in an autostart
 * folder. `set` builds the entry from the program path it is given, and `present` goes by the
 * entry's name alone, without reading its content.
 */
#include "shell/autostart.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "shell/file_io.hpp"

namespace autostart {

namespace {

std::string error_on(const std::filesystem::path& path, int error) {
    return path.string() + " : " + std::generic_category().message(error);
}

}  // namespace

std::filesystem::path folder() {
    return std::filesystem::path(g_get_user_config_dir()) / "autostart";
}

std::string own_program() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminator and cuts a long target silently, so a full buffer counts as a
    // failure; the bare name is then left to a PATH search.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "vontrel";
    return std::string(buf, static_cast<size_t>(n));
}

std::string entry_text(const std::string& program) {
    // Inside the quotes of an Exec key '"', '`', '$' and '\' take a backslash;
    // the key's value then doubles every backslash as any string value does.
    std::string quoted = "\"";
    for (char c : program) {
        // For /opt/a$b this pass gives "/opt/a\$b" and the next one "/opt/a\\$b"; a backslash in
        // the path ends up as four.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n')
            value += "\\n";
        else
            value += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vontrel\n"
           "Exec=" +
           value +
           " --background\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> set(bool enabled, const std::filesystem::path& dir,
                                     const std::string& program) {
    std::filesystem::path entry = dir / ENTRY_NAME;
    if (!enabled) {
        // An entry already gone counts as success, so turning the start off twice is fine.
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(error_on(entry, errno));
        return {};
    }
    if (int error = file_io::make_private_dirs(dir)) return std::unexpected(error_on(dir, error));
    std::filesystem::path temp = dir / (std::string(ENTRY_NAME) + ".tmp");
    if (int error = file_io::write_file_durably(entry, temp, entry_text(program), 0644)) {
        ::unlink(temp.c_str());
        return std::unexpected(error_on(entry, error));
    }
    return {};
}

bool present(const std::filesystem::path& dir) {
    struct stat st;
    // lstat does not follow links, so a symbolic link with a missing target still counts as
    // present.
    return ::lstat((dir / ENTRY_NAME).c_str(), &st) == 0;
}

}  // namespace autostart
