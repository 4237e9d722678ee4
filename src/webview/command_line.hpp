// The program's command line, read before anything of the desktop starts:
// "--help" and "--version" answer on standard output and an unknown
// argument is refused, none of them needing a display.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webview {

struct CommandLine {
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    // With Refuse: the first argument that is not one of ours.
    std::string refused;
};

// Reads `args` (args[0] is the program). The switches the window takes,
// "--automation" and "--background", are left to their readers. Any other
// argument but "--help" (or "-h") and "--version" refuses the whole line;
// else "--help" wins over "--version".
CommandLine read_command_line(const std::vector<std::string>& args);

// The usage text, every option with one line about it, in the current
// language; `program` is the name it was started by.
std::string usage_text(std::string_view program);

// "vontrel 0.9.0".
std::string version_text();

// Answers the command line when it does not start the program: prints the
// usage or the version (standard output), or the refusal with the usage
// (standard error), and gives the exit status; -1 for a line that starts
// the program.
int answer_command_line(const std::vector<std::string>& args);

}  // namespace webview
