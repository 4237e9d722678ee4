/*
 * Runs a command line through a shell and condenses what it printed into a short answer.
 * `login_shell` fails only when the run cannot be made or times out, so a command that ends with
 * an error still comes back as a result; `shell_answer` then decides between success and failure,
 * and `user_shell` chains the two.
 */
#include "shell/login_shell.hpp"

#include <cstdlib>
#include <string_view>

#include "shell/executables.hpp"
#include "shell/i18n.hpp"
#include "shell/text.hpp"

namespace platform {

std::expected<process::Result, std::string> login_shell(const std::string& command,
                                                        const std::optional<std::string>& cwd,
                                                        int timeout_ms) {
    std::string shell = "/bin/sh";
    const char* env = std::getenv("SHELL");
    if (env && text::valid_utf8(env)) shell = executable(shell, {env});

    process::Options run;
    // The whole command is one argument, so the shell itself parses its quotes, pipes and
    // variables, after reading the login profile because of -l.
    run.argv = {shell, "-lc", command};
    run.cwd = cwd;
    run.timeout_ms = timeout_ms;
    auto done = process::run(run);
    if (!done) return std::unexpected(process::error_text(done.error()));
    if (done->timed_out) {
        // "make -j4 all" gives "make"; without a space, find answers npos and substr keeps the
        // whole command.
        const std::string_view program = std::string_view(command).substr(0, command.find(' '));
        return std::unexpected(process::timed_out_message(program, timeout_ms));
    }
    return std::move(*done);
}

std::expected<std::string, std::string> shell_answer(const process::Result& done) {
    std::string all = text::lossy_utf8(done.out) + text::lossy_utf8(done.err);
    auto lines = text::split_lines(all);
    // Ten lines give 4, so indexes 4 to 9 are kept. The comparison comes first because the
    // unsigned subtraction would wrap with fewer than six lines.
    size_t first = lines.size() > 6 ? lines.size() - 6 : 0;
    std::string tail;
    for (size_t i = first; i < lines.size(); ++i) {
        if (i > first) tail.push_back('\n');
        tail.append(lines[i]);
    }
    // A command that succeeds without printing answers an empty string, not an error.
    if (done.success()) return tail;
    if (!tail.empty()) return std::unexpected(tail);
    return std::unexpected(i18n::tr("La commande a échoué.", "The command failed."));
}

std::expected<std::string, std::string> user_shell(const std::string& command,
                                                   const std::optional<std::string>& cwd,
                                                   int timeout_ms) {
    auto done = login_shell(command, cwd, timeout_ms);
    if (!done) return std::unexpected(done.error());
    return shell_answer(*done);
}

}  // namespace platform
