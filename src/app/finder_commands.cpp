// The duplicate finder's commands with their "duplicates" events, and the
// file search, which answers its result (or null once replaced or
// cancelled) instead of sending events.
#include <thread>

#include "app/commands.hpp"
#include "storage/duplicate_finder.hpp"
#include "storage/file_search.hpp"

namespace app {

namespace {

// The search thread: a copy of the roots taken at the start, and events sent
// only while the slot still holds this run's id, their keys in sorted order.
void duplicates_thread(const App& app, const std::filesystem::path& root, uint64_t min_size,
                       const risk_classifier::Roots& roots, const OpToken& op) {
    duplicate_finder::run(root, min_size, roots, op, [&](const duplicate_finder::DupEvent& e) {
        if (!op.live()) return;
        nlohmann::json payload = duplicate_finder::to_json(e);
        payload["scanId"] = op.id;
        app.emit("duplicates", payload);
    });
}

}  // namespace

void wire_finder_commands(Dispatcher& d) {
    d.wire("start_duplicates", [](Call& c) -> Answer {
        auto root = c.text("root");
        if (!root) return std::unexpected(root.error());
        auto min = c.u64("minSize");
        if (!min) return std::unexpected(min.error());
        auto op = claim_slot(c, "scanId", c.state().duplicates_op);
        if (!op) return std::unexpected(op.error());
        auto roots = c.state().roots();
        try {
            std::thread([app = c.app(), root = std::filesystem::path(*root), min = *min,
                         roots = std::move(roots), op = *op] {
                op_guard(
                    "Doublons", [&] { duplicates_thread(app, root, min, roots, op); },
                    [&](const std::string& why) {
                        if (!op.live()) return;
                        app.emit("duplicates", nlohmann::json{{"kind", "error"},
                                                              {"message", internal_error(why)},
                                                              {"scanId", op.id}});
                    });
                op_release(op);
            }).detach();
        } catch (const std::system_error& e) {
            return std::unexpected(release_unstarted(*op, e));
        }
        return nullptr;
    });

    d.wire("cancel_duplicates", [](Call& c) -> Answer {
        op_cancel(c.state().duplicates_op);
        return nullptr;
    });

    d.wire("run_search", [](Call& c) -> Answer {
        auto spec = c.record<file_search::SearchSpec>(
            "spec", [](const nlohmann::json& v) { return file_search::spec_from_json(v); });
        if (!spec) return std::unexpected(spec.error());
        auto op = claim_slot(c, "searchId", c.state().search_op);
        if (!op) return std::unexpected(op.error());
        Answer answer = reading_index(
            c, [&](const filesystem_scanner::ScanIndex* index, const auto& roots) -> Answer {
                auto result = file_search::run(*spec, index, roots, *op);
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
