// The homes that sandboxed apps keep inside the home on Linux: a Snap's
// (~/snap/<app>/<revision>, "current" and "common") and a Flatpak's
// (~/.var/app/<id>), where the app keeps what it would keep in the home.
#pragma once

#include <optional>
#include <vector>

#include "rules/risk_classifier.hpp"

namespace sandboxes {

using risk_classifier::Path;
using risk_classifier::Roots;

// The name a sandboxed app's own home gives `path` in the home, on Linux: a
// Snap keeps what its app would keep in the home in ~/snap/<app>/<revision>
// (and "current", "common"), a Flatpak in ~/.var/app/<id>, its folders
// "config", "data" and "cache" standing for ~/.config, ~/.local/share and
// ~/.cache. So ~/snap/firefox/common/.mozilla/x is ~/.mozilla/x, and
// ~/.var/app/com.google.Chrome/config/google-chrome is
// ~/.config/google-chrome. None for a path elsewhere, or a sandbox home
// itself.
std::optional<Path> in_home(const Path& path, const Roots& roots);

// The sensitive places of `roots` as the sandboxed apps present now keep
// them in their own homes (`in_home`), those whose first folder is there:
// read from the disk.
std::vector<Path> sandboxed_sensitive(const Roots& roots);

}  // namespace sandboxes
