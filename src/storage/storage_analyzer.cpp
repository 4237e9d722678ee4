/*
 * Describes files and folders for display: listings, properties, large files, known locations, and
 * an overview measured in the background. Metadata read without following links goes into
 * `entry_for`, which joins it with the index's totals, the risk and the fingerprint, and the rows
 * are then written as JSON. The listing functions share `open_listing`, whose descriptor is used
 * to stat the children, and one description of the fields, so their records agree. A row's folder
 * totals come from the index, while `measure_size` walks the disk. `run_overview` hands jobs to
 * worker threads and sends results only while its token is live, so a stopped run goes quiet
 * without a closing event.
 */
#include "storage/storage_analyzer.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "shell/desktop_open.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/layouts.hpp"
#include "shell/mount_ids.hpp"
#include "shell/paths.hpp"
#include "shell/process.hpp"
#include "shell/repositories.hpp"
#include "shell/space.hpp"
#include "shell/text.hpp"
#include "shell/volumes.hpp"
#include "shell/walker.hpp"
#include "storage/tree_walk.hpp"

namespace storage_analyzer {

using developer_folders::FolderRow;
using filesystem_scanner::DevIno;
using filesystem_scanner::ScanIndex;

std::string path_error(const fs::path& path, int err) {
    return text::subst("{} : {}", {text::shown(path.native()), process::error_text(err)});
}

namespace {

// A link is described itself, not its target. The birth time is kept only when the file system
// reports one and it is not before 1970; otherwise it stays unknown.
std::expected<Meta, int> statx_at(int dirfd, const char* name) {
    struct statx sx {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::unexpected(errno);
    Meta m;
    m.st = file_io::stat_of(sx);
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec >= 0) m.birth = sx.stx_btime.tv_sec;
    return m;
}

std::optional<int64_t> secs(const struct timespec& t) {
    if (t.tv_sec < 0) return std::nullopt;
    return static_cast<int64_t>(t.tv_sec);
}

std::string_view kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "dir";
    if (S_ISREG(mode)) return "file";
    if (S_ISLNK(mode)) return "symlink";
    return "other";
}

// An absent value is written as null, so the member itself is present in the record either way.
template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Trailing slashes are ignored: "/home/a/" gives "a". A path of slashes alone comes back whole, as
// does one ending in "..", while one ending in "." gives an empty name, which `entry_for` replaces
// by the path.
std::string last_component(const std::string& p) {
    size_t end = p.size();
    while (end > 0 && p[end - 1] == '/') --end;
    if (end == 0) return p;
    size_t start = p.rfind('/', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string_view name(p.data() + start, end - start);
    if (name == "." || name == "..") return name == ".." ? p : std::string();
    return std::string(name);
}

}  // namespace

std::expected<Meta, int> meta_of(const fs::path& path) {
    return statx_at(AT_FDCWD, path.c_str());
}

std::expected<Meta, int> meta_at(int dir, const char* name) {
    return statx_at(dir, name);
}

// A plain stat has no birth time, so a folder described this way reaches the index lookup with its
// birth unknown.
Meta meta_from(const struct stat& st) {
    Meta m;
    m.st = st;
    return m;
}

void put_entry(nlohmann::ordered_json& j, const Entry& e) {
    json_writer::put_members(j, e);
}

nlohmann::ordered_json to_json(const Entry& e) {
    return json_writer::tree(e);
}

namespace {

// The index's totals of a folder, when the index measured it.
const filesystem_scanner::DirStats* indexed_dir(const fs::path& path, const Meta& meta,
                                                const ScanIndex* index) {
    const auto& st = meta.st;
    // Only folders have records in the index, and there may be no index at all; both cases answer
    // null, which callers must expect.
    if (!index || !S_ISDIR(st.st_mode)) return nullptr;
    return index->find_dir(
        path, DevIno{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
        meta.birth);
}

}  // namespace

// Builds one row from metadata already read; the only further look at the item here is reading a
// link's target. A folder without a record in the index keeps the size fields a new `Entry` starts
// with, as nothing is measured here.
Entry entry_for(const fs::path& path, const Meta& meta, const ScanIndex* index,
                const Roots& roots) {
    const auto& st = meta.st;
    const std::string& raw = path.native();
    Entry e;
    e.name = text::lossy_utf8(last_component(raw));
    if (e.name.empty()) e.name = text::lossy_utf8(raw);
    e.kind = kind_of(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
        if (const filesystem_scanner::DirStats* s = indexed_dir(path, meta, index)) {
            e.allocated = s->allocated;
            e.logical = s->logical;
            e.files = s->files;
            e.dirs = s->dirs;
            e.denied = s->denied;
        }
    } else {
        // `st_blocks` counts units of 512 bytes whatever the file system's block size: 8 blocks
        // are 4096 bytes. A sparse file can therefore take less room than its length.
        e.allocated = static_cast<uint64_t>(st.st_blocks) * 512;
        e.logical = static_cast<uint64_t>(st.st_size);
    }
    e.hidden = !e.name.empty() && e.name[0] == '.' && raw != "/";
    e.path = text::lossy_utf8(raw);
    // The path shown is altered where its bytes are not valid UTF-8 and then no longer names the
    // item on disk; this flag tells the reader so.
    e.unrepresentable = !text::valid_utf8(raw);
    if (S_ISREG(st.st_mode)) e.extension = filesystem_scanner::extension_of(path);
    e.modifiedUnix = secs(st.st_mtim);
    e.createdUnix = meta.birth;
    e.risk = risk_classifier::classify(path, S_ISDIR(st.st_mode), roots);
    e.fingerprint = platform::fingerprint(st);
    if (S_ISLNK(st.st_mode)) {
        // `readlink` cuts a long target without saying so, hence one byte more than the stated
        // length: a link of 11 bytes gets room for 12, and a result of 12 means it grew and is
        // refused. Some file systems state a length of 0, which gets 256 bytes. A target that
        // cannot be read whole is left as an empty string.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(raw.c_str(), target.data(), target.size());
        if (n >= 0 && static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            e.symlinkTarget = text::lossy_utf8(target);
        } else {
            e.symlinkTarget = std::string();
        }
    }
    return e;
}

// ------------------------------------------------------------ measure_size

namespace {

// Descriptors one measurement lends at most at one time.
constexpr int LEND_MAX = 64;

// Shared by every visitor of one measurement. The counters are atomic because folders are read in
// parallel, and the walk is filled in once the top folder's identity is known.
struct MeasureCtx {
    // On the measured folder's mount only, whatever its file system.
    std::optional<tree_walk::Walk> walk;
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> partial{false};
    std::atomic<bool> repository{false};
};

// A folder still to measure.
struct Pending : tree_walk::Folder<Pending> {};

// The measure's visitor: the bytes of the folder being read.
struct Measurer {
    MeasureCtx* ctx = nullptr;
    // Kept apart from the shared total, so that the atomic is touched once for a folder and not
    // for each entry.
    uint64_t sum = 0;

