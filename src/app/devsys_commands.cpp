// The developer tools' commands: the git-projects operation with its
// "git-projects" events, the package-manager caches, the developer actions
// and the editors' data inventory.
#include "app/commands.hpp"
#include "devsys/developer_tools.hpp"
#include "devsys/docker_analyzer.hpp"
#include "devsys/git_projects.hpp"
#include "devsys/ide_cleanup.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/json_order.hpp"
#include "shell/test_switches.hpp"

namespace app {

namespace {

namespace tools = developer_tools::tools;

// The programs' time limits; VONTREL_TOOL_TIMEOUT_MS (1 to 600000) sets
// every one of them, for tests only.
tools::Limits limits() {
    tools::Limits l;
    // Without the switch the three limits keep the defaults of Limits; with 250 in it, a question,
    // a cleaning and a docker call each get 250 ms.
    if (auto ms = platform::test_time_ms("VONTREL_TOOL_TIMEOUT_MS"))
        l.question_ms = l.clean_ms = l.docker_ms = *ms;
    return l;
}

// Runs one search from start to end, with its own copy of the roots and its own handle on the
// index. The callback captures this call's parameters by reference, so it must not be kept or
// called after run returns.
void git_thread(App app, std::vector<std::string> extra, OpToken op) {
    const auto roots = app.state->roots();
    auto index = app.state->index;
    git_projects::run(
        extra, *index, roots, op,
        [&](const nlohmann::json& event) {
            // Tested for each event, so a cancelled or replaced run falls silent at once, its
            // closing event included, even if the search itself is still winding down.
            if (!op.live()) return;
            // The event is const, so the id goes into a copy. This json type sorts its keys, so
            // scanId takes its alphabetical place rather than the last one.
            nlohmann::json payload = event;
            payload["scanId"] = op.id;
            app.emit("git-projects", json_order::retyped<nlohmann::ordered_json>(payload));
        },
        git_projects::git_binary());
}

}  // namespace

void wire_devsys_commands(Dispatcher& d) {
    // An extra folder that is empty or relative is skipped by the search.
    d.wire("start_git_projects", args(arg::stored_paths("extra"), arg::u64("scanId")),
           [](Call& c, std::vector<std::string> extra, uint64_t id) -> Answer {
               // Both callbacks hold the app by value and the work owns the extra folders, because
               // they may run after this handler has returned and its Call is gone.
               return start_operation(
                   c, "scanId", id, c.state().git_op, "Projets Git",
                   [app = c.app(), extra = std::move(extra)](const OpToken& op) {
                       git_thread(app, extra, op);
                   },
                   [app = c.app()](const OpToken& op, const std::string& why) {
                       if (!op.live()) return;
                       // A failure ends the run as a "done" with no projects and a message, so a
                       // listener waiting for the end still gets one. gitAvailable is a fixed
                       // value here, not a check.
                       nlohmann::json payload = {{"kind", "done"},
                                                 {"projects", nlohmann::json::array()},
                                                 {"gitAvailable", true},
                                                 {"message", internal_error(why)},
                                                 {"scanId", op.id}};
                       app.emit("git-projects",
                                json_order::retyped<nlohmann::ordered_json>(payload));
                   });
           });

    d.wire("cancel_git_projects", [](Call& c) -> Answer {
        // Takes no scanId: it acts on whichever run holds the slot.
        op_cancel(c.state().git_op);
        return nlohmann::ordered_json(nullptr);
    });

    d.wire("tool_status", [](Call&) -> Answer {
        return shell::join([]() -> Answer {
            // Starts as an explicit array, since a default value would answer null instead of []
            // when there are no rows.
            nlohmann::ordered_json rows = nlohmann::ordered_json::array();
            for (const auto& s : tools::statuses(limits())) rows.push_back(tools::to_json(s));
            return rows;
        });
    });

    // The target is a tool's name, an image id or, for "cargo", a project's
    // folder, which then takes the rule of every path.
    d.wire("run_dev_action", args(arg::text("kind"), arg::text("target")),
           [](Call& c, std::string kind, std::string target) -> Answer {
               if (kind == "cargo") {
                   // The path is checked as received, before normalising, and a refusal returns
                   // before any action starts. Other kinds skip this, as an image id or tool name
                   // is not a path.
                   if (auto refused = paths::path_refusal(target))
                       return std::unexpected(std::move(*refused));
                   target = paths::normal_form(target);
               }
               auto roots = c.state().roots();
               // Action gets only a raw pointer to the history, so this handle must outlive the
               // action; it does, because join hands back the answer before the handler returns.
               auto history = c.state().history;
               return shell::join([&]() -> Answer {
                   tools::Action action{roots, limits(), docker_analyzer::engine_program(),
                                        history.get()};
                   auto r = tools::run_action(kind, target, action);
                   if (!r) return std::unexpected(r.error());
                   return tools::to_json(*r);
               });
           });

    d.wire("ide_inventory", [](Call& c) -> Answer {
        return reading_index(c,
                             [](const filesystem_scanner::ScanIndex* index,
                                const risk_classifier::Roots& roots) -> Answer {
                                 // The rows become JSON inside the callback, while the borrowed
                                 // index and roots are still valid.
                                 nlohmann::ordered_json rows = nlohmann::ordered_json::array();
                                 for (const auto& p : ide_cleanup::inventory(index, roots))
                                     rows.push_back(ide_cleanup::to_json(p));
                                 return rows;
                             });
    });
}

}  // namespace app
