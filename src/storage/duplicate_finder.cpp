#include "storage/duplicate_finder.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "shell/disk_kinds.hpp"
#include "shell/file_io.hpp"
#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/layouts.hpp"
#include "shell/overlays.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"
#include "shell/trash_folders.hpp"
#include "shell/walker.hpp"
#include "storage/filesystem_scanner.hpp"
#include "storage/tree_walk.hpp"

namespace duplicate_finder {

using filesystem_scanner::DevIno;
using filesystem_scanner::DevInoHash;

// ------------------------------------------------------------------- events

std::string phase_collection() {
    return i18n::tr("Recherche des fichiers", "Finding files");
}
std::string phase_samples() {
    return i18n::tr("Comparaison rapide", "Quick comparison");
}
std::string phase_full() {
    return i18n::tr("Empreintes complètes", "Full checksums");
}

nlohmann::ordered_json to_json(const Group& g) {
    nlohmann::ordered_json j;
    j["hash"] = g.hash;
    j["size"] = g.size;
    auto& rows = j["files"] = nlohmann::ordered_json::array();
    for (const auto& e : g.files) rows.push_back(storage_analyzer::to_json(e));
    j["keep"] = g.keep;
    j["wasted"] = g.wasted;
    j["identities"] = g.identities;
    return j;
}

nlohmann::json to_json(const DupEvent& event) {
    if (const auto* p = std::get_if<Progress>(&event))
        return {{"kind", "progress"}, {"phase", p->phase}, {"done", p->done}, {"total", p->total}};
    const auto& d = std::get<Done>(event);
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& g : d.groups) groups.push_back(nlohmann::json(to_json(g)));
    return {{"kind", "done"},
            {"groups", std::move(groups)},
            {"wastedBytes", d.wastedBytes},
            {"filesCompared", d.filesCompared},
            {"truncated", d.truncated}};
}

std::string hex(const Digest& d) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(d.size() * 2);
    for (uint8_t b : d) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

// --------------------------------------------------------------------- walk

namespace {

constexpr std::string_view SKIPPED_NAMES[] = {
    ".git",    "venv",    "Pods",       "dist",        ".venv",        ".next",
    ".nuxt",   "build",   ".Trash",     "target",      "vendor",       ".cache",
    "bundles", ".gradle", ".dart_tool", "DerivedData", "node_modules", "site-packages"};
constexpr std::string_view SKIPPED_EXTENSIONS[] = {"app",          "bundle",       "framework",
                                                   "musiclibrary", "sparsebundle", "photoslibrary"};

// A folder of the walk.
struct Place : tree_walk::Folder<Place> {};

// Descriptors the walk lends at most at one time.
constexpr int LEND_MAX = 64;

struct WalkCtx {
    uint64_t minimum = 1;
    const platform::TrashFolders& trash;
    // Every file system below the roots, the kernel's pseudo ones left out.
    tree_walk::Walk walk{walker::Scope{walker::Rules{walker::Bounds::any, false}}, LEND_MAX};
    std::atomic<uint32_t> folders{0};
    std::mutex dirs_mu;
    std::unordered_set<DevIno, DevInoHash> walked;
    std::mutex seen_mu;
    std::unordered_set<DevIno, DevInoHash> seen;