    bool begin(Pending&) {
        sum = 0;
        return true;
    }
    void entry(Pending&, walker::Entry& entry, tree_walk::Below<Pending>& below) {
        // Tested before the stat, so a marker whose metadata cannot be read is still noticed.
        if (repositories::marks_repository(entry)) ctx->repository.store(true);
        const struct stat* look = entry.stat();
        if (!look) {
            ctx->partial.store(true);
            return;
        }
        const struct stat& est = *look;
        if (S_ISDIR(est.st_mode)) {
            // Another file system or a mount of this one (a bind mount):
            // not counted, not entered.
            if (!ctx->walk->inside(entry, est)) return;
            // A sub-folder's own blocks are counted here, while its parent is read; its later
            // visit adds only what it contains.
            sum += static_cast<uint64_t>(est.st_blocks) * 512;
            below.add(entry.name(), tree_walk::key_of(est));
            return;
        }
        // A file with several hard links is counted at its first sight only: two names for one
        // file of 8 blocks add 4096 bytes, not 8192.
        if (!ctx->walk->first_sight(est)) return;
        sum += static_cast<uint64_t>(est.st_blocks) * 512;
    }
    // What was read before a failure is still added, which makes the total a lower bound marked
    // partial. Relaxed order is enough, as the sum is read only after the walk has ended.
    void end(Pending&, int failed) {
        if (failed) ctx->partial.store(true);
        ctx->bytes.fetch_add(sum, std::memory_order_relaxed);
    }
    // Only measured when it could be read and is still the folder its
    // parent listed.
    void unread(Pending&) { ctx->partial.store(true); }
};

}  // namespace

// No value means the measure was cancelled. An item that cannot be looked at counts as zero bytes
// and not partial, so a caller that must tell it from an empty one has to check that it exists.
// Anything but a folder is answered from its own blocks without a walk.
std::optional<Measure> measure_size(const fs::path& path, const OpToken& cancel) {
    auto top = file_io::look_at(AT_FDCWD, path.c_str());
    if (!top) return Measure{0, false};
    const struct stat& st = top->st;
    if (!S_ISDIR(st.st_mode)) return Measure{static_cast<uint64_t>(st.st_blocks) * 512, false};
    MeasureCtx ctx;
    ctx.walk.emplace(walker::Scope(walker::Rules{walker::Bounds::mount, true}, *top), LEND_MAX);
    // No parent in this walk lists the top folder, so its own blocks are put in beforehand.
    ctx.bytes.store(static_cast<uint64_t>(st.st_blocks) * 512);
    auto root = std::make_unique<Pending>();
    root->name = path.native();
    root->key = tree_walk::key_of(st);
    tree_walk::Parallel<Pending, Measurer> walk(*ctx.walk, cancel, [&ctx] {
        Measurer m;
        m.ctx = &ctx;
        return m;
    });
    // On the pool of the calling context; a step that failed leaves the
    // count a lower bound.
    if (!walk.run(std::move(root), tree_walk::Pool{})) ctx.partial.store(true);
    // A stopped walk has seen only some of the folders, so its count is thrown away rather than
    // given as a size.
    if (!cancel.live()) return std::nullopt;
    return Measure{ctx.bytes.load(), ctx.partial.load(), ctx.repository.load()};
}

// Looks for a repository marker and stops at the first one. A marker found is proof even when
// other folders could not be read; "none" needs a walk that met no error and was not cancelled,
// and anything else is "unknown".
Repository repository_below(const fs::path& path, const OpToken& cancel) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Repository::unknown;
    if (!S_ISDIR(st.st_mode)) return Repository::none;
    bool found = false, partial = false;
    walker::WalkOptions options;
    options.rules = walker::Rules{walker::Bounds::mount, false};
    walker::walk(
        path.native(), options,
        [&](walker::Entry& e, const std::string&) {
            if (!cancel.live()) {
                partial = true;
                return walker::Step::stop;
            }
            if (repositories::marks_repository(e)) {
                found = true;
                return walker::Step::stop;
            }
            return e.special() ? walker::Step::skip : walker::Step::descend;
        },
        [&](const std::string&, int) { partial = true; });
    if (found) return Repository::inside;
    return partial ? Repository::unknown : Repository::none;
}

// ----------------------------------------------------------------- listings

nlohmann::ordered_json to_json(const Listing& l) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // The same field description serves `assemble`, so the tree and the text carry the same
    // members in the same order.
    auto visit = [&j](std::string_view key, const auto& v) { j[key] = json_writer::tree(v); };
    listing_fields(visit, l, l.entries);
    return j;
}

