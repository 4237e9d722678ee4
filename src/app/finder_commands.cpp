// The duplicate finder's commands with their "duplicates" events, and the
// file search, which answers its result (or null once replaced or
// cancelled) instead of sending events.
#include "app/commands.hpp"
#include "storage/duplicate_finder.hpp"
#include "storage/file_search.hpp"

namespace app {

void wire_finder_commands(Dispatcher& d) {
    d.wire("start_duplicates", args(arg::path("root"), arg::u64("minSize"), arg::u64("scanId")),
           [](Call& c, std::string root, uint64_t min, uint64_t id) -> Answer {
               // The search works on the roots of the moment it starts.
               return start_operation(
                   c, "scanId", id, c.state().duplicates_op, "Doublons",
                   [app = c.app(), root = std::filesystem::path(root), min,
                    roots = c.state().roots()](const OpToken& op) {
                       // Events leave only while the slot still holds this
                       // run's id, their keys in sorted order.
                       duplicate_finder::run(
                           root, min, roots, op, [&](const duplicate_finder::DupEvent& e) {
                               if (!op.live()) return;
                               nlohmann::json payload = duplicate_finder::to_json(e);
                               payload["scanId"] = op.id;
                               app.emit("duplicates", payload);
                           });
                   },
                   [app = c.app()](const OpToken& op, const std::string& why) {
                       if (!op.live()) return;
                       app.emit("duplicates", nlohmann::json{{"kind", "error"},
                                                             {"message", internal_error(why)},
                                                             {"scanId", op.id}});
                   });
           });

    d.wire("cancel_duplicates", [](Call& c) -> Answer {
        op_cancel(c.state().duplicates_op);
        return nullptr;
    });

    d.wire("run_search",
           args(arg::record("spec", &file_search::read_spec), arg::u64("searchId")),
           [](Call& c, file_search::SearchSpec spec, uint64_t id) -> Answer {
               auto op = claim_slot(c, "searchId", id, c.state().search_op);
               if (!op) return std::unexpected(op.error());
               Answer answer = reading_index(
                   c, [&](const filesystem_scanner::ScanIndex* index, const auto& roots) -> Answer {
                       auto result = file_search::run(spec, index, roots, *op);
                       if (!result) return nullptr;
                       return file_search::to_json(*result);
                   });
               op_release(*op);
               return answer;
           });

    d.wire("cancel_search", [](Call& c) -> Answer {
        op_cancel(c.state().search_op);
        return nullptr;
    });
}

}  // namespace app
