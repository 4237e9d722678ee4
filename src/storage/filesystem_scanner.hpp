// The parallel tree scan and the scan index it produces: per-directory
// totals keyed by (device, inode), root totals, large files and extension
// totals; the index file "index.bin", its reading back, and the update of
// the totals after a removal.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/op_slot.hpp"

namespace filesystem_scanner {

struct DirStats {
    uint64_t allocated = 0;
    uint64_t logical = 0;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t denied = 0;
    uint64_t cloudOnly = 0;
    bool operator==(const DirStats&) const = default;
};

struct LargeFile {
    std::string path;
    uint64_t allocated = 0;
    uint64_t logical = 0;
    int64_t modifiedUnix = 0;
    std::string extension;
};

struct ExtensionStat {
    std::string extension;
    uint64_t files = 0;
    uint64_t allocated = 0;
};

struct DevIno {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const DevIno&) const = default;
};

struct DevInoHash {
    size_t operator()(const DevIno& k) const noexcept {
        uint64_t h = k.ino * 0x9E3779B97F4A7C15ull ^ (k.dev + 0x632BE59BD9B4E019ull);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

using DirMap = std::unordered_map<DevIno, DirStats, DevInoHash>;

nlohmann::ordered_json to_json(const DirStats& s);
nlohmann::ordered_json to_json(const LargeFile& f);
nlohmann::ordered_json to_json(const ExtensionStat& e);

struct ScanIndex {
    std::filesystem::path root;
    std::vector<LargeFile> largeFiles;
    std::vector<ExtensionStat> extensions;
    DirMap dirs;
    DirStats rootStats;
    uint64_t finishedUnix = 0;
    uint64_t durationMs = 0;

    // Reads an index file back. The message is the user-facing reason.
    static std::expected<ScanIndex, std::string> load(const std::filesystem::path& file);

    // Writes the index to `file` in one round of its store (store::Transaction:
    // a temporary sibling of its own, "index.bin.tmp-…", synced and renamed
    // over it, the folder synced after the rename); the file is private to the
    // user (0600) and a missing folder is created 0700. The previous file
    // stays on failure. Saves hold the lock that every process on the data
    // folder holds for the file ("index.bin.lock"). A file in place that is
    // not of the index's form (or larger than an index can be) is first kept
    // beside it as "index.bin.unreadable-<seconds>" (one line on standard
    // error), once: not when a name of that kind already holds it; when it
    // cannot be kept, nothing is written.
    std::expected<void, std::string> save(const std::filesystem::path& file) const;

    // Lowers the totals of the indexed ancestors of `removed` (and of the
    // root) by `totals` after the item was trashed or deleted, and drops the
    // large files at or under it; an item the index never counted (made
    // since the scan, or in a folder made since) lowers nothing. `removed_dir`, the identity the
    // removed folder had, drops its own record so that a folder created later on the same inode is
    // not mistaken for it; a folder that had a record also leaves its ancestors' folder counts.
    // Never fails.
    void forget(const std::filesystem::path& removed, const DirStats& totals,
                std::optional<DevIno> removed_dir = std::nullopt);

    // The item at `from` was moved to `to` (into a trash folder), with the
    // new files `with` (its information file). When `to` lies under the
    // root, the item's totals leave the folders above `from` and reach the
    // folders above `to`, each new file's too, so the folders above both
    // keep theirs; a folder keeps its records, which still describe it; a
    // folder on the way that the index does not know (a trash made since the
    // scan) is measured whole. Elsewhere this is `forget`. The large files at
    // or under `from` are dropped. Never fails.
    // `waiting` names files already there that arrive later with moves still
    // to come (the information files written ahead for them): a folder
    // measured whole leaves them out, to be counted when they arrive.
    void moved(const std::filesystem::path& from, const std::filesystem::path& to,
               const DirStats& totals, std::optional<DevIno> dir,
               const std::vector<std::filesystem::path>& with = {},
               const std::vector<std::filesystem::path>& waiting = {});

    // Measures `folder`, under the root, again and puts what it holds now in
    // place of what the index held for it: its ancestors and the root move
    // by the difference (a trash just emptied). Never fails.
    void remeasure(const std::filesystem::path& folder);

    // Raises the totals of the indexed ancestors of `restored` (and of the
    // root) by what came back when the item was put back from the trash,
    // the opposite of `forget`: its folders' records return, a folder's own
    // record included, and its large files are listed again. An item outside
    // the root changes nothing. Never fails.
    void add_back(const std::filesystem::path& restored, const struct Returned& back);

    // Lowers the totals of the folder `folder` (identity `key`), of its
    // indexed ancestors and of the root by `removed`, what a removal stopped
    // part-way took from inside it; the folder keeps its record (one the
    // index has no record of lowers nothing). Drops the large files under it
    // that are gone. Never fails.
    void forget_part(const std::filesystem::path& folder, const DirStats& removed, DevIno key);

    // The record of a directory this scan measured: it must lie under the
    // root and not have been born after the scan finished (an inode reused
    // by a folder created later). `birth` in whole seconds when known.
    const DirStats* find_dir(const std::filesystem::path& path, DevIno key,
                             std::optional<int64_t> birth) const;

    // The folders whose records were measured after the scan (a trash made
    // since), with the time of that measurement: their records hold for
    // folders born after the scan but not after that time. Kept in the
    // index file.
    std::unordered_map<DevIno, uint64_t, DevInoHash> later;

  private:
    // The folders above each item that came into the tree gain its totals;
    // the topmost folder on its way that has no record is measured whole
    // instead, once for all the items inside it.
    void arrive(const std::vector<std::pair<std::filesystem::path, DirStats>>& items,
                const std::vector<std::filesystem::path>& waiting = {});
    // The records of `folder` and below replaced by `fresh`; its ancestors
    // and the root move by the difference.
    void replace(const std::filesystem::path& folder, const struct Returned& fresh);
    // Lowers (or raises) the indexed ancestors of `path` and, when it lies
    // under the root, the root's totals.
    void lower_above(const std::filesystem::path& path, const DirStats& by);
    void raise_above(const std::filesystem::path& path, const DirStats& by);
    template <class Change>
    void change_above(const std::filesystem::path& path, Change&& change);
};

// An item put back from the trash, measured where it is now: its totals (a
// folder's as a scan of it gives them, a file's blocks, length and one file),
// the records of a folder and of the folders below it, and its large files.
struct Returned {
    DirStats totals;
    bool folder = false;
    DirMap dirs;
    std::vector<LargeFile> largeFiles;
};

// Measures an item that was just put back; none when it cannot be read.
std::optional<Returned> measure_returned(const std::filesystem::path& path);

// The one in-memory index of the program, behind a reader-writer lock.
// Installs are ordered by the scan's start sequence, so an older scan that
// ends late never replaces a newer index.
struct IndexHolder {
    mutable std::shared_mutex lock;
    std::optional<ScanIndex> index;
    // The start sequence of the installed index's scan (0: restored or none).
    uint64_t installed_seq = 0;
    std::atomic<uint64_t> next_seq{0};
    // One write of the index file at a time.
    std::mutex save_lock;
};

// Writes the held index to `file`, holding the read lock for the whole
// write; when it fails, one line on standard error, the previous file left
// as it was, and the user's message (the file, the reason) answered.
// Concurrent callers are serialised and never share the temporary file.
std::expected<void, std::string> persist(IndexHolder& holder, const std::filesystem::path& file);

struct Progress {
    uint64_t files = 0;
    uint64_t allocated = 0;
    std::string current;
};

struct ScanOptions {
    // Worker threads; 0 asks the platform for the disk's I/O thread count.
    size_t threads = 0;
    // The user's home: the ownership hint of a refusal applies only below it.
    std::filesystem::path home;
};

// A finished index, or nothing when the scan was stopped (its slot changed);
// a failure is the message for the "error" event.
using ScanResult = std::expected<std::optional<ScanIndex>, std::string>;

// Scans `root` in parallel. `progress` is called at once and every 250 ms
// from a reporter thread while the walk runs.
ScanResult scan(const std::filesystem::path& root, const OpToken& token,
                const std::function<void(const Progress&)>& progress,
                const ScanOptions& options = {});

// The lower-cased extension of the path's final component, or empty.
std::string extension_of(const std::filesystem::path& path);
std::string extension_of_name(std::string_view name);

// Sorts by allocated size, largest first, and keeps at most 50,000.
void trim_large(std::vector<LargeFile>& list);

inline constexpr uint64_t LARGE_FILE_MIN = 10'485'760;
inline constexpr size_t LARGE_HIGH_WATER = 100'000;
inline constexpr size_t LARGE_KEEP = 50'000;
inline constexpr size_t EXTENSIONS_KEEP = 40;

// The hint offered when a folder under the home belongs to another user.
std::string ownership_hint();
// Whether that hint applies to the folder `path` with owner `uid`.
bool hint_applies(const std::filesystem::path& path, const std::filesystem::path& home,
                  unsigned uid);

}  // namespace filesystem_scanner