namespace {

// Rows are handled in runs of this many, in parallel.
constexpr size_t RUN = 512;

// The record around its rows: `runs` are the rows already written, each run
// a comma-separated sequence, joined in order into one buffer of the exact
// size.
std::string assemble(const Listing& head, std::vector<std::string>& runs,
                     std::optional<uint64_t> rows_in_all = std::nullopt) {
    // Only a first reservation: twice the length of the paths leaves room for escaped characters,
    // and each run gets one more byte for the comma after it.
    size_t total = 1024 + 2 * (head.path.size() + (head.parent ? head.parent->size() : 0));
    for (const auto& run : runs) total += run.size() + 1;
    json_writer::Writer w(total);
    w.begin_object();
    auto visit = [&w](std::string_view key, const auto& v) { w.member(key, v); };
    listing_fields(visit, head, json_writer::RawItems{runs});
    if (rows_in_all) w.member("total", *rows_in_all);
    w.end_object();
    return w.take();
}

// A guess used to reserve buffers, built from the strings whose length varies; a wrong guess
// changes no output.
size_t row_estimate(const Entry& e) {
    return 400 + e.name.size() + e.path.size() + e.fingerprint.size() + e.extension.size() +
           e.risk.reason.size() + (e.symlinkTarget ? e.symlinkTarget->size() : 0);
}

void write_row(json_writer::Writer& w, const Entry& e) {
    w.value(e);
}

// An open folder to list: its descriptor and its names in the order the
// directory yields them.
struct Opened {
    file_io::Fd dir;
    // The same descriptor as `dir`, which owns it; it holds only as long as this object lives.
    int fd = -1;
    std::vector<std::string> names;
    uint64_t unreadable = 0;
};

// A path with a NUL byte: the system would act on the part before it.
bool has_nul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

std::string invalid_path() {
    return i18n::tr("Chemin invalide.", "Invalid path.");
}

// The metadata is read first, so that a missing path and a path that is not a folder each get
// their own message. If a link takes the folder's place before the open, O_NOFOLLOW makes the open
// fail instead of listing the target.
std::expected<Opened, std::string> open_listing(const fs::path& path, const Roots& roots) {
    if (has_nul(path)) return std::unexpected(invalid_path());
    auto meta = meta_of(path);
    if (!meta) return std::unexpected(path_error(path, meta.error()));
    if (!S_ISDIR(meta->st.st_mode))
        return std::unexpected(
            i18n::tr("Ce chemin n'est pas un dossier.", "This path is not a folder."));
    Opened o;
    o.dir = file_io::Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!o.dir) {
        // Saved at once, since the calls that build the message may change errno.
        int err = errno;
        std::string msg = text::subst(i18n::tr("Lecture impossible ({}).", "Cannot read ({})."),
                                      {process::error_text(err)});
        if (filesystem_scanner::hint_applies(path, roots.home, meta->st.st_uid))
            msg += " " + filesystem_scanner::ownership_hint();
        return std::unexpected(msg);
    }
    o.fd = o.dir.get();
    walker::Listing listed = walker::list_at(o.fd);
    // A directory read that fails part-way keeps the names it gave and adds one to the unreadable
    // count, so the listing does not pass for complete.
    if (listed.failed) ++o.unreadable;
    o.names.reserve(listed.entries.size());
    for (auto& e : listed.entries) o.names.push_back(std::move(e.name));
    return o;
}

