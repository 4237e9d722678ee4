#include "services/autostart.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "shell/durable_writes.hpp"
#include "shell/i18n.hpp"
#include "shell/identity.hpp"
#include "shell/private_folders.hpp"
#include "shell/process.hpp"
#include "shell/temporaries.hpp"
#include "shell/text.hpp"

namespace autostart {

namespace {

std::string error_on(const std::filesystem::path& path, int error) {
    return path.string() + " : " + process::error_text(error);
}

}  // namespace

std::filesystem::path folder() {
    return std::filesystem::path(g_get_user_config_dir()) / "autostart";
}

std::string own_program() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return identity::PROGRAM;
    return std::string(buf, static_cast<size_t>(n));
}

namespace {

// One argument of the Exec key's command line: in double quotes when it
// holds a character the desktop entry rules reserve, '"', '`', '$' and '\'
// then taking a backslash inside the quotes.
std::string exec_argument(std::string_view arg) {
    constexpr std::string_view RESERVED = " \t\n\r\"'\\><~|&;$*?#()`";
    if (!arg.empty() && arg.find_first_of(RESERVED) == std::string_view::npos)
        return std::string(arg);
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// The escapes of any string value of a desktop entry: backslash, line
// feed, tab, carriage return.
std::string string_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The command line as the Exec key's value: every '%' doubled (a literal
// percent sign, never a field code), then the escapes of any string value.
std::string exec_value(std::string_view command_line) {
    std::string doubled;
    for (char c : command_line) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    return string_value(doubled);
}

}  // namespace

std::expected<std::string, std::string> entry_text(const std::string& program) {
    // A desktop entry is UTF-8 text, and no escape writes the other control
    // characters.
    bool writable = text::valid_utf8(program) && !program.empty();
    for (unsigned char c : program)
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f) writable = false;
    if (!writable)
        return std::unexpected(text::subst(
            i18n::tr("Le chemin du programme ne peut pas figurer dans une entrée de démarrage : {}",
                     "The program's path cannot be written in a startup entry: {}"),
            {text::lossy_utf8(program)}));
    // Desktops that look the program up before expanding the field codes
    // (GLib) would look for a path still holding "%%": such a path goes to
    // the shell as an argument instead, the command being the shell itself.
    std::string command = program.find('%') == std::string::npos
                              ? exec_argument(program) + " --background"
                              : "/bin/sh -c " + exec_argument("exec \"$0\" --background") + " " +
                                    exec_argument(program);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vontrel\n"
           "Exec=" +
           exec_value(command) +
           "\n"
           // Once the program is gone (its package removed), the session
           // skips the entry instead of trying to start it.
           "TryExec=" +
           string_value(program) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> set(bool enabled, const std::filesystem::path& dir,
                                     const std::string& program) {
    std::filesystem::path entry = dir / ENTRY_NAME;
    if (!enabled) {
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(error_on(entry, errno));
        return {};
    }
    auto text = entry_text(program);
    if (!text) return std::unexpected(text.error());
    if (int error = file_io::make_private_dirs(dir)) return std::unexpected(error_on(dir, error));
    const std::filesystem::path temp = file_io::temporary_base(entry);
    if (int error = file_io::write_file_durably(entry, temp, *text, 0644))
        return std::unexpected(error_on(entry, error));
    return {};
}

bool present(const std::filesystem::path& dir) {
    struct stat st;
    return ::lstat((dir / ENTRY_NAME).c_str(), &st) == 0;
}

}  // namespace autostart
