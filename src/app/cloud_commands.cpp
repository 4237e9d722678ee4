// The cloud-drive commands: the scan with its "cloud-space" event, and the
// request to free local copies, which this system refuses.
#include "app/commands.hpp"
#include "storage/cloud_space.hpp"

namespace app {

void wire_cloud_commands(Dispatcher& d) {
    d.wire("start_cloud_scan", args(arg::u64("scanId")), [](Call& c, uint64_t id) -> Answer {
        return start_operation(
            c, "scanId", id, c.state().cloud_op, "Dossiers cloud",
            [app = c.app()](const OpToken& op) {
                // The scan is not given the token, so a cancel does not interrupt it. The check
                // inside the callback is what keeps the result of a cancelled scan from reaching
                // the page.
                cloud_space::scan([&](const cloud_space::Done& done) {
                    if (!op.live()) return;
                    nlohmann::json p = cloud_space::to_json(done);
                    p["scanId"] = op.id;
                    app.emit("cloud-space", p);
                });
            },
            [](const OpToken&, const std::string&) {});
    });

    d.wire("cancel_cloud", [](Call& c) -> Answer {
        op_cancel(c.state().cloud_op);
        return nlohmann::ordered_json(nullptr);
    });

    d.wire("start_cloud_free",
           args(arg::with_paths(arg::record("items", &cloud_space::items_from_json),
                                [](std::vector<cloud_space::FreeItem>& items) {
                                    // The pointers lead into the items themselves, so the path
                                    // rule both checks each path and writes its normal form back
                                    // before the body runs.
                                    std::vector<std::string*> out;
                                    for (auto& i : items) out.push_back(&i.path);
                                    return out;
                                }),
                arg::u64("opId")),
           [](Call&, std::vector<cloud_space::FreeItem> items, uint64_t) -> Answer {
               // No slot is claimed, though "opId" must still be readable. A malformed path or id
               // is answered with its own message before this refusal.
               return std::unexpected(cloud_space::refuse_free(items));
           });
}

}  // namespace app