// The listing's own fields, without its rows.
Listing listing_head(const fs::path& path, const ScanIndex* index, const Roots& roots,
                     uint64_t unreadable) {
    Listing l;
    const std::string& raw = path.native();
    l.path = text::lossy_utf8(raw);
    // "/" has nothing after its root and so gets no parent, while "/home" gets "/".
    if (path.has_relative_path()) l.parent = text::lossy_utf8(path.parent_path().native());
    // Says that the path lies under the scanned root, not that the index holds a record for this
    // folder.
    l.measured = index && paths::is_under(raw, index->root.native());
    l.risk = risk_classifier::classify(path, true, roots);
    l.unreadable = unreadable;
    return l;
}

// Adds a slash only where one is missing: "/usr" becomes "/usr/" and "/" stays as it is, so
// children never come out as "//bin".
std::string child_prefix(const fs::path& path) {
    std::string prefix = path.native();
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    return prefix;
}

}  // namespace

std::string listing_text(const Listing& l) {
    // Rounded up so that the last short run is kept: 1300 rows give 3 runs, of 512, 512 and 276.
    // Each task fills only its own slot, so no lock is needed and the order of the rows holds
    // whichever task ends first.
    std::vector<std::string> runs((l.entries.size() + RUN - 1) / RUN);
    tbb::parallel_for(size_t(0), runs.size(), [&](size_t k) {
        size_t begin = k * RUN, end = std::min(l.entries.size(), begin + RUN);
        size_t estimate = 0;
        for (size_t i = begin; i < end; ++i) estimate += row_estimate(l.entries[i]);
        json_writer::Writer run(estimate);
        for (size_t i = begin; i < end; ++i) write_row(run, l.entries[i]);
        runs[k] = run.take();
    });
    return assemble(l, runs);
}

std::expected<Listing, std::string> list_directory(const fs::path& path, const ScanIndex* index,
                                                   const Roots& roots) {
    auto opened = open_listing(path, roots);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const auto& names = opened->names;
    std::string prefix = child_prefix(path);
    // The metadata and rows of the children in parallel.
    std::vector<Entry> rows(names.size());
    // Chars rather than a vector of bool, whose neighbours share a byte: tasks writing them at the
    // same time would race.
    std::vector<char> present(names.size(), 0);
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, names.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                // Read through the open folder, so the children are those of the folder that was
                // listed even if its path now leads elsewhere. One that vanished since stays
                // marked absent.
                auto child = statx_at(opened->fd, names[i].c_str());
                if (!child) continue;
                rows[i] = entry_for(fs::path(prefix + names[i]), *child, index, roots);
                present[i] = 1;
            }
        });
    uint64_t unreadable = opened->unreadable;
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!present[i]) {
            ++unreadable;
            continue;
        }
        // Closes the gaps in place and keeps the order: with the second of three children gone,
        // the third moves to place 1 and the unreadable count grows by one. The test avoids moving
        // a row onto itself.
        if (kept != i) rows[kept] = std::move(rows[i]);
        ++kept;
    }
    rows.resize(kept);
    Listing l = listing_head(path, index, roots, unreadable);
    l.entries = std::move(rows);
    return l;
}

