// Item rows, allocated sizes, folder listings, item properties, the file
// manager, the places offered for a tree scan and the overview of the
// well-known places where space goes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rules/risk_classifier.hpp"
#include "shell/json_writer.hpp"
#include "shell/layouts.hpp"
#include "shell/op_slot.hpp"
#include "storage/developer_folders.hpp"
#include "storage/filesystem_scanner.hpp"

namespace storage_analyzer {

using risk_classifier::Risk;
using risk_classifier::Roots;
namespace fs = std::filesystem;

// Metadata of a path taken without following a final link, with the birth
// time when the file system records one.
struct Meta {
    struct stat st {};
    std::optional<int64_t> birth;  // whole seconds since the epoch
};

// lstat with the birth time; the failure is the errno.
std::expected<Meta, int> meta_of(const fs::path& path);
// The same for the entry `name` of the folder open at `dir`.
std::expected<Meta, int> meta_at(int dir, const char* name);
// Metadata the caller already has (no birth time).
Meta meta_from(const struct stat& st);

struct Entry {
    std::string name;
    std::string path;
    std::string_view kind;  // "dir", "file", "symlink", "other"
    std::optional<uint64_t> allocated;
    std::optional<uint64_t> logical;
    std::optional<uint64_t> files;
    std::optional<uint64_t> dirs;
    uint64_t denied = 0;
    bool cloudOnly = false;
    bool hidden = false;
    std::string extension;
    std::optional<int64_t> modifiedUnix;
    std::optional<int64_t> createdUnix;
    Risk risk;
    std::string fingerprint;
    std::optional<std::string> symlinkTarget;
    // The item's path is not valid UTF-8: `path` reads with its invalid
    // bytes replaced and names no item, so the row cannot be acted on.
    bool unrepresentable = false;
};

// The row's field list: the seventeen keys in order, written as a tree
// (`to_json`, `put_entry`) and as text (the listings).
template <class V, json_fields::Self<Entry> S>
void fields(V& v, S& e) {
    v("name", e.name);
    v("path", e.path);
    v("kind", e.kind);
    v("allocated", e.allocated);
    v("logical", e.logical);
    v("files", e.files);
    v("dirs", e.dirs);
    v("denied", e.denied);
    v("cloudOnly", e.cloudOnly);
    v("hidden", e.hidden);
    v("extension", e.extension);
    v("modifiedUnix", e.modifiedUnix);
    v("createdUnix", e.createdUnix);
    v("risk", e.risk);
    v("fingerprint", e.fingerprint);
    v("symlinkTarget", e.symlinkTarget);
    v("unrepresentable", e.unrepresentable);
}

// The seventeen keys in order, into `out` (for records that flatten a row).
void put_entry(nlohmann::ordered_json& out, const Entry& e);
nlohmann::ordered_json to_json(const Entry& e);

// The row of one item. The caller holds the index's read lock. Never fails.
Entry entry_for(const fs::path& path, const Meta& meta, const filesystem_scanner::ScanIndex* index,
                const Roots& roots);

struct Measure {
    uint64_t bytes = 0;
    bool partial = false;
    // A repository lies in the folder or somewhere below it, as
    // `repositories::marks_repository` tells it: a ".git" (a repository, or
    // the file of a worktree or a submodule that points to one), or a
    // repository folder whatever its name (a bare repository, a worktree's
    // own folder).
    bool repository = false;
};

// The allocated bytes below `path`, in parallel on the calling context's
// data-parallel pool; nothing when `cancel` stops being live.
std::optional<Measure> measure_size(const fs::path& path, const OpToken& cancel);

// Whether a git repository lies anywhere below the folder `path`, as far as
// a removal of it would reach (its own mount), the folder itself included:
// an entry named ".git" at any depth, or a repository folder (a valid
// "HEAD" with "objects" and "refs" beside it or where its "commondir" says,
// whatever its name), as
// `repositories::marks_repository` tells them, the walk stopped at the
// first. `unknown` when some part could not be read and no repository was
// found elsewhere, when `path` cannot be read, or when `cancel` stopped
// being live meanwhile; `none` also for what is not a folder.
enum class Repository { none, inside, unknown };
Repository repository_below(const fs::path& path, const OpToken& cancel = op_always());

struct Listing {
    std::string path;
    std::optional<std::string> parent;
    std::vector<Entry> entries;
    bool measured = false;
    uint64_t unreadable = 0;
    Risk risk;
};

// The listing's field list; `rows` stands for its entries (the rows
// themselves, or their text already written).
template <class V, json_fields::Self<Listing> S, class Rows>
void listing_fields(V& v, S& l, const Rows& rows) {
    v("path", l.path);
    v("parent", l.parent);
    v("entries", rows);
    v("measured", l.measured);
    v("unreadable", l.unreadable);
    v("risk", l.risk);
}

nlohmann::ordered_json to_json(const Listing& l);
// The same record as JSON text, written directly (thousands of rows).
std::string listing_text(const Listing& l);

std::expected<Listing, std::string> list_directory(const fs::path& path,
                                                   const filesystem_scanner::ScanIndex* index,
                                                   const Roots& roots);
// The same listing as its JSON text, the rows written as they are made
// (what the page is sent).
std::expected<std::string, std::string> list_directory_text(
    const fs::path& path, const filesystem_scanner::ScanIndex* index, const Roots& roots);

// The order of a listing's first rows, the page's own: by allocated size (a
// folder the index does not cover below every size) or by modification time
// (none counts 0), ties by name in the page's order of names
// (`text::name_less`), ascending whatever the direction.
enum class RowOrder { Size, Date };
struct FirstRows {
    RowOrder by = RowOrder::Size;
    bool ascending = false;
    size_t count = 0;
};

// The listing of a folder with only its first `count` rows in that order,
// and the number of rows of the whole listing as "total": what a large
// folder shows first while its whole listing is on its way.
std::expected<std::string, std::string> list_directory_first_text(
    const fs::path& path, const filesystem_scanner::ScanIndex* index, const Roots& roots,
    const FirstRows& first);

struct Properties {
    Entry entry;
    std::optional<int64_t> accessedUnix;
    std::string mode;
    uint64_t hardLinks = 0;
    bool readable = false;
};

nlohmann::ordered_json to_json(const Properties& p);

std::expected<Properties, std::string> properties(const fs::path& path,
                                                  const filesystem_scanner::ScanIndex* index,
                                                  const Roots& roots);

// The largest files of the index still present, at least `min_bytes` each,
// at most `limit` rows.
std::vector<Entry> large_files(const filesystem_scanner::ScanIndex& index, uint64_t min_bytes,
                               size_t limit, const Roots& roots);

std::expected<void, std::string> reveal_in_file_manager(const fs::path& path);

struct Disk {
    uint64_t totalBytes = 0;
    uint64_t usedBytes = 0;
    uint64_t availableBytes = 0;
};

nlohmann::ordered_json to_json(const Disk& d);
// The space of the file system that holds `path`, or nothing.
std::optional<Disk> disk_of(const fs::path& path);

struct Location {
    std::string key;
    std::string name;
    std::string path;
    std::string_view kind;
    bool exists = false;
    std::optional<Disk> disk;
};

nlohmann::ordered_json to_json(const Location& l);

Location location(std::string key, std::string name, const fs::path& path, std::string_view kind);
std::vector<Location> locations(const Roots& roots);

// "{} : {}": the path as text and the system's error text.
std::string path_error(const fs::path& path, int err);

// ---------------------------------------------------------------- overview

// One measured row of the developer folder table.
struct Folder {
    std::string key;
    std::string name;
    std::string path;  // invalid UTF-8 replaced
    uint64_t bytes = 0;
    bool exists = false;    // the path exists, links followed
    bool partial = false;   // an unreadable folder or entry was skipped
    std::string_view risk;  // "cache", "attention" or "protege"
    std::string note;
};

// key, name, path, bytes, exists, partial, risk, note.
nlohmann::ordered_json to_json(const Folder& f);

// Measures one row; nothing when `op` stopped meanwhile.
std::optional<Folder> folder(const developer_folders::FolderRow& row, const OpToken& op);

// What the overview needs of the layers above this one; the command passes
// it down.
struct OverviewSources {
    // The container engine's images as a JSON array, or its failure.
    std::function<std::expected<nlohmann::ordered_json, std::string>()> images;
    // The editor's stale databases under a home folder, as a JSON array.
    std::function<nlohmann::ordered_json(const fs::path& home)> legacy_databases;
    // Measures one rebuildable artefact: its record, or nothing when `op`
    // stopped meanwhile.
    using Measure = std::function<std::optional<nlohmann::ordered_json>(const OpToken& op)>;
    // One measure per rebuildable artefact below a projects folder, in the
    // order they were found; `op` stops the search.
    std::function<std::vector<Measure>(const fs::path& root, const OpToken& op)> artefacts;
};

// Sends one "overview" payload; the run has already checked its slot.
using OverviewSend = std::function<void(const nlohmann::ordered_json& payload)>;

struct OverviewOptions {
    fs::path home;
    // The developer set of jobs; otherwise only the disk of "/".
    bool developer = false;
    // The projects folder and its artefacts wait for a pause after the
    // quick part, and run on fewer threads.
    bool defer_heavy = true;
    // The pause: this many steps of `pause_step_ms`, the slot checked before
    // each and after the last.
    int pause_steps = 25;
    int pause_step_ms = 100;
};

// One run of the overview: "started", one payload per job, and "done" (with
// "lightDone" and "more" between the parts), each {scanId, kind, ...}, sent
// only while `op` is live. Never fails.
void run_overview(const OpToken& op, const OverviewOptions& options, const OverviewSources& sources,
                  const OverviewSend& send);

}  // namespace storage_analyzer
