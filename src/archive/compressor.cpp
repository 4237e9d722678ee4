/*
 * Packs chosen items into a ZIP archive and proves the result before giving it its final name.
 * compress() checks the destination and has walk() turn the paths into items and named entries;
 * write_and_verify() then writes them to a private partial file, small files through the parallel
 * pipeline of pack() and large ones through stream(). The file is synced, read back by verify()
 * against the digests taken while reading, and renamed without replacing anything. Trouble with
 * one source becomes a note on its item, while an error in the archive itself ends the run and
 * removes the partial file. Writer::tick() carries progress, cancellation and the disk check
 * throughout.
 */
#include "archive/compressor.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <variant>

#include "archive/compression.hpp"
#include "archive/partials.hpp"
#include "shell/durable_writes.hpp"
#include "shell/enum_names.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/space.hpp"
#include "shell/syncs.hpp"
#include "shell/text.hpp"
#include "shell/units.hpp"
#include "shell/walker.hpp"

namespace compressor {

namespace {

namespace fs = std::filesystem;
using file_io::Fd;
using i18n::tr;

constexpr uint64_t MiB = 1ull << 20;
// Files up to this size are held whole in memory by pack(); larger ones go through stream() piece
// by piece.
constexpr uint64_t BATCH_FILE_MAX = 32 * MiB;
// A unit of the packing pipeline: up to this many entries or bytes (a
// single file may be larger).
constexpr size_t UNIT_ENTRIES = 64;
constexpr uint64_t UNIT_BYTES = 16 * MiB;
// A batched file is deflated in pieces when it holds more than this share
// (one part in PIECES_SHARE) of the batched bytes.
constexpr uint64_t PIECES_SHARE = 8;
// Set a little under 4 GiB, where ZIP's 32-bit size fields end.
constexpr uint64_t LARGE_FILE = 4293918720ull;  // 4 GiB - 1 MiB
// Up to this size compression::sample() would read and deflate the whole file, so sampling first
// would save nothing.
constexpr uint64_t SMALL_SAMPLE = 262144;
// Bytes of progress between two looks at the free space.
constexpr uint64_t DISK_CHECK = 64 * MiB;
// A unit of the read-back: up to this many entries or bytes (a single entry
// may be larger), and the units read at one time.
constexpr size_t VERIFY_UNIT_ENTRIES = 32;
constexpr uint64_t VERIFY_UNIT_BYTES = 4 * MiB;
constexpr size_t VERIFY_UNITS_IN_FLIGHT = 64;

std::string cancelled_text() {
    return tr("Annulé.", "Cancelled.");
}

std::string display(const std::string& path) {
    return text::lossy_utf8(path);
}

Digest digest_of(blake3_hasher& h) {
    Digest d{};
    blake3_hasher_finalize(&h, d.data(), d.size());
    return d;
}

// Uses the metadata the walk recorded, not the file's present state. The mask drops the type,
// setuid, setgid and sticky bits. The DOS fields keep their defaults when the time has no DOS
// form, as for dates before 1980; `mtime` is set regardless.
zip::Options options_of(const Entry& e) {
    zip::Options o;
    o.permissions = e.st.st_mode & 0777;
    if (auto dos = zip::dos_time_of(e.st.st_mtim.tv_sec)) {
        o.dos_time = dos->first;
        o.dos_date = dos->second;
    }
    o.mtime = e.st.st_mtim.tv_sec;
    return o;
}

std::string changed_note(const std::string& path) {
    return text::subst(tr("modifié pendant la compression : {}", "changed during compression: {}"),
                       {text::shown(path)});
}

// Folds ASCII letters alone: "Photos" equals "photos", but "É" and "é" stay different.
bool same_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::lower_ascii(a) == text::lower_ascii(b);
}

// Opens a file found by the walk for reading: never through a link, never
// blocking on a pipe that took its place.
Fd open_source(const std::string& path) {
    return Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

// A batched file read and compressed in memory, or why not.
struct Prepared {
    // `unreadable` costs one file and leaves a note on its item; `stop` ends the whole run with
    // `text` as its message.
    enum class Kind { ok, unreadable, stop } kind = Kind::ok;
    zip::Prepared entry;
    Digest digest{};
    bool changed = false;
    std::string text;  // the read error, or the message that stops the run
};

// Chooses between deflate and stored. Empty files and known compressed formats are stored unread.
// A larger file is deflated when its sample reaches the ratio; one with a compressed signature, or
// whose sample cannot be read, is stored.
bool batched_deflate(const Entry& e) {
    if (e.size == 0) return false;
    if (compression::is_incompressible(compression::extension(e.path))) return false;
    if (e.size <= SMALL_SAMPLE) return true;
    auto s = compression::sample(e.path, e.size);
    const auto* x = std::get_if<compression::Sampled>(&s);
    if (!x || x->sampled == 0) return false;
    return static_cast<double>(x->deflated) / static_cast<double>(x->sampled) <=
           compression::MAX_COMPRESSIBLE_RATIO;
}

// Does everything for one file that needs no access to the archive, so many can run at once on
// pool threads. Content is read, hashed, then compressed; append() in pack() later writes the
// result in order.
Prepared prepare(const Entry& e, const OpToken& op, bool in_pieces) {
    Prepared p;
    // Both helpers fill in `p` and move it out, so nothing may use `p` after either has been
    // called.
    auto unreadable = [&](std::string text) {
        p.kind = Prepared::Kind::unreadable;
        p.text = std::move(text);
        return std::move(p);
    };
    auto stop = [&](std::string message) {
        p.kind = Prepared::Kind::stop;
        p.text = std::move(message);
        return std::move(p);
    };
    Fd fd = open_source(e.path);
    if (!fd) return unreadable(process::error_text(errno));
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) return unreadable(process::error_text(errno));
    // The path may name something else since the walk. The descriptor tells what was really
    // opened.
    if (!S_ISREG(before.st_mode))
        return unreadable(tr("pas un fichier ordinaire", "not a regular file"));
    zip::Options o = options_of(e);
    o.method = batched_deflate(e) ? zip::Method::deflate : zip::Method::stored;
    o.level = 6;
    o.large = e.size >= LARGE_FILE;

    // At most one byte more than the walk saw is read: enough to know that
    // the file grew.
    const uint64_t limit = e.size + 1;
    std::string content;
    // Skips zeroing memory that read() is about to fill.
    text::resize_for_overwrite(content, static_cast<size_t>(limit));
    // A small file arrives in one read and a second one looks for the extra byte. Reads stop at 1
    // MiB so that a cancellation is noticed between them. The lower bound of 1 lets an empty file
    // be probed too.
    const size_t piece = static_cast<size_t>(std::clamp<uint64_t>(e.size, 1, MiB));
    size_t have = 0;
    if (!op.live()) return stop(cancelled_text());
    for (;;) {
        const size_t want = std::min<size_t>(piece, static_cast<size_t>(limit) - have);
        if (want == 0) break;
        ssize_t n = ::read(fd.get(), content.data() + have, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unreadable(process::error_text(errno));
        }
        if (!op.live()) return stop(cancelled_text());
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    // A file that shrank leaves the buffer partly unfilled; the unread tail must reach neither the
    // digest nor the archive.
    content.resize(have);
    struct stat after {};
    // Compared with the walk's metadata, so a change between the walk and this read counts as
    // well. With 100 bytes listed, reading 101 means the file grew and 99 that it shrank.
    p.changed =
        have != e.size || ::fstat(fd.get(), &after) != 0 || !platform::same_version(after, e.st);
    blake3_hasher h;
    blake3_hasher_init(&h);
    // Must come before make(), which takes the content away. The digest covers exactly the bytes
    // handed to the archive.
    blake3_hasher_update(&h, content.data(), content.size());
    p.digest = digest_of(h);
    auto made = zip::Prepared::make(e.name, o, std::move(content), in_pieces);
    if (!made) return stop(write_error(made.error()));
    p.entry = std::move(*made);
    return p;
}

// The partial file, its record and what removing it needs.
struct Partial {
    // Partial-file operations are relative to this descriptor, so they stay in the same folder
    // even if its path is renamed during the run.
    Fd folder;
    std::string name;
    // Device and inode of the file this run created, the proof of identity that remove() asks for.
    dev_t dev = 0;
    ino_t ino = 0;
    bool created = false;
    // Its record, held until the partial file has its final name or is
    // gone (a later sweep settles one that stays).
    std::optional<partials::Claim> claim;

    // Removes the partial file at `at`, only while that name is still the
    // file this run created.
    void remove(const std::string& at) {
        // Makes a second call harmless, as does a call after the final rename, which also clears
        // `created`.
        if (!created) return;
        struct stat st {};
        if (::fstatat(folder.get(), at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == dev && st.st_ino == ino)
            ::unlinkat(folder.get(), at.c_str(), 0);
        created = false;
    }
    void remove() { remove(name); }
};

// What pack() and stream() share while the archive is written. It owns nothing: the writer and the
// lists belong to write_and_verify() and must outlive it.
struct Run {
    const OpToken& op;
    std::vector<Item>& items;
    std::vector<Entry>& entries;
    Writer& progress;
    zip::Writer* zip = nullptr;
    // A batched file larger than this is deflated in pieces side by side:
    // one that is a large share of the work would otherwise keep one worker
    // busy at the end; the others are deflated whole, beside each other.
    uint64_t pieces_above = 0;
};

// Files of a batch, read and compressed in memory on a pool thread.
struct Unit {
    // Half-open range of indexes into Run::entries; `prepared` has one slot for each of them.
    size_t first = 0, last = 0;
    std::vector<Prepared> prepared;
    bool cancelled_after = false;  // the slot was found cleared at `last`
};

// Adds the entries [first, last), none of them streamed: they go through a
// pipeline of small units, read and compressed side by side and appended in
// order, with a bounded number of units in memory.
std::expected<void, std::string> pack(size_t first, size_t last, Run& run) {
    // Written by the serial append stage and read after the pipeline has ended, so it needs no
    // lock. `stop` is atomic because the other stages look at it while append runs.
    std::optional<std::string> failure;
    std::atomic<bool> stop{false};
    size_t next = first;
    // Bounds the units alive at once, and with them the memory: one for each thread and one more
    // to keep the stages supplied.
    const size_t tokens = static_cast<size_t>(compression::pool_threads()) + 1;
    // First stage. It runs serially, so `next` needs no lock, and units come out in entry order.
    auto cut = [&](tbb::flow_control& fc) -> std::shared_ptr<Unit> {
        if (stop.load() || next >= last) {
            fc.stop();
            return nullptr;
        }
        auto u = std::make_shared<Unit>();
        u->first = next;
        uint64_t bytes = 0;
        while (next < last && next - u->first < UNIT_ENTRIES && bytes < UNIT_BYTES) {
            if (!run.op.live()) {
                // The unit goes on down the pipeline even when it is empty, because append() is
                // where the flag becomes the cancelled message.
                u->cancelled_after = true;
                stop = true;
                break;
            }
            const Entry& e = run.entries[next];
            // Keeps a unit within 32 MiB of listed content. With 15 MiB gathered, a 20 MiB file
            // would make 35, so it opens the next unit; as the first file of a unit it is taken
            // whatever its size, which the batch limit keeps to 32 MiB.
            if (e.kind == Entry::Kind::file && bytes > 0 && bytes + e.size > UNIT_BYTES * 2) break;
            if (e.kind == Entry::Kind::file) bytes += e.size;
            ++next;
        }
        u->last = next;
        return u;
    };
    // Middle stage, run for several units at once. Each call writes to its own unit alone. Slots
    // of folders and links stay at their defaults, as append() takes those from the entry itself.
    auto read = [&](std::shared_ptr<Unit> u) {
        u->prepared.resize(u->last - u->first);
        for (size_t i = u->first; i < u->last && !stop.load(); ++i) {
            const Entry& e = run.entries[i];
            if (e.kind == Entry::Kind::file)
                u->prepared[i - u->first] = prepare(e, run.op, e.size > run.pieces_above);
        }
        return u;
    };
    // Last stage, serial and in order: the sole place in the pipeline that touches the zip writer,
    // the items and the progress. Once a failure is set, units still under way are dropped.
    auto append = [&](std::shared_ptr<Unit> u) {
        if (failure) return;
        auto done = [&]() -> std::expected<void, std::string> {
            for (size_t i = u->first; i < u->last; ++i) {
                Entry& e = run.entries[i];
                Item& item = run.items[e.item];
                if (e.kind == Entry::Kind::dir) {
                    if (auto r = run.zip->add_directory(e.name, options_of(e)); !r)
                        return std::unexpected(write_error(r.error()));
                    continue;
                }
                if (e.kind == Entry::Kind::link) {
                    if (auto r =
                            run.zip->add_symlink(e.name, text::lossy_utf8(e.target), options_of(e));
                        !r)
                        return std::unexpected(write_error(r.error()));
                    continue;
                }
                Prepared& p = u->prepared[i - u->first];
                // Skipping the entry leaves its hash empty, which later keeps it out of the list
                // that verify() checks.
                if (p.kind == Prepared::Kind::unreadable) {
                    item.notes.push_back(
                        text::subst(tr("illisible ({}) : {}", "unreadable ({}): {}"),
                                    {p.text, text::shown(e.path)}));
                    continue;
                }
                if (p.kind == Prepared::Kind::stop) return std::unexpected(p.text);
                // Read now, because the next call moves the entry away.
                const uint64_t size = p.entry.size();
                if (auto r = run.zip->append(std::move(p.entry)); !r)
                    return std::unexpected(write_error(r.error()));
                // Set only after the append succeeded, so a hash means the file was handed to the
                // archive.
                e.hash = p.digest;
                // The first changed file names the reason; later ones do not replace it.
                if (p.changed && !item.changed) item.changed = changed_note(e.path);
                if (auto t = run.progress.tick(size, e.name); !t) return t;
            }
            if (u->cancelled_after) return std::unexpected(cancelled_text());
            return {};
        }();
        // Frees the compressed data here, before another unit takes this one's place.
        u->prepared.clear();
        if (!done) {
            failure = done.error();
            stop = true;
        }
    };
    // Runs inside the arena of archiving, so the parallel stage uses that arena's threads.
    compression::pool().execute([&] {
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, std::shared_ptr<Unit>>(tbb::filter_mode::serial_in_order, cut) &
                tbb::make_filter<std::shared_ptr<Unit>, std::shared_ptr<Unit>>(
                    tbb::filter_mode::parallel, read) &
                tbb::make_filter<std::shared_ptr<Unit>, void>(tbb::filter_mode::serial_in_order,
                                                              append));
    });
    if (failure) return std::unexpected(*failure);
    return {};
}

// Handles a file too large to hold in memory: it is read, hashed and written in pieces of at most
// 1 MiB on the calling thread. A source that cannot be opened gives a note and success, so the run
// goes on; an error return means the archive failed, the run was cancelled or the disk check
// stopped it.
std::expected<void, std::string> stream(Entry& e, Run& run) {
    Item& item = run.items[e.item];
    Fd fd = open_source(e.path);
    struct stat before {};
    std::optional<std::string> refused;
    if (!fd)
        refused = process::error_text(errno);
    else if (::fstat(fd.get(), &before) != 0)
        refused = process::error_text(errno);
    else if (!S_ISREG(before.st_mode))
        refused = tr("pas un fichier ordinaire", "not a regular file");
    if (refused) {
        item.notes.push_back(text::subst(tr("illisible ({}) : {}", "unreadable ({}): {}"),
                                         {*refused, text::shown(e.path)}));
        return {};
    }
    zip::Options o = options_of(e);
    const bool listed = compression::is_incompressible(compression::extension(e.path));
    // Samples through a second open of the path. A read error gives no ratio, and the file is then
    // stored.
    const auto r = listed ? std::nullopt : compression::ratio(e.path, e.size);
    o.method = (!listed && r && *r <= compression::MAX_COMPRESSIBLE_RATIO) ? zip::Method::deflate
                                                                           : zip::Method::stored;
    o.level = 6;
    o.large = e.size >= LARGE_FILE;
    if (auto s = run.zip->start_file(e.name, o); !s) return std::unexpected(write_error(s.error()));
    blake3_hasher h;
    blake3_hasher_init(&h);
    std::string buf(MiB, '\0');
    uint64_t have = 0;
    // One byte beyond the listed size shows growth, and a file that keeps growing cannot hold the
    // loop forever.
    const uint64_t limit = e.size + 1;
    for (;;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(MiB, limit - have));
        if (want == 0) break;
        ssize_t n = ::read(fd.get(), buf.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Turned into text first, since the calls that follow may overwrite errno.
            const std::string why = process::error_text(errno);
            // The entry has been started, so it must be abandoned before the next one can begin.
            // The hash stays empty and verify() will not expect this file.
            if (auto a = run.zip->abort_file(); !a) return std::unexpected(write_error(a.error()));
            item.notes.push_back(
                text::subst(tr("lecture interrompue ({}) : {}", "read interrupted ({}): {}"),
                            {why, text::shown(e.path)}));
            return {};
        }
        if (n == 0) break;
        std::string_view piece(buf.data(), static_cast<size_t>(n));
        // Hashes the same bytes that are written, so the read-back is compared with what was read
        // here and not with the source as it may be later.
        blake3_hasher_update(&h, piece.data(), piece.size());
        if (auto w = run.zip->write(piece); !w) return std::unexpected(write_error(w.error()));
        have += piece.size();
        if (auto t = run.progress.tick(piece.size(), e.name); !t) return t;
    }
    if (auto f = run.zip->finish_file(); !f) return std::unexpected(write_error(f.error()));
    e.hash = digest_of(h);
    // Looks at the open descriptor, which still refers to the file just read even if its path now
    // names another.
    struct stat after {};
    if ((have != e.size || ::fstat(fd.get(), &after) != 0 ||
         !platform::same_version(after, e.st)) &&
        !item.changed)
        item.changed = changed_note(e.path);
    return {};
}

// Joins the first three notes and counts the rest: five notes give three texts followed by "and 2
// more".
std::string summary(const std::vector<std::string>& notes) {
    std::string out;
    for (size_t i = 0; i < notes.size() && i < 3; ++i) {
        if (i) out += " · ";
        out += notes[i];
    }
    if (notes.size() > 3)
        out += text::subst(tr(" · et {} autres", " · and {} more"),
                           {std::to_string(notes.size() - 3)});
    return out;
}

// The change time moves with every write, also one that puts the
// modification time back: a file rewritten in place at its size after it
// was read is told by it alone.
bool entry_changed(const Entry& e) {
    struct stat now {};
    // An entry that has vanished or can no longer be examined counts as changed.
    if (::lstat(e.path.c_str(), &now) != 0) return true;
    switch (e.kind) {
        case Entry::Kind::file:
            return !S_ISREG(now.st_mode) || !platform::same_version(now, e.st);
        case Entry::Kind::link: {
            char buf[PATH_MAX];
            ssize_t n = ::readlink(e.path.c_str(), buf, sizeof buf);
            // readlink adds no terminating NUL, so the string is built from the returned length.
            return n < 0 || std::string(buf, static_cast<size_t>(n)) != e.target;
        }
        case Entry::Kind::dir:
            // Adding, removing or renaming a child moves the folder's times, so they tell of
            // changes to its listing. Changes inside files are caught by the files' own entries.
            return !platform::same_times(now, e.st);
    }
    return true;
}

CompressReport failed_report(const std::vector<Item>& items, const std::vector<Refusal>& refusals,
                             const std::string& message, const OpToken& op);

// Starts a report with one skipped row for each refused path. Successful and failed runs both
// build on it, so refusals come first in the list.
CompressReport refusals_only(const std::vector<Refusal>& refusals) {
    CompressReport r;
    for (const auto& f : refusals)
        r.items.push_back({display(f.path), Outcome::skipped, f.message, 0, 0, ""});
    return r;
}

// When the run fails no archive remains, so each accepted item gets the same message and zero
// files, whatever happened to it alone. Asking `op` tells a cancelled run from a broken one.
CompressReport failed_report(const std::vector<Item>& items, const std::vector<Refusal>& refusals,
                             const std::string& message, const OpToken& op) {
    CompressReport r = refusals_only(refusals);
    r.cancelled = !op.live();
    for (const auto& i : items)
        r.items.push_back(
            {display(i.path), Outcome::failed, message, 0, i.allocated, i.fingerprint});
    return r;
}

// Steps 5 to 7. A message here is the run's failure; the caller reports
// every accepted item as failed with it.
struct Target {
    std::string folder;      // resolved
    std::string final_name;  // free when the run started
    // Bytes that must stay free on the destination's disk; Writer stops the run when less is left.
    uint64_t reserve = 0;
};

// The order of the steps carries the guarantee: the archive is written and synced under a partial
// name, read back from that name, the sources are looked at again, and the final name is given
// last. `rename_failed` is set when the last step fails, as the caller reports that differently.
std::expected<CompressReport, std::string> write_and_verify(const OpToken& op, Walked& w,
                                                            const Target& t, Emitter& emitter,
                                                            const partials::Records& records,
                                                            bool& rename_failed) {
    auto& entries = w.entries;
    // Keeps items together and makes the order independent of how folders were listed. A folder
    // precedes its contents because its name is their prefix: "docs/" sorts before "docs/a.txt".
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.item != b.item) return a.item < b.item;
        return a.name < b.name;
    });
    // Sum of the sizes seen by the walk. Both phases use it as their total, so progress may end
    // slightly off if files changed.
    uint64_t total = 0;
    for (const auto& e : entries)
        if (e.kind == Entry::Kind::file) total += e.size;
    Writer progress(t.folder, op, emitter, total, t.reserve);

    Partial partial;
    partial.name = partials::name_for(t.final_name, op.id);
    partial.folder = Fd(::open(t.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto sys = [](int err) { return write_error(zip::Error{err, process::error_text(err)}); };
    if (!partial.folder) return std::unexpected(sys(errno));
    // What killed runs left in the folder goes. This run's partial is
    // recorded before it is made, and its record is held until the partial
    // is renamed or removed: no sweep takes it meanwhile.
    partials::sweep(records, partial.folder.get());
    partial.claim.emplace(records, partial.folder.get(), partial.name);
    // The file is first made under the staging name; place() then brings it to `partial.name`,
    // which the code below uses.
    const std::string& staging = partial.claim->staging();
    // O_EXCL refuses a name that already exists, so no other file is ever overwritten. Mode 0600
    // keeps the unfinished archive private.
    Fd out(::openat(partial.folder.get(), staging.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(sys(errno));
    struct stat mine {};
    // Without this the file's identity is unknown and Partial::remove() could not recognise it, so
    // the failure branch unlinks by name.
    if (::fstat(out.get(), &mine) != 0) {
        const int err = errno;
        ::unlinkat(partial.folder.get(), staging.c_str(), 0);
        return std::unexpected(sys(err));
    }
    partial.dev = mine.st_dev;
    partial.ino = mine.st_ino;
    partial.created = true;
    partial.claim->made(mine);
    // On failure the file still has its staging name, so that name has to be removed.
    if (int err = partial.claim->place()) {
        partial.remove(staging);
        return std::unexpected(sys(err));
    }

    // For failures once the partial file is in place: removes it, then passes the message on.
    auto fail = [&](std::string message) -> std::expected<CompressReport, std::string> {
        partial.remove();
        return std::unexpected(std::move(message));
    };

    {
        // Takes over the descriptor. The enclosing block ends the writer's life before the archive
        // is opened again for reading.
        zip::Writer zip(std::move(out), MiB, compression::pool_threads(), &compression::pool());
        Run run{op, w.items, entries, progress, &zip};
        uint64_t batched = 0;
        for (const auto& e : entries)
            if (e.kind == Entry::Kind::file && e.size <= BATCH_FILE_MAX) batched += e.size;
        // With 80 MiB of batched files the threshold is 10 MiB: a 12 MiB file is split among the
        // workers, a 5 MiB one is deflated whole.
        run.pieces_above = batched / PIECES_SHARE;
        size_t i = 0;
        // Alternates between the two ways of writing. For small, small, 1 GiB, small it calls
        // pack(0, 2), stream() on entry 2, then pack(3, 4). Two large files in a row give an empty
        // range, for which pack() does nothing.
        while (i < entries.size()) {
            size_t j = i;
            while (j < entries.size() &&
                   !(entries[j].kind == Entry::Kind::file && entries[j].size > BATCH_FILE_MAX))
                ++j;
            if (auto f = pack(i, j, run); !f) return fail(f.error());
            if (j == entries.size()) break;
            if (!op.live()) return fail(cancelled_text());
            if (auto s = stream(entries[j], run); !s) return fail(s.error());
            i = j + 1;
        }
        if (auto f = zip.finish(); !f) return fail(write_error(f.error()));
        auto fd = zip.into_fd();
        if (!fd) return fail(write_error(fd.error()));
        // Has to precede the advice below: the kernel drops clean pages, and those not yet written
        // to disk would stay in the cache.
        int err = file_io::sync_file(fd->get());
        if (err) return fail(sys(err));
        // What is read back comes from the disk, not from the pages just
        // written.
        ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_DONTNEED);
        // Closing can still report a delayed write error, so its result counts as part of the
        // writing.
        if (int e = fd->close()) return fail(sys(e));
        partial.claim->written();
    }

    // Restarts the byte count for the second pass and turns off the disk check, as nothing more is
    // added to the archive.
    progress.start_verify();
    std::vector<Expected> list;
    for (const auto& e : entries) {
        if (e.kind == Entry::Kind::file) {
            // No hash means the source could not be read. Its item already has a note, and its
            // absence from the archive is no error.
            if (!e.hash) continue;
            list.push_back({e.name, std::pair{*e.hash, e.size}});
        } else {
            // Folders and links carry no digest; verify() only asks that their names are present.
            list.push_back({e.name, std::nullopt});
        }
    }
    {
        Fd back(::openat(partial.folder.get(), partial.name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!back) return fail(process::error_text(errno));
        struct stat st {};
        // The file was opened by name, so its identity is compared with the one created earlier.
        // Otherwise another file put in its place could be verified instead.
        if (::fstat(back.get(), &st) != 0 || st.st_dev != partial.dev || st.st_ino != partial.ino)
            return fail(text::subst(
                tr("Relecture : archive illisible ({}).", "Verification: unreadable archive ({})."),
                {tr("le fichier partiel a été remplacé", "the partial file was replaced")}));
        auto v = verify(back.get(), list, [&](uint64_t n, const std::string& name) {
            return progress.tick(n, name);
        });
        if (!v) return fail(v.error());
    }

    // Completion: from here on a stop is not noticed.
    for (const auto& e : entries)
        if (entry_changed(e)) w.items[e.item].notes.push_back(changed_note(e.path));
    // Checks the chosen items themselves, whose identity or times may differ even when their
    // entries do not. A note is added only where there is none, because one is enough to make the
    // item partial.
    for (auto& item : w.items) {
        struct stat now {};
        if (::lstat(item.path.c_str(), &now) == 0 &&
            platform::fingerprint(now) == item.fingerprint && platform::same_times(now, item.st))
            continue;
        if (item.notes.empty())
            item.notes.push_back(
                tr("modifié pendant la compression", "changed during compression"));
    }
    const std::string final_path = (fs::path(t.folder) / t.final_name).string();
    // Private until now, the archive takes the mode of a new file.
    if (Fd done(::openat(partial.folder.get(), partial.name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        done) {
        struct stat st {};
        // Identity is tested again and the mode set through the descriptor, so a file that took
        // the name meanwhile is left alone. With a creation mask of 022 the mode becomes 0644.
        if (::fstat(done.get(), &st) == 0 && st.st_dev == partial.dev && st.st_ino == partial.ino)
            ::fchmod(done.get(), 0666 & ~file_io::creation_mask());
        partial.claim->written();
    }
    // The final name was free at the start but may have been taken since. The rename itself
    // refuses to replace, which leaves no gap between a test and the move.
    if (int err = file_io::rename_no_replace(partial.folder.get(), partial.name.c_str(),
                                             partial.folder.get(), t.final_name.c_str())) {
        partial.remove();
        rename_failed = true;
        if (err == EEXIST)
            return std::unexpected(
                text::subst(tr("Un élément est apparu à {} pendant la compression : rien n'a été "
                               "remplacé et l'archive n'a pas "
                               "été gardée.",
                               "Something appeared at {} during the compression: nothing was "
                               "replaced and the archive was not "
                               "kept."),
                            {text::shown(final_path)}));
        return std::unexpected(sys(err));
    }
    // The file now belongs to the user under its final name, so Partial must no longer remove it.
    partial.created = false;
    // The rename is an entry in the folder, and syncing the folder is what makes it last through a
    // crash.
    file_io::sync_folder(t.folder);

    CompressReport report = refusals_only(w.refusals);
    report.archive = display(final_path);
    struct stat archive {};
    const bool archive_known = ::stat(final_path.c_str(), &archive) == 0;
    // Allocated blocks rather than length, to compare with the items' allocation, which is counted
    // in the same way.
    report.archiveBytes = archive_known ? static_cast<uint64_t>(archive.st_blocks) * 512 : 0;
    std::vector<const Item*> verified;
    for (const auto& item : w.items) {
        CompressedItem row{display(item.path), Outcome::verified, std::nullopt,
                           item.files,         item.allocated,    item.fingerprint};
        // Tested before the notes, so an item with both is failed. Its row shows zero files and it
        // adds nothing to the totals.
        if (item.changed) {
            row.outcome = Outcome::failed;
            row.message = *item.changed;
            row.files = 0;
        } else if (!item.notes.empty()) {
            // A partial item adds its files to the count but not its allocation, so no space is
            // claimed as saved for it.
            row.outcome = Outcome::partial;
            row.message = summary(item.notes);
            report.files += item.files;
        } else {
            report.files += item.files;
            report.verifiedAllocated += item.allocated;
            verified.push_back(&item);
        }
        report.items.push_back(std::move(row));
    }
    auto less_archive = [&] {
        // Floors at zero, since the archive can take more room than the items it holds.
        return report.verifiedAllocated > report.archiveBytes
                   ? report.verifiedAllocated - report.archiveBytes
                   : 0;
    };
    if (!archive_known) {
        report.saved = verified.empty() ? report.verifiedAllocated : less_archive();
    } else {
        // Starts from the case where the archive is on another disk and costs the items' disks
        // nothing. One verified item on the archive's device, or one that cannot be examined, is
        // enough to subtract it. With items of 500 MB and an archive of 200 MB that means 300 MB
        // instead of 500 MB.
        report.saved = report.verifiedAllocated;
        for (const Item* item : verified) {
            struct stat st {};
            if (::lstat(item->path.c_str(), &st) != 0 || st.st_dev == archive.st_dev) {
                report.saved = less_archive();
                break;
            }
        }
    }
    // The archive has its final name, so a stop that came in after verification does not turn the
    // run into a cancelled one.
    report.cancelled = false;
    return report;
}

constexpr auto OUTCOME_NAMES = enum_names::table<Outcome>({{Outcome::verified, "verified"},
                                                           {Outcome::partial, "partial"},
                                                           {Outcome::failed, "failed"},
                                                           {Outcome::skipped, "skipped"}},
                                                          Outcome::skipped);
constexpr auto PHASE_NAMES = enum_names::table<Phase>(
    {{Phase::compress, "compress"}, {Phase::verify, "verify"}}, Phase::verify);

}  // namespace

std::string_view outcome_name(Outcome o) {
    return OUTCOME_NAMES.name(o);
}

// A missing message is written as null, so the key is present in every row.
nlohmann::ordered_json to_json(const CompressedItem& i) {
    return {{"path", i.path},
            {"outcome", outcome_name(i.outcome)},
            {"message",
             i.message ? nlohmann::ordered_json(*i.message) : nlohmann::ordered_json(nullptr)},
            {"files", i.files},
            {"allocated", i.allocated},
            {"fingerprint", i.fingerprint}};
}

nlohmann::ordered_json to_json(const CompressReport& r) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& i : r.items) items.push_back(to_json(i));
    return {{"archive",
             r.archive ? nlohmann::ordered_json(*r.archive) : nlohmann::ordered_json(nullptr)},
            {"archiveBytes", r.archiveBytes},
            {"items", items},
            {"files", r.files},
            {"verifiedAllocated", r.verifiedAllocated},
            {"saved", r.saved},
            {"cancelled", r.cancelled}};
}

// Recasts a report for the journal. `done` counts verified items alone, leaving out partial ones,
// and the archive's allocated size goes under "estimatedBytes".
nlohmann::ordered_json journal_record(const CompressReport& r) {
    uint64_t done = 0;
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& i : r.items) {
        if (i.outcome == Outcome::verified) ++done;
        items.push_back(to_json(i));
    }
    return {{"kind", "compress"},
            {"destination",
             r.archive ? nlohmann::ordered_json(*r.archive) : nlohmann::ordered_json(nullptr)},
            {"done", done},
            {"estimatedBytes", r.archiveBytes},
            {"cancelled", r.cancelled},
            {"items", items}};
}

// Sets the last sending one second back, so the first offer passes at once for intervals of up to
// a second.
Emitter::Emitter(Send send, std::chrono::milliseconds every)
    : send_(std::move(send)),
      every_(every),
      last_(std::chrono::steady_clock::now() - std::chrono::seconds(1)) {}

void Emitter::offer(const nlohmann::ordered_json& progress) {
    auto now = std::chrono::steady_clock::now();
    {
        // The lock covers the time check alone. Sending happens after it is released, so a slow
        // receiver does not block other threads that offer progress.
        std::lock_guard lock(mu_);
        if (now - last_ < every_) return;
        last_ = now;
    }
    // An empty function is allowed and simply means that no one listens.
    if (send_) send_(progress);
}

Writer::Writer(std::string folder, OpToken op, Emitter& emitter, uint64_t total, uint64_t reserve)
    : folder_(std::move(folder)),
      op_(std::move(op)),
      emitter_(emitter),
      total_(total),
      reserve_(reserve) {}

void Writer::start_verify() {
    phase_ = Phase::verify;
    done_ = 0;
}

// Called for each finished piece or entry; an error ends the run with its message. In this code
// the calls come one at a time, from the serial last stage of a pipeline or from stream() between
// two pipelines. Cancellation is looked at first, so bytes of a stopped run are not counted.
std::expected<void, std::string> Writer::tick(uint64_t bytes, const std::string& name) {
    if (!op_.live()) return std::unexpected(cancelled_text());
    done_ += bytes;
    since_check_ += bytes;
    // Asking for the free space at every tick would be costly, so it is done once per 64 MiB of
    // source data, and not while reading back. If the space cannot be learned, the run goes on.
    if (phase_ == Phase::compress && since_check_ >= DISK_CHECK) {
        since_check_ = 0;
        if (auto space = platform::disk_space(folder_); space && space->available < reserve_)
            return std::unexpected(
                text::subst(tr("Arrêt pour ne pas remplir le disque : il ne reste que {} de libre.",
                               "Stopped so as not to fill the disk: only {} left."),
                            {units::human(space->available)}));
    }
    emitter_.offer({{"phase", PHASE_NAMES.name(phase_)},
                    {"doneBytes", done_},
                    {"totalBytes", total_},
                    {"current", name}});
    return {};
}

// Gives a full disk or an exhausted quota one plain message. The text is searched as well as the
// code, for errors that carry the cause in their wording alone.
std::string write_error(const zip::Error& e) {
    if (e.err == ENOSPC || e.err == EDQUOT || e.text.find("No space left") != std::string::npos ||
        e.text.find("os error 28") != std::string::npos ||
        e.text.find("os error 112") != std::string::npos)
        return tr("Disque plein pendant l'écriture de l'archive.",
                  "Disk full while writing the archive.");
    return text::subst(tr("Écriture de l'archive impossible : {}", "Cannot write the archive: {}"),
                       {e.text});
}

// Tries "photos.zip", then "photos (2).zip", "photos (3).zip" and so on. The name is free only at
// this moment, so the final rename still has to guard against a newcomer.
std::string free_name(const std::string& folder, const std::string& file_name) {
    struct stat st {};
    auto taken = [&](const std::string& name) {
        // lstat makes a dangling link count as taken too.
        return ::lstat((fs::path(folder) / name).c_str(), &st) == 0;
    };
    if (!taken(file_name)) return file_name;
    std::string stem = file_name, ext;
    auto dot = file_name.rfind('.');
    // The last dot starts the extension: "a.tar.gz" becomes "a.tar (2).gz". A leading dot does
    // not, so ".backup" becomes ".backup (2)".
    if (dot != std::string::npos && dot != 0) {
        stem = file_name.substr(0, dot);
        ext = file_name.substr(dot);
    }
    for (uint64_t n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
        if (!taken(candidate)) return candidate;
    }
}

uint64_t reserve_for(std::optional<uint64_t> total_bytes) {
    constexpr uint64_t LOW = 536870912ull, HIGH = 5368709120ull;
    if (!total_bytes) return LOW;
    // Two percent of the disk, held between 512 MiB and 5 GiB. A 100 GB disk keeps 2 GB free, a 10
    // GB disk is raised to the lower bound, and a 1 TB disk is cut to the upper one.
    return std::clamp<uint64_t>(*total_bytes / 50, LOW, HIGH);
}

// Turns each path into a refusal or an item with its entries. Checks on the chosen path refuse it
// as a whole; trouble found deeper down becomes a note and the rest of the item is kept. Metadata
// recorded here is the reference for the later change checks. Special files such as sockets and
// pipes give neither entry nor note.
Walked walk(const std::vector<std::string>& paths, const std::string& final_path) {
    Walked w;
    std::vector<std::string> used;
    for (const auto& path : paths) {
        struct stat st {};
        auto refuse = [&](std::string message) {
            w.refusals.push_back({path, std::move(message)});
        };
        if (::lstat(path.c_str(), &st) != 0) {
            refuse(tr("Élément introuvable.", "Item not found."));
            continue;
        }
        // The destination folder was resolved by compress(), so the item must be resolved too, or
        // a link on the way could hide that the archive lies inside it.
        const std::string canonical = paths::resolved(path).value_or(path);
        if (paths::is_under(final_path, canonical)) {
            refuse(tr("L'archive serait écrite dans l'élément lui-même.",
                      "The archive would be written inside the item itself."));
            continue;
        }
        // Applies to the chosen path whatever its type, so a plain file with a bundle extension is
        // refused as well.
        if (compression::is_protected(path)) {
            refuse(
                tr("Applications et bibliothèques Photos, Musique ou Mail ne se compressent pas.",
                   "Apps and Photos, Music or Mail libraries are not compressed."));
            continue;
        }
        std::string name(paths::last_name(path));
        if (name.empty() || name == "." || name == ".." || name == "/" || !text::valid_utf8(name) ||
            !zip::safe_name(name)) {
            refuse(tr("Nom non représentable dans une archive.",
                      "Name cannot be stored in an archive."));
            continue;
        }
        std::string root = name;
        auto clashes = [&](const std::string& n) {
            return std::any_of(used.begin(), used.end(),
                               [&](const std::string& u) { return same_ascii_case(u, n); });
        };
        // Items from different folders may share a last name. Choosing /a/Photos and /b/photos
        // stores the second as "photos (2)", as the two would collide when extracted on a disk
        // that ignores case.
        for (uint64_t n = 2; clashes(root); ++n) root = name + " (" + std::to_string(n) + ")";
        used.push_back(root);

        Item item;
        item.path = path;
        item.name = root;
        item.fingerprint = platform::fingerprint(st);
        item.st = st;
        // The item is added after its tree has been walked, so its future index is the present
        // size. Nothing between here and that point may add or skip an item.
        const size_t index = w.items.size();
        // Pairs of a path on disk and its name in the archive. The order of visits does not
        // matter, because write_and_verify() sorts the entries.
        std::vector<std::pair<std::string, std::string>> stack{{path, root}};
        while (!stack.empty()) {
            auto [p, n] = std::move(stack.back());
            stack.pop_back();
            Entry e;
            e.path = p;
            e.item = index;
            if (::lstat(p.c_str(), &e.st) != 0) {
                item.notes.push_back(
                    text::subst(tr("illisible : {}", "unreadable: {}"), {text::shown(p)}));
                continue;
            }
            if (S_ISREG(e.st.st_mode)) {
                item.allocated += static_cast<uint64_t>(e.st.st_blocks) * 512;
                item.files += 1;
                e.kind = Entry::Kind::file;
                e.size = static_cast<uint64_t>(e.st.st_size);
                e.name = n;
                w.entries.push_back(std::move(e));
            } else if (S_ISLNK(e.st.st_mode)) {
                std::string target(PATH_MAX, '\0');
                ssize_t len = ::readlink(p.c_str(), target.data(), target.size());
                if (len < 0) {
                    item.notes.push_back(text::subst(
                        tr("lien illisible : {}", "unreadable link: {}"), {text::shown(p)}));
                    continue;
                }
                // Cuts the buffer to the target's real length, which entry_changed() later
                // compares with a fresh reading.
                target.resize(static_cast<size_t>(len));
                // The archive holds link targets as text: one that is not
                // UTF-8 would come back as another target.
                if (!text::valid_utf8(target)) {
                    item.notes.push_back(text::subst(tr("cible de lien non représentable : {}",
                                                        "unrepresentable link target: {}"),
                                                     {text::shown(p)}));
                    continue;
                }
                e.kind = Entry::Kind::link;
                e.target = std::move(target);
                e.name = n;
                w.entries.push_back(std::move(e));
            } else if (S_ISDIR(e.st.st_mode)) {
                // A bundle inside a chosen folder is left out with a note, so the item ends as
                // partial instead of being refused.
                if (compression::is_protected(p)) {
                    item.notes.push_back(
                        text::subst(tr("application ou bibliothèque laissée de côté : {}",
                                       "app or library left out: {}"),
                                    {text::shown(p)}));
                    continue;
                }
                auto listed = walker::list(p);
                if (!listed) {
                    item.notes.push_back(text::subst(
                        tr("dossier illisible : {}", "unreadable folder: {}"), {text::shown(p)}));
                    continue;
                }
                for (const auto& listed_entry : listed->entries) {
                    std::string_view child = listed_entry.name;
                    std::string child_path =
                        p.ends_with('/') ? p + std::string(child) : p + "/" + std::string(child);
                    // Checked before the child is pushed, so an unstorable folder name also leaves
                    // out what is below it.
                    if (!text::valid_utf8(child) || !zip::safe_name(child)) {
                        item.notes.push_back(text::subst(
                            tr("nom non représentable : {}", "unrepresentable name: {}"),
                            {text::shown(child_path)}));
                        continue;
                    }
                    stack.emplace_back(child_path, n + "/" + std::string(child));
                }
                e.kind = Entry::Kind::dir;
                // The trailing slash is how ZIP marks a folder. The entry is kept even for an
                // empty folder, which would otherwise be lost.
                e.name = n + "/";
                w.entries.push_back(std::move(e));
            }
        }
        w.items.push_back(std::move(item));
    }
    return w;
}

// Reads the whole archive back and compares it with `list`. It first checks that the names are fit
// for extraction, then hashes the files in parallel, and at the end looks up the expected entries.
// The first error in stored order is the one returned, whichever thread met it earlier.
std::expected<void, std::string> verify(
    int fd, const std::vector<Expected>& list,
    const std::function<std::expected<void, std::string>(uint64_t, const std::string&)>& tick) {
    auto unreadable = [](const std::string& why) {
        return text::subst(
            tr("Relecture : archive illisible ({}).", "Verification: unreadable archive ({})."),
            {why});
    };
    auto reader = zip::Reader::open(fd);
    if (!reader) return std::unexpected(unreadable(reader.error().text));
    const auto& entries = reader->entries();
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries) {
        // Decoded once and kept, because both the reading and the judging stage refer to the names
        // by index.
        names.push_back(entry.text_name());
        if (!zip::safe_name(names.back()))
            return std::unexpected(
                text::subst(tr("Relecture : le nom {} sortirait du dossier d'extraction.",
                               "Verification: the name {} would leave the extraction folder."),
                            {names.back()}));
    }
    // Entries are read side by side on the pool through a pipeline: cut in
    // stored order into small units, read in parallel, and judged in stored
    // order, where each file gives its progress tick. Many units are in
    // flight at once (each keeps only its digests), so a long entry holds up
    // no one but the judging of those after it.
    struct Read {
        // Both stay empty for folders and links, whose content is not read.
        std::optional<Digest> digest;
        std::optional<zip::ReadError> error;
    };
    struct Unit {
        size_t first = 0, last = 0;
        std::vector<Read> results;
    };
    // Filled by the serial judging stage and read after the pipeline has ended, so it needs no
    // lock. An empty value stands for an entry without content.
    std::map<std::string, std::optional<std::pair<Digest, uint64_t>>> seen;
    std::optional<std::string> failure;
    std::atomic<bool> stop{false};
    size_t next = 0;
    auto cut = [&](tbb::flow_control& fc) -> std::shared_ptr<Unit> {
        if (stop.load(std::memory_order_relaxed) || next >= entries.size()) {
            fc.stop();
            return nullptr;
        }
        auto u = std::make_shared<Unit>();
        u->first = next;
        uint64_t bytes = 0;
        // The limit is tested before an entry is added, so the last one may go past it: two
        // entries of 3 MiB make one unit of 6 MiB.
        while (next < entries.size() && next - u->first < VERIFY_UNIT_ENTRIES &&
               bytes < VERIFY_UNIT_BYTES)
            bytes += entries[next++].size;
        u->last = next;
        // Its bytes start loading from the disk while the units before it
        // are read.
        reader->prefetch(entries[u->first], entries[u->last - 1]);
        return u;
    };
    auto read = [&](std::shared_ptr<Unit> u) {
        u->results.resize(u->last - u->first);
        for (size_t i = u->first; i < u->last && !stop.load(std::memory_order_relaxed); ++i) {
            const auto& entry = entries[i];
            const std::string& name = names[i];
            if (name.ends_with('/') || name.ends_with('\\') || entry.is_symlink()) continue;
            blake3_hasher h;
            blake3_hasher_init(&h);
            // Pieces are hashed as they are decompressed and then dropped, so even a very large
            // file takes little memory here.
            auto r = reader->read(entry,
                                  [&](std::string_view piece) -> std::expected<void, std::string> {
                                      blake3_hasher_update(&h, piece.data(), piece.size());
                                      return {};
                                  });
            if (r)
                u->results[i - u->first].digest = digest_of(h);
            else
                u->results[i - u->first].error = r.error();
        }
        return u;
    };
    auto judge = [&](std::shared_ptr<Unit> u) {
        // Units already under way when a failure came up are let through without being judged.
        if (failure) return;
        auto done = [&]() -> std::expected<void, std::string> {
            for (size_t i = u->first; i < u->last; ++i) {
                const auto& entry = entries[i];
                const std::string& name = names[i];
                const Read& r = u->results[i - u->first];
                if (r.error) {
                    if (r.error->kind == zip::ReadError::corrupted)
                        return std::unexpected(
                            text::subst(tr("Relecture : {} est corrompu ({}).",
                                           "Verification: {} is corrupted ({})."),
                                        {name, r.error->text}));
                    return std::unexpected(unreadable(r.error->text));
                }
                if (!r.digest) {
                    seen[name] = std::nullopt;
                    continue;
                }
                // Progress is given in stored order. An error from `tick`, such as a cancellation,
                // stops the pipeline like a damaged entry would.
                if (auto t = tick(entry.size, name); !t) return t;
                seen[name] = std::pair{*r.digest, entry.size};
            }
            return {};
        }();
        if (!done) {
            failure = done.error();
            stop = true;
        }
    };
    compression::pool().execute([&] {
        tbb::parallel_pipeline(
            VERIFY_UNITS_IN_FLIGHT,
            tbb::make_filter<void, std::shared_ptr<Unit>>(tbb::filter_mode::serial_in_order, cut) &
                tbb::make_filter<std::shared_ptr<Unit>, std::shared_ptr<Unit>>(
                    tbb::filter_mode::parallel, read) &
                tbb::make_filter<std::shared_ptr<Unit>, void>(tbb::filter_mode::serial_in_order,
                                                              judge));
    });
    if (failure) return std::unexpected(*failure);
    // Reading without errors is not enough: each expected name has to be there, and a file must
    // have the digest and size recorded from its source. A folder or link entry where a file is
    // expected is a mismatch.
    for (const auto& want : list) {
        auto it = seen.find(want.name);
        if (it == seen.end())
            return std::unexpected(text::subst(tr("Relecture : {} manque dans l'archive.",
                                                  "Verification: {} is missing from the archive."),
                                               {want.name}));
        if (want.content && (!it->second || it->second->first != want.content->first ||
                             it->second->second != want.content->second))
            return std::unexpected(text::subst(tr("Relecture : {} ne correspond pas à l'original.",
                                                  "Verification: {} does not match the original."),
                                               {want.name}));
    }
    return {};
}

