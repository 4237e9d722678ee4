/*
 * Decides from the arguments alone whether the program starts, and otherwise prints the reply and
 * gives the exit status. read_command_line sorts the arguments into one action, and
 * answer_command_line acts on it with the usage and version texts.
 */
#include "webview/command_line.hpp"

#include <cstdio>

#include "shell/i18n.hpp"
#include "shell/text.hpp"
#include "webview/manifest.hpp"

namespace webview {

// Every argument is read before choosing, so the order on the line does not matter: "--help --foo
// --bar" is refused with "--foo", the first unknown one, and not answered with the help.
CommandLine read_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool help = false, version = false, refused = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a != "--background" && a != "--automation" && !refused) {
            refused = true;
            line.refused = a;
        }
    }
    if (refused)
        line.action = CommandLine::Action::Refuse;
    else if (help)
        line.action = CommandLine::Action::Help;
    else if (version)
        line.action = CommandLine::Action::Version;
    return line;
}

// Each translation holds two "{}", which is why `program` is passed twice. A change to the usage
// lines has to keep the two languages and this list in step.
std::string usage_text(std::string_view program) {
    return text::subst(
        i18n::tr("Utilisation : {} [--background] [--automation]\n"
                 "       {} --help | --version\n"
                 "\n"
                 "Montre où va l'espace disque et le libère selon des règles de sécurité.\n"
                 "\n"
                 "  --background  démarre caché, avec l'icône de la zone de notification,\n"
                 "                quand la veille est activée (l'entrée de démarrage avec\n"
                 "                la session le passe)\n"
                 "  --automation  permet à WebDriver de piloter la fenêtre (tests de bout\n"
                 "                en bout ; jamais par défaut)\n"
                 "  -h, --help    affiche cette aide et quitte\n"
                 "  --version     affiche la version et quitte\n",
                 "Usage: {} [--background] [--automation]\n"
                 "       {} --help | --version\n"
                 "\n"
                 "Shows where your disk space goes and frees it under safety rules.\n"
                 "\n"
                 "  --background  start hidden, with the tray icon, when the background\n"
                 "                watch is on (the start-at-login entry passes it)\n"
                 "  --automation  let WebDriver drive the window (end-to-end tests; never\n"
                 "                on by default)\n"
                 "  -h, --help    print this help and exit\n"
                 "  --version     print the version and exit\n"),
        {std::string(program), std::string(program)});
}

std::string version_text() {
    return std::string(PROGRAM_NAME) + " " + std::string(identity::VERSION);
}

int answer_command_line(const std::vector<std::string>& args) {
    CommandLine line = read_command_line(args);
    // Leaves before the language is set, so a normal start finds it untouched.
    if (line.action == CommandLine::Action::Run) return -1;
    // The settings are not read yet: the environment's language speaks.
    i18n::set("system");
    // An empty argument list is possible, so args[0] is read only after checking.
    const std::string program = args.empty() ? std::string(PROGRAM_NAME) : args[0];
    switch (line.action) {
        case CommandLine::Action::Help:
            std::fputs(usage_text(program).c_str(), stdout);
            // Output is buffered, so a failed write, to a full disk for instance, may show only at
            // the flush; it then turns the status into 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        case CommandLine::Action::Version:
            std::fputs((version_text() + "\n").c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        // Only Refuse gets here, since Run has returned above. Status 2 sets a wrong command line
        // apart from a failed write.
        default:
            std::fputs(
                (text::subst(i18n::tr("{} : option inconnue « {} »\n", "{}: unknown option '{}'\n"),
                             {program, line.refused}) +
                 usage_text(program))
                    .c_str(),
                stderr);
            return 2;
    }
}

}  // namespace webview
