// The overview of well-known places, the disks and what the system takes up:
// the usage profile that decides how much the overview measures, and what
// the overview needs of the cleanup and developer layers.
#pragma once

#include <string>
#include <vector>

#include "storage/storage_analyzer.hpp"

namespace app {

// "dev" or "general": the stored choice when it is one of them, else "dev"
// exactly when some developer signal exists.
std::string resolve_profile(const std::string& stored, const std::vector<std::string>& signals);

// The container images, the editor's stale databases and the rebuildable
// artefacts (none with a git repository anywhere inside, nor where that
// cannot be told), handed down to the overview.
storage_analyzer::OverviewSources overview_sources();

}  // namespace app