// Prepares the target, then hands over to write_and_verify(). An error return means the request
// could not be carried out at all, or that the finished archive could not take its name; other
// failures come back as a report with a row for each item.
std::expected<CompressReport, std::string> compress(
    const OpToken& op, const std::vector<std::string>& paths, const std::string& target,
    std::optional<uint64_t> expected, Emitter& emitter, const partials::Records& records) {
    const fs::path t(target);
    const fs::path parent = t.parent_path();
    struct stat st {};
    // A bare file name has no parent and is refused, so the archive never lands in whatever the
    // current folder is. stat follows links, so a link to a folder will do.
    if (parent.empty() || ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(
            tr("Dossier de destination introuvable.", "Destination folder not found."));
    const std::string folder = paths::resolved(parent.string()).value_or(parent.string());
    const std::string file_name = t.filename().string();
    if (file_name.empty() || file_name == "." || file_name == "..")
        return std::unexpected(tr("Nom d'archive attendu.", "Archive name expected."));
    Target where;
    where.folder = folder;
    where.final_name = free_name(folder, file_name);
    auto space = platform::disk_space(folder);
    where.reserve = reserve_for(space ? std::optional<uint64_t>(space->total) : std::nullopt);
    // The check is left out when no estimate was given or the free space is unknown. With 2 GB in
    // reserve and 3 GB expected, a disk with 4 GB available is refused before anything is written.
    if (expected) {
        if (auto now = platform::disk_space(folder);
            now && where.reserve + *expected > now->available)
            return std::unexpected(
                text::subst(tr("Espace insuffisant pour l'archive : environ {} nécessaires, {} "
                               "disponibles (une réserve de {} "
                               "reste libre). Choisissez un disque externe.",
                               "Not enough space for the archive: about {} needed, {} available "
                               "({} kept free). Choose an "
                               "external drive."),
                            {units::human(*expected), units::human(now->available),
                             units::human(where.reserve)}));
    }
    const std::string final_path = (fs::path(folder) / where.final_name).string();
    Walked w = walk(paths, final_path);
    // With nothing accepted, no partial file is made; the report has the refusals and no archive.
    if (w.items.empty()) return refusals_only(w.refusals);
    bool rename_failed = false;
    auto done = write_and_verify(op, w, where, emitter, records, rename_failed);
    if (done) return done;
    // Here the packing and checking went well and the name was the trouble, so the message is
    // returned by itself and the items are not marked as failed.
    if (rename_failed) return std::unexpected(done.error());
    return failed_report(w.items, w.refusals, done.error(), op);
}

}  // namespace compressor
