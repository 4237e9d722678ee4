#include "app/cleanup_run.hpp"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "removal/cleanup_engine.hpp"
#include "rules/cleanup_policy.hpp"
#include "shell/paths.hpp"

namespace app {

cleanup_execution::Hooks removal_hooks(
    AppState& state, const OpToken& token,
    std::function<std::optional<std::string>(const std::string& path)> extra_holder,
    std::vector<std::string> kept_in_request) {
    AppState* s = &state;
    // A group of duplicates whose kept copy failed its check once is left
    // alone for the rest of the run.
    auto failed_keeps = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    auto holder = state.index;
    cleanup_execution::Hooks hooks;
    hooks.open_by = [](const std::string& path) {
        return cleanup_policy::holder_of(cleanup_policy::open_files({path}), path);
    };
    hooks.check = [s, extra_holder, kept = std::move(kept_in_request), failed_keeps](
                      const cleanup_execution::Request& item, bool d,
                      const std::optional<std::string>& open_by)
        -> std::expected<cleanup_execution::Admitted, std::string> {
        std::optional<std::string> held = open_by;
        if (!held && extra_holder) {
            struct stat st {};
            std::string normal = paths::normal_form(item.path);
            if (::lstat(normal.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                held = extra_holder(normal);
        }
        // The roots in force now: exclusions set during the run apply to
        // the items still to come.
        auto checked = cleanup_policy::check(item.path, item.fingerprint, d, s->roots(), held);
        if (!checked) return std::unexpected(checked.error());
        // Just before a copy of a duplicate goes, its kept copy must still be
        // the one listed; once that failed, its group stays as it is.
        if (item.keep) {
            const std::string k = paths::normal_form(item.keep->path);
            for (const auto& [path, why] : *failed_keeps)
                if (path == k) return std::unexpected(why);
        }
        if (auto refusal = cleanup_policy::check_kept(*checked, item.keep, kept)) {
            if (item.keep)
                failed_keeps->emplace_back(paths::normal_form(item.keep->path), *refusal);
            return std::unexpected(std::move(*refusal));
        }
        return cleanup_execution::Admitted{checked->path, checked->metadata,
                                           std::string(checked->risk.reason)};
    };
    hooks.measure = [holder, token](const cleanup_execution::Admitted& a) {
        std::shared_lock read(holder->lock);
        auto stats = cleanup_engine::measure(a.path, a.metadata,
                                             holder->index ? &*holder->index : nullptr, token);
        cleanup_execution::Measured m;
        if (stats) {
            m.allocated = stats->allocated;
            m.stats = *stats;
        } else {
            m.stats = cleanup_engine::DirStats{};
        }
        return m;
    };
    hooks.forget = [holder](const cleanup_execution::Admitted& a,
                            const cleanup_execution::Measured& m) {
        std::unique_lock write(holder->lock);
        if (!holder->index) return;
        std::optional<filesystem_scanner::DevIno> dir;
        if (S_ISDIR(a.metadata.st_mode))
            dir = filesystem_scanner::DevIno{static_cast<uint64_t>(a.metadata.st_dev),
                                             static_cast<uint64_t>(a.metadata.st_ino)};
        holder->index->forget(a.path, std::any_cast<const cleanup_engine::DirStats&>(m.stats), dir);
    };
    hooks.forget_part = [holder](const cleanup_execution::Admitted& a,
                                 const safe_remove::Removed& r) {
        std::unique_lock write(holder->lock);
        if (!holder->index) return;
        holder->index->forget_part(
            a.path, cleanup_engine::DirStats{r.allocated, r.logical, r.files, r.dirs, 0, 0},
            filesystem_scanner::DevIno{static_cast<uint64_t>(a.metadata.st_dev),
                                       static_cast<uint64_t>(a.metadata.st_ino)});
    };
    return hooks;
}

}  // namespace app
