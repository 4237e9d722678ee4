// A confirmed cleanup, item by item: each item checked again just before it
// is acted on, moved to the trash or deleted for good, reported as it goes,
// and the free space of the file systems that held the items measured
// around the run.
//
// The run acts under a `Policy`: the protected roots in force, the scan
// index held in memory, whether anyone watches the run and the kept copies
// of duplicates. `policy_hooks` turns it into the `Hooks` the run calls (the
// per-item check, the size rule with the index, the index kept in line),
// each of which a test may replace.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "removal/safe_remove.hpp"
#include "removal/trash_manager.hpp"
#include "rules/cleanup_policy.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/op_slot.hpp"
#include "shell/open_files.hpp"
#include "storage/filesystem_scanner.hpp"

namespace cleanup_execution {

enum class Outcome { done, skipped, failed };
std::string_view outcome_name(Outcome o);

struct ItemResult {
    std::string path;
    Outcome outcome = Outcome::skipped;
    std::optional<std::string> message;
    uint64_t allocated = 0;
    std::optional<std::string> reason;
    std::optional<std::string> trashedTo;
};
nlohmann::ordered_json to_json(const ItemResult& r);

struct Report {
    cleanup_policy::Action action = cleanup_policy::Action::trash;
    uint64_t done = 0;
    uint64_t skipped = 0;
    uint64_t failed = 0;
    bool cancelled = false;
    uint64_t estimatedBytes = 0;
    std::optional<uint64_t> freedBytes;
    std::optional<uint64_t> freeBefore;
    std::optional<uint64_t> freeAfter;
    std::vector<ItemResult> items;
    // Why the records of the run (the journal, the record of its moves)
    // could not all be written, when they could not: shown with the report,
    // never journalled.
    std::optional<std::string> journalError;
};
nlohmann::ordered_json to_json(const Report& r);

// The journal record of a run: free-space readings left out.
nlohmann::json journal_record(const Report& r);

// One item of a request: its path as listed and the fingerprint taken then.
struct Request {
    std::string path;
    std::string fingerprint;
    // For a copy of a duplicate: the copy that must stay, which the gate
    // (`Hooks::check`) checks just before this one goes.
    std::optional<cleanup_policy::Kept> keep = std::nullopt;
};

// What the check admitted: the path, its metadata (a final link not
// followed) and the reason of its risk.
struct Admitted {
    std::filesystem::path path;
    struct stat metadata {};
    std::string reason;
};

struct Measured {
    uint64_t allocated = 0;
    filesystem_scanner::DirStats stats{};  // the size record, handed back to `forget`
};

struct Hooks {
    // The process holding a regular file open, if any: asked just before the
    // file goes.
    std::function<std::optional<platform::Holder>(const std::string& path)> open_by;
    // When given, the process using a folder, if any: asked just before the
    // folder goes.
    std::function<std::optional<platform::Holder>(const std::string& path)> folder_user;
    // The per-item gate: the admitted item or the refusal message. Each item
    // meets it twice: once to be let into its group (`holder` none), then
    // just before it goes, with what `open_by` or `folder_user` answered.
    std::function<std::expected<Admitted, std::string>(
        const Request& item, cleanup_policy::Action action,
        const std::optional<platform::Holder>& holder)>
        check;
    // Called before each round of checks of a group: once before its items
    // are let in, once before they are checked again just before they go.
    // What the checks of a round share of the disk (where the folders lead)
    // is read again for the next one.
    std::function<void()> new_round;
    // The size of an admitted item just before its removal.
    std::function<Measured(const Admitted& item)> measure;
    // Called after a removal, with what `measure` gave and, for a move to
    // the trash, the stored copy's place (none when another program took it
    // out of the trash at once) and the information files already written
    // for the moves of its group still to come.
    std::function<void(const Admitted& item, const Measured& measured,
                       const std::optional<std::string>& stored,
                       const std::vector<std::filesystem::path>& waiting)>
        forget;
    // Called when a delete stopped part-way (a cancel, an entry the system
    // kept) after removing some of a folder: what did go.
    std::function<void(const Admitted& item, const safe_remove::Removed& removed)> forget_part;
    // Moves a path to the trash, answering where it went (a `Stored` of
    // empty path when the trash tells no place); when not given, the items
    // of a group go through one `trash_manager::Batch`, with the metadata
    // the check examined.
    std::function<std::expected<trash_manager::Stored, std::string>(const std::filesystem::path&)>
        trash;
    // Whose trash the moves of a group go to; the running user's when not
    // given.
    std::optional<trash_manager::Owner> trash_owner;
    // Where the groups' batches record their moves ahead of them
    // (`trash_manager::Batch::record_in`). When the record of a move cannot
    // be written, that item and every later one are skipped with the reason.
    std::optional<std::filesystem::path> ahead_records;
    // Settles what runs that were killed left in the records, before the
    // first group of a run to the trash.
    std::function<void()> settle_records;
    // Writes down an item just moved to the trash, where the program lists
    // what it can put back; the line may reach the disk only with
    // `record_group`. A failure stops the run's moves: the record of the
    // group stays, for the next sweep to write the move down.
    std::function<std::expected<void, std::string>(const ItemResult& result)> record_move;
    // Brings what `record_move` wrote for a group to the disk, before the
    // group's record goes; a failure stops the run's moves as above.
    std::function<std::expected<void, std::string>()> record_group;
    // Each item's result as soon as it is known, with its position.
    std::function<void(size_t index, const ItemResult& result)> on_item;
    // Called once the results of a group have all been given to `on_item`.
    std::function<void()> on_group;
};

// What a run acts with besides its items.
struct Policy {
    // The protected roots, read again for every item: exclusions set during
    // the run apply to the items still to come.
    const risk_classifier::SharedRoots& roots;
    // The scan index held in memory (its holder; the index may be absent):
    // the size of a folder it measured comes from it, and what goes leaves
    // it.
    std::shared_ptr<filesystem_scanner::IndexHolder> index;
    // A cleaning nobody watches: a folder is asked about too (who works in
    // it, runs a program or holds a file open there), and a process whose
    // open files cannot be read counts as possibly using the item, which is
    // then left; so is a folder with a git repository anywhere inside it, or
    // one where that cannot be told.
    bool unattended = false;
    // The kept copies of the duplicates among the items, none of which may go
    // in the same run, nor any item that holds one.
    std::vector<std::string> kept_in_request = {};
};

// The hooks of a run under `policy` while `token` is live (a measure stops
// when it goes): the open-files question, the per-item check against the
// roots in force and the kept copies (the other items' copies, and the
// protected places, as read at most `GROUP_MS` before; the items' folders
// resolved once a round, and again when the round has lasted `GROUP_MS`),
// the size rule with the held index,
// and the index kept in line after each removal. `trash`, `on_item` and
// `on_group` are left to the caller.
Hooks policy_hooks(Policy policy, const OpToken& token);

// Runs the items in request order while `token` stays live; the rest are
// skipped as cancelled. The items go by groups of consecutive ones (up to
// `GROUP_ITEMS`, or what `GROUP_MS` lets in): each item of a group is
// checked and measured, the information files of the group's moves to the
// trash are written and brought to the disk together, then each item is
// checked again, its open files asked about, and removed, one after the
// other; an item inside another one of its group waits for the next group.
// A "delete" goes by groups too, each item through the descriptor-based
// remover from its folder's descriptor (opened once a group from "/", no
// link followed), only the file the check examined; it stops inside a large
// folder too when the token goes, and a folder left part-way is "failed"
// with a message that says so.
inline constexpr size_t GROUP_ITEMS = 64;
inline constexpr int GROUP_MS = 50;
Report execute(const std::vector<Request>& items, cleanup_policy::Action action,
               const OpToken& token, const Hooks& hooks);

// What the report says when the run's journal could not be written (`why`:
// the system's text).
std::string journal_error(const std::string& why);

// The word that confirms a permanent deletion in the current language, and
// the message when it was not typed exactly.
std::string confirmation_word();
std::string confirmation_message();

}  // namespace cleanup_execution
