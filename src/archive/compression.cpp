/*
 * Predicts what packing a set of files into a ZIP archive would save, without writing one.
 * estimate() takes the regular files that collect() finds and spreads them over the shared task
 * arena, where each file is judged first by size and extension, then by deflating a bounded sample
 * of its content. Results land in buckets guarded by mutexes, and the totals are put together once
 * the parallel loop has ended. The extension and signature rules, the sampler and the arena can
 * also be called on their own, so they keep no state tied to one estimate.
 */
#include "archive/compression.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <set>
#include <utility>

#include "shell/disk_kinds.hpp"
#include "shell/enum_names.hpp"
#include "shell/file_io.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/shared_pool.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"

namespace compression {

namespace {

// Equals CHUNKS * CHUNK (8 * 32768 = 262144). sample() reports SMALL as the sampled length of a
// large file, so the three constants must change together.
constexpr uint64_t SMALL = 262144;  // read whole up to this size
constexpr uint64_t CHUNK = 32768;   // one of the eight chunks of a large file
constexpr int CHUNKS = 8;

struct FamilyRow {
    Family family;
    std::initializer_list<std::string_view> extensions;
};

// Entries are lower case and without a dot, since family_of() compares bytes as they are. The rows
// are searched from top to bottom and the first match wins.
const FamilyRow FAMILIES[] = {
    {Family::text, {"txt",  "log",  "csv",  "tsv",  "xml",  "yml",  "ini",   "cfg",   "srt",
                    "vtt",  "sql",  "htm",  "svg",  "ics",  "vcf",  "eml",   "out",   "md",
                    "json", "yaml", "toml", "conf", "html", "mbox", "jsonl", "ndjson"}},
    {Family::code,
     {"c",   "h",   "m",   "r",   "rs",  "js",   "ts",   "py",   "rb",   "kt",    "cc",
      "mm",  "go",  "cs",  "sh",  "pl",  "mjs",  "cjs",  "tsx",  "jsx",  "php",   "cpp",
      "hpp", "css", "map", "vue", "lua", "java", "scss", "lock", "dart", "swift", "ipynb"}},
    {Family::document,
     {"ai",  "pdf", "doc", "xls",  "ppt",  "rtf",  "psd",  "dwg",  "odt",   "ods",    "odp",
      "key", "xps", "fig", "indd", "docx", "xlsx", "pptx", "epub", "pages", "sketch", "numbers"}},
    {Family::image, {"jpg", "png",  "gif",  "jxl",  "tif",  "bmp",  "raw",  "dng", "cr2",
                     "cr3", "nef",  "arw",  "orf",  "rw2",  "raf",  "exr",  "hdr", "tga",
                     "ico", "jpeg", "heic", "heif", "webp", "avif", "tiff", "icns"}},
    {Family::audio,
     {"mp3", "m4a", "aac", "ogg", "oga", "wma", "m4b", "wav", "aif", "caf", "mid", "opus", "flac",
      "aiff", "midi"}},
    {Family::video,
     {"mp4", "m4v", "mov", "mkv", "avi", "wmv", "flv", "3gp", "mts", "vob", "mxf", "r3d", "webm",
      "hevc", "m2ts", "braw"}},
    {Family::archive,
     {"gz",  "xz",  "7z",  "br",  "zip", "tgz", "bz2", "tbz", "txz", "zst", "lz4", "rar",
      "cab", "tar", "dmg", "pkg", "msi", "iso", "img", "jar", "apk", "ipa", "whl", "lzma"}},
    {Family::database,
     {"db", "h5", "pt", "mdb", "ldb", "npy", "npz", "bin", "dat", "hdf5", "onnx", "accdb", "realm",
      "sqlite", "sqlite3", "parquet", "feather"}},
};

// Rounds up and clamps to the range of uint64_t, because casting a double outside that range is
// undefined. The negated test also sends NaN to 0. The limit literal rounds to 2^64 as a double,
// so a value of 2^64 or more gives UINT64_MAX, while 10.2 gives 11.
uint64_t saturating_ceil(double v) {
    if (!(v > 0)) return 0;
    double c = std::ceil(v);
    if (c >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(c);
}

// Reads exactly `n` bytes at `at`; a short read is an error.
std::optional<std::string> read_exact(int fd, uint64_t at, size_t n, char* into) {
    // pread may return fewer bytes than asked for, so the loop goes on from `done` until `n` are
    // there. A signal merely repeats the call.
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, into + done, n - done, static_cast<off_t>(at + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return process::error_text(errno);
        }
        // End of file before `n` bytes: the file is shorter than the size the caller listed.
        if (got == 0) return std::string("failed to fill whole buffer");
        done += static_cast<size_t>(got);
    }
    return std::nullopt;
}

// Length of the name the file would have in the archive, counted from `root`. A path that does not
// lie under `root` gets the flat guess of 64; an empty root counts the whole path.
uint64_t relative_length(const std::string& path, const std::string& root) {
    if (root.empty()) return path.size();
    auto rest = paths::relative_part(path, root);
    return rest ? rest->size() : 64;
}

constexpr auto FAMILY_NAMES = enum_names::table<Family>({{Family::text, "text"},
                                                         {Family::code, "code"},
                                                         {Family::document, "document"},
                                                         {Family::image, "image"},
                                                         {Family::audio, "audio"},
                                                         {Family::video, "video"},
                                                         {Family::archive, "archive"},
                                                         {Family::database, "database"},
                                                         {Family::other, "other"}},
                                                        Family::other);

}  // namespace

std::string_view family_name(Family f) {
    return FAMILY_NAMES.name(f);
}

// The count is part of the type and is repeated in the header. A count larger than the list would
// leave empty strings at the end, and files without an extension would then match as
// incompressible.
const std::array<std::string_view, 74> INCOMPRESSIBLE_EXTENSIONS = {
    "jpg",    "jpeg", "heic", "heif",     "png",     "gif",   "webp", "avif", "jxl",  "mp4",
    "m4v",    "mov",  "mkv",  "webm",     "avi",     "wmv",   "flv",  "3gp",  "hevc", "mp3",
    "m4a",    "aac",  "ogg",  "oga",      "opus",    "flac",  "wma",  "m4b",  "zip",  "gz",
    "tgz",    "bz2",  "tbz",  "xz",       "txz",     "zst",   "lz4",  "lzma", "7z",   "rar",
    "cab",    "br",   "dmg",  "pkg",      "msi",     "msix",  "appx", "jar",  "war",  "apk",
    "aab",    "ipa",  "xpi",  "crx",      "whl",     "nupkg", "vsix", "docx", "xlsx", "pptx",
    "odt",    "ods",  "odp",  "pages",    "numbers", "key",   "epub", "xps",  "woff", "woff2",
    "sketch", "fig",  "kra",  "procreate"};

const std::array<std::string_view, 13> BUNDLE_EXTENSIONS = {
    "app",          "xpc",          "kext",         "appex",     "bundle",
    "plugin",       "tvlibrary",    "aplibrary",    "fcpbundle", "framework",
    "photolibrary", "musiclibrary", "photoslibrary"};

std::string extension(std::string_view path) {
    return paths::extension(path);
}

// Expects the form extension() returns. "ipynb" gives code; an extension in no row, or an empty
// one, gives other.
Family family_of(std::string_view ext) {
    for (const auto& row : FAMILIES)
        for (auto e : row.extensions)
            if (e == ext) return row.family;
    return Family::other;
}

bool is_incompressible(std::string_view ext) {
    return std::find(INCOMPRESSIBLE_EXTENSIONS.begin(), INCOMPRESSIBLE_EXTENSIONS.end(), ext) !=
           INCOMPRESSIBLE_EXTENSIONS.end();
}

// Looks at the last component alone and not at the file type. A path inside a bundle is not
// recognised, so walks must stop at the bundle itself instead of testing its contents.
bool is_protected(std::string_view path) {
    std::string ext = extension(path);
    return std::find(BUNDLE_EXTENSIONS.begin(), BUNDLE_EXTENSIONS.end(), ext) !=
           BUNDLE_EXTENSIONS.end();
}

bool compressed_magic(std::string_view b) {
    const size_t n = b.size();
    if (n < 2) return false;
    // The length is compared first, so a buffer shorter than the signature is a mismatch and
    // substr never starts beyond the end.
    auto at = [&](size_t off, std::string_view sig) {
        return n >= off + sig.size() && b.substr(off, sig.size()) == sig;
    };
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL inside the xz signature, which a conversion from const char*
    // would cut off. That literal is split in two because a hex escape takes in every hex digit
    // after it: "\xfd7" would be read as a single escape.
    static constexpr std::string_view AT_ZERO[] = {"PK\x03\x04"sv,
                                                   "\x1f\x8b"sv,
                                                   "\xff\xd8\xff"sv,
                                                   "BZh"sv,
                                                   "ID3"sv,
                                                   "\x89PNG"sv,
                                                   "GIF8"sv,
                                                   "7z\xbc\xaf\x27\x1c"sv,
                                                   "\xfd"
                                                   "7zXZ\x00"sv,
                                                   "\x28\xb5\x2f\xfd"sv,
                                                   "Rar!"sv,
                                                   "OggS"sv,
                                                   "fLaC"sv,
                                                   "\x04\x22\x4d\x18"sv,
                                                   "MSCF"sv,
                                                   "\x1a\x45\xdf\xa3"sv,
                                                   "wOFF"sv,
                                                   "wOF2"sv,
                                                   "xar!"sv,
                                                   "koly"sv};
    for (auto sig : AT_ZERO)
        if (at(0, sig)) return true;
    // In ISO media files the length of the first box comes before its type, hence offset 4.
    if (n >= 8 && at(4, "ftyp")) return true;
    // RIFF also wraps formats such as WAV, so the form type at offset 8 has to match as well.
    if (n >= 12 && at(0, "RIFF") && at(8, "WEBP")) return true;
    return false;
}

// Compressor and output buffer are kept per thread: a libdeflate compressor must not be used by
// two threads at once, and keeping them spares an allocation for every sample.
uint64_t deflated(std::string_view bytes) {
    struct Owned {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        ~Owned() {
            if (c) libdeflate_free_compressor(c);
        }
    };
    thread_local Owned owned;
    // Without a compressor the data counts as not shrinking: a ratio of 1.0 is above
    // MAX_COMPRESSIBLE_RATIO.
    if (!owned.c) return bytes.size();
    thread_local std::string out;
    // With a buffer of the bound's size the result fits even when the data grows.
    out.resize(libdeflate_deflate_compress_bound(owned.c, bytes.size()));
    size_t n =
        libdeflate_deflate_compress(owned.c, bytes.data(), bytes.size(), out.data(), out.size());
    return n == 0 ? bytes.size() : n;
}

// The path is opened anew, so what it names may have changed since it was listed. O_NOFOLLOW
// rejects a link, O_NONBLOCK keeps a pipe from hanging the open, and fstat then checks the type of
// what was really opened.
Sample sample(const std::string& path, uint64_t size) {
    file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return ReadError{process::error_text(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ReadError{process::error_text(errno)};
    if (!S_ISREG(st.st_mode)) return ReadError{"not a regular file"};
    if (size <= SMALL) {
        std::string buf(static_cast<size_t>(size), '\0');
        if (auto e = read_exact(fd.get(), 0, buf.size(), buf.data())) return ReadError{*e};
        if (compressed_magic(buf)) return Compressed{};
        return Sampled{size, deflated(buf)};
    }
    // Spreads eight offsets from the start to just before the end. For a size of 1048576 the step
    // is 1015808 / 7 = 145115, so the last chunk starts at 1015805 and ends at 1048573, inside the
    // file. Just above SMALL the step is still 32768, so chunks never overlap.
    const uint64_t step = (size - CHUNK) / 7;
    std::string chunk(CHUNK, '\0');
    uint64_t total = 0;
    for (int k = 0; k < CHUNKS; ++k) {
        if (auto e = read_exact(fd.get(), static_cast<uint64_t>(k) * step, CHUNK, chunk.data()))
            return ReadError{*e};
        // A signature has meaning only at the start of the file, and finding one saves reading the
        // other seven chunks.
        if (k == 0 && compressed_magic(chunk)) return Compressed{};
        // Chunks are deflated apart from one another, so repeats between two chunks do not lower
        // the total.
        total += deflated(chunk);
    }
    return Sampled{SMALL, total};
}

// Can exceed 1.0, since data that does not shrink gains framing bytes when deflated. An empty file
// has nothing to divide by and gets 1.0.
std::optional<double> ratio_of(const Sample& s) {
    if (std::holds_alternative<ReadError>(s)) return std::nullopt;
    if (std::holds_alternative<Compressed>(s)) return 1.0;
    const auto& x = std::get<Sampled>(s);
    if (x.sampled == 0) return 1.0;
    return static_cast<double>(x.deflated) / static_cast<double>(x.sampled);
}

std::optional<double> ratio(const std::string& path, uint64_t size) {
    return ratio_of(sample(path, size));
}

// ------------------------------------------------------------------- shared

int pool_threads() {
    return static_cast<int>(shared_pool::threads_for(platform::processors()));
}

tbb::task_arena& pool() {
    // Built on the first call and kept for the life of the process, so its thread count is fixed
    // then.
    static tbb::task_arena arena(pool_threads());
    return arena;
}

Throttle::Throttle(Clock now) : now_(std::move(now)) {}

bool Throttle::admit() {
    // The clock is read before the lock, so a thread that waited may hold a time older than
    // `last_`. The difference is then negative and the payload is dropped.
    auto now = now_();
    std::lock_guard lock(mu_);
    // A dropped payload leaves `last_` alone. Offers at 0, 60, 100 and 150 ms send the ones at 0
    // and 100.
    if (last_ && now - *last_ < std::chrono::milliseconds(100)) return false;
    last_ = now;
    return true;
}

// ----------------------------------------------------------------- estimate

void Gain::add(uint64_t allocated_bytes, uint64_t compressed_bytes) {
    // Counts exactly one file; the other overload merges whole tallies.
    files += 1;
    allocated += allocated_bytes;
    compressed += compressed_bytes;
}

void Gain::add(const Gain& g) {
    files += g.files;
    allocated += g.allocated;
    compressed += g.compressed;
}

uint64_t FamilyGain::saved() const {
    // Unsigned subtraction would wrap when the archive form is larger: 4096 allocated against 5000
    // compressed must give 0.
    return gain.compressed >= gain.allocated ? 0 : gain.allocated - gain.compressed;
}

nlohmann::ordered_json to_json(const Gain& g) {
    return {{"files", g.files}, {"allocated", g.allocated}, {"compressed", g.compressed}};
}

nlohmann::ordered_json to_json(const Estimate& e) {
    nlohmann::ordered_json families = nlohmann::ordered_json::array();
    for (const auto& f : e.families)
        families.push_back({{"family", family_name(f.family)},
                            {"files", f.gain.files},
                            {"allocated", f.gain.allocated},
                            {"compressed", f.gain.compressed},
                            {"saved", f.saved()}});
    nlohmann::ordered_json prot = nlohmann::ordered_json::array();
    for (const auto& p : e.skipped.protected_) prot.push_back(p);
    return {{"total", to_json(e.total)},
            {"saved", e.saved},
            {"compressible", to_json(e.compressible)},
            {"skipped",
             {{"compressed", to_json(e.skipped.compressed)},
              {"incompressible", to_json(e.skipped.incompressible)},
              {"cloudOnly", e.skipped.cloudOnly},
              {"protected", prot},
              {"unreadable", e.skipped.unreadable}}},
            {"families", families},
            {"sampled", e.sampled},
            {"inPlace", to_json(e.inPlace)},
            {"inPlaceSaved", e.inPlaceSaved},
            {"cancelled", e.cancelled}};
}

// Walks depth first with its own stack, so deep trees do not use up the call stack. Links and
// special files match neither branch and are passed over. After a cancellation it returns what it
// has found so far.
Collected collect(const std::vector<std::string>& paths, const OpToken& op) {
    Collected out;
    std::vector<std::pair<std::string, std::string>> stack;
    for (const auto& p : paths) {
        std::string path = paths::normal_form(p);
        // The root is the parent of the chosen item, so names begin with the item itself:
        // /a/b/c.txt under the chosen /a/b counts as "b/c.txt", 7 bytes.
        stack.emplace_back(path, paths::parent(path).value_or(""));
    }
    // The stack is popped from the back, so reversing it handles the first chosen path first.
    std::reverse(stack.begin(), stack.end());
    std::set<std::pair<dev_t, ino_t>> seen;
    while (!stack.empty()) {
        if (!op.live()) break;
        auto [path, root] = std::move(stack.back());
        stack.pop_back();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            ++out.unreadable;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // Hard links and overlapping choices lead to the same device and inode; the first path
            // met stands for the file.
            if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
            out.candidates.push_back({path, static_cast<uint64_t>(st.st_size),
                                      static_cast<uint64_t>(st.st_blocks) * 512,
                                      relative_length(path, root)});
        } else if (S_ISDIR(st.st_mode)) {
            if (is_protected(path)) {
                // Made valid UTF-8 here because the list ends up in JSON, whose serializer rejects
                // invalid text.
                out.protected_.push_back(text::lossy_utf8(path));
                continue;
            }
            auto listed = walker::list(path);
            if (!listed) {
                ++out.unreadable;
                continue;
            }
            for (const auto& e : listed->entries)
                stack.emplace_back(paths::join(path, e.name), root);
        }
    }
    return out;
}

// Collects first, classifies in parallel, then sums on the calling thread. `progress` is called
// from pool threads, possibly at the same time and out of order, so it has to cope with that.
Estimate estimate(const std::vector<std::string>& paths, const OpToken& op,
                  const Progress& progress) {
    Collected walk = collect(paths, op);
    Estimate e;
    e.skipped.protected_ = std::move(walk.protected_);
    std::atomic<uint64_t> unreadable{walk.unreadable}, sampled{0}, done{0};
    // One mutex per destination, so workers wait only for others that fill the same one.
    std::mutex compressed_mu, incompressible_mu, families_mu;
    // Indexed by the value of Family, which has nine enumerators. A new family needs a larger
    // array.
    std::array<std::optional<Gain>, 9> families;
    const uint64_t total = walk.candidates.size();

    auto one = [&](const Candidate& c) {
        if (!op.live()) return;
        // The name counts twice because ZIP stores it in the local header and again in the central
        // directory. A name of 20 bytes gives 104 + 40 = 144.
        const uint64_t overhead = 104 + 2 * c.name_length;
        const std::string ext = extension(c.path);
        enum { none, compressed, incompressible } bucket = none;
        if (c.size == 0) {
            bucket = incompressible;
        } else if (is_incompressible(ext)) {
            bucket = compressed;
        } else {
            Sample s = sample(c.path, c.size);
            if (std::holds_alternative<Compressed>(s)) {
                // Counts what was read before the signature was seen: the whole of a small file,
                // or the first chunk of a large one.
                sampled += c.size <= SMALL ? c.size : CHUNK;
                bucket = compressed;
            } else if (std::holds_alternative<ReadError>(s)) {
                // Leaves the bucket at none, so the file enters no tally and is missing from the
                // total too.
                ++unreadable;
            } else {
                const auto& x = std::get<Sampled>(s);
                sampled += x.sampled;
                const double r = x.sampled == 0 ? 2.0
                                                : static_cast<double>(x.deflated) /
                                                      static_cast<double>(x.sampled);
                if (x.sampled == 0 || r > MAX_COMPRESSIBLE_RATIO) {
                    bucket = incompressible;
                } else {
                    // Scales the sample's ratio to the full size: ratio 0.25, size 1000000 and a
                    // 20-byte name predict 250000 + 144 = 250144.
                    const uint64_t predicted =
                        saturating_ceil(r * static_cast<double>(c.size)) + overhead;
                    // Taken after sampling, so the slow reading and deflating still run side by
                    // side.
                    std::lock_guard lock(families_mu);
                    auto& slot = families[static_cast<size_t>(family_of(ext))];
                    if (!slot) slot = Gain{};
                    slot->add(c.allocated, predicted);
                }
            }
        }
        if (bucket == compressed) {
            std::lock_guard lock(compressed_mu);
            // Such a file is stored as it is, so its full size plus the headers is what it costs.
            e.skipped.compressed.add(c.allocated, c.size + overhead);
        } else if (bucket == incompressible) {
            std::lock_guard lock(incompressible_mu);
            e.skipped.incompressible.add(c.allocated, c.size + overhead);
        }
        const uint64_t now_done = ++done;
        progress({{"phase", "estimate"},
                  {"doneBytes", now_done},
                  {"totalBytes", total},
                  {"current", ""}});
    };
    // execute() returns when the loop has finished, so the code below reads the tallies without
    // locks.
    pool().execute([&] {
        tbb::parallel_for(size_t{0}, walk.candidates.size(),
                          [&](size_t i) { one(walk.candidates[i]); });
    });

    e.cancelled = !op.live();
    for (size_t f = 0; f < families.size(); ++f)
        if (families[f]) e.families.push_back({static_cast<Family>(f), *families[f]});
    // Largest saving first; the stable sort leaves families with equal savings in enum order.
    std::stable_sort(
        e.families.begin(), e.families.end(),
        [](const FamilyGain& a, const FamilyGain& b) { return a.saved() > b.saved(); });
    for (const auto& f : e.families) e.compressible.add(f.gain);
    e.total = e.compressible;
    e.total.add(e.skipped.compressed);
    e.total.add(e.skipped.incompressible);
    // Taken on the sums, so the headers of stored files count against the gains. It can be less
    // than the families' savings added up, as those are each floored at zero.
    e.saved = e.total.compressed >= e.total.allocated ? 0 : e.total.allocated - e.total.compressed;
    e.skipped.unreadable = unreadable.load();
    e.sampled = sampled.load();
    return e;
}

}  // namespace compression
