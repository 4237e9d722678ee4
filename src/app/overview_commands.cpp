// The dashboard's overview measure with its "overview" events, the disks
// overview, the disk tool and the system-space measure.
#include "app/overview_commands.hpp"

#include <tbb/parallel_for.h>

#include "app/commands.hpp"
#include "cleanup/rebuildable.hpp"
#include "devsys/developer_tools.hpp"
#include "devsys/docker_analyzer.hpp"
#include "devsys/git_projects.hpp"
#include "rules/risk_classifier.hpp"
#include "storage/disks.hpp"

namespace app {

namespace sa = storage_analyzer;
using nlohmann::ordered_json;

std::string resolve_profile(const std::string& stored, const std::vector<std::string>& signals) {
    if (stored == "general") return "general";
    if (stored == "dev") return "dev";
    return signals.empty() ? "general" : "dev";
}

sa::OverviewSources overview_sources() {
    sa::OverviewSources s;
    s.images = []() -> std::expected<ordered_json, std::string> {
        auto images = docker_analyzer::docker_images();
        if (!images) return std::unexpected(images.error());
        ordered_json out = ordered_json::array();
        for (const auto& i : *images) out.push_back(docker_analyzer::to_json(i));
        return out;
    };
    s.legacy_databases = [](const std::filesystem::path& home) {
        ordered_json out = ordered_json::array();
        for (const auto& db : developer_tools::legacy_cursor_databases(home.native()))
            out.push_back(developer_tools::to_json(db));
        return out;
    };
    s.artefacts = [](const std::filesystem::path& root, const OpToken& op) {
        std::vector<sa::OverviewSources::Measure> jobs;
        auto found_all = rebuildable::find(root);
        // Offered only when it may go without harm to git (the global
        // cleanup's rule): inside a working copy, ignored by git and
        // tracking nothing, never an untracked folder not committed yet; and
        // anywhere, with no repository inside (a dependency vendored from its
        // sources, an editable install), which cleaning it would take too.
        // Neither is one where that cannot be told. Looked at before the
        // count is announced, so that every announced folder is sent.
        const auto git = git_projects::git_binary();
        std::vector<char> offered(found_all.size(), 0);
        tbb::parallel_for(size_t{0}, found_all.size(), [&](size_t i) {
            offered[i] = rebuildable::safe_for_git(found_all[i].path, git, op);
        });
        for (size_t i = 0; i < found_all.size(); ++i) {
            if (!offered[i]) continue;
            auto& found = found_all[i];
            jobs.push_back([found = std::move(found)](
                               const OpToken& measure_op) -> std::optional<ordered_json> {
                auto measured = rebuildable::measure(found, measure_op);
                if (!measured) return std::nullopt;
                auto j = rebuildable::to_json(*measured);
                // A folder whose time cannot be read has no date (never 1970).
                if (measured->modifiedUnix == 0) j["modifiedUnix"] = nullptr;
                return j;
            });
        }
        return jobs;
    };
    return s;
}

void wire_overview_commands(Dispatcher& d) {
    d.wire("start_overview_scan", args(arg::u64("scanId"), arg::opt_bool("deferHeavy")),
           [](Call& c, uint64_t id, std::optional<bool> defer) -> Answer {
               std::string profile = c.state().settings->load().profile;
               return start_operation(
                   c, "scanId", id, c.state().overview_op, "Aperçu",
                   [app = c.app(), profile, defer = defer.value_or(true)](const OpToken& op) {
                       sa::OverviewOptions options;
                       options.home = risk_classifier::user_home();
                       options.developer =
                           resolve_profile(profile, developer_tools::developer_signals()) == "dev";
                       options.defer_heavy = defer;
                       sa::run_overview(op, options, overview_sources(),
                                        [&](const ordered_json& p) { app.emit("overview", p); });
                   },
                   [app = c.app()](const OpToken& op, const std::string&) {
                       // The measure has no error of its own: its end, so the
                       // card stops waiting with what arrived.
                       if (!op.live()) return;
                       ordered_json p;
                       p["scanId"] = op.id;
                       p["kind"] = "done";
                       app.emit("overview", p);
                   });
           });
    d.wire("cancel_overview_scan", [](Call& c) -> Answer {
        op_cancel(c.state().overview_op);
        return nullptr;
    });

    d.wire("disk_overview", [](Call& c) -> Answer {
        auto tools = c.state().restore_tools;
        return shell::join([&]() -> Answer {
            return disks::to_json(disks::overview(restore_points::tool_label(tools)));
        });
    });
    d.wire("open_disk_tool", args(arg::text("which")), [](Call&, std::string which) -> Answer {
        auto opened = disks::open_tool(which);
        if (!opened) return std::unexpected(opened.error());
        return nullptr;
    });

    d.wire("system_space", args(arg::u64("measureId")), [](Call& c, uint64_t id) -> Answer {
        auto token = claim_slot(c, "measureId", id, c.state().system_space_op);
        if (!token) return std::unexpected(token.error());
        Answer measured = shell::join([&]() -> Answer {
            ordered_json rows = ordered_json::array();
            for (const auto& item : disks::system_space(*token))
                rows.push_back(disks::to_json(item));
            return rows;
        });
        // Only the newest measure answers: a cancelled or replaced one is null.
        const bool current = token->live();
        op_release(*token);
        if (!measured) return measured;
        if (!current) return nullptr;
        return measured;
    });
    d.wire("cancel_system_space", [](Call& c) -> Answer {
        op_cancel(c.state().system_space_op);
        return nullptr;
    });
}

}  // namespace app