// Gives the text of the whole listing without ever holding all its rows, which matters in a folder
// with very many children.
std::expected<std::string, std::string> list_directory_text(const fs::path& path,
                                                            const ScanIndex* index,
                                                            const Roots& roots) {
    auto opened = open_listing(path, roots);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const auto& names = opened->names;
    std::string prefix = child_prefix(path);
    // Each run of children is statted, turned into rows and written by one
    // task; no row outlives its run.
    std::vector<std::string> runs((names.size() + RUN - 1) / RUN);
    std::atomic<uint64_t> failed{0};
    tbb::parallel_for(size_t(0), runs.size(), [&](size_t k) {
        size_t begin = k * RUN, end = std::min(names.size(), begin + RUN);
        json_writer::Writer run;
        // Set by the first child that could be read, which need not be the first of the run.
        bool sized = false;
        for (size_t i = begin; i < end; ++i) {
            auto child = statx_at(opened->fd, names[i].c_str());
            if (!child) {
                failed.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            Entry e = entry_for(fs::path(prefix + names[i]), *child, index, roots);
            if (!sized) {
                // The first row sizes the buffer for the whole run.
                run = json_writer::Writer((end - begin) * (row_estimate(e) + 64));
                sized = true;
            }
            write_row(run, e);
        }
        runs[k] = run.take();
    });
    // Built after the loop, as the number of children that failed is known only then.
    Listing head = listing_head(path, index, roots, opened->unreadable + failed.load());
    return assemble(head, runs);
}

// Writes only the first `first.count` rows in the order asked for. All children are statted, since
// any of them may belong at the front, but the costlier work of `entry_for` is done only for the
// rows sent.
std::expected<std::string, std::string> list_directory_first_text(const fs::path& path,
                                                                  const ScanIndex* index,
                                                                  const Roots& roots,
                                                                  const FirstRows& first) {
    auto opened = open_listing(path, roots);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const auto& names = opened->names;
    std::string prefix = child_prefix(path);
    // Every child's metadata and sort key, in parallel; rows only for the
    // first ones.
    struct Keyed {
        // Stays empty for a child that could not be read; such a child is left out of the order
        // and counted as failed.
        std::optional<Meta> meta;
        int64_t key = 0;
        std::string name;
    };
    std::vector<Keyed> keyed(names.size());
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, names.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                auto child = statx_at(opened->fd, names[i].c_str());
                if (!child) continue;
                Keyed& k = keyed[i];
                const auto& st = child->st;
                if (first.by == RowOrder::Size) {
                    if (S_ISDIR(st.st_mode)) {
                        const auto* d = indexed_dir(fs::path(prefix + names[i]), *child, index);
                        // A folder the index has not measured sorts below an empty file, whose key
                        // is 0: last when the largest come first, first when ascending.
                        k.key = d ? static_cast<int64_t>(d->allocated) : -1;
                    } else {
                        k.key = static_cast<int64_t>(st.st_blocks) * 512;
                    }
                } else {
                    // A time before 1970 has no value here and sorts as 0.
                    k.key = secs(st.st_mtim).value_or(0);
                }
                k.name = text::lossy_utf8(names[i]);
                k.meta = std::move(*child);
            }
        });
    std::vector<size_t> order;
    order.reserve(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i)
        if (keyed[i].meta) order.push_back(i);
    uint64_t failed = keyed.size() - order.size();
    // The page's order: the key, then the name in the page's order of
    // names, whatever the direction.
    auto before = [&](size_t x, size_t y) {
        const Keyed& a = keyed[x];
        const Keyed& b = keyed[y];
        if (a.key != b.key) return first.ascending ? a.key < b.key : a.key > b.key;
        if (a.name != b.name) return text::name_less(a.name, b.name);
        // Two names can look the same once their invalid bytes are replaced; the directory's own
        // order then decides, so the result does not vary between sorts of the same names.
        return x < y;
    };
    // A count larger than the folder is cut to the rows there are. Only those first rows are
    // sorted; the rest stay in no particular order.
    size_t n = std::min(first.count, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                      before);
    json_writer::Writer rows;
    for (size_t i = 0; i < n; ++i) {
        size_t at = order[i];
        write_row(rows, entry_for(fs::path(prefix + names[at]), *keyed[at].meta, index, roots));
    }
    std::vector<std::string> runs{rows.take()};
    Listing head = listing_head(path, index, roots, opened->unreadable + failed);
    // The total covers every child that could be read, not just those sent: with 1000 children, 3
    // of them unreadable, and a count of 200, the record holds 200 rows and a total of 997.
    return assemble(head, runs, order.size());
}

nlohmann::ordered_json to_json(const Properties& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    put_entry(j, p.entry);
    j["accessedUnix"] = opt(p.accessedUnix);
    j["mode"] = p.mode;
    j["hardLinks"] = p.hardLinks;
    j["readable"] = p.readable;
    return j;
}

// Whether the item is readable is found by trying it in the way that suits its kind; a link counts
// as readable because its own metadata was already read.
std::expected<Properties, std::string> properties(const fs::path& path, const ScanIndex* index,
                                                  const Roots& roots) {
    if (has_nul(path)) return std::unexpected(invalid_path());
    auto meta = meta_of(path);
    if (!meta) return std::unexpected(path_error(path, meta.error()));
    const auto& st = meta->st;
    Properties p;
    if (S_ISLNK(st.st_mode)) {
        p.readable = true;
    } else if (S_ISDIR(st.st_mode)) {
        // A folder opens for reading exactly when its entries can be listed.
        file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        p.readable = fd.valid();
    } else if (S_ISREG(st.st_mode)) {
        // If the file was replaced by a pipe after its metadata was read, O_NONBLOCK keeps the
        // open from waiting for a writer, and O_NOCTTY keeps a terminal from becoming the
        // program's own.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        p.readable = fd >= 0;
        if (fd >= 0) ::close(fd);
    } else {
        // Pipes, devices and sockets are judged by their permission bits:
        // opening them could wait for a writer or wake a device.
        p.readable =
            ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
    }
    p.accessedUnix = secs(st.st_atim);
    char mode[16];
    // Keeps the permission bits with the set-user, set-group and sticky bits, and drops the file
    // type: 0100644 is written "644" and 0104755 is written "4755".
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    p.mode = mode;
    p.hardLinks = static_cast<uint64_t>(st.st_nlink);
    p.entry = entry_for(path, *meta, index, roots);
    return p;
}

