// Copies of the system that take disk space: restore points (Timeshift,
// Snapper) and local snapshots, listed and deleted, deletions journalled.
#include "app/commands.hpp"
#include "removal/restore_points.hpp"
#include "removal/snapshots.hpp"

namespace app {

using nlohmann::ordered_json;

namespace {

// The journal record of a deletion that removed something; a failure to
// append does not change the answer.
void journal_deletion(history_manager::History& history, const char* kind, uint64_t items,
                      uint64_t freed) {
    // The test is on the count, not on the bytes: 2 items that freed 0 bytes still give a record,
    // with items 2 and freedBytes 0.
    if (items == 0) return;
    (void)history.append(nlohmann::json{{"kind", kind}, {"items", items}, {"freedBytes", freed}});
}

}  // namespace

// The handlers that need the state copy its members before the join. The joined lambdas capture
// these locals by reference, which holds because join hands back the lambda's answer, so the
// handler's frame is still there while the work runs.
void wire_restore_points_commands(Dispatcher& d) {
    d.wire("restore_points", [](Call& c) -> Answer {
        auto tools = c.state().restore_tools;
        return shell::join([&]() -> Answer {
            auto listed = restore_points::list(tools);
            if (!listed) return std::unexpected(listed.error());
            return restore_points::to_json(*listed);
        });
    });
    d.wire("delete_restore_points", args(arg::texts("ids")),
           [](Call& c, std::vector<std::string> ids) -> Answer {
               auto tools = c.state().restore_tools;
               auto history = c.state().history;
               return shell::join([&]() -> Answer {
                   auto done = restore_points::delete_points(ids, tools);
                   if (!done) return std::unexpected(done.error());
                   // The figures come from the result, not from the request: 3 ids of which 2 were
                   // deleted are journalled as 2 items. An error has already returned above and
                   // writes no record.
                   journal_deletion(*history, "restorePoints", done->deleted, done->freedBytes);
                   return restore_points::to_json(*done);
               });
           });
    // Needs nothing from the state, and the result of info() goes straight to to_json: there is no
    // error branch here.
    d.wire("snapshot_info", [](Call&) -> Answer {
        return shell::join([]() -> Answer { return snapshots::to_json(snapshots::info()); });
    });
    d.wire("delete_snapshots", args(arg::texts("ids")),
           [](Call& c, std::vector<std::string> ids) -> Answer {
               auto history = c.state().history;
               return shell::join([&]() -> Answer {
                   auto done = snapshots::delete_snapshots(ids);
                   if (!done) return std::unexpected(done.error());
                   journal_deletion(*history, "snapshots", done->deleted, done->freedBytes);
                   return snapshots::to_json(*done);
               });
           });
}

}  // namespace app
