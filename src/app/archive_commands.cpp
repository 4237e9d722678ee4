// The archiving commands: the savings estimate and the ZIP compression on
// the compression slot with their "compression" events, the verified copy
// with its "archive" events and the destinations offered. (The measured row
// of a path the user picks is `app_entry`, an applications command.)
#include "app/commands.hpp"
#include "archive/archive.hpp"
#include "archive/compression.hpp"
#include "archive/compressor.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "shell/paths.hpp"

namespace app {

namespace {

using i18n::tr;
using nlohmann::ordered_json;

// Event payloads are free maps: written with their keys in ascending order.
nlohmann::json payload(uint64_t id, std::string_view kind) {
    // The plain nlohmann::json keeps object keys in a std::map, so the order of assignment does
    // not matter: an "estimate" added last is still written first, ahead of "kind" and "opId".
    nlohmann::json p;
    p["opId"] = id;
    p["kind"] = kind;
    return p;
}

using json_order::sorted;

// Shared by the ZIP and the in-place starts, so that both refuse an empty list with the same
// words.
std::string no_items_to_compress() {
    return tr("Choisissez au moins un élément à compresser.",
              "Choose at least one item to compress.");
}

// Runs on the operation's own thread. Progress events may be dropped on the way, the closing
// "estimate" event is sent once, and a cancelled estimate sends no closing event at all.
void estimate_thread(const App& app, const std::vector<std::string>& paths, const OpToken& op) {
    compression::Throttle throttle;
    auto e = compression::estimate(paths, op, [&](const ordered_json& progress) {
        // A dropped progress event loses nothing lasting: the final estimate below does not pass
        // through the throttle.
        if (!throttle.admit()) return;
        auto p = payload(op.id, "progress");
        p["progress"] = sorted(progress);
        app.emit("compression", p);
    });
    if (e.cancelled) return;
    auto p = payload(op.id, "estimate");
    p["estimate"] = sorted(compression::to_json(e));
    app.emit("compression", p);
}

// Sends one closing event, "error" or "done", then sets `ended`. The flag belongs to the caller's
// failure handler too, which reads it to know whether a later throw still needs an event of its
// own.
void compression_thread(const App& app, const std::vector<std::string>& paths,
                        const std::string& target, std::optional<uint64_t> expected,
                        const OpToken& op, bool& ended) {
    // There is no Throttle here, unlike in the estimate: each progress object the emitter hands
    // over becomes one event.
    compressor::Emitter emitter([&](const ordered_json& progress) {
        auto p = payload(op.id, "progress");
        p["progress"] = sorted(progress);
        app.emit("compression", p);
    });
    auto result = compressor::compress(op, paths, target, expected, emitter,
                                       partials::Records::in(app.state->data_dir));
    if (!result) {
        auto p = payload(op.id, "error");
        p["message"] = result.error();
        app.emit("compression", p);
        // Set only after the event has gone out. If emitting throws, the flag is still false and
        // the failure handler reports the error instead.
        ended = true;
        return;
    }
    (void)app.state->history->append(sorted(compressor::journal_record(*result)));
    // The journal line is attempted before this event, and its result is discarded: a refused line
    // does not turn a finished compression into an error. A throw while journalling is different,
    // since `ended` is still false and the run then closes with an internal error.
    auto p = payload(op.id, "done");
    p["report"] = sorted(compressor::to_json(*result));
    app.emit("compression", p);
    ended = true;
}

// Follows the same protocol as compression_thread, with "archive" as the event name: throttled
// progress, one closing event, then `ended`.
void archive_thread(const App& app, const std::vector<std::string>& paths,
                    const std::string& destination, const OpToken& op, bool& ended) {
    compression::Throttle throttle;
    auto result = archive::run(
        paths, destination, risk_classifier::user_home().string(), op,
        [&](const archive::ArchiveProgress& progress) {
            // Only progress is throttled. The "error" and "done" events below are emitted
            // directly, so the page cannot miss the end of a run because of the pacing.
            if (!throttle.admit()) return;
            auto p = payload(op.id, "progress");
            p["progress"] = sorted(archive::to_json(progress));
            app.emit("archive", p);
        },
        partials::Records::in(app.state->data_dir));
    if (!result) {
        auto p = payload(op.id, "error");
        p["message"] = result.error();
        app.emit("archive", p);
        ended = true;
        return;
    }
    (void)app.state->history->append(sorted(archive::journal_record(*result)));
    // As with compression, the history line comes first and a refusal to write it does not stop
    // the report.
    auto p = payload(op.id, "done");
    p["report"] = sorted(archive::to_json(*result));
    app.emit("archive", p);
    ended = true;
}

// The last event of a run that ended on an internal error.
auto failed_with(const App& app, const char* event) {
    // The closure copies `app`, since it runs on the worker thread after this function has
    // returned. It keeps `event` as a bare pointer, so the text must outlive the run; the callers
    // pass string literals.
    return [app, event](const OpToken& op, const std::string& why) {
        auto p = payload(op.id, "error");
        p["message"] = internal_error(why);
        app.emit(event, p);
    };
}

}  // namespace

// The estimate, the ZIP compression and the in-place start all claim `compression_op`, so one
// cancel command serves them all. Archiving has its own slot, and cancelling one side leaves the
// other alone.
void wire_archive_commands(Dispatcher& d) {
    d.wire("start_compression_estimate", args(arg::paths("paths"), arg::u64("opId")),
           [](Call& c, std::vector<std::string> paths, uint64_t id) -> Answer {
               return start_operation(
                   c, "opId", id, c.state().compression_op, "Estimation de la compression",
                   [app = c.app(), paths = std::move(paths)](const OpToken& op) {
                       estimate_thread(app, paths, op);
                   },
                   [app = c.app()](const OpToken& op, const std::string& why) {
                       // The estimate has no error event: a stopped one ends
                       // in silence, a broken one says why once.
                       if (!op.live()) return;
                       // Reached only while the token is live. There is no `ended` flag here as
                       // there is for the other runs.
                       auto p = payload(op.id, "error");
                       p["message"] = internal_error(why);
                       app.emit("compression", p);
                   });
           });

    d.wire("cancel_compression", [](Call& c) -> Answer {
        // The answer is null whether or not anything was running; the command reports nothing
        // about the run it cancels.
        op_cancel(c.state().compression_op);
        return ordered_json(nullptr);
    });

    d.wire(
        "start_compression",
        args(arg::paths("paths"), arg::path("target"), arg::opt_u64("expected"), arg::u64("opId")),
        [](Call& c, std::vector<std::string> paths, std::string target,
           std::optional<uint64_t> expected, uint64_t id) -> Answer {
            // Checked before the slot is claimed, so this refusal is the command's own answer and
            // leaves the slot untouched.
            if (paths.empty()) return std::unexpected(no_items_to_compress());
            // The run and its failure handler are two separate closures that must see the same
            // flag, and both outlive this body. A shared pointer gives them one bool that lasts as
            // long as either closure.
            auto ended = std::make_shared<bool>(false);
            return start_operation(
                c, "opId", id, c.state().compression_op, "Compression",
                [app = c.app(), paths = std::move(paths), target = std::move(target), expected,
                 ended](const OpToken& op) {
                    compression_thread(app, paths, target, expected, op, *ended);
                },
                [app = c.app(), ended](const OpToken& op, const std::string& why) {
                    // A run that throws after its "done" or "error" event must not send a second
                    // closing event, so the handler speaks only when none has gone out.
                    if (!*ended) failed_with(app, "compression")(op, why);
                });
        });

    d.wire("start_in_place_compression", args(arg::paths("paths"), arg::u64("opId")),
           [](Call& c, std::vector<std::string> paths, uint64_t id) -> Answer {
               if (paths.empty()) return std::unexpected(no_items_to_compress());
               return start_operation(
                   c, "opId", id, c.state().compression_op, "Compression sur place",
                   [app = c.app()](const OpToken& op) {
                       // The refusal travels as an "error" event of a started operation, not as
                       // the command's answer. An empty list or an id that claim_slot refuses is
                       // therefore answered first, and the slot is held until this thread ends.
                       auto p = payload(op.id, "error");
                       p["message"] =
                           tr("La compression sur place est disponible sous macOS et Windows.",
                              "In-place compression is available on macOS and Windows.");
                       app.emit("compression", p);
                   },
                   [](const OpToken&, const std::string&) {});
           });

    d.wire("archive_destinations", [](Call&) -> Answer {
        // The listing runs on the blocking pool through shell::join. With no destination the page
        // gets an empty array, never null, because `out` starts as an array.
        return answer_of(shell::join([]() -> std::expected<ordered_json, std::string> {
            ordered_json out = ordered_json::array();
            for (const auto& dest : archive::destinations()) out.push_back(archive::to_json(dest));
            return out;
        }));
    });

    d.wire(
        "start_archive", args(arg::paths("paths"), arg::path("destination"), arg::u64("opId")),
        [](Call& c, std::vector<std::string> paths, std::string destination,
           uint64_t id) -> Answer {
            // As for compression, an empty list is refused before `archive_op` is claimed.
            if (paths.empty())
                return std::unexpected(tr("Choisissez au moins un élément à archiver.",
                                          "Choose at least one item to archive."));
            auto ended = std::make_shared<bool>(false);
            return start_operation(
                c, "opId", id, c.state().archive_op, "Archivage",
                [app = c.app(), paths = std::move(paths), destination = std::move(destination),
                 ended](const OpToken& op) { archive_thread(app, paths, destination, op, *ended); },
                [app = c.app(), ended](const OpToken& op, const std::string& why) {
                    // Same guard as for compression: one closing event per run, even when the
                    // throw comes late.
                    if (!*ended) failed_with(app, "archive")(op, why);
                });
        });

    d.wire("cancel_archive", [](Call& c) -> Answer {
        op_cancel(c.state().archive_op);
        return ordered_json(nullptr);
    });
}

}  // namespace app