// The choice rests on the sizes the index recorded, but each row shows the file as it is now, so
// its size may have fallen below `min_bytes` since.
std::vector<Entry> large_files(const ScanIndex& index, uint64_t min_bytes, size_t limit,
                               const Roots& roots) {
    std::vector<Entry> out;
    size_t taken = 0;
    for (const auto& f : index.largeFiles) {
        if (taken >= limit) break;
        if (f.allocated < min_bytes) continue;
        // Counted before the file is looked at, so at most `limit` files are statted. One that is
        // gone still uses up a place, and the result can be shorter than `limit`.
        ++taken;
        auto meta = meta_of(f.path);
        if (!meta) continue;
        out.push_back(entry_for(f.path, *meta, &index, roots));
    }
    return out;
}

std::expected<void, std::string> reveal_in_file_manager(const fs::path& path) {
    if (has_nul(path)) return std::unexpected(invalid_path());
    struct stat st {};
    // The item itself is checked, so a link whose target is missing can still be revealed.
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(
            i18n::tr("Cet élément n'existe plus.", "This item no longer exists."));
    return platform::reveal(path.native());
}

// ---------------------------------------------------------------- locations

nlohmann::ordered_json to_json(const Disk& d) {
    nlohmann::ordered_json j;
    j["totalBytes"] = d.totalBytes;
    j["usedBytes"] = d.usedBytes;
    j["availableBytes"] = d.availableBytes;
    return j;
}

std::optional<Disk> disk_of(const fs::path& path) {
    auto space = platform::disk_space(path.native());
    if (!space) return std::nullopt;
    Disk d;
    d.totalBytes = space->total;
    d.availableBytes = space->available;
    // Used is everything not available, so the two add up to the total: 100 with 30 available
    // gives 70. The test keeps the unsigned subtraction from wrapping.
    d.usedBytes = space->total > space->available ? space->total - space->available : 0;
    return d;
}

nlohmann::ordered_json to_json(const Location& l) {
    nlohmann::ordered_json j;
    j["key"] = l.key;
    j["name"] = l.name;
    j["path"] = l.path;
    j["kind"] = l.kind;
    j["exists"] = l.exists;
    j["disk"] = l.disk ? to_json(*l.disk) : nlohmann::ordered_json(nullptr);
    return j;
}

Location location(std::string key, std::string name, const fs::path& path, std::string_view kind) {
    Location l;
    l.key = std::move(key);
    l.name = std::move(name);
    l.path = text::lossy_utf8(path.native());
    l.kind = kind;
    struct stat st {};
    // A link counts as existing even when its target does not.
    l.exists = ::lstat(path.c_str(), &st) == 0;
    return l;
}

// Builds the list in display order: personal folders, caches and settings, cloud folders,
// projects, the home, then the system disk and the external volumes.
std::vector<Location> locations(const Roots& roots) {
    const char* h = g_get_home_dir();
    fs::path home = h ? fs::path(h) : fs::path();
    std::vector<Location> out;
    struct Std {
        GUserDirectory dir;
        const char* key;
        const char* fr;
        const char* en;
    };
    for (const Std& s :
         {Std{G_USER_DIRECTORY_DOWNLOAD, "downloads", "Téléchargements", "Downloads"},
          Std{G_USER_DIRECTORY_DOCUMENTS, "documents", "Documents", "Documents"},
          Std{G_USER_DIRECTORY_DESKTOP, "desktop", "Bureau", "Desktop"},
          Std{G_USER_DIRECTORY_PICTURES, "pictures", "Images", "Pictures"},
          Std{G_USER_DIRECTORY_VIDEOS, "movies", "Vidéos", "Movies"},
          Std{G_USER_DIRECTORY_MUSIC, "music", "Musique", "Music"}}) {
        // Null when the user has no such folder set up, which then gets no entry.
        const char* p = g_get_user_special_dir(s.dir);
        if (p) out.push_back(location(s.key, i18n::tr(s.fr, s.en), p, "personal"));
    }
    out.push_back(location("cache", "Caches (~/.cache)", home / ".cache", "library"));
    out.push_back(location("config", i18n::tr("Configuration (~/.config)", "Settings (~/.config)"),
                           home / ".config", "library"));
    out.push_back(location("dropbox", "Dropbox", home / "Dropbox", "cloud"));
    out.push_back(location("nextcloud", "Nextcloud", home / "Nextcloud", "cloud"));
    for (const auto& project : roots.projects) {
        // Named by its path below the home; the home itself, or a folder
        // outside it, by nothing.
        const std::string rel =
            text::lossy_utf8(paths::relative_part(project.native(), home.native()).value_or(""));
        out.push_back(location("projects:" + rel, rel, project, "projects"));
    }
    out.push_back(location("home", i18n::tr("Dossier personnel", "Home folder"), home, "home"));
    // Missing places are dropped, except personal folders, which stay with `exists` false. The
    // disk and the volumes are added after this step, so it never removes them.
    std::erase_if(out, [](const Location& l) { return !l.exists && l.kind != "personal"; });
    Location data = location("data", i18n::tr("Disque système", "System disk"), "/", "disk");
    data.disk = disk_of("/");
    out.push_back(std::move(data));
    for (const auto& [name, path] : platform::external_volumes()) {
        fs::path vp(path);
        Location v = location("volume:" + text::lossy_utf8(vp.native()), name, vp, "volume");
        v.disk = disk_of(vp);
        out.push_back(std::move(v));
    }
    return out;
}

