// The folders and files the user excluded from every cleanup: kept in the
// settings under "exclusions" and in the exclusions of the protected roots.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "safety/risk_classifier.hpp"
#include "shell/settings_manager.hpp"

namespace exclusions {

// The list as it is stored: absolute entries only, sorted by bytes, without
// repeats. No other normalisation ("/a" and "/a/" stay two entries).
std::vector<std::string> normalise(std::vector<std::string> paths);

// Replaces the whole list: first in the settings, then in the roots. When
// saving fails its message is answered and both keep the previous list.
// Calls are serialised, so the file and the roots always end on one list.
std::expected<void, std::string> set(settings_manager::SettingsStore& store,
                                     risk_classifier::SharedRoots& roots,
                                     std::vector<std::string> paths);

}  // namespace exclusions
