// The duplicate finder: regular files below one folder whose whole content is
// identical, narrowed down by size, then by a BLAKE3 digest of at most two
// 64 KiB samples, and confirmed by the BLAKE3 digest of the whole content.
// Each inode counts once, so hard links to one file are never duplicates of
// each other. In each group one copy is chosen to keep; the others are what
// the group wastes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rules/risk_classifier.hpp"
#include "shell/fingerprints.hpp"
#include "shell/op_slot.hpp"
#include "shell/overlays.hpp"
#include "shell/trash_folders.hpp"
#include "storage/storage_analyzer.hpp"

namespace duplicate_finder {

namespace fs = std::filesystem;
using risk_classifier::Roots;

inline constexpr uint64_t SAMPLE_LEN = 65'536;
inline constexpr uint64_t TAIL_ABOVE = 131'072;
inline constexpr size_t FULL_BUFFER = 1'048'576;
inline constexpr size_t GROUP_LIMIT = 2000;
inline constexpr size_t LABEL_LEN = 16;

// One file of the comparison, as the walk saw it (metadata read without
// following links). Later stages never refresh these values: a file is
// hashed, and listed, only while it is still this very file.
struct Candidate {
    std::string path;
    uint64_t size = 0;       // logical bytes
    uint64_t allocated = 0;  // blocks × 512
    int64_t mtime = 0;       // whole seconds, 0 before the epoch
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t mtime_ns = 0;  // the modification time to the nanosecond
    uint32_t folder = 0;   // which folder of the walk holds it
};

struct Group {
    std::string hash;  // 16 lower-case hexadecimal digits of the kept copy's digest
    uint64_t size = 0;
    std::vector<storage_analyzer::Entry> files;  // the kept copy first
    std::string keep;
    uint64_t wasted = 0;
    // For each row's path: the identity a cleanup checks when that copy is
    // the one kept (`platform::kept_fingerprint`).
    std::map<std::string, std::string> identities;
};

struct Progress {
    std::string phase;
    uint64_t done = 0;
    uint64_t total = 0;
};

struct Done {
    std::vector<Group> groups;
    uint64_t wastedBytes = 0;
    uint64_t filesCompared = 0;
    bool truncated = false;
};

using DupEvent = std::variant<Progress, Done>;

// The event's record as a free JSON map (written with sorted keys), without
// the run's id.
nlohmann::json to_json(const DupEvent& event);
nlohmann::ordered_json to_json(const Group& group);

// The phase labels in the current language.
std::string phase_collection();
std::string phase_samples();
std::string phase_full();

using Digest = std::array<uint8_t, 32>;
using Send = std::function<void(const DupEvent&)>;

// The body of the search thread: the search on a pool of its own, then one
// "done" with at most 2000 groups, largest waste first. A stopped run ends
// in silence. `send` drops what it is given once the token is not live.
void run(const fs::path& root, uint64_t min_size, const Roots& roots, const OpToken& cancel,
         const Send& send);

// The pool's size: the disk's reading threads (`io_threads`), at most one
// fewer than the processors this process may use (`platform::processors`,
// 0 when unknown: taken as 2), at least 2.
size_t pool_size(int io_threads, unsigned processors);
// The pool of a search below `root`: `pool_size` of its disk's reading
// threads and of the processors this process may use.
size_t pool_for(const fs::path& root);

// The groups found (sorted by waste, largest first) and the number of files
// compared; nothing when the run was stopped. Runs its parallel steps on the
// calling context's pool.
std::optional<std::pair<std::vector<Group>, uint64_t>> search(const fs::path& root,
                                                              uint64_t min_size, const Roots& roots,
                                                              const OpToken& cancel,
                                                              const Send& send);

// The regular files of at least `minimum` bytes below `root`, each inode
// once. Never enters the skipped folders, a trash folder (`trash`; by
// default the running user's), a link, a folder already walked (a bind
// mount met twice) or the kernel's pseudo file systems.
std::vector<Candidate> collect(const fs::path& root, uint64_t minimum, const OpToken& cancel);
std::vector<Candidate> collect(const fs::path& root, uint64_t minimum, const OpToken& cancel,
                               const platform::TrashFolders& trash);

// Whether the walk passes over a folder of that name (as UTF-8 text).
bool skipped_folder(std::string_view name);

using Key = std::function<std::optional<Digest>(const Candidate&)>;
// The parts of `list` that share a key and hold at least two candidates; a
// candidate without a key is dropped.
std::vector<std::vector<Candidate>> regroup(std::vector<Candidate> list, const Key& key);

// The digest of the head sample and, above 128 KiB, of the tail sample.
std::optional<Digest> sample_hash(const Candidate& c, const OpToken& cancel);
// The digest of the whole content, read in 1 MiB steps; each step adds the
// bytes read to `counter`. Nothing once `cancel` is not live.
std::optional<Digest> full_hash(const Candidate& c, const OpToken& cancel,
                                std::atomic<uint64_t>& counter);

// Points against keeping a copy at `path`: 8 in the user's cache folder, 4
// in the downloads folder, 2 on the desktop, 3 for a copy marker in the
// lower-cased path ("copie", "copy", " (1)", " (2)", " 2.").
uint32_t keep_score(std::string_view path, const Roots& roots);

// One group from identical candidates, the copy to keep first; nothing when
// the copy to keep no longer reads as the content found (`digest`), or when
// every copy lies in a trash folder (`trash`; by default that of the roots'
// home), as no such copy is ever the one kept. Candidates that are one file
// through an overlay (a file and its view, `platform::overlay_names`) are one
// copy: the first of them in keep order stands for it, and no group is made
// of one copy.
std::optional<Group> build_group(std::vector<Candidate> members, const Digest& digest,
                                 const Roots& roots);
std::optional<Group> build_group(std::vector<Candidate> members, const Digest& digest,
                                 const Roots& roots, const platform::TrashFolders& trash);

std::string hex(const Digest& d);

}  // namespace duplicate_finder
