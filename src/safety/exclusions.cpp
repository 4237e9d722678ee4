/*
 * Cleans the user's exclusion list and writes it to the settings and the shared roots under one
 * lock.
 */
#include "safety/exclusions.hpp"

#include <algorithm>
#include <mutex>

namespace exclusions {

std::vector<std::string> normalise(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& p) { return p.empty() || p[0] != '/'; });
    std::sort(paths.begin(), paths.end());
    // `unique` drops only neighbouring repeats, so the sort has to come first.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::expected<void, std::string> set(settings_manager::SettingsStore& store,
                                     risk_classifier::SharedRoots& roots,
                                     std::vector<std::string> paths) {
    // Held across both writes: otherwise two calls could save in one order and reach the roots in
    // the other.
    std::lock_guard one_at_a_time(roots.writer());
    std::vector<std::string> list = normalise(std::move(paths));
    auto saved = store.update([&](settings_manager::Settings& s) { s.exclusions = list; });
    if (!saved) return std::unexpected(saved.error());
    roots.set_exclusions(std::vector<risk_classifier::Path>(list.begin(), list.end()));
    return {};
}

}  // namespace exclusions
