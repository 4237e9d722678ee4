/*
 * Measures the disk space of each folder below a root and keeps the outcome as an index that later
 * file operations correct in place. A scan runs one visitor per thread over a parallel walk: a
 * visitor sums the folder it reads, a finished folder hands its totals to its parent, and the
 * threads' maps are joined once the walk is over. Folder records are found by device and inode,
 * not by path. Corrections climb the chain of folders above a path and add or subtract there, so a
 * change must be reported once. Saving and loading tie the stored index to its root folder.
 */
#include "storage/filesystem_scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "rules/risk_classifier.hpp"
#include "shell/bounded_reads.hpp"
#include "shell/dates.hpp"
#include "shell/disk_kinds.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"
#include "shell/locks.hpp"
#include "shell/mount_ids.hpp"
#include "shell/paths.hpp"
#include "shell/private_folders.hpp"
#include "shell/process.hpp"
#include "shell/store.hpp"
#include "shell/temporaries.hpp"
#include "shell/text.hpp"
#include "shell/walker.hpp"
#include "storage/index_file.hpp"
#include "storage/tree_walk.hpp"

namespace filesystem_scanner {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const DirStats& s) {
    return json_writer::tree(s);
}

nlohmann::ordered_json to_json(const LargeFile& f) {
    return json_writer::tree(f);
}

nlohmann::ordered_json to_json(const ExtensionStat& e) {
    return json_writer::tree(e);
}

// ------------------------------------------------------------- small rules

std::string extension_of_name(std::string_view name) {
    // The last dot decides, and a dot in first place only makes a hidden name: "a.tar.GZ" gives
    // "gz", while ".bashrc", "README" and "name." all give the empty text.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return text::lower_unicode(name.substr(dot + 1));
}

// Looks at the text after the last slash alone, so a dot in a folder's name does not count:
// "/a.b/c" has no extension.
std::string extension_of(const fs::path& path) {
    const std::string& s = path.native();
    auto slash = s.find_last_of('/');
    std::string_view name =
        slash == std::string::npos ? std::string_view(s) : std::string_view(s).substr(slash + 1);
    return extension_of_name(name);
}

// The selection first moves the LARGE_KEEP biggest files to the front without ordering them, so
// the full sort handles no more than those. It runs only on a longer list, where the cut position
// is a real element. The list always leaves here ordered, biggest first.
void trim_large(std::vector<LargeFile>& list) {
    auto by_size = [](const LargeFile& a, const LargeFile& b) { return a.allocated > b.allocated; };
    if (list.size() > LARGE_KEEP) {
        std::nth_element(list.begin(), list.begin() + LARGE_KEEP, list.end(), by_size);
        list.resize(LARGE_KEEP);
    }
    std::sort(list.begin(), list.end(), by_size);
}

std::string ownership_hint() {
    return i18n::tr(
        "Ces fichiers appartiennent sans doute à un autre utilisateur (souvent root, après "
        "sudo) : sudo chown -R $USER suivi du chemin du dossier.",
        "These files probably belong to another user (often root, after sudo): sudo chown -R "
        "$USER followed by the folder path.");
}

// `uid` is the owner of `path`. The hint makes sense only for another user's files inside the home
// folder; an unknown (empty) home turns it off.
bool hint_applies(const fs::path& path, const fs::path& home, unsigned uid) {
    if (home.empty() || uid == ::geteuid()) return false;
    return paths::is_under(path.native(), home.native());
}

namespace {

// ------------------------------------------------------------------ walk

// A folder of the walk, with the totals of what lies below it so far.
struct Node : tree_walk::Folder<Node> {
    // The bytes of the folder's own blocks, set when its node is made, before it is read, and
    // added to `allocated` once, by `end` or `unread`. They never enter `logical`.
    uint64_t own = 0;
    // Atomic because subfolders finished on different threads add to the same parent.
    std::atomic<uint64_t> allocated{0}, logical{0}, files{0}, dirs{0}, denied{0};
};

// Descriptors a scan lends at most at one time.
constexpr int LEND_MAX = 128;

struct ExtTotals {
    uint64_t files = 0;
    uint64_t allocated = 0;
};

// Extensions are short: a byte-wise FNV-1a costs a fraction of the
// library's string hash, once per file.
struct StringHash {
    using is_transparent = void;
    // Together with `is_transparent` and `std::equal_to<>` this lets the map be searched with a
    // string_view, so `entry` builds a map key only for an extension its thread has not met yet.
    size_t operator()(std::string_view s) const noexcept {
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
        return static_cast<size_t>(h);
    }
};
using ExtMap = std::unordered_map<std::string, ExtTotals, StringHash, std::equal_to<>>;

// What the threads of one scan and its reporter share. It lives in `scan`'s frame and has to
// outlast both.
struct ScanCtx {
    const OpToken& token;
    // On the root's device only; what lies there is read whatever its file
    // system.
    std::optional<tree_walk::Walk> walk;
    // Running sums for the progress reports alone, raised once per folder when its listing ends.
    // The totals of the index come from the nodes instead.
    std::atomic<uint64_t> files{0}, allocated{0};
    std::mutex current_mu;
    std::string current;
    // Set by the reporter after each report: the next folder opened gives
    // the text (a deep folder's path is long to put together).
    std::atomic<bool> want_current{true};
    // Guards `large`, to which each thread appends its finds at the end of a folder.
    std::mutex large_mu;
    std::vector<LargeFile> large;
    // The root's totals, once it and all below it are measured.
    DirStats root_stats;

