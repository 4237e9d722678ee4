// The folders and files the user excluded from every cleanup: kept in the
// settings under "exclusions" and in the exclusions of the protected roots.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "rules/risk_classifier.hpp"
#include "services/settings_manager.hpp"
#include "shell/paths.hpp"

namespace exclusions {

// The list as it is stored: absolute entries only, sorted by bytes, without
// repeats. No other normalisation ("/a" and "/a/" stay two entries).
std::vector<std::string> normalise(std::vector<std::string> paths);

// Where an exclusion really is now: its longest leading part that exists,
// with every link and ".." in it resolved (realpath), followed by the rest
// of its components as they are (a ".." among those drops the name before
// it: nothing of that rest exists yet). A link as the last existing
// component is followed too. Empty for a relative entry. Reads the file
// system (through `resolver` when given, which many resolutions of one
// round share); the text form is never replaced by this, only joined by it.
risk_classifier::Path resolve(const risk_classifier::Path& exclusion,
                              paths::Resolver* resolver = nullptr);

// `resolve` of each entry, at the same positions.
std::vector<risk_classifier::Path> resolve_all(const std::vector<risk_classifier::Path>& list,
                                               paths::Resolver* resolver = nullptr);

// Puts the stored list into freshly built roots at start-up, exactly as it
// is stored, with what each entry resolves to. `lost_in`, when given, is the
// damaged settings file whose exclusions could not be read.
void install(risk_classifier::Roots& roots, const std::vector<std::string>& list,
             std::optional<std::filesystem::path> lost_in);

// Replaces the whole list: first in the settings, then in the roots. When
// saving fails its message is answered and both keep the previous list.
// Calls are serialised, so the file and the roots always end on one list.
// A settings file that is damaged is kept aside and replaced: the list is
// known again, and cleanups held back by the damage may run.
std::expected<void, std::string> set(settings_manager::SettingsStore& store,
                                     risk_classifier::SharedRoots& roots,
                                     std::vector<std::string> paths);

}  // namespace exclusions
