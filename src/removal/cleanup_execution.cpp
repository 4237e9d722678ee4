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
#include "removal/nesting.hpp"
#include "removal/safe_remove.hpp"
#include "removal/trash_manager.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/enum_names.hpp"
#include "shell/i18n.hpp"
#include "shell/open_files.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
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

constexpr auto OUTCOME_NAMES = enum_names::table<Outcome>(
    {{Outcome::done, "done"}, {Outcome::skipped, "skipped"}, {Outcome::failed, "failed"}},
    Outcome::skipped);

}  // namespace

std::string_view outcome_name(Outcome o) {
    return OUTCOME_NAMES.name(o);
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
    j["action"] = cleanup_policy::action_name(r.action);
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
            const Request& item, cleanup_policy::Action action,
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
        auto checked = cleanup_policy::check(item.path, item.fingerprint, action, in_force, open_by,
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

namespace {

// The free space of every file system that holds an item, read before the
// run and again after it. The first item's file system is the one the
// report shows; a deletion frees space on every file system that held a
// removed item.
class FreeSpace {
  public:
    explicit FreeSpace(const std::vector<Request>& items) : items_(items), devices_(items.size()) {
        for (size_t i = 0; i < items.size(); ++i) {
            devices_[i] = device_of(items[i].path);
            if (devices_[i] && !volumes_.contains(*devices_[i]))
                volumes_.emplace(*devices_[i],
                                 Volume{items[i].path, available_at(items[i].path), std::nullopt});
        }
    }

    // The first item's file system before the run.
    std::optional<uint64_t> before() const { return first_item(&Volume::before); }
    // Reads every file system again once the run is over.
    void read_after() {
        for (auto& [device, volume] : volumes_) volume.after = available_at(volume.probe);
    }
    // The first item's file system after the run.
    std::optional<uint64_t> after() const { return first_item(&Volume::after); }
    // What came free on the file systems of the items at `positions`; none
    // when one of them could not be read.
    std::optional<uint64_t> freed(const std::vector<size_t>& positions) const {
        uint64_t sum = 0;
        std::set<dev_t> summed;
        for (size_t i : positions) {
            if (!devices_[i] || !summed.insert(*devices_[i]).second) continue;
            const Volume& volume = volumes_.at(*devices_[i]);
            if (!volume.before || !volume.after) return std::nullopt;
            if (*volume.after > *volume.before) sum += *volume.after - *volume.before;
        }
        return sum;
    }

  private:
    struct Volume {
        fs::path probe;  // the first item on it, or what stands above once it went
        std::optional<uint64_t> before, after;
    };
    // A reading of the first item's file system; read now when that one
    // could not be told.
    std::optional<uint64_t> first_item(std::optional<uint64_t> Volume::*reading) const {
        if (items_.empty()) return std::nullopt;
        if (!devices_[0]) return available_at(items_[0].path);
        return volumes_.at(*devices_[0]).*reading;
    }

    const std::vector<Request>& items_;
    std::vector<std::optional<dev_t>> devices_;
    std::map<dev_t, Volume> volumes_;
};

// One item of a group: its result once it is known; before that, what its
// first check admitted, its size and its prepared move.
struct Slot {
    size_t index = 0;
    std::optional<ItemResult> result;
    std::optional<Admitted> admitted;
    Measured measured;
    std::optional<size_t> move;
};

// The folders of a group's deletions, each opened once from "/" (no link
// followed on the way); each entry is then removed from its folder's
// descriptor, provided it is still the file checked just before. No item of
// a group lies inside another of it, so none of these folders goes with the
// group.
class GroupFolders {
  public:
    std::expected<void, safe_remove::Failure> remove(const fs::path& path, const struct stat& seen,
                                                     const safe_remove::Options& options) {
        const std::string normal = paths::normal_form(path.native());
        const auto parent = paths::parent(normal);
        const auto parts = paths::components(normal);
        if (!parent || parts.empty()) return safe_remove::remove_path(path, seen, options);
        auto at = opened_.find(*parent);
        if (at == opened_.end())
            at = opened_.emplace(*parent, safe_remove::open_dir(*parent)).first;
        if (!at->second)
            return std::unexpected(
                safe_remove::Failure{safe_remove::Why::System, at->second.error(), ""});
        return safe_remove::remove_entry(at->second->get(), std::string(parts.back()), seen,
                                         options);
    }

  private:
    std::map<std::string, std::expected<file_io::Fd, int>> opened_;
};

// The consecutive items let in and acted on together. Their moves to the
// trash go through one batch, which writes their information files together
// (a trash of the caller's takes one item at a time); their deletions share
// the folders' descriptors.
struct Group {
    Group(cleanup_policy::Action action, const Hooks& hooks) {
        if (action == cleanup_policy::Action::delete_ || hooks.trash) return;
        if (hooks.trash_owner)
            batch.emplace(*hooks.trash_owner);
        else
            batch.emplace();
        if (hooks.ahead_records) batch->record_in(*hooks.ahead_records);
    }

    std::optional<trash_manager::Batch> batch;  // declared first: it goes last
    GroupFolders folders;
    std::vector<Slot> slots;
    // The items let in and still to go: one inside them waits for the next
    // group.
    nesting::Index pending;
    bool any_trashed = false;  // an item of the group went to the trash
};

// Where an item went: for a move to the trash, the stored copy's place,
// whether it is still there and what the report says of it; nothing for a
// deletion. Or why it did not go.
struct Went {
    std::optional<std::string> stored;
    bool in_trash = true;
    std::optional<std::string> note;
};
using Gone = std::expected<Went, std::string>;

// What the report tells of a move to the trash by where it left the entry:
// moved all the same when another program emptied the trash at once, or
// when its information file is still to be written.
Went went_to(const trash_manager::Stored& stored) {
    Went w;
    if (!stored.path.empty()) w.stored = stored.path;
    switch (stored.fate) {
        case trash_manager::Stored::Fate::listed:
            break;
        case trash_manager::Stored::Fate::emptied:
            w.in_trash = false;
            w.note = trash_manager::emptied_meanwhile_message();
            break;
        case trash_manager::Stored::Fate::unlisted:
            w.note =
                trash_manager::unlisted_message(stored.path, process::error_text(stored.error));
            break;
    }
    return w;
}

// Whoever uses the item at `path` at this moment: asked of a regular file,
// and of a folder when the hooks ask about folders.
std::optional<platform::Holder> holder_now(const Hooks& hooks, const std::string& path) {
    const std::string normal = paths::normal_form(path);
    struct stat st {};
    if (::lstat(normal.c_str(), &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode) && hooks.open_by) return hooks.open_by(normal);
    if (S_ISDIR(st.st_mode) && hooks.folder_user) return hooks.folder_user(normal);
    return std::nullopt;
}

// The run's progress through its items, group after group, and what it
// reports of them.
class Run {
  public:
    Run(const std::vector<Request>& items, cleanup_policy::Action action, const OpToken& token,
        const Hooks& hooks, Report& report)
        : items_(items), action_(action), token_(token), hooks_(hooks), report_(report) {}

    bool more() const { return next_ < items_.size(); }

    // The run moves its items to the trash, rather than deleting them.
    bool trashes() const { return action_ == cleanup_policy::Action::trash; }

    // What killed runs left in the records (information files written ahead
    // of moves never made, moves written down nowhere) is settled before
    // this run writes its own.
    void settle_records() {
        if (trashes() && !hooks_.trash && hooks_.settle_records) hooks_.settle_records();
    }

    // Lets the next items into `group`, up to `GROUP_ITEMS` or what
    // `GROUP_MS` lets in, then brings every information file of the group to
    // the disk before any item moves.
    void let_in(Group& group) {
        if (hooks_.new_round) hooks_.new_round();
        const auto started = std::chrono::steady_clock::now();
        while (next_ < items_.size() && group.slots.size() < GROUP_ITEMS) {
            // Inside an item of this group still to go: it waits for the
            // next group, by which that one is done or not.
            if (group.pending.first_holding(items_[next_].path)) break;
            group.slots.push_back(admit(next_, group));
            ++next_;
            if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(GROUP_MS))
                break;
        }
        if (group.batch) group.batch->sync();
    }

    // Each item of `group` in turn: checked again and removed, unless its
    // result is already known, then reported.
    void act_on(Group& group) {
        if (hooks_.new_round) hooks_.new_round();
        for (auto& slot : group.slots) {
            if (!slot.result) slot.result = act(slot, group);
            report_item(slot);
        }
    }

    // The group's moves on disk where they are listed before its record
    // goes with the batch.
    void close(Group& group) {
        if (group.any_trashed && hooks_.record_group) {
            if (auto synced = hooks_.record_group(); !synced) {
                stop(synced.error());
                if (group.batch) group.batch->keep_record();
            }
        }
        if (hooks_.on_group) hooks_.on_group();
    }

    // The positions of the items done, in request order.
    const std::vector<size_t>& done() const { return done_; }

  private:
    ItemResult cancelled(const Request& item) {
        report_.cancelled = true;
        return skipped(item, i18n::tr("Annulé avant traitement.", "Cancelled before processing."));
    }

    // Once a record of the run's moves could not be written, nothing more
    // moves: the items left are skipped with the reason.
    void stop(const std::string& why) {
        if (!halted_) halted_ = trash_manager::unrecorded_message(why);
        if (!report_.journalError) report_.journalError = journal_error(why);
    }

    // The item at `index` let into `group`: its first check, its size and
    // its prepared move, or its result when it goes no further.
    Slot admit(size_t index, Group& group) {
        const Request& item = items_[index];
        Slot slot;
        slot.index = index;
        if (!token_.live()) {
            slot.result = cancelled(item);
            return slot;
        }
        if (halted_) {
            slot.result = skipped(item, *halted_);
            return slot;
        }
        if (auto earlier = done_at_.first_holding(item.path)) {
            slot.result = skipped(item, nesting::included_message(items_[*earlier].path));
            return slot;
        }
        auto admitted = hooks_.check(item, action_, std::nullopt);
        if (!admitted) {
            slot.result = skipped(item, admitted.error());
            return slot;
        }
        slot.measured = hooks_.measure ? hooks_.measure(*admitted) : Measured{};
        // A measurement can take long: a cancel meanwhile leaves the item
        // untouched.
        if (!token_.live()) {
            slot.result = cancelled(item);
            return slot;
        }
        if (group.batch) {
            auto move =
                group.batch->prepare(admitted->path, admitted->metadata, slot.measured.allocated);
            if (!move && group.batch->record_error()) {
                stop(*group.batch->record_error());
                slot.result = skipped(item, *halted_);
                return slot;
            }
            if (!move) {
                ItemResult failed;
                failed.path = item.path;
                failed.outcome = Outcome::failed;
                failed.message = trash_message(move.error());
                failed.reason = admitted->reason;
                slot.result = std::move(failed);
                return slot;
            }
            slot.move = *move;
        }
        slot.admitted = std::move(*admitted);
        group.pending.add(item.path, index);
        return slot;
    }

    // The admitted item of `slot` checked again just before it goes, with
    // whoever uses it at this moment, then moved to the trash or deleted.
    ItemResult act(const Slot& slot, Group& group) {
        const Request& item = items_[slot.index];
        auto give_up = [&] {
            if (group.batch && slot.move) group.batch->drop(*slot.move);
        };
        if (!token_.live()) {
            give_up();
            return cancelled(item);
        }
        if (halted_ && trashes()) {
            give_up();
            return skipped(item, *halted_);
        }
        auto admitted = hooks_.check(item, action_, holder_now(hooks_, item.path));
        if (!admitted) {
            give_up();
            return skipped(item, admitted.error());
        }
        ItemResult result;
        result.path = item.path;
        result.reason = admitted->reason;
        Gone gone;
        if (!trashes()) {
            auto deleted = delete_admitted(*admitted, group.folders);
            if (!deleted) return cancelled(item);
            gone = std::move(*deleted);
        } else {
            gone = trash_admitted(*admitted, slot, group);
        }
        if (!gone) {
            result.outcome = Outcome::failed;
            result.message = gone.error();
            return result;
        }
        // A copy another program took out of the trash at once is not kept
        // where the index holds the trash's contents.
        if (hooks_.forget)
            hooks_.forget(*admitted, slot.measured, gone->in_trash ? gone->stored : std::nullopt,
                          group.batch ? group.batch->waiting() : std::vector<fs::path>{});
        result.outcome = Outcome::done;
        result.message = gone->note;
        result.allocated = slot.measured.allocated;
        result.trashedTo = gone->stored;
        if (trashes() && hooks_.record_move) {
            if (auto noted = hooks_.record_move(result); !noted) {
                // Moved, but written down only in the group's record, which
                // stays for the next sweep.
                stop(noted.error());
                if (group.batch) group.batch->keep_record();
            }
        }
        group.any_trashed = group.any_trashed || trashes();
        return result;
    }

    // Deletes an admitted item from its folder's descriptor, stopping
    // inside a large folder when the token goes; none when a cancel stopped
    // it before anything went.
    std::optional<Gone> delete_admitted(const Admitted& admitted, GroupFolders& folders) {
        safe_remove::Removed part;
        safe_remove::Options options;
        options.live = [this] { return token_.live(); };
        options.removed = &part;
        auto removal = folders.remove(admitted.path, admitted.metadata, options);
        if (removal) return Gone(Went{});
        const bool stopped = removal.error().why == safe_remove::Why::Stopped;
        if (stopped) report_.cancelled = true;
        if (stopped && !part.any()) return std::nullopt;
        // What went stays gone: it leaves the index too.
        if (part.any() && hooks_.forget_part) hooks_.forget_part(admitted, part);
        return Gone(std::unexpected(safe_remove::message(removal.error())));
    }

    // Moves an admitted item to the trash: through the group's batch, whose
    // move checks on the parent folder's descriptor that the entry is still
    // the file the check examined, else through the caller's trash.
    Gone trash_admitted(const Admitted& admitted, const Slot& slot, Group& group) {
        auto stored = group.batch ? group.batch->commit(*slot.move, admitted.metadata)
                                  : hooks_.trash(admitted.path);
        if (!stored)
            return std::unexpected(group.batch ? trash_message(stored.error()) : stored.error());
        return went_to(*stored);
    }

    // Counts the item's result in the report and hands it on.
    void report_item(Slot& slot) {
        ItemResult& result = *slot.result;
        switch (result.outcome) {
            case Outcome::done:
                ++report_.done;
                // A done item was admitted by its first check: its file
                // counts once, by what that check saw.
                if (slot.admitted) given_back_.add(slot.admitted->metadata, result.allocated);
                report_.estimatedBytes = given_back_.bytes();
                done_.push_back(slot.index);
                done_at_.add(items_[slot.index].path, slot.index);
                break;
            case Outcome::skipped:
                ++report_.skipped;
                break;
            case Outcome::failed:
                ++report_.failed;
                break;
        }
        if (hooks_.on_item) hooks_.on_item(slot.index, result);
        report_.items.push_back(std::move(result));
    }

    const std::vector<Request>& items_;
    const cleanup_policy::Action action_;
    const OpToken& token_;
    const Hooks& hooks_;
    Report& report_;
    size_t next_ = 0;  // the first item not let into a group yet
    std::optional<std::string> halted_;
    std::vector<size_t> done_;
    nesting::Index done_at_;  // the same by their paths
    // Each file counts once in what the run gives back, whatever the number
    // of its names among the items.
    nesting::OncePerFile given_back_;
};

}  // namespace

Report execute(const std::vector<Request>& items, cleanup_policy::Action action,
               const OpToken& token, const Hooks& hooks) {
    Report report;
    report.action = action;
    FreeSpace space(items);
    report.freeBefore = space.before();

    Run run(items, action, token, hooks, report);
    run.settle_records();
    while (run.more()) {
        Group group(action, hooks);
        run.let_in(group);
        run.act_on(group);
        run.close(group);
    }

    if (!items.empty()) {
        space.read_after();
        report.freeAfter = space.after();
        if (action == cleanup_policy::Action::delete_ && report.done > 0)
            report.freedBytes = space.freed(run.done());
    }
    return report;
}

}  // namespace cleanup_execution
