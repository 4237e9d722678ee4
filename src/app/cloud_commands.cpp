// The cloud-drive commands: the scan with its "cloud-space" event, and the
// request to free local copies, which this system refuses.
#include <thread>

#include "app/commands.hpp"
#include "storage/cloud_space.hpp"

namespace app {

void wire_cloud_commands(Dispatcher& d) {
    d.wire("start_cloud_scan", [](Call& c) -> Answer {
        auto op = claim_slot(c, "scanId", c.state().cloud_op);
        if (!op) return std::unexpected(op.error());
        try {
            std::thread([app = c.app(), op = *op] {
                op_guard(
                    "Dossiers cloud",
                    [&] {
                        cloud_space::scan([&](const cloud_space::Done& done) {
                            if (!op.live()) return;
                            nlohmann::json p = cloud_space::to_json(done);
                            p["scanId"] = op.id;
                            app.emit("cloud-space", p);
                        });
                    },
                    [](const std::string&) {});
                op_release(op);
            }).detach();
        } catch (const std::system_error& e) {
            return std::unexpected(release_unstarted(*op, e));
        }
        return nlohmann::ordered_json(nullptr);
    });

    d.wire("cancel_cloud", [](Call& c) -> Answer {
        op_cancel(c.state().cloud_op);
        return nlohmann::ordered_json(nullptr);
    });

    d.wire("start_cloud_free", [](Call& c) -> Answer {
        auto items = c.record<std::vector<cloud_space::FreeItem>>(
            "items", [](const nlohmann::json& v) { return cloud_space::items_from_json(v); });
        if (!items) return std::unexpected(items.error());
        if (auto id = c.u64("opId"); !id) return std::unexpected(id.error());
        return std::unexpected(cloud_space::refuse_free(*items));
    });
}

}  // namespace app
