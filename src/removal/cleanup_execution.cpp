#include "removal/cleanup_execution.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>

#include "removal/cleanup_engine.hpp"
#include "removal/safe_remove.hpp"
#include "removal/trash_manager.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/i18n.hpp"
#include "shell/open_files.hpp"
#include "shell/paths.hpp"
#include "shell/space.hpp"
#include "shell/text.hpp"
#include "storage/storage_analyzer.hpp"

namespace cleanup_execution {

namespace fs = std::filesystem;

namespace {

nlohmann::json opt(const std::optional<uint64_t>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
}

// The nearest existing folder or file at or above `path`: after an item was
// removed its parent still stands for its file system.
fs::path nearest_existing(fs::path p) {
    struct stat st {};
    while (::lstat(p.c_str(), &st) != 0 && p.has_parent_path() && p.parent_path() != p)
        p = p.parent_path();
    return p;
}

std::optional<dev_t> device_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(nearest_existing(p).c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

std::optional<uint64_t> available_at(const fs::path& p) {
    auto space = platform::disk_space(nearest_existing(p).string());
    if (!space) return std::nullopt;
    return space->available;
}

ItemResult skipped(const Request& item, std::string message) {
    ItemResult r;
    r.path = item.path;
    r.outcome = Outcome::skipped;
    r.message = std::move(message);
    return r;
}

// What the trash's refusal tells the user: a lack of rights points to the
// file manager; any other error is the trash's own text.
std::string trash_message(const std::string& e) {
    if (e.find("permission") != std::string::npos || e.find("Permission") != std::string::npos ||
        e.find("denied") != std::string::npos)
        return text::subst(
            i18n::tr("Droits insuffisants : placez cet élément dans la Corbeille depuis {} (droits "
                     "administrateur).",
                     "Insufficient permissions: move this item to the Trash from {} "
                     "(administrator rights)."),
            {i18n::tr("le gestionnaire de fichiers", "the file manager")});
    // The trash's text may quote a name: kept valid UTF-8 for the report.
    return text::lossy_utf8(e);
}

}  // namespace

std::string_view outcome_name(Outcome o) {
    switch (o) {
        case Outcome::done:
            return "done";
        case Outcome::failed:
            return "failed";
        case Outcome::skipped:
            break;
    }
    return "skipped";
}

nlohmann::ordered_json to_json(const ItemResult& r) {
    nlohmann::ordered_json j;
    j["path"] = r.path;
    j["outcome"] = outcome_name(r.outcome);
    j["message"] = r.message ? nlohmann::ordered_json(*r.message) : nlohmann::ordered_json();
    j["allocated"] = r.allocated;
    if (r.reason) j["reason"] = *r.reason;
    if (r.trashedTo) j["trashedTo"] = *r.trashedTo;
    return j;
}

nlohmann::ordered_json to_json(const Report& r) {
    nlohmann::ordered_json j;
    j["action"] = r.del ? "delete" : "trash";
    j["done"] = r.done;
    j["skipped"] = r.skipped;
    j["failed"] = r.failed;
    j["cancelled"] = r.cancelled;
    j["estimatedBytes"] = r.estimatedBytes;
    j["freedBytes"] = opt(r.freedBytes);
    j["freeBefore"] = opt(r.freeBefore);
    j["freeAfter"] = opt(r.freeAfter);
    j["items"] = nlohmann::ordered_json::array();
    for (const auto& i : r.items) j["items"].push_back(to_json(i));
    if (r.journalError) j["journalError"] = *r.journalError;
    return j;
}

nlohmann::json journal_record(const Report& r) {
    // The report as the page gets it, its action under "kind" and without
    // the free-space readings.
    nlohmann::json j(to_json(r));
    j["kind"] = std::move(j["action"]);
    for (const char* key : {"action", "freeBefore", "freeAfter", "journalError"}) j.erase(key);
    return j;
}

std::string journal_error(const std::string& why) {
    return text::subst(i18n::tr("Le journal n'a pas pu être enregistré : {}",
                                "The journal could not be saved: {}"),
                       {text::lossy_utf8(why)});
}

std::string confirmation_word() {
    return i18n::tr("SUPPRIMER", "DELETE");
}

std::string confirmation_message() {
    return text::subst(i18n::tr("Saisissez « {} » pour confirmer la suppression définitive.",
                                "Type “{}” to confirm permanent deletion."),
                       {confirmation_word()});
}

std::expected<std::optional<std::string>, std::string> move_to_trash(const fs::path& path,
                                                                     const struct stat& seen) {
    auto moved = trash_manager::move_to_trash(path, seen);
    if (moved) return std::optional<std::string>(std::move(*moved));
    return std::unexpected(trash_message(moved.error()));
}

Hooks policy_hooks(Policy policy, const OpToken& token) {
    const risk_classifier::SharedRoots* roots = &policy.roots;
    // A group of duplicates whose kept copy failed its check once is left
    // alone for the rest of the run.
    auto failed_keeps = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    auto holder = policy.index;
    // The other items' kept copies, as read at most `GROUP_MS` ago: the
    // request's copies are compared with each item without reading them
    // all again for every one.
    struct KeptRead {
        cleanup_policy::KeptCopies copies;
        std::chrono::steady_clock::time_point at{};
    };
    auto kept = std::make_shared<KeptRead>(
        KeptRead{cleanup_policy::KeptCopies(policy.kept_in_request), {}});
    // The protected places as they stood at most `GROUP_MS` ago, read for
    // the exclusions in force: a reading for every check would cost more
    // than the check itself.
    struct PlacesRead {
        std::optional<protected_places::Reading> reading;
        std::vector<fs::path> exclusions, targets;
        std::chrono::steady_clock::time_point at{};
    };
    auto places = std::make_shared<PlacesRead>();
    // Where the items' folders lead, resolved once for the checks of a
    // round, and again once it has lasted `GROUP_MS` (a large folder's
    // removal may hold the round long).
    struct FoldersRead {
        paths::Resolver resolver;
        std::chrono::steady_clock::time_point at{};
    };
    auto folders = std::make_shared<FoldersRead>();
    // The roots in force, copied again whenever they change.
    struct RootsRead {
        risk_classifier::Roots roots;
        uint64_t seen = 0;
    };
    auto held_roots = std::make_shared<RootsRead>();
    Hooks hooks;
    hooks.new_round = [folders] {
        folders->resolver.forget();
        folders->at = std::chrono::steady_clock::now();
    };
    const auto rule =
        policy.unattended ? platform::Unreadable::suspect : platform::Unreadable::ignored;
    hooks.open_by = [rule](const std::string& path) { return platform::holder(path, rule); };
    if (policy.unattended)
        hooks.folder_user = [rule](const std::string& path) {
            return platform::holder(path, rule);
        };
    hooks.check =
        [roots, held_roots, kept, places, folders, failed_keeps, unattended = policy.unattended](
            const Request& item, bool d,
            const std::optional<platform::Holder>& held) -> std::expected<Admitted, std::string> {
        std::optional<std::string> open_by;
        if (held && held->certain) open_by = held->name;
        // The roots in force now: exclusions set during the run apply to
        // the items still to come.
        roots->copy_if_changed(held_roots->roots, held_roots->seen);
        const risk_classifier::Roots& in_force = held_roots->roots;
        const auto read_at = std::chrono::steady_clock::now();
        if (!places->reading || read_at - places->at > std::chrono::milliseconds(GROUP_MS) ||
            places->exclusions != in_force.exclusions ||
            places->targets != in_force.exclusion_targets) {
            places->reading.emplace(in_force);
            places->exclusions = in_force.exclusions;
            places->targets = in_force.exclusion_targets;
            places->at = read_at;
        }
        if (read_at - folders->at > std::chrono::milliseconds(GROUP_MS)) {
            folders->resolver.forget();
            folders->at = read_at;
        }
        auto checked = cleanup_policy::check(item.path, item.fingerprint, d, in_force, open_by,
                                             *places->reading, folders->resolver);
        if (!checked) return std::unexpected(checked.error());
        if (held && !held->certain)
            return std::unexpected(cleanup_policy::possibly_open_message(held->name));
        // Just before a copy of a duplicate goes, its kept copy must still be
        // the one listed; once that failed, its group stays as it is.
        if (item.keep) {
            const std::string k = paths::normal_form(item.keep->path);
            for (const auto& [path, why] : *failed_keeps)
                if (path == k) return std::unexpected(why);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - kept->at > std::chrono::milliseconds(GROUP_MS)) {
            kept->copies.refresh();
            kept->at = now;
        }
        if (auto refusal = cleanup_policy::check_kept(*checked, item.keep, kept->copies)) {
            if (item.keep)
                failed_keeps->emplace_back(paths::normal_form(item.keep->path), *refusal);
            return std::unexpected(std::move(*refusal));
        }
        // Nobody watching: a folder with a repository anywhere inside stays.
        if (unattended && checked->is_dir()) {
            const auto repository = storage_analyzer::repository_below(checked->path);
            if (repository != storage_analyzer::Repository::none)
                return std::unexpected(cleanup_policy::repository_left_message(
                    repository == storage_analyzer::Repository::unknown));
        }
        return Admitted{checked->path, checked->metadata, std::string(checked->risk.reason)};
    };
    hooks.measure = [holder, token](const Admitted& a) {
        std::shared_lock read(holder->lock);
        auto stats = cleanup_engine::measure(a.path, a.metadata,
                                             holder->index ? &*holder->index : nullptr, token);
        return stats ? Measured{stats->allocated, *stats} : Measured{};
    };
    hooks.forget = [holder](const Admitted& a, const Measured& m,
                            const std::optional<std::string>& stored,
                            const std::vector<fs::path>& waiting) {
        std::unique_lock write(holder->lock);
        if (!holder->index) return;
        std::optional<filesystem_scanner::DevIno> dir;
        if (S_ISDIR(a.metadata.st_mode))
            dir = filesystem_scanner::DevIno{static_cast<uint64_t>(a.metadata.st_dev),
                                             static_cast<uint64_t>(a.metadata.st_ino)};
        // A trash inside the scanned tree keeps what moves there, with the
        // information file written for it.
        if (stored)
            holder->index->moved(a.path, *stored, m.stats, dir, {trash_manager::info_file(*stored)},
                                 waiting);
        else
            holder->index->forget(a.path, m.stats, dir);
    };
    hooks.forget_part = [holder](const Admitted& a, const safe_remove::Removed& r) {
        std::unique_lock write(holder->lock);
        if (!holder->index) return;
        holder->index->forget_part(
            a.path, filesystem_scanner::DirStats{r.allocated, r.logical, r.files, r.dirs, 0, 0},
            filesystem_scanner::DevIno{static_cast<uint64_t>(a.metadata.st_dev),
                                       static_cast<uint64_t>(a.metadata.st_ino)});
    };
    return hooks;
}

Report execute(const std::vector<Request>& items, bool del, const OpToken& token,
               const Hooks& hooks) {
    Report report;
    report.del = del;

    // Every file system that holds an item, read once before the run; the
    // first item's is the one the report shows.
    std::map<dev_t, std::pair<fs::path, std::optional<uint64_t>>> volumes;
    std::vector<std::optional<dev_t>> item_dev(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        item_dev[i] = device_of(items[i].path);
        if (item_dev[i] && !volumes.count(*item_dev[i]))
            volumes[*item_dev[i]] = {items[i].path, available_at(items[i].path)};
    }
    if (!items.empty()) {
        report.freeBefore =
            item_dev[0] ? volumes[*item_dev[0]].second : available_at(items[0].path);
    }

    // Once a record of the run's moves could not be written, nothing more
    // moves: the items left are skipped with the reason.
    std::optional<std::string> stopped_by;
    auto stop = [&](const std::string& why) {
        if (!stopped_by) stopped_by = trash_manager::unrecorded_message(why);
        if (!report.journalError) report.journalError = journal_error(why);
    };
    // Each file counts once in what the run gives back, whatever the number
    // of its names among the items.
    std::set<std::pair<dev_t, ino_t>> counted;

    auto cancelled = [&](const Request& item) {
        report.cancelled = true;
        return skipped(item, i18n::tr("Annulé avant traitement.", "Cancelled before processing."));
    };
    // One item of a group: its result once it is known; before that, what
    // its first check admitted, its size and its prepared move.
    struct Slot {
        size_t index = 0;
        std::optional<ItemResult> result;
        std::optional<Admitted> admitted;
        Measured measured;
        std::optional<size_t> move;
    };
    std::vector<size_t> removed;  // positions of the items done so far
    // The same by their path's components joined again, and those of the
    // group in hand still to go: what an item lies inside is found by its
    // own leading components, whatever the number of items.
    std::map<std::string, std::vector<size_t>> removed_at, pending_at;
    // The first item in request order, among those `at` lists, that `item`
    // lies inside and that is not written exactly as it is.
    auto inside =
        [&](const Request& item,
            const std::map<std::string, std::vector<size_t>>& at) -> std::optional<size_t> {
        if (at.empty()) return std::nullopt;
        auto parts = paths::components(item.path);
        std::optional<size_t> first;
        for (size_t k = 1; k <= parts.size(); ++k) {
            auto found = at.find(paths::join_components(parts, k));
            if (found == at.end()) continue;
            for (size_t i : found->second)
                if (items[i].path != item.path && (!first || i < *first)) first = i;
        }
        return first;
    };
    // What killed runs left in the records (information files written
    // ahead of moves never made, moves written down nowhere) is settled
    // before this run writes its own.
    if (!del && !hooks.trash && hooks.settle_records) hooks.settle_records();
    size_t next = 0;
    while (next < items.size()) {
        // The moves of a group to the trash write their information files
        // together; a trash of the caller's takes one item at a time.
        std::optional<trash_manager::Batch> batch;
        if (!del && !hooks.trash) {
            if (hooks.trash_owner)
                batch.emplace(*hooks.trash_owner);
            else
                batch.emplace();
            if (hooks.ahead_records) batch->record_in(*hooks.ahead_records);
        }
        std::vector<Slot> group;
        bool moved = false;  // an item of the group went to the trash
        pending_at.clear();
        // The folders of a group's deletions, each opened once from "/"
        // (no link followed on the way); each entry is then removed from its
        // folder's descriptor, provided it is still the file checked just
        // before. No item of a group lies inside another of it, so none of
        // these folders goes with the group.
        std::map<std::string, std::expected<std::shared_ptr<file_io::Fd>, int>> folders;
        auto remove_in_group =
            [&](const fs::path& path, const struct stat& seen,
                const safe_remove::Options& options) -> std::expected<void, safe_remove::Failure> {
            const std::string normal = paths::normal_form(path.native());
            auto parent = paths::parent(normal);
            const auto parts = paths::components(normal);
            if (!parent || parts.empty()) return safe_remove::remove_path(path, seen, options);
            auto at = folders.find(*parent);
            if (at == folders.end()) {
                auto opened = safe_remove::open_dir(*parent);
                at = folders
                         .emplace(*parent,
                                  opened ? std::expected<std::shared_ptr<file_io::Fd>, int>(
                                               std::make_shared<file_io::Fd>(std::move(*opened)))
                                         : std::unexpected(opened.error()))
                         .first;
            }
            if (!at->second)
                return std::unexpected(
                    safe_remove::Failure{safe_remove::Why::System, at->second.error(), ""});
            return safe_remove::remove_entry((*at->second)->get(), std::string(parts.back()), seen,
                                             options);
        };
        if (hooks.new_round) hooks.new_round();
        const auto started = std::chrono::steady_clock::now();
        while (next < items.size() && group.size() < GROUP_ITEMS) {
            const Request& item = items[next];
            // Inside an item of this group still to go: it waits for the
            // next group, by which that one is done or not.
            if (inside(item, pending_at)) break;
            Slot slot;
            slot.index = next;
            [&] {
                if (!token.live()) {
                    slot.result = cancelled(item);
                    return;
                }
                if (stopped_by) {
                    slot.result = skipped(item, *stopped_by);
                    return;
                }
                if (auto earlier = inside(item, removed_at)) {
                    slot.result = skipped(item, text::subst(i18n::tr("Déjà inclus dans {}.",
                                                                     "Already included in {}."),
                                                            {text::shown(items[*earlier].path)}));
                    return;
                }
                auto admitted = hooks.check(item, del, std::nullopt);
                if (!admitted) {
                    slot.result = skipped(item, admitted.error());
                    return;
                }
                slot.measured = hooks.measure ? hooks.measure(*admitted) : Measured{};
                // A measurement can take long: a cancel meanwhile leaves the
                // item untouched.
                if (!token.live()) {
                    slot.result = cancelled(item);
                    return;
                }
                if (batch) {
                    auto move =
                        batch->prepare(admitted->path, admitted->metadata, slot.measured.allocated);
                    if (!move && batch->record_error()) {
                        stop(*batch->record_error());
                        slot.result = skipped(item, *stopped_by);
                        return;
                    }
                    if (!move) {
                        ItemResult failed;
                        failed.path = item.path;
                        failed.outcome = Outcome::failed;
                        failed.message = trash_message(move.error());
                        failed.reason = admitted->reason;
                        slot.result = std::move(failed);
                        return;
                    }
                    slot.move = *move;
                }
                slot.admitted = std::move(*admitted);
                pending_at[paths::normal_form(item.path)].push_back(next);
            }();
            group.push_back(std::move(slot));
            ++next;
            if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(GROUP_MS))
                break;
        }
        // Every information file of the group on disk before any item moves.
        if (batch) batch->sync();
        if (hooks.new_round) hooks.new_round();

        for (auto& slot : group) {
            const Request& item = items[slot.index];
            if (!slot.result) {
                ItemResult result;
                [&] {
                    auto give_up = [&] {
                        if (batch && slot.move) batch->drop(*slot.move);
                    };
                    if (!token.live()) {
                        give_up();
                        result = cancelled(item);
                        return;
                    }
                    if (stopped_by && !del) {
                        give_up();
                        result = skipped(item, *stopped_by);
                        return;
                    }
                    // Checked again just before it goes, with whoever uses it
                    // at this moment.
                    std::optional<platform::Holder> held;
                    struct stat st {};
                    const std::string normal = paths::normal_form(item.path);
                    if (::lstat(normal.c_str(), &st) == 0) {
                        if (S_ISREG(st.st_mode) && hooks.open_by)
                            held = hooks.open_by(normal);
                        else if (S_ISDIR(st.st_mode) && hooks.folder_user)
                            held = hooks.folder_user(normal);
                    }
                    auto admitted = hooks.check(item, del, held);
                    if (!admitted) {
                        give_up();
                        result = skipped(item, admitted.error());
                        return;
                    }
                    result.path = item.path;
                    result.reason = admitted->reason;
                    std::expected<std::optional<std::string>, std::string> gone;
                    if (del) {
                        safe_remove::Removed part;
                        safe_remove::Options options;
                        options.live = [&token] { return token.live(); };
                        options.removed = &part;
                        auto r = remove_in_group(admitted->path, admitted->metadata, options);
                        if (r) {
                            gone = std::optional<std::string>();
                        } else {
                            bool stopped = r.error().why == safe_remove::Why::Stopped;
                            if (stopped) report.cancelled = true;
                            if (stopped && !part.any()) {
                                result = cancelled(item);
                                return;
                            }
                            // What went stays gone: it leaves the index too.
                            if (part.any() && hooks.forget_part) hooks.forget_part(*admitted, part);
                            gone = std::unexpected(safe_remove::message(r.error()));
                        }
                    } else if (batch) {
                        // The move checks, on the parent folder's descriptor,
                        // that the entry is still the file the check examined.
                        auto moved = batch->commit(*slot.move, admitted->metadata);
                        if (moved)
                            gone = std::optional<std::string>(std::move(*moved));
                        else
                            gone = std::unexpected(trash_message(moved.error()));
                    } else {
                        gone = hooks.trash(admitted->path);
                    }
                    if (!gone) {
                        result.outcome = Outcome::failed;
                        result.message = gone.error();
                        return;
                    }
                    if (hooks.forget)
                        hooks.forget(*admitted, slot.measured, *gone,
                                     batch ? batch->waiting() : std::vector<fs::path>{});
                    result.outcome = Outcome::done;
                    result.allocated = slot.measured.allocated;
                    result.trashedTo = *gone;
                    if (!del && hooks.record_move) {
                        if (auto noted = hooks.record_move(result); !noted) {
                            // Moved, but written down only in the group's
                            // record, which stays for the next sweep.
                            stop(noted.error());
                            if (batch) batch->keep_record();
                        }
                    }
                    moved = moved || !del;
                }();
                slot.result = std::move(result);
            }
            ItemResult& result = *slot.result;
            switch (result.outcome) {
                case Outcome::done:
                    ++report.done;
                    if (!slot.admitted || counted
                                              .insert({slot.admitted->metadata.st_dev,
                                                       slot.admitted->metadata.st_ino})
                                              .second)
                        report.estimatedBytes += result.allocated;
                    removed.push_back(slot.index);
                    removed_at[paths::normal_form(items[slot.index].path)].push_back(slot.index);
                    break;
                case Outcome::skipped:
                    ++report.skipped;
                    break;
                case Outcome::failed:
                    ++report.failed;
                    break;
            }
            if (hooks.on_item) hooks.on_item(slot.index, result);
            report.items.push_back(std::move(result));
        }
        // The group's moves on disk where they are listed before its record
        // goes with the batch.
        if (moved && hooks.record_group) {
            if (auto synced = hooks.record_group(); !synced) {
                stop(synced.error());
                if (batch) batch->keep_record();
            }
        }
        if (hooks.on_group) hooks.on_group();
    }

    if (!items.empty()) {
        std::map<dev_t, std::optional<uint64_t>> after;
        for (const auto& [dev, v] : volumes) after[dev] = available_at(v.first);
        report.freeAfter = item_dev[0] ? after[*item_dev[0]] : available_at(items[0].path);
        if (del && report.done > 0) {
            // Freed space counts on every file system that held a removed item.
            uint64_t freed = 0;
            bool known = true;
            std::map<dev_t, bool> counted;
            for (size_t i : removed) {
                if (!item_dev[i]) continue;
                if (counted[*item_dev[i]]) continue;
                counted[*item_dev[i]] = true;
                auto before = volumes[*item_dev[i]].second;
                auto now = after[*item_dev[i]];
                if (!before || !now) {
                    known = false;
                    break;
                }
                if (*now > *before) freed += *now - *before;
            }
            if (known) report.freedBytes = freed;
        }
    }
    return report;
}

}  // namespace cleanup_execution
