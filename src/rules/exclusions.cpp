#include "rules/exclusions.hpp"

#include <algorithm>
#include <mutex>
#include "shell/paths.hpp"

namespace exclusions {

namespace rc = risk_classifier;

namespace {

// `name` appended to `base` as one more component.
void push_component(std::string& base, std::string_view name) {
    if (name == "/") {
        base.assign(1, '/');
        return;
    }
    if (!base.empty() && base.back() != '/') base.push_back('/');
    base.append(name.data(), name.size());
}

}  // namespace

std::vector<std::string> normalise(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& p) { return p.empty() || p[0] != '/'; });
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

rc::Path resolve(const rc::Path& exclusion, paths::Resolver* resolver) {
    const std::string& text = exclusion.native();
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) return {};
    auto parts = paths::components(text);
    // The longest leading part that exists (the whole path, most often).
    for (size_t n = parts.size(); n >= 1; --n) {
        std::string lead;
        for (size_t i = 0; i < n; ++i) push_component(lead, parts[i]);
        auto real = resolver ? resolver->resolved(lead) : paths::resolved(lead);
        if (!real) continue;
        std::string out = std::move(*real);
        for (size_t i = n; i < parts.size(); ++i) {
            if (parts[i] != "..") {
                push_component(out, parts[i]);
            } else if (auto up = paths::parent(out)) {
                out = std::move(*up);
            }
        }
        return out;
    }
    return {};
}

std::vector<rc::Path> resolve_all(const std::vector<rc::Path>& list, paths::Resolver* resolver) {
    std::vector<rc::Path> out;
    out.reserve(list.size());
    for (const auto& p : list) out.push_back(resolve(p, resolver));
    return out;
}

void install(rc::Roots& roots, const std::vector<std::string>& list,
             std::optional<std::filesystem::path> lost_in) {
    roots.exclusions.assign(list.begin(), list.end());
    roots.exclusion_targets = resolve_all(roots.exclusions);
    roots.unreadable_exclusions = std::move(lost_in);
}

std::expected<void, std::string> set(settings_manager::SettingsStore& store, rc::SharedRoots& roots,
                                     std::vector<std::string> paths) {
    std::lock_guard one_at_a_time(roots.writer());
    std::vector<std::string> list = normalise(std::move(paths));
    auto saved = store.update([&](settings_manager::Settings& s) { s.exclusions = list; }, true);
    if (!saved) return std::unexpected(saved.error());
    std::vector<rc::Path> texts(list.begin(), list.end());
    auto targets = resolve_all(texts);
    roots.set_exclusions(std::move(texts), std::move(targets));
    return {};
}

}  // namespace exclusions
