// What the desktop opens for the user: an item shown in the file manager, a
// web address in the browser.
#pragma once

#include <expected>
#include <string>

namespace platform {

// What the desktop's opener was started for.
enum class Opening { file, file_manager };

// Why the desktop's opener (xdg-open) could not be started for `what`, `err`
// the runner's error: a sentence that says the program was not found when it
// is missing, else one with the system's reason.
std::string opener_failure(int err, Opening what);

// Shows the item in the file manager, or at least opens its folder; when
// neither the file manager nor xdg-open answers, fails with a sentence that
// says so (`opener_failure`).
std::expected<void, std::string> reveal(const std::string& path);
// The percent-encoded file URI of an absolute path.
std::expected<std::string, std::string> file_uri(const std::string& path);

// Starts the desktop's opener on a web address without waiting; when it cannot
// be started, fails with a sentence that says so and gives the address to open
// by hand.
std::expected<void, std::string> open_url(const std::string& target);

}  // namespace platform
