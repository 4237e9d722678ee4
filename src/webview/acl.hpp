// The guard on the shell's built-in "plugin:…" commands: which of them the
// page of window "main" may call. The application's own commands are not
// guarded by this table; every command is refused to any other origin.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace webview {

// The built-in commands window "main" may call, "plugin:" included.
extern const std::array<std::string_view, 99> ALLOWED_SHELL_COMMANDS;

bool is_shell_command(std::string_view command);

// Whether `origin` (scheme://host[:port]) is the page's own.
bool is_own_origin(std::string_view origin);

// The origin (scheme://host[:port]) of an address, empty when it has none.
std::string origin_of(std::string_view uri);

// The refusal text.
std::string not_allowed(std::string_view command);

// Checks one call: from window `label`, from a page of `origin`. The
// application's own commands pass for the own page of "main"; a built-in
// command passes only when it is in the table as well.
std::expected<void, std::string> guard(std::string_view command, std::string_view label,
                                       std::string_view origin);

}  // namespace webview
