// Commands run through the user's login shell.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "shell/process.hpp"

namespace platform {

// Runs `command` with the user's login shell ($SHELL when it names a regular
// file, else /bin/sh) as "-lc command", and answers the last 6 lines of its
// output and error; a failing command fails with them or a fixed message.
// Past `timeout_ms` the shell and everything it started are killed and the
// run fails with the time-out message naming the command's first word.
inline constexpr int USER_SHELL_TIMEOUT_MS = 10 * 60 * 1000;
// The same run with its streams as they came: fails only when the shell
// cannot start (the system's text) or at the limit (the time-out message).
std::expected<process::Result, std::string> login_shell(const std::string& command,
                                                        const std::optional<std::string>& cwd,
                                                        int timeout_ms);
// What `user_shell` makes of a finished run: the last 6 lines of its output
// then error, or the failure with them or the fixed message.
std::expected<std::string, std::string> shell_answer(const process::Result& done);
std::expected<std::string, std::string> user_shell(const std::string& command,
                                                   const std::optional<std::string>& cwd,
                                                   int timeout_ms = USER_SHELL_TIMEOUT_MS);

}  // namespace platform