// ----------------------------------------------------------------- overview

nlohmann::ordered_json to_json(const Folder& f) {
    nlohmann::ordered_json j;
    j["key"] = f.key;
    j["name"] = f.name;
    j["path"] = f.path;
    j["bytes"] = f.bytes;
    j["exists"] = f.exists;
    j["partial"] = f.partial;
    j["risk"] = f.risk;
    j["note"] = f.note;
    return j;
}

// No value only when the measure was cancelled; a missing folder still gives a record, with zero
// bytes and `exists` false. `stat` follows links, so here a link without its target does not
// exist, unlike in `location`.
std::optional<Folder> folder(const FolderRow& row, const OpToken& op) {
    auto size = measure_size(row.path, op);
    if (!size) return std::nullopt;
    struct stat st {};
    return Folder{row.key,
                  row.name,
                  text::lossy_utf8(row.path.native()),
                  size->bytes,
                  ::stat(row.path.c_str(), &st) == 0,
                  size->partial,
                  row.risk,
                  row.note};
}

namespace {

struct Job {
    enum class Kind { disk, cursor, docker, folder, rebuildable } kind;
    // Set only for a folder job; `measure` is set only for a rebuildable one, and `run_job` calls
    // it without a test.
    FolderRow row{};
    OverviewSources::Measure measure{};
};

// Sends one payload {scanId, kind, fields...} while the run's slot holds it.
class Emitter {
  public:
    // Keeps references only, so the token and the function must outlive it. The workers share one
    // emitter without a lock, so `send` has to accept calls from several threads at once.
    Emitter(const OpToken& op, const OverviewSend& send) : op_(op), send_(send) {}
    void operator()(std::string_view kind,
                    const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) const {
        if (!op_.live()) return;
        nlohmann::ordered_json p = nlohmann::ordered_json::object();
        p["scanId"] = op_.id;
        p["kind"] = kind;
        // Fields are copied last, so one named "scanId" or "kind" would overwrite the member set
        // above.
        for (const auto& [k, v] : fields.items()) p[k] = v;
        send_(p);
    }

