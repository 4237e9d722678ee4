// The trash commands: its size, emptying it, the items our cleanups moved
// there and putting one back.
#include <cstdint>
#include <optional>
#include <string>

#include "app/cleanup_run.hpp"
#include "app/commands.hpp"
#include "app/storage_commands.hpp"
#include "removal/restore.hpp"
#include "removal/trash_manager.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/paths.hpp"

namespace app {

namespace {

using nlohmann::ordered_json;

// The journal's trashed items, with what runs cut short had moved.
std::vector<restore::Trashed> journalled_trash(const history_manager::History& history,
                                               const restore::MoveLog& moves,
                                               const std::vector<trash_manager::TrashDir>& dirs) {
    // An item whose stored copy is gone is gone, whatever information file
    // is left of it.
    return restore::trashed(restore::with_logged(history.list(SIZE_MAX), moves.records()),
                            trash_manager::with_copies(trash_manager::list(dirs)));
}

}  // namespace

void wire_trash_commands(Dispatcher& d) {
    d.wire("trash_info", [](Call&) -> Answer {
        auto info = shell::join([]() -> std::expected<trash_manager::TrashInfo, std::string> {
            return trash_manager::own_trash::info();
        });
        if (!info) return std::unexpected(info.error());
        return trash_manager::to_json(*info);
    });

    d.wire("empty_trash", [](Call& c) -> Answer {
        auto history = c.state().history;
        const AppState& state = c.state();
        auto result = shell::join([&] {
            auto dirs = trash_manager::trash_dirs();
            // What a cleanup under way has written ahead of its moves stays.
            auto emptied = trash_manager::measured(
                [&] { return trash_manager::empty(dirs, trash_records(state)); },
                trash_manager::volumes_of(dirs));
            // Also when part of it stayed: the index holds what is there now.
            index_emptied(state, dirs);
            return emptied;
        });
        if (!result) return std::unexpected(result.error());
        nlohmann::json record;
        record["kind"] = "emptyTrash";
        record["freedBytes"] = result->freedBytes;
        record["items"] = result->items.value_or(0);
        (void)history->append(std::move(record));
        return trash_manager::to_json(*result);
    });

    d.wire("trashed_items", [](Call& c) -> Answer {
        auto history = c.state().history;
        auto moves = c.state().trash_moves;
        const AppState& state = c.state();
        return answer_of(shell::join([&]() -> std::expected<ordered_json, std::string> {
            settle_trash_records(state);
            ordered_json out = ordered_json::array();
            for (const auto& t : journalled_trash(*history, *moves, trash_manager::trash_dirs()))
                out.push_back(restore::to_json(t));
            return out;
        }));
    });

    // One stored copy of `path` put back: the one at `trashedTo` when it is
    // given (a path trashed twice has a row for each copy), else the newest
    // of that path still in the trash, else its newest.
    d.wire("restore_item", args(arg::path("path"), arg::opt_text("trashedTo")),
           [](Call& c, std::string path, std::optional<std::string> trashed_to) -> Answer {
               auto history = c.state().history;
               auto moves = c.state().trash_moves;
               const AppState& state = c.state();
               auto done = shell::join([&]() -> std::expected<void, std::string> {
                   settle_trash_records(state);
                   auto dirs = trash_manager::trash_dirs();
                   auto list = journalled_trash(*history, *moves, dirs);
                   const restore::Trashed* entry = nullptr;
                   for (const auto& t : list) {
                       if (t.path != path) continue;
                       if (trashed_to) {
                           if (!t.trashedTo || !paths::same_path(*t.trashedTo, *trashed_to))
                               continue;
                       } else if (entry && (entry->status == restore::Status::inTrash ||
                                            t.status != restore::Status::inTrash)) {
                           continue;
                       }
                       entry = &t;
                       if (trashed_to || t.status == restore::Status::inTrash) break;
                   }
                   if (!entry) return std::unexpected(restore::not_in_history_message());
                   // Recorded before it begins: a put-back cut short is finished
                   // and journalled by the next sweep.
                   auto r = restore::restore(*entry, dirs, trash_records(state));
                   if (!r) return std::unexpected(r.error());
                   if (history->append(restore::restore_record(*entry))) r->record.done();
                   index_put_back(state, entry->path, r->taken);
                   return {};
               });
               if (!done) return std::unexpected(done.error());
               return ordered_json();
           });
}

}  // namespace app
