// The global cleanup's commands: the categories offered, the presets, and the
// global scan with its "global-scan" events.
#include "app/commands.hpp"
#include "cleanup/global_cleanup.hpp"

namespace app {

namespace {

// The same value with the keys in the order the sorted object holds them.
nlohmann::ordered_json in_sorted_order(const nlohmann::json& v) {
    if (v.is_object()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& [k, item] : v.items()) out[k] = in_sorted_order(item);
        return out;
    }
    if (v.is_array()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : v) out.push_back(in_sorted_order(item));
        return out;
    }
    switch (v.type()) {
        case nlohmann::json::value_t::string:
            return v.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return v.get<bool>();
        case nlohmann::json::value_t::number_unsigned:
            return v.get<uint64_t>();
        case nlohmann::json::value_t::number_integer:
            return v.get<int64_t>();
        case nlohmann::json::value_t::number_float:
            return v.get<double>();
        default:
            return nullptr;
    }
}

// The scan thread: a copy of the roots, the shared index, and events sent
// only while the slot still holds this scan's id.
void scan_thread(App app, global_cleanup::GlobalConfig config, OpToken op) {
    const auto roots = app.state->roots();
    auto index = app.state->index;
    global_cleanup::run(config, *index, roots, op, [&](const global_cleanup::GlobalEvent& event) {
        if (!op.live()) return;
        nlohmann::json payload = global_cleanup::to_json(event);
        payload["scanId"] = op.id;
        app.emit("global-scan", in_sorted_order(payload));
    });
}

}  // namespace

void wire_global_commands(Dispatcher& d) {
    d.wire("global_categories", [](Call&) -> Answer {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto* row : global_cleanup::categories())
            rows.push_back(global_cleanup::to_json(*row));
        return rows;
    });

    d.wire("global_preset", args(arg::text("mode")), [](Call&, std::string mode) -> Answer {
        return global_cleanup::to_json(global_cleanup::GlobalConfig::preset(mode));
    });

    // A custom rule's folder is kept as the user wrote it: an empty or
    // relative one is skipped by the collection.
    d.wire("start_global_scan",
           args(arg::with_paths(
                    arg::record("config", &global_cleanup::from_json),
                    [](global_cleanup::GlobalConfig& config) {
                        std::vector<std::string*> out;
                        for (auto& r : config.customRules) out.push_back(&r.folder);
                        return out;
                    },
                    arg::kept_entry),
                arg::u64("scanId")),
           [](Call& c, global_cleanup::GlobalConfig config, uint64_t id) -> Answer {
               return start_operation(
                   c, "scanId", id, c.state().global_scan_op, "Nettoyage global",
                   [app = c.app(), config = std::move(config)](const OpToken& op) {
                       scan_thread(app, config, op);
                   },
                   [app = c.app()](const OpToken& op, const std::string& why) {
                       if (!op.live()) return;
                       nlohmann::json payload = {
                           {"kind", "error"}, {"message", internal_error(why)}, {"scanId", op.id}};
                       app.emit("global-scan", in_sorted_order(payload));
                   });
           });

    d.wire("cancel_global_scan", [](Call& c) -> Answer {
        op_cancel(c.state().global_scan_op);
        return nlohmann::ordered_json(nullptr);
    });
}

}  // namespace app
