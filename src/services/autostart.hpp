// Start at login: the desktop's autostart entry that starts the program with
// "--background" when the user's session opens.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace autostart {

// The entry's file name in the autostart folder.
inline constexpr const char* ENTRY_NAME = "com.vontrel.desktop.desktop";

// The user's autostart folder: the configuration folder joined with "autostart".
std::filesystem::path folder();

// The running program's own path, for the entry's command.
std::string own_program();

// The entry's text: a desktop entry that runs `program` with "--background",
// the path quoted and escaped as desktop entries require (a path holding '%'
// is handed to /bin/sh as an argument, so that every desktop finds the
// program), and names `program` as its TryExec, so that a session skips the
// entry once the program is gone. Fails for a path that a desktop entry cannot hold (not UTF-8, or
// a control character other than a line feed, tab or carriage return).
std::expected<std::string, std::string> entry_text(const std::string& program);

// Writes the entry (whole, under a temporary name renamed over it) or removes
// it. Removing an entry that is not there succeeds. Fails with the system's
// text, naming the file, or with `entry_text`'s message.
std::expected<void, std::string> set(bool enabled, const std::filesystem::path& folder,
                                     const std::string& program);

// Whether the entry exists in `folder`.
bool present(const std::filesystem::path& folder);

}  // namespace autostart
