// How well files are expected to shrink in a ZIP archive, and the savings
// estimate of chosen items: pure rules on extensions and signatures, a
// bounded sample of a file's content deflated at level 6, and the walk that
// sorts every regular file into a bucket.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tbb/task_arena.h>

#include "shell/op_slot.hpp"

namespace compression {

// ---- Rules ----

enum class Family { text, code, document, image, audio, video, archive, database, other };
std::string_view family_name(Family f);

// Already-compressed formats: stored as they are in an archive.
extern const std::array<std::string_view, 74> INCOMPRESSIBLE_EXTENSIONS;
// Folders that are application or library bundles: never entered.
extern const std::array<std::string_view, 13> BUNDLE_EXTENSIONS;
// A sample whose deflated / sampled ratio is above this is not worth deflating.
inline constexpr double MAX_COMPRESSIBLE_RATIO = 0.97;

// The lower-case extension of the path's last component, the one every
// rule below is written in: `paths::extension` (what follows its last dot;
// empty for no dot, a lone leading dot, "." and ".."; invalid UTF-8 replaced
// before lower-casing, which follows Unicode).
std::string extension(std::string_view path);
Family family_of(std::string_view extension);
bool is_incompressible(std::string_view extension);
// The path's extension is a bundle's.
bool is_protected(std::string_view path);
// A known compressed-format signature at the start of `bytes`.
bool compressed_magic(std::string_view bytes);
// Length of the raw deflate stream of `bytes` at level 6 (the input length
// should the compressor fail).
uint64_t deflated(std::string_view bytes);

struct Compressed {};
struct Sampled {
    uint64_t sampled = 0;
    uint64_t deflated = 0;
};
struct ReadError {
    std::string text;
};
using Sample = std::variant<Compressed, Sampled, ReadError>;

// At most 256 KiB of the file: the whole of a small one, else eight chunks
// of 32 KiB spread over `size` (the size the caller listed).
Sample sample(const std::string& path, uint64_t size);
// deflated / sampled; 1.0 for a compressed format or nothing sampled; none
// on a read error.
std::optional<double> ratio(const std::string& path, uint64_t size);
std::optional<double> ratio_of(const Sample& s);

// ---- Shared by the three operations of archiving ----

// The data-parallel pool of archiving: as many threads as the process-wide
// pool (`shared_pool::threads_for` the processors this process may use).
tbb::task_arena& pool();
int pool_threads();

// Progress payloads: the first one offered is sent, then one at most every
// 100 ms; the others are dropped. Safe from many threads.
class Throttle {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit Throttle(Clock now = std::chrono::steady_clock::now);
    // True when this payload should go out (and marks it sent).
    bool admit();

  private:
    Clock now_;
    std::mutex mu_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// ---- The savings estimate ----

struct Candidate {
    std::string path;
    uint64_t size = 0;
    uint64_t allocated = 0;
    uint64_t name_length = 0;
};

struct Gain {
    uint64_t files = 0;
    uint64_t allocated = 0;
    uint64_t compressed = 0;
    void add(uint64_t allocated_bytes, uint64_t compressed_bytes);
    void add(const Gain& g);
};

struct FamilyGain {
    Family family = Family::other;
    Gain gain;
    uint64_t saved() const;
};

struct Skipped {
    Gain compressed;
    Gain incompressible;
    uint64_t cloudOnly = 0;
    std::vector<std::string> protected_;
    uint64_t unreadable = 0;
};

struct Estimate {
    Gain total;
    uint64_t saved = 0;
    Gain compressible;
    Skipped skipped;
    std::vector<FamilyGain> families;
    uint64_t sampled = 0;
    Gain inPlace;
    uint64_t inPlaceSaved = 0;
    bool cancelled = false;
};

nlohmann::ordered_json to_json(const Gain& g);
nlohmann::ordered_json to_json(const Estimate& e);

// The walk: one candidate per regular file (each identity once), bundles
// listed and not entered, failures counted. Stops when `op` is no longer live.
struct Collected {
    std::vector<Candidate> candidates;
    std::vector<std::string> protected_;
    uint64_t unreadable = 0;
};
Collected collect(const std::vector<std::string>& paths, const OpToken& op);

// The progress payload {"phase": "estimate", "doneBytes", "totalBytes",
// "current": ""} (files, not bytes).
using Progress = std::function<void(const nlohmann::ordered_json&)>;

Estimate estimate(const std::vector<std::string>& paths, const OpToken& op,
                  const Progress& progress);

}  // namespace compression