  private:
    const OpToken& op_;
    const OverviewSend& send_;
};

// Each job sends at most one payload. A folder or rebuildable whose measure was cancelled has no
// result and sends none.
void run_job(const Job& job, const fs::path& home, const OpToken& op,
             const OverviewSources& sources, const Emitter& emit) {
    using nlohmann::ordered_json;
    switch (job.kind) {
        case Job::Kind::disk: {
            auto d = disk_of("/");
            emit("disk", {{"disk", d ? to_json(*d) : ordered_json(nullptr)}});
            break;
        }
        case Job::Kind::cursor:
            emit("cursor", {{"legacyDbs", sources.legacy_databases ? sources.legacy_databases(home)
                                                                   : ordered_json::array()}});
            break;
        case Job::Kind::docker: {
            // A missing source and a failed one look alike to the receiver: not available, with an
            // empty list, and the reason is dropped.
            auto images = sources.images
                              ? sources.images()
                              : std::expected<ordered_json, std::string>(std::unexpected(""));
            if (images)
                emit("docker", {{"available", true}, {"images", *images}});
            else
                emit("docker", {{"available", false}, {"images", ordered_json::array()}});
            break;
        }
        case Job::Kind::folder:
            if (auto f = folder(job.row, op)) emit("folder", {{"folder", to_json(*f)}});
            break;
        case Job::Kind::rebuildable:
            if (auto r = job.measure(op)) emit("rebuildable", {{"item", *r}});
            break;
    }
}

// The jobs in list order, taken one at a time by `workers` threads, each
// job's parallel measurements on a private pool of `pool_size` threads.
void run_jobs(const std::vector<Job>& jobs, const OpToken& op, const fs::path& home, int workers,
              int pool_size, const OverviewSources& sources, const Emitter& emit) {
    if (jobs.empty() || !op.live()) return;
    std::optional<tbb::task_arena> pool;
    // The pool is started here, so that a failure to create it is caught at this point and not
    // inside a job.
    try {
        pool.emplace(pool_size);
        pool->initialize();
    } catch (...) {
        // Without a pool of its own the jobs measure on the shared one.
        pool.reset();
    }
    std::mutex mu;
    size_t next = 0;
    auto work = [&] {
        op_guard(
            "Aperçu",
            [&] {
                for (;;) {
                    if (!op.live()) return;
                    const Job* job = nullptr;
                    {
                        // Held only while a job is taken, not while it runs, so a long job does
                        // not keep the other workers from the next one.
                        std::lock_guard lock(mu);
                        if (next == jobs.size()) return;
                        job = &jobs[next++];
                    }
                    // `execute` returns once the job is done, and the parallel work started inside
                    // it stays on this pool's threads.
                    if (pool)
                        pool->execute([&] { run_job(*job, home, op, sources, emit); });
                    else
                        run_job(*job, home, op, sources, emit);
                }
            },
            [](const std::string&) {});
    };
    // Declared last, so destroyed first: its threads are joined before the mutex, the counter and
    // the pool they use go away, and the function returns only when every worker has ended.
    std::vector<std::jthread> threads;
    for (int i = 0; i < std::max(workers, 1); ++i) {
        try {
            // When the system refuses another thread, those already started carry on and share all
            // the jobs.
            threads.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    // Without a single thread, the caller works through the jobs itself.
    if (threads.empty()) work();
}

}  // namespace

// Sends "started", the quick results, "lightDone" when the heavy part is deferred, "more" when
// rebuildable items were found, the heavy results, then "done". The quick jobs have all ended
// before the heavy part begins.
void run_overview(const OpToken& op, const OverviewOptions& options, const OverviewSources& sources,
                  const OverviewSend& send) {
    const Emitter emit(op, send);
    const fs::path& home = options.home;
    std::vector<FolderRow> rows;
    std::optional<fs::path> projects;
    if (options.developer) {
        projects = developer_folders::projects_root(home);
        rows = developer_folders::folder_table(
            home, platform::layout(home.native(), platform::Os::Linux), projects);
    }
    std::vector<Job> quick{{Job::Kind::disk}};
    std::vector<FolderRow> deferred;
    if (options.developer) {
        quick.push_back({Job::Kind::cursor});
        quick.push_back({Job::Kind::docker});
        for (auto& row : rows) {
            // This folder is kept for the heavy phase; the other rows go with the quick jobs.
            if (row.key == "rust")
                deferred.push_back(std::move(row));
            else
                quick.push_back({Job::Kind::folder, std::move(row)});
        }
    }
    // Counts the jobs known so far, the deferred ones included: ten developer rows with one
    // deferred give 3 + 9 + 1 = 13. Rebuildable items are found later and announced by "more".
    emit("started", {{"total", quick.size() + deferred.size()}});
    run_jobs(quick, op, home, 2, 3, sources, emit);
    if (!op.live()) return;
    // Nothing is left for a heavy phase, so the run ends without "lightDone" or a pause. This is
    // also the path taken without the developer option.
    if (!projects && deferred.empty()) {
        emit("done");
        return;
    }
    if (options.defer_heavy) {
        emit("lightDone");
        // The pause is cut into steps so that a stop is noticed soon: 20 steps of 100 ms wait two
        // seconds but react within about 100 ms.
        for (int i = 0; i < options.pause_steps; ++i) {
            if (!op.live()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(options.pause_step_ms));
        }
        if (!op.live()) return;
    }
    std::vector<Job> heavy;
    for (auto& row : deferred) heavy.push_back({Job::Kind::folder, std::move(row)});
    if (projects && sources.artefacts) {
        auto found = sources.artefacts(*projects, op);
        // The search may have been stopped part-way, so its findings are not announced.
        if (!op.live()) return;
        if (!found.empty()) {
            emit("more", {{"count", found.size()}});
            for (auto& m : found) heavy.push_back({Job::Kind::rebuildable, {}, std::move(m)});
        }
    }
    // A deferred run uses one worker and a pool of two instead of two workers and a pool of three,
    // which puts less load on the machine while the user goes on working.
    if (options.defer_heavy)
        run_jobs(heavy, op, home, 1, 2, sources, emit);
    else
        run_jobs(heavy, op, home, 2, 3, sources, emit);
    // Also reached when the token died during the heavy jobs; the emitter then sends nothing, so
    // "done" is only seen for a run that was still live.
    emit("done");
}

}  // namespace storage_analyzer