    WalkCtx(uint64_t m, const platform::TrashFolders& t) : minimum(m), trash(t) {}
};

int64_t nanos(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The walk's visitor: each thread's own finds, in a deque so that they
// never move.
struct Collector {
    WalkCtx* ctx = nullptr;
    std::deque<Candidate> found;
    // The folder being read.
    std::string base;
    uint32_t folder_id = 0;

    bool begin(Place& folder) {
        {
            // A folder met a second time (through a bind mount) is not
            // walked again.
            std::lock_guard lock(ctx->dirs_mu);
            if (!ctx->walked.insert(folder.key).second) return false;
        }
        folder_id = ctx->folders.fetch_add(1, std::memory_order_relaxed);
        base = tree_walk::path_of(&folder);
        if (base.empty() || base.back() != '/') base.push_back('/');
        return true;
    }
    void entry(Place&, walker::Entry& e, tree_walk::Below<Place>& below) {
        const char* name = e.name();
        if (e.special()) return;  // never a candidate, never entered
        struct statx sx {};
        if (::statx(e.folder(), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_INO | STATX_NLINK | STATX_SIZE | STATX_BLOCKS | STATX_MTIME,
                    &sx) != 0)
            return;
        const uint64_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        if (S_ISREG(sx.stx_mode)) {
            const uint64_t size = sx.stx_size;
            if (size < ctx->minimum) return;
            // A file that may have another name in the walk (a hard link, a
            // file bound onto another) stands once for its inode: the first
            // name met.
            const bool mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                                    (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
            if (sx.stx_nlink > 1 || mount_root) {
                std::lock_guard lock(ctx->seen_mu);
                if (!ctx->seen.insert(DevIno{dev, sx.stx_ino}).second) return;
            }
            Candidate c;
            c.path = base + name;
            c.size = size;
            c.allocated = sx.stx_blocks * 512;
            c.mtime = sx.stx_mtime.tv_sec > 0 ? sx.stx_mtime.tv_sec : 0;
            c.dev = dev;
            c.ino = sx.stx_ino;
            c.mtime_ns =
                static_cast<int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
            c.folder = folder_id;
            found.push_back(std::move(c));
        } else if (S_ISDIR(sx.stx_mode)) {
            if (skipped_folder(text::lossy_utf8(name))) return;
            if (ctx->trash.is_trash(base + name, dev, sx.stx_ino)) return;
            below.add(name, DevIno{dev, sx.stx_ino});
        }
    }
    void end(Place&, int) {}
    // A folder that cannot be read is passed over.
    void unread(Place&) {}
};

constexpr int FILE_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Keeps `fd` only when it is still the regular file the walk saw.
file_io::Fd checked(file_io::Fd fd, const Candidate& c) {
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_dev) != c.dev || static_cast<uint64_t>(st.st_ino) != c.ino)
        return {};
    return fd;
}

// A candidate's file, opened only when it is still the regular file the walk
// saw: never through a link, and without waiting on a pipe or a device that
// took its name. A path too long for one call is opened from its folder.
file_io::Fd open_same(const Candidate& c) {
    if (c.path.size() < PATH_MAX)
        return checked(file_io::Fd(::open(c.path.c_str(), FILE_FLAGS)), c);
    auto slash = c.path.rfind('/');
    if (slash == std::string::npos) return {};
    auto parent = file_io::open_folder(std::string_view(c.path).substr(0, slash ? slash : 1));
    if (!parent) return {};
    return checked(file_io::Fd(::openat(parent->get(), c.path.c_str() + slash + 1, FILE_FLAGS)), c);
}

// The same from the folder open at `dir`, by the candidate's name.
file_io::Fd open_same_at(int dir, const Candidate& c) {
    auto slash = c.path.rfind('/');
    const char* name = slash == std::string::npos ? c.path.c_str() : c.path.c_str() + slash + 1;
    return checked(file_io::Fd(::openat(dir, name, FILE_FLAGS)), c);
}

// Reads exactly `n` bytes at `offset`; false on an error or an early end.
bool read_exact(int fd, uint8_t* buf, size_t n, off_t offset) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, buf + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

uint8_t* full_buffer() {
    // One per worker thread, reused from file to file.
    thread_local std::unique_ptr<uint8_t[]> buf(new uint8_t[FULL_BUFFER]());
    return buf.get();
}

struct DigestHash {
    size_t operator()(const Digest& d) const noexcept {
        size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};

std::vector<std::pair<Digest, std::vector<Candidate>>> regroup_keyed(std::vector<Candidate> list,
                                                                     const Key& key) {
    std::unordered_map<Digest, std::vector<Candidate>, DigestHash> parts;
    for (auto& c : list) {
        auto k = key(c);
        if (!k) continue;
        parts[*k].push_back(std::move(c));
    }
    std::vector<std::pair<Digest, std::vector<Candidate>>> out;
    for (auto& [k, members] : parts)
        if (members.size() >= 2) out.emplace_back(k, std::move(members));
    return out;
}

bool same_file(const struct stat& st, const Candidate& c) {
    return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == c.dev &&
           static_cast<uint64_t>(st.st_ino) == c.ino && st.st_size >= 0 &&
           static_cast<uint64_t>(st.st_size) == c.size && nanos(st) == c.mtime_ns;
}

// Sends the full comparison's advance every 300 ms until it is stopped.
class Reporter {
  public:
    Reporter(const Send& send, const std::atomic<uint64_t>& counter, uint64_t total)
        : send_(send), counter_(counter), total_(total), thread_([this] { loop(); }) {}
    ~Reporter() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    void loop() {
        std::unique_lock lock(mu_);
        while (!stopped_) {
            lock.unlock();
            try {
                send_(Progress{phase_full(), counter_.load(std::memory_order_relaxed), total_});
            } catch (...) {
                // A report that cannot be sent is only a report lost.
            }
            lock.lock();
            cv_.wait_for(lock, std::chrono::milliseconds(300), [&] { return stopped_; });
        }
    }

