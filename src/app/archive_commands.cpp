// The archiving commands: the savings estimate and the ZIP compression on
// the compression slot with their "compression" events, the verified copy
// with its "archive" events, the destinations offered, and the measured row
// of a path the user picks.
#include <sys/stat.h>

#include <shared_mutex>
#include <thread>

#include "app/commands.hpp"
#include "archive/archive.hpp"
#include "archive/compression.hpp"
#include "archive/compressor.hpp"
#include "safety/risk_classifier.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "storage/storage_analyzer.hpp"

namespace app {

namespace {

using i18n::tr;
using nlohmann::ordered_json;

// Event payloads are free maps: written with their keys in ascending order.
nlohmann::json payload(uint64_t id, std::string_view kind) {
    nlohmann::json p;
    p["opId"] = id;
    p["kind"] = kind;
    return p;
}

nlohmann::json sorted(const ordered_json& j) {
    return nlohmann::json::parse(j.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

std::string no_items_to_compress() {
    return tr("Choisissez au moins un élément à compresser.",
              "Choose at least one item to compress.");
}

void estimate_thread(const App& app, const std::vector<std::string>& paths, const OpToken& op) {
    compression::Throttle throttle;
    auto e = compression::estimate(paths, op, [&](const ordered_json& progress) {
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

void compression_thread(const App& app, const std::vector<std::string>& paths,
                        const std::string& target, std::optional<uint64_t> expected,
                        const OpToken& op, bool& ended) {
    compressor::Emitter emitter([&](const ordered_json& progress) {
        auto p = payload(op.id, "progress");
        p["progress"] = sorted(progress);
        app.emit("compression", p);
    });
    auto result = compressor::compress(op, paths, target, expected, emitter);
    if (!result) {
        auto p = payload(op.id, "error");
        p["message"] = result.error();
        app.emit("compression", p);
        ended = true;
        return;
    }
    (void)app.state->history->append(sorted(compressor::journal_record(*result)));
    auto p = payload(op.id, "done");
    p["report"] = sorted(compressor::to_json(*result));
    app.emit("compression", p);
    ended = true;
}

void archive_thread(const App& app, const std::vector<std::string>& paths,
                    const std::string& destination, const OpToken& op, bool& ended) {
    compression::Throttle throttle;
    auto result = archive::run(paths, destination, risk_classifier::user_home().string(), op,
                               [&](const archive::ArchiveProgress& progress) {
                                   if (!throttle.admit()) return;
                                   auto p = payload(op.id, "progress");
                                   p["progress"] = sorted(archive::to_json(progress));
                                   app.emit("archive", p);
                               });
    if (!result) {
        auto p = payload(op.id, "error");
        p["message"] = result.error();
        app.emit("archive", p);
        ended = true;
        return;
    }
    (void)app.state->history->append(sorted(archive::journal_record(*result)));
    auto p = payload(op.id, "done");
    p["report"] = sorted(archive::to_json(*result));
    app.emit("archive", p);
    ended = true;
}

// Starts the thread of a long operation; a body that ends on an internal
// error sends one "error" payload on `event` unless it ended already.
template <class Body>
Answer start_thread(const App& app, const OpToken& op, const char* what, const char* event,
                    Body body) {
    try {
        std::thread([app, op, what, event, body = std::move(body)]() mutable {
            bool ended = false;
            op_guard(
                what, [&] { body(ended); },
                [&](const std::string& why) {
                    if (ended) return;
                    auto p = payload(op.id, "error");
                    p["message"] = internal_error(why);
                    app.emit(event, p);
                });
            op_release(op);
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(release_unstarted(op, e));
    }
    return ordered_json(nullptr);
}

}  // namespace

void wire_archive_commands(Dispatcher& d) {
    d.wire("start_compression_estimate", [](Call& c) -> Answer {
        auto paths = c.texts("paths");
        if (!paths) return std::unexpected(paths.error());
        auto op = claim_slot(c, "opId", c.state().compression_op);
        if (!op) return std::unexpected(op.error());
        return start_thread(c.app(), *op, "Estimation de la compression", "compression",
                            [app = c.app(), paths = std::move(*paths), op = *op](bool& ended) {
                                estimate_thread(app, paths, op);
                                ended = true;
                            });
    });

    d.wire("cancel_compression", [](Call& c) -> Answer {
        op_cancel(c.state().compression_op);
        return ordered_json(nullptr);
    });

    d.wire("start_compression", [](Call& c) -> Answer {
        auto paths = c.texts("paths");
        if (!paths) return std::unexpected(paths.error());
        auto target = c.text("target");
        if (!target) return std::unexpected(target.error());
        auto expected = c.opt_u64("expected");
        if (!expected) return std::unexpected(expected.error());
        if (paths->empty()) {
            if (auto id = c.u64("opId"); !id) return std::unexpected(id.error());
            return std::unexpected(no_items_to_compress());
        }
        auto op = claim_slot(c, "opId", c.state().compression_op);
        if (!op) return std::unexpected(op.error());
        return start_thread(c.app(), *op, "Compression", "compression",
                            [app = c.app(), paths = std::move(*paths), target = std::move(*target),
                             expected = *expected, op = *op](bool& ended) {
                                compression_thread(app, paths, target, expected, op, ended);
                            });
    });

    d.wire("start_in_place_compression", [](Call& c) -> Answer {
        auto paths = c.texts("paths");
        if (!paths) return std::unexpected(paths.error());
        if (paths->empty()) {
            if (auto id = c.u64("opId"); !id) return std::unexpected(id.error());
            return std::unexpected(no_items_to_compress());
        }
        auto op = claim_slot(c, "opId", c.state().compression_op);
        if (!op) return std::unexpected(op.error());
        return start_thread(
            c.app(), *op, "Compression sur place", "compression",
            [app = c.app(), op = *op](bool& ended) {
                auto p = payload(op.id, "error");
                p["message"] = tr("La compression sur place est disponible sous macOS et Windows.",
                                  "In-place compression is available on macOS and Windows.");
                app.emit("compression", p);
                ended = true;
            });
    });

    d.wire("archive_destinations", [](Call&) -> Answer {
        return answer_of(shell::join([]() -> std::expected<ordered_json, std::string> {
            ordered_json out = ordered_json::array();
            for (const auto& dest : archive::destinations()) out.push_back(archive::to_json(dest));
            return out;
        }));
    });

    d.wire("start_archive", [](Call& c) -> Answer {
        auto paths = c.texts("paths");
        if (!paths) return std::unexpected(paths.error());
        auto destination = c.text("destination");
        if (!destination) return std::unexpected(destination.error());
        if (paths->empty()) {
            if (auto id = c.u64("opId"); !id) return std::unexpected(id.error());
            return std::unexpected(tr("Choisissez au moins un élément à archiver.",
                                      "Choose at least one item to archive."));
        }
        auto op = claim_slot(c, "opId", c.state().archive_op);
        if (!op) return std::unexpected(op.error());
        return start_thread(
            c.app(), *op, "Archivage", "archive",
            [app = c.app(), paths = std::move(*paths), destination = std::move(*destination),
             op = *op](bool& ended) { archive_thread(app, paths, destination, op, ended); });
    });

    d.wire("cancel_archive", [](Call& c) -> Answer {
        op_cancel(c.state().archive_op);
        return ordered_json(nullptr);
    });

    // The measured row of any path (the archive screen turns each file or
    // folder the user picks into one).
    d.wire("app_entry", [](Call& c) -> Answer {
        auto path = c.text("path");
        if (!path) return std::unexpected(path.error());
        auto roots = c.state().roots();
        auto holder = c.state().index;
        return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
            auto meta = storage_analyzer::meta_of(*path);
            if (!meta)
                return std::unexpected(tr("Application introuvable.", "Application not found."));
            storage_analyzer::Entry row;
            {
                std::shared_lock read(holder->lock);
                row = storage_analyzer::entry_for(*path, *meta,
                                                  holder->index ? &*holder->index : nullptr, roots);
            }
            if (!row.allocated) {
                if (auto size = storage_analyzer::measure_size(*path, op_always()))
                    row.allocated = size->bytes;
            }
            return storage_analyzer::to_json(row);
        }));
    });
}

}  // namespace app
