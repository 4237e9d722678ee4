// The safety commands: the dry run of a cleanup, the cleanup run with its
// "cleanup" events, and the user's exclusions.
#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>

#include "app/cleanup_run.hpp"
#include "app/commands.hpp"
#include "app/storage_commands.hpp"
#include "app/watch_run.hpp"
#include "removal/cleanup_engine.hpp"
#include "removal/cleanup_execution.hpp"
#include "removal/restore.hpp"
#include "rules/cleanup_policy.hpp"
#include "rules/exclusions.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"

namespace app {

namespace {

using nlohmann::ordered_json;

// What a dry run and a cleanup are given: the items as listed and the action.
auto cleanup_request() {
    return args(arg::with_paths(arg::record("items", &cleanup_engine::items_from_json),
                                [](std::vector<cleanup_engine::Item>& items) {
                                    std::vector<std::string*> out;
                                    for (auto& i : items) {
                                        out.push_back(&i.path);
                                        if (i.keep) out.push_back(&i.keep->path);
                                    }
                                    return out;
                                }),
                arg::record("action", &cleanup_policy::action_from_json));
}

// Free maps (event payloads, journal records) are written with sorted keys.
using json_order::sorted;

// What a run has told so far: the items reported, whether its journal
// record was written and whether the final report went out.
struct Told {
    std::vector<cleanup_execution::ItemResult> results;
    bool journalled = false;
    bool reported = false;
};

// The cleanup thread: the run, its journal record, the final report and,
// when anything was removed, the index file, a forced disk sample and the
// watch report trimmed of what went.
void run_cleanup(const App& app, const std::vector<cleanup_engine::Item>& items,
                 cleanup_policy::Action action, const OpToken& token, Told& told) {
    auto& state = *app.state;
    std::vector<cleanup_execution::Request> requests;
    for (const auto& i : items) requests.push_back({i.path, i.fingerprint, i.keep});
    auto hooks = removal_hooks(state, token, false, cleanup_policy::kept_copies(items));
    hooks.on_item = [&, record = hooks.on_item](size_t index,
                                                const cleanup_execution::ItemResult& r) {
        // Kept at once, so that a run cut short still knows what it moved.
        record(index, r);
        told.results.push_back(r);
        nlohmann::json payload;
        payload["opId"] = token.id;
        payload["kind"] = "item";
        payload["index"] = index;
        payload["result"] = sorted(cleanup_execution::to_json(r));
        app.emit("cleanup", payload);
    };

    auto report = cleanup_execution::execute(requests, action, token, hooks);
    auto record = cleanup_execution::journal_record(report);
    auto journalled = state.history->append(record);
    if (journalled && action == cleanup_policy::Action::trash) state.trash_moves->settle(record);
    // A journal that could not be written is told with the report.
    if (!journalled && !report.journalError)
        report.journalError = cleanup_execution::journal_error(journalled.error());
    told.journalled = true;
    nlohmann::json done;
    done["opId"] = token.id;
    done["kind"] = "done";
    done["report"] = sorted(cleanup_execution::to_json(report));
    app.emit("cleanup", done);
    told.reported = true;
    if (report.done >= 1) {
        (void)persist_index(state);
        sample_disk(*state.disk_history, true);
        forget_in_watch(app, report);
    }
}

// The final report of a run that ended on an internal error: the items
// reported so far; the one in hand failed (it may be gone or not), the
// others were not touched.
cleanup_execution::Report broken_report(const std::vector<cleanup_engine::Item>& items,
                                        cleanup_policy::Action action,
                                        std::vector<cleanup_execution::ItemResult> results,
                                        const std::string& why) {
    cleanup_execution::Report report;
    report.action = action;
    report.items = std::move(results);
    const size_t in_hand = report.items.size();
    for (size_t i = in_hand; i < items.size(); ++i) {
        cleanup_execution::ItemResult r;
        r.path = items[i].path;
        if (i == in_hand) {
            r.outcome = cleanup_execution::Outcome::failed;
            r.message = text::subst(
                i18n::tr("Interrompu par une erreur interne ({}) : vérifiez cet élément.",
                         "Interrupted by an internal error ({}): check this item."),
                {why});
        } else {
            r.message = text::subst(i18n::tr("Non traité : erreur interne ({}).",
                                             "Not processed: internal error ({})."),
                                    {why});
        }
        report.items.push_back(std::move(r));
    }
    for (const auto& r : report.items) {
        if (r.outcome == cleanup_execution::Outcome::done) {
            ++report.done;
            report.estimatedBytes += r.allocated;
        } else if (r.outcome == cleanup_execution::Outcome::failed) {
            ++report.failed;
        } else {
            ++report.skipped;
        }
    }
    return report;
}

}  // namespace

void wire_safety_commands(Dispatcher& d) {
    d.wire("simulate_cleanup", cleanup_request(),
           [](Call& c, std::vector<cleanup_engine::Item> items,
              cleanup_policy::Action action) -> Answer {
               // The index stays as it is from the first check to the answer.
               return reading_index(
                   c, [&](const cleanup_engine::ScanIndex* index, const auto& roots) -> Answer {
                       return cleanup_engine::to_json(
                           cleanup_engine::simulate(items, action, index, roots));
                   });
           });

    d.wire(
        "start_cleanup",
        std::tuple_cat(cleanup_request(), args(arg::text("confirmation"), arg::u64("opId"))),
        [](Call& c, std::vector<cleanup_engine::Item> items, cleanup_policy::Action action,
           std::string confirmation, uint64_t id) -> Answer {
            if (action == cleanup_policy::Action::delete_ &&
                confirmation != cleanup_execution::confirmation_word())
                return std::unexpected(cleanup_execution::confirmation_message());
            if (auto paused = cleanup_policy::cleanups_paused(c.state().roots()))
                return std::unexpected(std::move(*paused));
            // What the run has told, shared with the report of a run that
            // ends on an internal error.
            auto told = std::make_shared<Told>();
            auto shared_items =
                std::make_shared<const std::vector<cleanup_engine::Item>>(std::move(items));
            return start_operation(
                c, "opId", id, c.state().cleanup_op, "Nettoyage",
                [app = c.app(), shared_items, action, told](const OpToken& token) {
                    run_cleanup(app, *shared_items, action, token, *told);
                },
                [app = c.app(), shared_items, action, told](const OpToken& token,
                                                            const std::string& why) {
                    if (told->reported) return;
                    auto report =
                        broken_report(*shared_items, action, std::move(told->results), why);
                    if (!told->journalled)
                        (void)app.state->history->append(cleanup_execution::journal_record(report));
                    nlohmann::json done;
                    done["opId"] = token.id;
                    done["kind"] = "done";
                    done["report"] = sorted(cleanup_execution::to_json(report));
                    app.emit("cleanup", done);
                });
        });

    d.wire("cancel_cleanup", [](Call& c) -> Answer {
        op_cancel(c.state().cleanup_op);
        return ordered_json();
    });

    d.wire("set_exclusions", args(arg::paths("paths")),
           [](Call& c, std::vector<std::string> paths) -> Answer {
               auto store = c.state().settings;
               auto& roots = c.state().protected_roots;
               auto done =
                   shell::join([&] { return exclusions::set(*store, roots, std::move(paths)); });
               if (!done) return std::unexpected(done.error());
               return ordered_json(nullptr);
           });
}

}  // namespace app