    const Send& send_;
    const std::atomic<uint64_t>& counter_;
    uint64_t total_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace

bool skipped_folder(std::string_view name) {
    for (auto n : SKIPPED_NAMES)
        if (name == n) return true;
    std::string ext = filesystem_scanner::extension_of_name(name);
    if (ext.empty()) return false;
    for (auto e : SKIPPED_EXTENSIONS)
        if (ext == e) return true;
    return false;
}

namespace {

// What a walk found, left where the workers put it.
struct Found {
    std::unique_ptr<WalkCtx> ctx;
    std::unique_ptr<tree_walk::Parallel<Place, Collector>> walk;
    std::vector<const Candidate*> all;
};

Found gather(const fs::path& root, uint64_t minimum, const OpToken& cancel,
             const platform::TrashFolders& trash) {
    Found f{std::make_unique<WalkCtx>(minimum, trash), nullptr, {}};
    WalkCtx& ctx = *f.ctx;
    f.walk = std::make_unique<tree_walk::Parallel<Place, Collector>>(ctx.walk, cancel, [&ctx] {
        Collector c;
        c.ctx = &ctx;
        return c;
    });
    std::string path = root.native();
    struct stat st {};
    // Only a full path names a folder: a relative one would be taken from
    // wherever the program happens to run.
    if (!path.empty() && path[0] == '/' && path.find('\0') == std::string::npos &&
        ::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // A root chosen through a link is walked at the folder it names,
            // so that every path found is a real one.
            auto real = paths::resolved(path);
            if (real && ::lstat(real->c_str(), &st) == 0)
                path = std::move(*real);
            else
                st = {};
        }
        if (S_ISDIR(st.st_mode)) {
            auto top = std::make_unique<Place>();
            top->name = std::move(path);
            top->key = tree_walk::key_of(st);
            // On the pool the search runs in.
            if (auto walked = f.walk->run(std::move(top), tree_walk::Pool{}); !walked)
                throw std::runtime_error(walked.error().what);
        }
    }
    size_t total = 0;
    f.walk->visitors([&](Collector& c) { total += c.found.size(); });
    f.all.reserve(total);
    f.walk->visitors([&](Collector& c) {
        for (const auto& cand : c.found) f.all.push_back(&cand);
    });
    return f;
}

}  // namespace

std::vector<Candidate> collect(const fs::path& root, uint64_t minimum, const OpToken& cancel) {
    return collect(root, minimum, cancel, platform::TrashFolders());
}

std::vector<Candidate> collect(const fs::path& root, uint64_t minimum, const OpToken& cancel,
                               const platform::TrashFolders& trash) {
    Found f = gather(root, minimum, cancel, trash);
    std::vector<Candidate> out;
    out.reserve(f.all.size());
    for (const Candidate* c : f.all) out.push_back(*c);
    return out;
}

std::vector<std::vector<Candidate>> regroup(std::vector<Candidate> list, const Key& key) {
    std::vector<std::vector<Candidate>> out;
    for (auto& [k, members] : regroup_keyed(std::move(list), key))
        out.push_back(std::move(members));
    return out;
}

// ------------------------------------------------------------------ digests

namespace {

std::optional<Digest> sample_of(const file_io::Fd& fd, const Candidate& c) {
    if (!fd) return std::nullopt;
    uint8_t* buf = full_buffer();
    blake3_hasher h;
    blake3_hasher_init(&h);
    const size_t head = static_cast<size_t>(std::min<uint64_t>(c.size, SAMPLE_LEN));
    if (!read_exact(fd.get(), buf, head, 0)) return std::nullopt;
    blake3_hasher_update(&h, buf, head);
    if (c.size > TAIL_ABOVE) {
        if (!read_exact(fd.get(), buf, SAMPLE_LEN, static_cast<off_t>(c.size - SAMPLE_LEN)))
            return std::nullopt;
        blake3_hasher_update(&h, buf, SAMPLE_LEN);
    }
    Digest d;
    blake3_hasher_finalize(&h, d.data(), d.size());
    return d;
}

// Takes the samples of candidates that share one folder, the folder opened
// once and each file by its name from it.
void sample_in_folder(const std::vector<const Candidate*>& all, const uint32_t* at, size_t n,
                      std::vector<std::optional<Digest>>& samples, const OpToken& cancel) {
    if (n == 0 || !cancel.live()) return;
    const std::string& first = all[at[0]]->path;
    auto slash = first.rfind('/');
    std::optional<file_io::Fd> dir;
    if (slash != std::string::npos) {
        auto opened = file_io::open_folder(std::string_view(first).substr(0, slash ? slash : 1));
        if (opened) dir = std::move(*opened);
    }
    for (size_t k = 0; k < n; ++k) {
        if (!cancel.live()) return;
        const Candidate& c = *all[at[k]];
        samples[at[k]] = sample_of(dir ? open_same_at(dir->get(), c) : open_same(c), c);
    }
}

// The parts of `list` (positions in `all`) that share a key, with at least
// two members each.
template <class KeyOf>
std::vector<std::pair<Digest, std::vector<uint32_t>>> regroup_at(const std::vector<uint32_t>& list,
                                                                 KeyOf&& key) {
    std::unordered_map<Digest, std::vector<uint32_t>, DigestHash> parts;
    for (uint32_t i : list) {
        auto k = key(i);
        if (!k) continue;
        parts[*k].push_back(i);
    }
    std::vector<std::pair<Digest, std::vector<uint32_t>>> out;
    for (auto& [k, members] : parts)
        if (members.size() >= 2) out.emplace_back(k, std::move(members));
    return out;
}

}  // namespace

std::optional<Digest> sample_hash(const Candidate& c, const OpToken& cancel) {
    if (!cancel.live()) return std::nullopt;
    return sample_of(open_same(c), c);
}

std::optional<Digest> full_hash(const Candidate& c, const OpToken& cancel,
                                std::atomic<uint64_t>& counter) {
    file_io::Fd fd = open_same(c);
    if (!fd) return std::nullopt;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    uint8_t* buf = full_buffer();
    blake3_hasher h;
    blake3_hasher_init(&h);
    while (true) {
        if (!cancel.live()) return std::nullopt;
        ssize_t n = ::read(fd.get(), buf, FULL_BUFFER);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        blake3_hasher_update(&h, buf, static_cast<size_t>(n));
        counter.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    }
    Digest d;
    blake3_hasher_finalize(&h, d.data(), d.size());
    return d;
}

// ------------------------------------------------------------------- groups

uint32_t keep_score(std::string_view path, const Roots& roots) {
    uint32_t score = 0;
    const auto layout = platform::layout(roots.home.native(), static_cast<platform::Os>(roots.os));
    if (paths::is_under(path, layout.cache)) score += 8;
    if (!roots.docs3.empty() && paths::is_under(path, roots.docs3[0].native())) score += 4;
    if (roots.docs3.size() >= 2 && paths::is_under(path, roots.docs3[1].native())) score += 2;
    const std::string t = text::lower_unicode(path);
    for (std::string_view marker : {"copie", "copy", " (1)", " (2)", " 2."}) {
        if (t.find(marker) != std::string::npos) {
            score += 3;
            break;
        }
    }
    return score;
}

std::optional<Group> build_group(std::vector<Candidate> members, const Digest& digest,
                                 const Roots& roots) {
    return build_group(std::move(members), digest, roots, platform::TrashFolders(roots.home));
}

std::optional<Group> build_group(std::vector<Candidate> members, const Digest& digest,
                                 const Roots& roots, const platform::TrashFolders& trash) {
    if (members.empty()) return std::nullopt;
    // A copy in a trash folder comes last and is never the one kept: it
    // goes when the trash is emptied.
    struct Scored {
        bool trashed;
        uint32_t score;
        Candidate c;
    };
    std::vector<Scored> scored;
    scored.reserve(members.size());
    for (auto& m : members) {
        bool trashed = trash.holds(m.path);
        uint32_t s = keep_score(m.path, roots);
        scored.push_back({trashed, s, std::move(m)});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.trashed != b.trashed) return b.trashed;
        if (a.score != b.score) return a.score < b.score;
        if (a.c.mtime != b.c.mtime) return a.c.mtime < b.c.mtime;
        return a.c.path.size() < b.c.path.size();
    });
    // A file and its view through an overlay are one copy, whatever their
    // devices and inodes say: of the members that are one copy so, only the
    // first in keep order stays, and the group goes when it was one copy.
    std::set<std::string> taken;
    const size_t compared = scored.size();
    std::erase_if(scored, [&](const Scored& m) {
        auto names = platform::overlay_names(m.c.path);
        names.push_back(m.c.path);
        bool same = false;
        for (const auto& n : names) same = same || taken.count(paths::normal_form(n)) != 0;
        if (same) return true;
        for (const auto& n : names) taken.insert(paths::normal_form(n));
        return false;
    });
    if (scored.size() < 2 && scored.size() < compared) return std::nullopt;
    if (scored.front().trashed) return std::nullopt;
    const Candidate& keep = scored.front().c;
    // The copy to keep must still be the file whose content was found, or
    // the others would be offered as copies of something that is gone.
    struct stat st {};
    if (::lstat(keep.path.c_str(), &st) != 0 || !same_file(st, keep)) return std::nullopt;
    std::atomic<uint64_t> own{0};
    auto label = full_hash(keep, op_always(), own);
    if (!label || *label != digest) return std::nullopt;

