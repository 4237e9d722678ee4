// The ZIP job: packs chosen items into one archive at a path the user chose,
// beside a free name that is never overwritten. The archive is written to a
// private partial file (created exclusively, never through a link, the run's
// id in its name, recorded in the data folder first: archive/partials),
// finished, synced, read back whole and checked against the
// BLAKE3 digest of every file as it was read, and only then put in place by
// a rename that refuses to replace anything. The sources are never changed.
#pragma once

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "archive/partials.hpp"
#include "archive/zip.hpp"
#include "shell/op_slot.hpp"

namespace compressor {

using Digest = std::array<uint8_t, 32>;

enum class Outcome { verified, partial, failed, skipped };
std::string_view outcome_name(Outcome o);

// One accepted input item.
struct Item {
    std::string path;
    std::string name;  // its root name inside the archive
    std::string fingerprint;
    struct stat st {};  // its own metadata when it was accepted
    std::vector<std::string> notes;
    uint64_t allocated = 0;
    uint64_t files = 0;
    // A file of the item changed while it was being read: the item fails.
    std::optional<std::string> changed;
};

struct Refusal {
    std::string path;
    std::string message;
};

struct Entry {
    enum class Kind { dir, file, link };
    struct stat st {};
    std::string path;
    std::string name;
    Kind kind = Kind::file;
    uint64_t size = 0;
    std::string target;  // of a link
    size_t item = 0;
    std::optional<Digest> hash;
};

struct CompressedItem {
    std::string path;
    Outcome outcome = Outcome::skipped;
    std::optional<std::string> message;
    uint64_t files = 0;
    uint64_t allocated = 0;
    std::string fingerprint;
};

struct CompressReport {
    std::optional<std::string> archive;
    uint64_t archiveBytes = 0;
    std::vector<CompressedItem> items;
    uint64_t files = 0;
    uint64_t verifiedAllocated = 0;
    uint64_t saved = 0;
    bool cancelled = false;
};

nlohmann::ordered_json to_json(const CompressedItem& i);
nlohmann::ordered_json to_json(const CompressReport& r);
// The action-journal record of a run.
nlohmann::ordered_json journal_record(const CompressReport& r);

enum class Phase { compress, verify };

// The progress sender of one run: offered {phase, doneBytes, totalBytes,
// current} records, it sends the first one and then one at most every
// `every` (100 ms; tests see every record with 0).
class Emitter {
  public:
    using Send = std::function<void(const nlohmann::ordered_json& progress)>;
    explicit Emitter(Send send, std::chrono::milliseconds every = std::chrono::milliseconds(100));
    void offer(const nlohmann::ordered_json& progress);

  private:
    Send send_;
    std::chrono::milliseconds every_;
    std::mutex mu_;
    std::chrono::steady_clock::time_point last_;
};

// The progress and safety state of one run: cancellation, the free-space
// re-check against the reserve, and the throttled progress.
class Writer {
  public:
    Writer(std::string folder, OpToken op, Emitter& emitter, uint64_t total, uint64_t reserve);
    // After each piece of content: fails with "Cancelled." or the disk stop.
    std::expected<void, std::string> tick(uint64_t bytes, const std::string& name);
    void start_verify();
    bool live() const { return op_.live(); }
    const OpToken& op() const { return op_; }
    uint64_t done() const { return done_; }

  private:
    std::string folder_;
    OpToken op_;
    Emitter& emitter_;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
    uint64_t since_check_ = 0;
    uint64_t reserve_ = 0;
    Phase phase_ = Phase::compress;
};

// Maps a write or archive error to its message: "Disk full while writing
// the archive." or "Cannot write the archive: {}".
std::string write_error(const zip::Error& e);

// The free name beside `final_path`: itself when nothing stands there (a
// link counts, dangling or not), else "stem (n).ext" from n = 2.
std::string free_name(const std::string& folder, const std::string& file_name);

// The space kept free on the target's disk: a fiftieth of it, at least
// 512 MiB and at most 5 GiB; 512 MiB when it cannot be measured.
uint64_t reserve_for(std::optional<uint64_t> total_bytes);

// What the walk of the accepted items found.
struct Walked {
    std::vector<Item> items;
    std::vector<Refusal> refusals;
    std::vector<Entry> entries;
};
// Steps 2 and 3: item checks, root names, and the walk into entries.
Walked walk(const std::vector<std::string>& paths, const std::string& final_path);

// The whole job. `expected` is the expected archive size (or none); the
// partial file is recorded in `records`. The result is the report, or one
// message when nothing could start (or the finished archive could not be
// put in place).
std::expected<CompressReport, std::string> compress(
    const OpToken& op, const std::vector<std::string>& paths, const std::string& target,
    std::optional<uint64_t> expected, Emitter& emitter, const partials::Records& records);

// Reads an archive back and checks that it holds exactly the expected
// content: every listed name present, files with their digest and size, no
// name that would escape a folder. `tick` sees every piece read.
struct Expected {
    std::string name;
    std::optional<std::pair<Digest, uint64_t>> content;
};
std::expected<void, std::string> verify(
    int fd, const std::vector<Expected>& list,
    const std::function<std::expected<void, std::string>(uint64_t, const std::string&)>& tick);

}  // namespace compressor