    explicit ScanCtx(const OpToken& t) : token(t) {}
};

// The key of a file's extension among the totals, as `extension_of_name`
// gives it: lower-cased into `room` when it is short ASCII (nearly always),
// else through the full rule into `spill`.
constexpr size_t EXT_ROOM = 32;
// The view returned points into `room` or `spill`, so it holds only until either is written again.
// "photo.JPG" becomes "jpg" in `room` without an allocation; "x.É" takes the slower way through
// `spill`.
std::string_view extension_key(std::string_view name, char (&room)[EXT_ROOM], std::string& spill) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() <= EXT_ROOM) {
        size_t i = 0;
        for (; i < ext.size(); ++i) {
            const auto c = static_cast<unsigned char>(ext[i]);
            // A byte outside ASCII ends the loop early, so `i` stays short of the size and the
            // whole extension goes through the Unicode rule; the part already in `room` is
            // ignored.
            if (c >= 0x80) break;
            room[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        if (i == ext.size()) return {room, ext.size()};
    }
    spill = extension_of_name(name);
    return spill;
}

// The scan's visitor, one per thread: the totals of the folders this thread
// completed, joined into one map when the walk is over (node by node,
// without copying), its extension totals, and the sums of the folder it is
// reading.
struct Worker {
    ScanCtx* ctx = nullptr;
    DirMap dirs;
    ExtMap ext;
    std::vector<LargeFile> large;
    // The folder being read.
    std::string path;  // put together only when a text needs it
    // `files` counts each entry that is not a folder, while `counted` and the byte sums take in
    // only those that `first_sight` accepts. `counted` and `counted_bytes` feed the progress, the
    // others the node.
    uint64_t allocated = 0, logical = 0, files = 0, denied = 0, counted = 0, counted_bytes = 0;
    std::string child, spill;

    // Built at most once per folder: the empty text means not built yet, and `begin` restores that
    // state. Without the clearing, large files would be listed under the folder read before.
    const std::string& full(const Node& node) {
        if (path.empty()) path = tree_walk::path_of(&node);
        return path;
    }

    bool begin(Node& node) {
        path.clear();
        allocated = logical = files = denied = counted = counted_bytes = 0;
        // No thread waits here for a mere display text: the flag is looked at first without the
        // lock, and a busy lock means going on without giving the path.
        if (ctx->want_current.load(std::memory_order_relaxed) && ctx->current_mu.try_lock()) {
            // Several threads may have seen the flag set; the exchange under the lock lets one of
            // them answer the request.
            if (ctx->want_current.exchange(false)) ctx->current = text::lossy_utf8(full(node));
            ctx->current_mu.unlock();
        }
        return true;
    }

    // A folder is handed to the walk as a new node and adds nothing to the sums here; its totals
    // arrive later through `finished`. Everything else is counted on the spot.
    void entry(Node& node, walker::Entry& e, tree_walk::Below<Node>& below) {
        const char* name = e.name();
        const struct stat* look = e.stat();
        // An entry whose status cannot be read appears in the totals as a denial and nowhere else.
        if (!look) {
            ++denied;
            return;
        }
        const struct stat& st = *look;
        if (S_ISDIR(st.st_mode)) {
            // A folder the walk's bounds rule out, such as a mount of another device, gets no
            // node, so neither its blocks nor its place among the folders is counted.
            if (!ctx->walk->inside(e, st)) return;
            // `st_blocks` is in units of 512 bytes whatever the block size of the file system: 8
            // blocks are 4096 bytes.
            below.add(name, tree_walk::key_of(st)).own = static_cast<uint64_t>(st.st_blocks) * 512;
            return;
        }
        // Counted before the `first_sight` test: a refused entry still counts as a file but adds
        // no bytes, so the same blocks are not summed twice.
        ++files;
        const bool link = S_ISLNK(st.st_mode);
        if (!ctx->walk->first_sight(st)) return;
        uint64_t size = static_cast<uint64_t>(st.st_blocks) * 512;
        ++counted;
        counted_bytes += size;
        std::string_view nm(name);
        char room[EXT_ROOM];
        // A symbolic link goes under the empty extension even when its name ends in ".jpg", since
        // the blocks measured are the link's own.
        std::string_view key = link ? std::string_view() : extension_key(nm, room, spill);
        auto it = ext.find(key);
        if (it == ext.end()) it = ext.emplace(std::string(key), ExtTotals{}).first;
        it->second.files += 1;
        it->second.allocated += size;
        // The allocated size decides, not the length: a sparse file of 10 GiB with few blocks on
        // disk is not listed.
        if (size >= LARGE_FILE_MIN) {
            child = full(node);
            // The root "/" already ends in a slash, so "/" and "a" give "/a" and not "//a".
            if (child.back() != '/') child.push_back('/');
            child.append(nm);
            // A modification time before 1970 is stored as 0.
            int64_t mtime = st.st_mtim.tv_sec >= 0 ? st.st_mtim.tv_sec : 0;
            large.push_back(LargeFile{text::lossy_utf8(child), size,
                                      static_cast<uint64_t>(st.st_size), mtime, std::string(key)});
        }
        allocated += size;
        logical += static_cast<uint64_t>(st.st_size);
    }

    // Publishes the sums of the folder just read. A listing that broke off adds one denial, and
    // the entries read before the failure still count.
    void end(Node& node, int failed) {
        if (failed) ++denied;
        if (!large.empty()) {
            std::lock_guard lock(ctx->large_mu);
            for (auto& f : large) ctx->large.push_back(std::move(f));
            // The shared list may grow to LARGE_HIGH_WATER before it is cut, so the cut's cost is
            // not paid at each folder. Nothing needed is lost: a file dropped here has LARGE_KEEP
            // others at least as big ahead of it. `trim_large` does the final ordering.
            if (ctx->large.size() > LARGE_HIGH_WATER) {
                std::nth_element(ctx->large.begin(), ctx->large.begin() + LARGE_KEEP,
                                 ctx->large.end(), [](const LargeFile& a, const LargeFile& b) {
                                     return a.allocated > b.allocated;
                                 });
                ctx->large.resize(LARGE_KEEP);
            }
            large.clear();
        }
        ctx->files.fetch_add(counted, std::memory_order_relaxed);
        ctx->allocated.fetch_add(counted_bytes, std::memory_order_relaxed);
        // Added rather than stored, to keep what subfolders have already handed up to this node.
        node.allocated.fetch_add(node.own + allocated, std::memory_order_relaxed);
        node.logical.fetch_add(logical, std::memory_order_relaxed);
        node.files.fetch_add(files, std::memory_order_relaxed);
        node.denied.fetch_add(denied, std::memory_order_relaxed);
    }

    // A folder that could not be listed counts its own blocks and one
    // denial, nothing below it.
    void unread(Node& node) {
        node.allocated.store(node.own);
        node.denied.store(1);
    }

    // A directory and all below it are measured: record it and hand its
    // totals to its parent.
    void finished(Node& node) {
        // The node's sums are complete at this point, so they can be copied as plain numbers. The
        // record leaves out the folder itself in `dirs` but includes its own blocks in
        // `allocated`.
        DirStats s{node.allocated.load(), node.logical.load(), node.files.load(),
                   node.dirs.load(),      node.denied.load(),  0};
        // Totals reached after a cancellation may be partial, so they are not recorded.
        if (ctx->token.live()) dirs.insert_or_assign(node.key, s);
        Node* parent = node.parent;
        if (!parent) {
            ctx->root_stats = s;
            return;
        }
        parent->allocated.fetch_add(s.allocated, std::memory_order_relaxed);
        parent->logical.fetch_add(s.logical, std::memory_order_relaxed);
        parent->files.fetch_add(s.files, std::memory_order_relaxed);
        // The parent counts this folder besides those below it: a folder with 3 folders inside
        // records 3 and hands up 4.
        parent->dirs.fetch_add(s.dirs + 1, std::memory_order_relaxed);
        parent->denied.fetch_add(s.denied, std::memory_order_relaxed);
    }
};

// Calls the sink from a thread of its own, at once and then about every 250 ms until stopped. The
// context and the sink are held by reference and must outlive it; the destructor stops the thread,
// so leaving `scan` by an exception also joins it.
class Reporter {
  public:
    Reporter(ScanCtx& ctx, const std::function<void(const Progress&)>& sink)
        : ctx_(ctx), sink_(sink), thread_([this] { run(); }) {}
    ~Reporter() { stop(); }

    // Returns once the thread has ended, so no report follows it. A second call, as from the
    // destructor, finds nothing left to join.
    void stop() {
        {
            // The flag changes under the mutex; otherwise the change could fall between the
            // waiter's test and its sleep, and the wake-up would be lost.
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    // The first report leaves at once, even when the walk is already over.
    void run() {
        std::unique_lock lock(mu_);
        do {
            // The lock is given up during the report, so `stop` can set its flag while a slow sink
            // is running.
            lock.unlock();
            Progress p;
            p.files = ctx_.files.load(std::memory_order_relaxed);
            p.allocated = ctx_.allocated.load(std::memory_order_relaxed);
            {
                std::lock_guard cur(ctx_.current_mu);
                p.current = ctx_.current;
            }
            // Asks for a newer folder only after the current text was taken; a worker supplies it
            // when it next opens one.
            ctx_.want_current.store(true, std::memory_order_relaxed);
            try {
                if (sink_) sink_(p);
            } catch (...) {
                // A progress report that fails is only a report lost.
            }
            // With the lock held again, the wait tests `stop_` before sleeping, so a stop that
            // came during the report ends the loop without another 250 ms.
            lock.lock();
        } while (!cv_.wait_for(lock, std::chrono::milliseconds(250), [&] { return stop_; }));
    }

    ScanCtx& ctx_;
    const std::function<void(const Progress&)>& sink_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    // Declared last because members are initialised in order of declaration: `run` starts at once
    // and already needs the mutex, the condition and the flag.
    std::thread thread_;
};

}  // namespace

// Has three outcomes: an error text, an empty optional when the token was cancelled, or the
// finished index. Callers must test both layers before they use the index.
ScanResult scan(const fs::path& root, const OpToken& token,
                const std::function<void(const Progress&)>& progress, const ScanOptions& options) {
    auto started = std::chrono::steady_clock::now();
    const std::string& rs = root.native();
    // A NUL byte would make the system scan the part before it.
    if (rs.find('\0') != std::string::npos)
        return std::unexpected(i18n::tr("Chemin invalide.", "Invalid path."));
    // An empty path passes this test and is refused by the `lstat` below with the system's own
    // text.
    if (!rs.empty() && rs.front() != '/')
        return std::unexpected(
            text::subst(i18n::tr("Ce chemin est relatif : {}. Choisissez un dossier par son "
                                 "chemin complet, depuis /.",
                                 "This path is relative: {}. Choose a folder by its full path, "
                                 "starting from /."),
                        {text::shown(rs)}));
    struct stat st {};
    if (::lstat(rs.c_str(), &st) != 0)
        return std::unexpected(
            text::subst("{} : {}", {text::shown(rs), process::error_text(errno)}));
    if (S_ISLNK(st.st_mode))
        return std::unexpected(
            i18n::tr("Ce chemin est un lien symbolique : choisissez sa destination réelle.",
                     "This path is a symbolic link: choose its real destination."));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(
            i18n::tr("Ce chemin n'est pas un dossier.", "This path is not a folder."));
    {
        // Opened only to see whether the root can be read, then closed. Inside the walk an
        // unreadable folder is just one denial, which for the root would look like an almost empty
        // result. O_NOFOLLOW also refuses a link put in its place since the look above.
        int fd = ::open(rs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Kept at once, because the calls that build the message may change `errno`.
            int err = errno;
            std::string msg =
                text::subst(i18n::tr("Accès refusé à {} ({}).", "Access denied to {} ({})."),
                            {text::shown(rs), process::error_text(err)});
            if (hint_applies(root, options.home, st.st_uid)) msg += " " + ownership_hint();
            return std::unexpected(msg);
        }
        ::close(fd);
    }

    ScanCtx ctx(token);
    {
        file_io::Look start;
        start.st = st;
        ctx.walk.emplace(walker::Scope(walker::Rules{walker::Bounds::device, true}, start),
                         LEND_MAX);
    }
    // A thread count of 0 leaves the choice to the platform's figure for this root; the next line
    // makes sure at least one thread runs.
    size_t threads = options.threads ? options.threads
                                     : static_cast<size_t>(platform::io_threads(root.native()));
    if (threads == 0) threads = 1;
    // Declared outside the block so the maps moved into them outlast the walk and its workers.
    std::vector<ExtMap> ext_maps;
    std::vector<DirMap> dir_maps;
    {
        tree_walk::Parallel<Node, Worker> walk(*ctx.walk, token, [&ctx] {
            Worker w;
            w.ctx = &ctx;
            return w;
        });
        // The root is a node like the others, but no listing of a parent creates it, so its name,
        // key and own blocks are filled in here. Its name is the full path, from which the paths
        // below are built.
        auto top = std::make_unique<Node>();
        top->name = rs;
        top->key = tree_walk::key_of(st);
        top->own = static_cast<uint64_t>(st.st_blocks) * 512;
        Reporter reporter(ctx, progress);
        auto walked = walk.run(std::move(top), tree_walk::Pool{threads});
        // Stopped before the outcome is examined, so the progress function is no longer called
        // once `scan` returns, on success or on failure.
        reporter.stop();
        if (!walked) {
            if (walked.error().kind == tree_walk::Failure::Kind::pool)
                return std::unexpected(walked.error().what);
            return std::unexpected(
                text::subst(i18n::tr("Analyse interrompue par une erreur interne : {}",
                                     "Scan stopped by an internal error: {}"),
                            {walked.error().what}));
        }
        walk.visitors([&](Worker& w) {
            ext_maps.push_back(std::move(w.ext));
            dir_maps.push_back(std::move(w.dirs));
        });
    }
    // A cancellation is not an error: the caller receives a value that holds no index.
    if (!token.live()) return std::optional<ScanIndex>();

    ScanIndex index;
    index.root = root;
    index.largeFiles = std::move(ctx.large);
    trim_large(index.largeFiles);
    ExtMap total;
    for (auto& m : ext_maps) {
        // Different threads meet the same extension: 3 "jpg" files on one and 5 on another become
        // one entry of 8.
        for (auto& [ext, t] : m) {
            auto& into = total[ext];
            into.files += t.files;
            into.allocated += t.allocated;
        }
    }
    index.extensions.reserve(total.size());
    for (auto& [ext, t] : total) index.extensions.push_back({ext, t.files, t.allocated});
    std::sort(
        index.extensions.begin(), index.extensions.end(),
        [](const ExtensionStat& a, const ExtensionStat& b) { return a.allocated > b.allocated; });
    // Cut after the sort, so the extensions taking the most space stay. The list can therefore add
    // up to less than the root's totals.
    if (index.extensions.size() > EXTENSIONS_KEEP) index.extensions.resize(EXTENSIONS_KEEP);
    // The room is reserved for the sum of the maps' sizes, so the merging below need not rehash as
    // it grows.
    size_t folders = 0;
    for (const auto& m : dir_maps) folders += m.size();
    index.dirs.reserve(folders);
    for (auto& m : dir_maps) index.dirs.merge(m);
    index.rootStats = ctx.root_stats;
    // `find_dir` compares the birth of a folder with this time.
    index.finishedUnix = dates::now_unix();
    auto elapsed = std::chrono::steady_clock::now() - started;
    index.durationMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return std::optional<ScanIndex>(std::move(index));
}

}  // namespace filesystem_scanner

// --------------------------------------------------------------- the file

namespace filesystem_scanner {

namespace {

std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
    if (int error = file_io::make_private_dirs(dir))
        return std::unexpected(process::error_text(error));
    return {};
}

std::expected<std::string, int> read_whole(const fs::path& file) {
    return file_io::read_regular(file, index_file::LIMIT);
}

}  // namespace

// The root's status and the header come first, so a failure there leaves the file in place
// untouched. The write itself goes through the store's round, whose commit puts the new file in
// place.
std::expected<void, std::string> ScanIndex::save(const fs::path& file) const {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return std::unexpected(process::error_text(errno));
    auto made = index_file::header_of(*this, st);
    if (!made) return std::unexpected(std::move(made.error()));
    const std::string header = std::move(*made);
    if (auto dir = make_private_dirs(file.parent_path()); !dir) return dir;
    // One save at a time among the processes on the data folder, from the
    // look at the file in place to the rename.
    // The file is never read whole here: only its header says whether it is
    // damaged.
    auto round = store::open(file, {.bound = index_file::LIMIT, .read = false});
    if (!round) return std::unexpected(file_io::lock_error_text(round.error()));
    // A damaged index is kept beside itself before the new one replaces it,
    // once however many saves find it there.
    std::optional<std::string> bytes;
    if (index_file::damaged(file, bytes)) round->mark_damaged(std::move(bytes));
    auto fill = [&](int fd) -> int { return index_file::write(fd, header, dirs); };
    // Mode 0600 keeps the index to its owner, as it tells which folders and files a person has.
    if (auto committed = round->commit(fill, 0600); !committed)
        return std::unexpected(process::error_text(committed.error()));
    // Earlier versions named the index's temporaries after "index" alone:
    // what a killed one of theirs left goes too.
    fs::path former = file;
    former.replace_extension("tmp");
    // A failed sweep is ignored: the new index is already in place, and a leftover temporary takes
    // nothing but space.
    if (file_io::Fd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir)
        (void)file_io::sweep_temporaries(dir.get(), former.filename().native());
    return {};
}

std::expected<ScanIndex, std::string> ScanIndex::load(const fs::path& file) {
    auto data = read_whole(file);
    if (!data) return std::unexpected(process::error_text(data.error()));
    const std::string gone =
        i18n::tr("La racine analysée n'existe plus.", "The scanned folder no longer exists.");
    // Another folder in the root's place (same path, other identity) is not
    // the folder these totals describe.
    auto root_now = [&](const std::string& path, uint64_t dev,
                        std::optional<uint64_t> ino) -> std::expected<uint64_t, std::string> {
        // Answers the parser's question whether the root is still there. A recorded inode must
        // match together with the device; without one, a folder at the path is enough. The device
        // number returned is the present one.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(gone);
        if (ino &&
            (*ino != static_cast<uint64_t>(st.st_ino) || dev != static_cast<uint64_t>(st.st_dev)))
            return std::unexpected(gone);
        return static_cast<uint64_t>(st.st_dev);
    };
    return index_file::parse(*data, root_now);
}

namespace {

// Uses `lstat`, so a symbolic link gives its own identity and not that of its target.
std::optional<DevIno> key_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return DevIno{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The subtraction stops at 0, because files may have grown since the scan: 5 less 8 gives 0
// instead of wrapping to a huge number. Denials are left as they were.
void lower(DirStats& s, const DirStats& by) {
    auto sub = [](uint64_t& a, uint64_t b) { a = a > b ? a - b : 0; };
    sub(s.allocated, by.allocated);
    sub(s.logical, by.logical);
    sub(s.files, by.files);
    sub(s.dirs, by.dirs);
}

// Whether the totals above `item` count it: a folder (`dir`, its identity)
// when the index holds its record, anything else when it holds its
// folder's (the root's files always). What was made since the scan (or in
// a folder made since) was never counted.
bool counted(const ScanIndex& index, const fs::path& item, std::optional<DevIno> dir) {
    // A path outside the root was never part of the totals, whatever the records hold.
    if (!paths::is_under(item.native(), index.root.native())) return false;
    if (dir) return index.dirs.count(*dir) > 0;
    const fs::path folder = item.parent_path();
    if (paths::same_path(folder.native(), index.root.native())) return true;
    auto key = key_of(folder);
    return key && index.dirs.count(*key) > 0;
}

}  // namespace

// `counted` has to be asked before the folder's record is erased, since that record is what it
// looks for. `totals` describes the removed item and, for a folder, leaves out the folder itself.
void ScanIndex::forget(const fs::path& removed, const DirStats& totals,
                       std::optional<DevIno> removed_dir) {
    // The list holds lossy UTF-8 texts, so the path is converted in the same way before the two
    // are compared.
    std::string text_path = text::lossy_utf8(removed.native());
    std::erase_if(largeFiles, [&](const LargeFile& f) {
        return f.path == text_path || paths::is_under(f.path, removed.native());
    });
    // What the index never counted (an item made since the scan) leaves
    // the totals above it as they are.
    const bool was_counted = counted(*this, removed, removed_dir);
    // A folder's own totals count the folders below it, not itself; its
    // ancestors counted it too when the scan recorded it.
    DirStats by = totals;
    // When a record goes, its entry in `later` goes too, so an old measurement time cannot vouch
    // for a new folder that receives the same inode number.
    if (removed_dir && dirs.erase(*removed_dir) > 0) {
        ++by.dirs;
        later.erase(*removed_dir);
    }
    if (was_counted) lower_above(removed, by);
}

namespace {

// The totals of one file that is not a folder, as the scan counts it.
std::optional<DirStats> file_stats(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    return DirStats{
        static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size), 1, 0, 0, 0};
}

}  // namespace

// Leaving the root is the same as a removal. Within it, the totals are taken off above the old
// place and added above the new one. The files in `with` are measured where they now lie; those in
// `waiting` are left out until their own move is reported.
void ScanIndex::moved(const fs::path& from, const fs::path& to, const DirStats& totals,
                      std::optional<DevIno> dir, const std::vector<fs::path>& with,
                      const std::vector<fs::path>& waiting) {
    if (!paths::is_under(to.native(), root.native())) {
        forget(from, totals, dir);
        return;
    }
    std::string text_path = text::lossy_utf8(from.native());
    std::erase_if(largeFiles, [&](const LargeFile& f) {
        return f.path == text_path || paths::is_under(f.path, from.native());
    });
    DirStats by = totals;
    // The record is read but kept, unlike in `forget`: a rename within one file system keeps
    // device and inode, so the key still fits.
    if (dir && dirs.count(*dir) > 0) ++by.dirs;
    if (counted(*this, from, dir)) lower_above(from, by);
    std::vector<std::pair<fs::path, DirStats>> items = {{to, by}};
    for (const auto& w : with)
        if (auto stats = file_stats(w)) items.push_back({w, *stats});
    arrive(items, waiting);
}

// Adding an item's totals is not enough when a folder above it has no record. Such a folder is
// measured whole, and its totals then already include the item.
void ScanIndex::arrive(const std::vector<std::pair<fs::path, DirStats>>& items,
                       const std::vector<fs::path>& waiting) {
    const std::string& rootText = root.native();
    std::vector<fs::path> measured;
    for (const auto& [path, by] : items) {
        if (!paths::is_under(path.native(), rootText)) continue;
        // An item inside a folder measured earlier in this call is part of that measurement;
        // adding it again would count it twice.
        if (std::any_of(measured.begin(), measured.end(), [&](const fs::path& m) {
                return paths::is_under(path.native(), m.native());
            }))
            continue;
        // The climb overwrites this at each folder without a record, so the topmost one remains.
        // With "/r" known and "/r/a/b" new, the item "/r/a/b/f" leads to "/r/a", and one
        // measurement covers both new folders.
        std::optional<fs::path> unknown;
        for (fs::path a = path.parent_path(); !a.empty() && paths::is_under(a.native(), rootText);
             a = a.parent_path()) {
            if (auto key = key_of(a); key && dirs.count(*key) == 0) unknown = a;
            // The parent of "/" is "/" itself; without this exit a scan rooted there would loop
            // forever.
            if (a == a.parent_path()) break;
        }
        if (unknown) {
            if (auto fresh = measure_returned(*unknown); fresh && fresh->folder) {
                replace(*unknown, *fresh);
                // What is there ahead of its move is counted when it arrives.
                for (const auto& w : waiting)
                    if (paths::strictly_under(w.native(), unknown->native()))
                        if (auto stats = file_stats(w)) lower_above(w, *stats);
                measured.push_back(*unknown);
                continue;
            }
        }
        // Reached when no folder above lacks a record, or when measuring the one that does failed:
        // the item's totals are then simply added.
        raise_above(path, by);
    }
}

// Takes the old totals off the folders above and adds the fresh ones: with 100 MiB on record and
// 130 measured, they end 30 higher. The folder's own record is overwritten from `fresh.dirs`.
void ScanIndex::replace(const fs::path& folder, const Returned& fresh) {
    auto key = key_of(folder);
    if (!key) return;
    // The folders above count a folder among theirs; the root counts none.
    const bool top = paths::same_path(folder.native(), root.native());
    if (auto old = dirs.find(*key); old != dirs.end()) {
        DirStats by = old->second;
        if (!top) ++by.dirs;
        lower_above(folder, by);
    }
    const uint64_t at = dates::now_unix();
    for (const auto& [k, stats] : fresh.dirs) {
        dirs.insert_or_assign(k, stats);
        // The time lets `find_dir` accept these records for folders born after the scan.
        later.insert_or_assign(k, at);
    }
    DirStats by = fresh.totals;
    if (!top) ++by.dirs;
    raise_above(folder, by);
}

// A folder that has vanished, is no longer a folder or could not be scanned leaves the index as it
// is.
void ScanIndex::remeasure(const fs::path& folder) {
    if (!paths::is_under(folder.native(), root.native())) return;
    if (auto fresh = measure_returned(folder); fresh && fresh->folder) replace(folder, *fresh);
}

// For a folder that stays while part of its contents went. `removed` describes that part alone.
void ScanIndex::forget_part(const fs::path& folder, const DirStats& removed, DevIno key) {
    std::erase_if(largeFiles, [&](const LargeFile& f) {
        // A large file leaves the list only when the system says it does not exist. Other errors,
        // such as a denied look, prove nothing and keep it.
        struct stat st {};
        return paths::strictly_under(f.path, folder.native()) &&
               ::lstat(f.path.c_str(), &st) != 0 && errno == ENOENT;
    });
    // A folder the index never saw was counted in nobody's totals.
    auto it = dirs.find(key);
    if (it == dirs.end()) return;
    // The folder is lowered here by itself, because `lower_above` starts at its parent.
    lower(it->second, removed);
    lower_above(folder, removed);
}

// Climbs from the parent of `path` to the root and applies the change to each folder on record,
// found by its present device and inode. A folder that is gone or unknown is passed over, and the
// climb goes on above it.
template <class Change>
void ScanIndex::change_above(const fs::path& path, Change&& change) {
    const std::string& rootText = root.native();
    for (fs::path a = path.parent_path(); !a.empty(); a = a.parent_path()) {
        if (!paths::is_under(a.native(), rootText)) break;
        struct stat st {};
        if (::lstat(a.c_str(), &st) == 0) {
            auto it =
                dirs.find({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
            if (it != dirs.end()) change(it->second);
        }
        if (a == a.parent_path()) break;
    }
    // `rootStats` is a copy apart from the root's record among `dirs`, so it needs the change as
    // well. It also receives the change when `path` is the root itself, where the loop reaches
    // nothing.
    if (paths::is_under(path.native(), rootText)) change(rootStats);
}

void ScanIndex::lower_above(const fs::path& path, const DirStats& by) {
    change_above(path, [&](DirStats& s) { lower(s, by); });
}

void ScanIndex::raise_above(const fs::path& path, const DirStats& by) {
    change_above(path, [&](DirStats& s) {
        s.allocated += by.allocated;
        s.logical += by.logical;
        s.files += by.files;
        s.dirs += by.dirs;
    });
}

// The reverse of `forget`, with what `measure_returned` found at the restored place. The totals
// are added on each call, so a restored item is reported once.
void ScanIndex::add_back(const fs::path& restored, const Returned& back) {
    if (!paths::is_under(restored.native(), root.native())) return;
    std::string text_path = text::lossy_utf8(restored.native());
    // Entries already listed at or below the path go first, so the files added next do not stand
    // there twice.
    std::erase_if(largeFiles, [&](const LargeFile& f) {
        return f.path == text_path || paths::is_under(f.path, restored.native());
    });
    largeFiles.insert(largeFiles.end(), back.largeFiles.begin(), back.largeFiles.end());
    trim_large(largeFiles);
    for (const auto& [key, stats] : back.dirs) dirs.insert_or_assign(key, stats);
    // Its ancestors count a folder among their folders.
    DirStats by = back.totals;
    if (back.folder && !paths::same_path(restored.native(), root.native())) ++by.dirs;
    raise_above(restored, by);
}

// Measures by the rules of the scan, so the figures can be added to an index directly. A folder
// gets a full scan that is neither cancelled nor reported; a single file is 1 file and 0 folders.
std::optional<Returned> measure_returned(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    Returned r;
    if (S_ISDIR(st.st_mode)) {
        auto scanned = scan(path, op_always(), [](const Progress&) {});
        // The outer layer carries an error, the inner one a missing index; both count as not
        // measured.
        if (!scanned || !*scanned) return std::nullopt;
        ScanIndex& sub = **scanned;
        r.folder = true;
        r.totals = sub.rootStats;
        r.dirs = std::move(sub.dirs);
        r.largeFiles = std::move(sub.largeFiles);
        return r;
    }
    uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    r.totals = DirStats{allocated, static_cast<uint64_t>(st.st_size), 1, 0, 0, 0};
    if (allocated >= LARGE_FILE_MIN && S_ISREG(st.st_mode))
        r.largeFiles.push_back(
            LargeFile{text::lossy_utf8(path.native()), allocated, static_cast<uint64_t>(st.st_size),
                      st.st_mtim.tv_sec >= 0 ? st.st_mtim.tv_sec : 0, extension_of(path)});
    return r;
}

// The identity finds the record and `path` only has to lie below the root, so a renamed folder is
// still found. The pointer leads into `dirs` and must not be used after the index changes.
const DirStats* ScanIndex::find_dir(const fs::path& path, DevIno key,
                                    std::optional<int64_t> birth) const {
    if (!paths::is_under(path.native(), root.native())) return nullptr;
    auto it = dirs.find(key);
    if (it == dirs.end()) return nullptr;
    // Inode numbers are reused, so a new folder can carry the key of a deleted one. With a scan
    // finished at 1000 and a birth at 1200, a record measured at 1300 is accepted and one measured
    // at 1100 refused. An unknown birth, absent or not above 0, skips the test.
    if (birth && *birth > 0 && static_cast<uint64_t>(*birth) > finishedUnix) {
        // Born after the scan: only a folder measured since, and born before
        // that measurement, is the folder its record describes.
        auto measured = later.find(key);
        if (measured == later.end() || static_cast<uint64_t>(*birth) > measured->second)
            return nullptr;
    }
    return &it->second;
}

// The shared lock is held during the whole write, so the index cannot change under `save` while
// other readers go on. `save_lock` is taken first and makes savers wait for one another; other
// code that needs both must keep this order.
std::expected<void, std::string> persist(IndexHolder& holder, const fs::path& file) {
    std::lock_guard one_at_a_time(holder.save_lock);
    std::shared_lock read(holder.lock);
    // With no index held there is nothing to save, which counts as success.
    if (!holder.index) return {};
    auto ok = holder.index->save(file);
    if (ok) return {};
    std::fprintf(stderr, "Enregistrement de l'index impossible : %s\n", ok.error().c_str());
    return std::unexpected(text::subst(
        i18n::tr("L'analyse n'a pas pu être enregistrée pour le prochain démarrage ({}) : {}",
                 "The scan could not be saved for the next start ({}): {}"),
        {text::lossy_utf8(file.native()), ok.error()}));
}

}  // namespace filesystem_scanner
