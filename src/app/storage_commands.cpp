/*
 * Walks a folder tree on the scan thread, keeps the resulting index in the shared state and
 * answers the page's storage questions from it. A scan takes its sequence number when the command
 * arrives, reports under its scan id, and installs its index only if no later scan got there
 * first. Items put back from the trash and emptied trash folders edit the held index in place,
 * under its write lock, and the file is written again once that lock is released. At start-up the
 * saved index fills the place only while it is still empty.
 */
#include "app/storage_commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "app/commands.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/i18n.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"
#include "storage/storage_analyzer.hpp"

namespace app {

namespace fss = filesystem_scanner;
namespace sa = storage_analyzer;

// Takes no lock itself: the caller either owns the index, as a fresh scan or a restore does, or
// holds the read lock, as "tree_summary" does. Everything is copied, so the summary outlives the
// index. The root goes through lossy UTF-8 because a path may hold any bytes, while JSON text must
// be valid UTF-8.
ScanSummary summary(const fss::ScanIndex& index) {
    return ScanSummary{text::lossy_utf8(index.root.native()),
                       index.rootStats,
                       index.extensions,
                       index.largeFiles.size(),
                       index.finishedUnix,
                       index.durationMs};
}

nlohmann::ordered_json to_json(const ScanSummary& s) {
    nlohmann::ordered_json j;
    j["root"] = s.root;
    j["stats"] = fss::to_json(s.stats);
    // This reference points into `j`, whose ordered storage may move when a key is added, so the
    // array is filled before the next key is set.
    auto& ext = j["extensions"] = nlohmann::ordered_json::array();
    for (const auto& e : s.extensions) ext.push_back(fss::to_json(e));
    j["largeFiles"] = s.largeFiles;
    j["finishedUnix"] = s.finishedUnix;
    j["durationMs"] = s.durationMs;
    return j;
}

// Hands over the whole holder, lock included; the callers here release the write lock first.
std::expected<void, std::string> persist_index(const AppState& state) {
    return fss::persist(*state.index, state.index_path);
}

// Does nothing, and leaves the file alone, when the item cannot be measured or no index is held
// yet.
void index_put_back(const AppState& state, const std::filesystem::path& path,
                    const trash_manager::TakenOut& taken) {
    // Measured before the lock: a folder put back is walked whole.
    auto back = fss::measure_returned(path);
    if (!back) return;
    {
        // One lock spans the removal from the trash and the return to `path`, so a reader never
        // sees the item counted in both places or in neither.
        std::unique_lock write(state.index->lock);
        if (!state.index->index) return;
        auto& index = *state.index->index;
        // A trash inside the tree loses the copy (a folder among its
        // folders) and the information file that went with it.
        fss::DirStats left = back->totals;
        // The totals cover what lies inside the folder, so the folder itself is added: one holding
        // 3 subfolders takes 4 away from the trash.
        if (back->folder) ++left.dirs;
        index.forget(taken.stored, left);
        // `st_blocks` counts units of 512 bytes whatever the disk's own block size: 8 blocks are
        // 4096 bytes. The information file leaves as a single file, and only when its metadata was
        // read.
        if (taken.info_meta)
            index.forget(
                taken.info,
                fss::DirStats{static_cast<uint64_t>(taken.info_meta->st_blocks) * 512,
                              static_cast<uint64_t>(taken.info_meta->st_size), 1, 0, 0, 0});
        index.add_back(path, *back);
    }
    (void)persist_index(state);
}

void index_emptied(const AppState& state, const std::vector<trash_manager::TrashDir>& dirs) {
    bool changed = false;
    {
        std::unique_lock write(state.index->lock);
        if (!state.index->index) return;
        auto& index = *state.index->index;
        for (const auto& d : dirs) {
            // A trash on another volume is usually outside the scanned tree and has no totals here
            // to correct. If that holds for all of `dirs`, `changed` stays false and the file is
            // not rewritten.
            if (!paths::is_under(d.dir.native(), index.root.native())) continue;
            index.remeasure(d.dir);
            changed = true;
        }
    }
    if (changed) persist_index(state);
}

void run_tree_scan(const App& app, const std::filesystem::path& root, const OpToken& token,
                   uint64_t seq) {
    auto state = app.state;
    // Each message passes through here: it is dropped once the operation is no longer live, and
    // otherwise carries the scan id, by which the page can tell one scan's messages from
    // another's.
    auto send = [&](nlohmann::json payload) {
        if (!token.live()) return;
        payload["scanId"] = token.id;
        app.emit("tree-scan", payload);
    };
    auto progress = [&](const fss::Progress& p) {
        send({{"kind", "progress"},
              {"progress",
               {{"files", p.files}, {"allocated", p.allocated}, {"current", p.current}}}});
    };
    fss::ScanOptions options;
    options.home = state->roots().home;
    // For benchmarks only: VONTREL_SCAN_THREADS (1 to 64) sets the pool size
    // that the disk's kind would otherwise choose.
    if (const char* n = std::getenv("VONTREL_SCAN_THREADS")) {
        // Text that is no number gives 0 and so falls outside the range, as 65 does; the scanner's
        // own choice then stands.
        long v = std::strtol(n, nullptr, 10);
        if (v >= 1 && v <= 64) options.threads = static_cast<size_t>(v);
    }
    auto result = fss::scan(root, token, progress, options);
    if (!result) {
        send({{"kind", "error"}, {"message", result.error()}});
        return;
    }
    // Neither an error nor an index: there is nothing to journal, install or announce, so the
    // thread ends without a "done".
    if (!*result) return;
    // Taken before the install below moves the index away; the record and the "done" message are
    // both built from this copy.
    ScanSummary s = summary(**result);
    nlohmann::json record = {{"kind", "scan"},
                             {"root", s.root},
                             {"files", s.stats.files},
                             {"dirs", s.stats.dirs},
                             {"allocated", s.stats.allocated},
                             {"denied", s.stats.denied},
                             {"durationMs", s.durationMs}};
    (void)state->history->append(std::move(record));
    bool installed = false;
    {
        std::unique_lock write(state->index->lock);
        // If scan 4 ends after scan 5 has installed, 4 > 5 is false and its index is dropped. The
        // test and the update of `installed_seq` share the lock, so two scans ending together
        // cannot both pass on an old value.
        if (seq > state->index->installed_seq) {
            state->index->index = std::move(**result);
            state->index->installed_seq = seq;
            installed = true;
        }
    }
    // Saved before "done", which says whether the next start will find it.
    nlohmann::json done = {{"kind", "done"}, {"summary", nlohmann::json(to_json(s))}};
    // A scan that lost to a newer one skips the write, since the held index is not its own.
    if (installed) {
        if (auto saved = persist_index(*state); !saved) done["indexError"] = saved.error();
    }
    send(std::move(done));
    sample_disk(*state->disk_history, false);
}

void restore_index(const App& app) {
    auto state = app.state;
    sample_disk(*state->disk_history, false);
    auto loaded = fss::ScanIndex::load(state->index_path);
    if (!loaded) {
        // No file at all is normal on a first start and stays silent; only a file that exists but
        // cannot be loaded is reported. The error code keeps the test itself from throwing.
        std::error_code ec;
        if (std::filesystem::exists(state->index_path, ec))
            std::fprintf(stderr, "Index précédent ignoré : %s\n", loaded.error().c_str());
        return;
    }
    ScanSummary s = summary(*loaded);
    {
        std::unique_lock write(state->index->lock);
        // A scan may have finished while the file was being loaded; its index is fresher, so the
        // loaded one is dropped without an event. `installed_seq` is left alone here, so a
        // restored index does not hold back a scan that ends later.
        if (state->index->index) return;
        state->index->index = std::move(*loaded);
    }
    app.emit("index-restored", to_json(s));
}

std::expected<void, std::string> start_index_restore(const App& app) {
    // `app` is captured by value because the thread outlives this call. The failure handler is
    // empty: the page simply hears of no restored index.
    return app.state->threads.start([app] {
        op_guard(
            "Reprise de l'index", [&] { restore_index(app); }, [](const std::string&) {});
    });
}

namespace {

// The type of the result picks the `to_json` overload; an error passes through as the command's
// error.
template <class T>
Answer analysis_answer(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return sa::to_json(*r);
}

}  // namespace

void wire_storage_commands(Dispatcher& d) {
    d.wire("start_tree_scan", args(arg::path("root"), arg::u64("scanId")),
           [](Call& c, std::string root, uint64_t id) -> Answer {
               // Taken at the start: an older scan never installs over a newer one.
               uint64_t seq = c.state().index->next_seq.fetch_add(1) + 1;
               // The closures own copies of the app and the root, as the scan goes on after the
               // command has answered.
               return start_operation(
                   c, "scanId", id, c.state().tree_scan_op, "Analyse",
                   [app = c.app(), root = std::filesystem::path(root), seq](const OpToken& token) {
                       run_tree_scan(app, root, token, seq);
                   },
                   [app = c.app()](const OpToken& token, const std::string& why) {
                       // The same rule as for the scan's own messages: an operation no longer live
                       // says nothing, not even that it failed.
                       if (!token.live()) return;
                       app.emit("tree-scan", {{"kind", "error"},
                                              {"message", internal_error(why)},
                                              {"scanId", token.id}});
                   });
           });
    d.wire("cancel_tree_scan", [](Call& c) -> Answer {
        op_cancel(c.state().tree_scan_op);
        return nullptr;
    });
    d.wire("tree_summary", [](Call& c) -> Answer {
        // Held while the summary is copied, so an install cannot replace the index halfway. Before
        // any scan or restore the answer is null.
        std::shared_lock read(c.state().index->lock);
        if (!c.state().index->index) return nullptr;
        return to_json(summary(*c.state().index->index));
    });
    // With `first`, only the first rows in the page's order of `by` ("size"
    // or "date"), and the number of all rows as "total".
    d.wire("list_directory",
           args(arg::path("path"), arg::opt_u64("first"), arg::opt_text("by"),
                arg::opt_bool("ascending")),
           [](Call& c, std::string path, std::optional<uint64_t> first,
              std::optional<std::string> by, std::optional<bool> ascending) -> Answer {
               std::optional<sa::FirstRows> head;
               // Without `first` the whole listing is returned, and `by` and `ascending` are
               // neither checked nor used. With `first` = 50 alone, the page gets 50 rows by size
               // in descending order.
               if (first) {
                   if (by && *by != "size" && *by != "date")
                       return std::unexpected(c.arg_error("by", "expected size or date"));
                   head = sa::FirstRows{by == "date" ? sa::RowOrder::Date : sa::RowOrder::Size,
                                        ascending.value_or(false), static_cast<size_t>(*first)};
               }
               // `idx` is null while no index is held; the analyzer receives the pointer as it is.
               return reading_index(c, [&](const fss::ScanIndex* idx, const auto& roots) -> Answer {
                   auto listing = head ? sa::list_directory_first_text(path, idx, roots, *head)
                                       : sa::list_directory_text(path, idx, roots);
                   if (!listing) return std::unexpected(std::move(listing.error()));
                   return Value::text(std::move(*listing));
               });
           });
    d.wire("properties", args(arg::path("path")), [](Call& c, std::string path) -> Answer {
        return reading_index(c, [&](const fss::ScanIndex* idx, const auto& roots) -> Answer {
            return analysis_answer(sa::properties(path, idx, roots));
        });
    });
    d.wire("large_files", args(arg::u64("minBytes"), arg::count("limit")),
           [](Call& c, uint64_t min, size_t limit) -> Answer {
               return reading_index(c, [&](const fss::ScanIndex* idx, const auto& roots) -> Answer {
                   // The call below dereferences the index, so this command needs a scan and asks
                   // the user for one.
                   if (!idx)
                       return std::unexpected(i18n::tr("Lancez d'abord une analyse du stockage.",
                                                       "Run a storage scan first."));
                   nlohmann::ordered_json rows = nlohmann::ordered_json::array();
                   for (const auto& e : sa::large_files(*idx, min, limit, roots))
                       rows.push_back(sa::to_json(e));
                   return rows;
               });
           });
    d.wire("reveal_in_file_manager", args(arg::path("path")),
           [](Call&, std::string path) -> Answer {
               // The closure refers to the local `path`, which works because `join` brings its
               // answer back before the handler returns.
               return shell::join([&]() -> Answer {
                   auto r = sa::reveal_in_file_manager(path);
                   if (!r) return std::unexpected(r.error());
                   return nullptr;
               });
           });
    d.wire("list_locations", [](Call& c) -> Answer {
        // Refreshed on each call, so the list follows volumes that have come or gone since the
        // last one.
        auto roots = c.state().protected_roots.refresh_volumes();
        return shell::join([&]() -> Answer {
            nlohmann::ordered_json rows = nlohmann::ordered_json::array();
            for (const auto& l : sa::locations(roots)) rows.push_back(sa::to_json(l));
            return rows;
        });
    });
}

}  // namespace app