    Group g;
    g.hash = hex(*label).substr(0, LABEL_LEN);
    g.size = keep.size;
    g.keep = text::lossy_utf8(keep.path);
    for (size_t i = 0; i < scored.size(); ++i) {
        const Candidate& c = scored[i].c;
        if (i != 0) g.wasted += c.allocated;
        auto meta = storage_analyzer::meta_of(c.path);
        // A member replaced or changed since the walk gets no row: what its
        // row would describe was never compared.
        if (!meta || !same_file(meta->st, c)) continue;
        g.files.push_back(storage_analyzer::entry_for(c.path, *meta, nullptr, roots));
        g.identities[g.files.back().path] = platform::kept_fingerprint(meta->st);
    }
    return g;
}

// ------------------------------------------------------------------- search

std::optional<std::pair<std::vector<Group>, uint64_t>> search(const fs::path& root,
                                                              uint64_t min_size, const Roots& roots,
                                                              const OpToken& cancel,
                                                              const Send& send) {
    send(Progress{phase_collection(), 0, 0});
    const uint64_t minimum = std::max<uint64_t>(min_size, 1);
    const platform::TrashFolders trash(roots.home);
    const Found found = gather(root, minimum, cancel, trash);
    const std::vector<const Candidate*>& all = found.all;
    if (!cancel.live()) return std::nullopt;
    const uint64_t compared = all.size();

    // The candidates (by position) that share their size with another.
    std::vector<uint32_t> by_size(all.size());
    for (uint32_t i = 0; i < by_size.size(); ++i) by_size[i] = i;
    std::sort(by_size.begin(), by_size.end(), [&](uint32_t a, uint32_t b) {
        return all[a]->size != all[b]->size ? all[a]->size > all[b]->size : a < b;
    });
    std::vector<std::vector<uint32_t>> sized;
    for (size_t at = 0; at < by_size.size();) {
        size_t end = at + 1;
        while (end < by_size.size() && all[by_size[end]]->size == all[by_size[at]]->size) ++end;
        if (end - at >= 2) sized.emplace_back(by_size.begin() + at, by_size.begin() + end);
        at = end;
    }
    by_size.clear();
    uint64_t sampled = 0;
    for (const auto& list : sized) sampled += list.size();
    send(Progress{phase_samples(), 0, sampled});

    // The samples are read folder by folder, so that each file is opened by
    // its name from a folder opened once; a large folder is shared out in
    // slices.
    std::vector<std::optional<Digest>> samples(all.size());
    {
        std::vector<uint32_t> order;
        order.reserve(sampled);
        for (const auto& list : sized) order.insert(order.end(), list.begin(), list.end());
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return all[a]->folder != all[b]->folder ? all[a]->folder < all[b]->folder : a < b;
        });
        constexpr size_t SLICE = 128;
        std::vector<std::pair<size_t, size_t>> slices;
        for (size_t at = 0; at < order.size();) {
            size_t end = at + 1;
            while (end < order.size() && end - at < SLICE &&
                   all[order[end]]->folder == all[order[at]]->folder)
                ++end;
            slices.emplace_back(at, end - at);
            at = end;
        }
        tbb::parallel_for(size_t(0), slices.size(), [&](size_t i) {
            sample_in_folder(all, order.data() + slices[i].first, slices[i].second, samples,
                             cancel);
        });
    }
    std::vector<std::vector<std::pair<Digest, std::vector<uint32_t>>>> per_size(sized.size());
    tbb::parallel_for(size_t(0), sized.size(), [&](size_t i) {
        per_size[i] = regroup_at(sized[i], [&](uint32_t c) { return samples[c]; });
    });
    sized.clear();
    if (!cancel.live()) return std::nullopt;
    std::vector<std::vector<uint32_t>> sample_groups;
    uint64_t to_hash = 0;
    for (auto& parts : per_size)
        for (auto& [digest, part] : parts) {
            for (uint32_t c : part) to_hash += all[c]->size;
            sample_groups.push_back(std::move(part));
        }
    per_size.clear();

    // Full comparison: every member of every sample group is hashed on its
    // own, so that one large group keeps every worker busy; the largest files
    // first, so that a long one does not start last. The groups are then
    // formed again from the digests, as one worker per group would form them.
    std::atomic<uint64_t> counter{0};
    std::vector<uint32_t> members;
    for (const auto& group : sample_groups)
        members.insert(members.end(), group.begin(), group.end());
    std::sort(members.begin(), members.end(), [&](uint32_t a, uint32_t b) {
        return all[a]->size != all[b]->size ? all[a]->size > all[b]->size : a < b;
    });
    // The samples' room takes the digests: each candidate is in at most one
    // sample group.
    std::vector<std::optional<Digest>>& digests = samples;
    for (uint32_t c : members) digests[c].reset();
    std::vector<std::vector<std::pair<Digest, std::vector<uint32_t>>>> per_sample(
        sample_groups.size());
    {
        Reporter reporter(send, counter, to_hash);
        tbb::parallel_for(
            size_t(0), members.size(),
            [&](size_t i) { digests[members[i]] = full_hash(*all[members[i]], cancel, counter); },
            tbb::simple_partitioner());
        reporter.stop();
    }
    members.clear();
    members.shrink_to_fit();
    for (size_t i = 0; i < sample_groups.size(); ++i)
        per_sample[i] = regroup_at(sample_groups[i], [&](uint32_t c) { return digests[c]; });
    sample_groups.clear();
    if (!cancel.live()) return std::nullopt;

    std::vector<std::pair<Digest, std::vector<uint32_t>>> identical;
    for (auto& parts : per_sample)
        for (auto& part : parts) identical.push_back(std::move(part));
    per_sample.clear();
    std::vector<std::optional<Group>> built(identical.size());
    tbb::parallel_for(
        size_t(0), identical.size(),
        [&](size_t i) {
            std::vector<Candidate> candidates;
            for (uint32_t c : identical[i].second) candidates.push_back(*all[c]);
            built[i] = build_group(std::move(candidates), identical[i].first, roots, trash);
        },
        tbb::simple_partitioner());
    std::vector<Group> groups;
    groups.reserve(built.size());
    for (auto& g : built)
        if (g) groups.push_back(std::move(*g));
    std::sort(groups.begin(), groups.end(),
              [](const Group& a, const Group& b) { return a.wasted > b.wasted; });
    return std::pair{std::move(groups), compared};
}

size_t pool_size(int io_threads, unsigned processors) {
    const size_t procs = processors == 0 ? 2 : processors;
    const size_t cpu = std::max<size_t>(procs > 1 ? procs - 1 : 1, 2);
    const size_t io = io_threads > 0 ? static_cast<size_t>(io_threads) : 1;
    return std::min(io, cpu);
}

size_t pool_for(const fs::path& root) {
    return pool_size(platform::io_threads(root.native()), platform::processors());
}

void run(const fs::path& root, uint64_t min_size, const Roots& roots, const OpToken& cancel,
         const Send& send) {
    std::optional<std::pair<std::vector<Group>, uint64_t>> found;
    tbb::task_arena arena(static_cast<int>(pool_for(root)));
    arena.execute([&] { found = search(root, min_size, roots, cancel, send); });
    if (!found) return;
    auto& groups = found->first;
    Done done;
    done.truncated = groups.size() > GROUP_LIMIT;
    if (done.truncated) groups.resize(GROUP_LIMIT);
    for (const auto& g : groups) done.wastedBytes += g.wasted;
    done.groups = std::move(groups);
    done.filesCompared = found->second;
    if (cancel.live()) send(done);
}

}  // namespace duplicate_finder
