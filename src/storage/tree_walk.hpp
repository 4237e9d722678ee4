// The one parallel walk of a tree, under the scan, the measure, the search
// and the duplicates: a visitor per thread over folders handed out to the
// threads of one pool, each folder hung from its parent by name, a listed
// folder's descriptor lent to its subfolders, each folder read only while
// it is still the one its parent listed, and a file of several hard links
// counted once when a walk asks. The per-folder reading itself is
// `walker::Reader`'s; what a walk keeps, skips or counts is its visitor's.
#pragma once

#include <sys/stat.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shell/file_io.hpp"
#include "shell/mount_ids.hpp"
#include "shell/op_slot.hpp"
#include "shell/walker.hpp"
#include "storage/filesystem_scanner.hpp"

namespace tree_walk {

using filesystem_scanner::DevIno;

// A folder of a walk (`N`, the walk's own record, derives from
// `Folder<N>`). It holds only its name (the root: its whole path); the path
// is put together from the parents when a text needs it, so a deep tree
// costs memory by the folders waiting, not by their paths. The walk owns
// it from the moment it is handed over until it and every folder below it
// are done.
template <class N>
struct Folder {
    N* parent = nullptr;
    std::string name;
    DevIno key;
    std::atomic<int> lent{-1};          // this folder's descriptor, while lent
    std::atomic<uint32_t> unopened{0};  // subfolders not yet opened
    std::atomic<uint32_t> pending{1};   // its own reading and the subfolders not yet done
};

// The path of a folder of the walk.
template <class N>
std::string path_of(const N* node) {
    std::vector<const std::string*> names;
    size_t length = 0;
    for (; node; node = node->parent) {
        names.push_back(&node->name);
        length += node->name.size() + 1;
    }
    std::string path;
    path.reserve(length);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty() && path.back() != '/') path.push_back('/');
        path += **it;
    }
    return path;
}

// The identity of what a stat record describes.
inline DevIno key_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The reader of the thread: its buffer serves folder after folder, walk
// after walk (a step of a walk never waits on another's).
inline walker::Reader& thread_reader() {
    static thread_local walker::Reader reader(64 * 1024);
    return reader;
}

// What one walk shares between its threads: where it may go, its budget of
// descriptors lent at one time, and the files of several links already
// counted.
class Walk {
  public:
    // `follow_root`: a root that is a link to a folder is read as that
    // folder (its key then being the folder's).
    Walk(walker::Scope scope, int lend_max, bool follow_root = false)
        : scope_(std::move(scope)), budget_(lend_max), follow_root_(follow_root) {}

    const walker::Scope& scope() const { return scope_; }

    // Whether the subfolder `e` (its metadata `st`) lies within the walk's
    // bounds: another file system, or under the mount bound a mount of this
    // one (a bind mount), is outside.
    bool inside(walker::Entry& e, const struct stat& st) const {
        if (scope_.rules().bounds != walker::Bounds::mount) return scope_.inside(st);
        auto look = file_io::look_at(e.folder(), e.name());
        return look && scope_.inside(*look);
    }

    // Whether the file `st` describes is met for the first time: a file of
    // several hard links is counted once per walk, a link always.
    bool first_sight(const struct stat& st) {
        if (S_ISLNK(st.st_mode) || st.st_nlink <= 1) return true;
        std::lock_guard lock(seen_mu_);
        return seen_.insert(key_of(st)).second;
    }

    // One subfolder of `parent` has been opened (or never will be): the
    // last one ends the loan of the parent's descriptor.
    template <class N>
    void opened_child(N* parent) {
        if (!parent || parent->unopened.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        int fd = parent->lent.exchange(-1);
        if (fd < 0) return;
        ::close(fd);
        budget_.fetch_add(1);
    }

    // The folder of `node`, from its parent's lent descriptor, else by its
    // path however long (in pieces past PATH_MAX), never through a link but
    // for a root the walk follows; closed when it cannot be opened or is
    // one of the kernel's pseudo file systems the rules keep out. Whether
    // it is still the folder listed is `read`'s to tell. The caller tells
    // the parent the child was opened (`opened_child`) once this returns.
    template <class N>
    file_io::Fd open(N* node) {
        std::expected<file_io::Fd, int> fd = std::unexpected(0);
        if (!node->parent) {
            fd = follow_root_ ? walker::open_following(node->name, walker::Key{})
                              : walker::open_path(node->name, walker::Key{});
        } else {
            const int from = node->parent->lent.load(std::memory_order_acquire);
            fd = from >= 0 ? walker::open_at(from, node->name.c_str(), walker::Key{})
                           : walker::open_path(path_of(node), walker::Key{});
        }
        if (!fd) return {};
        const bool crossed = !node->parent || node->parent->key.dev != node->key.dev;
        if (!scope_.readable(fd->get(), crossed)) return {};
        return std::move(*fd);
    }

    // Reads the folder `node` open at `fd` with `each(walker::Entry&)`, only
    // when it is still the folder its parent listed: its own "." and its
    // ".." in the listing's first batch tell, else its metadata. Once that
    // is known and before any entry, `begin()` answers whether to read on.
    // `same` false: another folder stood in its place, and none of its
    // entries was seen; `begun` false: `begin` kept it unread. `failed`: the
    // errno of a read that failed part way.
    struct Read {
        bool same = false;
        bool begun = false;
        int failed = 0;
    };
    template <class N, class Begin, class Each>
    Read read(walker::Reader& reader, N* node, int fd, Begin&& begin, Each&& each) {
        bool checked = false, same = false, begun = false;
        auto confirm = [&] {
            checked = true;
            if (node->parent && reader.self_ino() == node->key.ino &&
                reader.parent_ino() == node->parent->key.ino) {
                same = true;
            } else {
                struct stat self {};
                same = ::fstat(fd, &self) == 0 && key_of(self) == node->key;
            }
            begun = same && begin();
            return begun;
        };
        const int failed = reader.read(fd, [&](walker::Entry& e) -> bool {
            if (!checked && !confirm()) return false;
            each(e);
            return true;
        });
        if (!checked) confirm();
        return {same, begun, begun ? failed : 0};
    }

    // After `node` was read with `subfolders` subfolders to open: its
    // descriptor is lent to them while the budget allows, else closed now.
    template <class N>
    void lend(N* node, file_io::Fd& fd, size_t subfolders) {
        node->unopened.store(static_cast<uint32_t>(subfolders));
        if (subfolders > 0) {
            if (budget_.fetch_sub(1) > 0)
                node->lent.store(fd.release(), std::memory_order_release);
            else
                budget_.fetch_add(1);
        }
        fd.reset();
    }

  private:
    walker::Scope scope_;
    std::atomic<int> budget_;
    bool follow_root_;
    std::mutex seen_mu_;
    std::unordered_set<DevIno, filesystem_scanner::DevInoHash> seen_;
};

// The subfolders a visitor keeps of the folder being read, walked after it.
template <class N>
class Below {
  public:
    Below(N& parent, std::vector<N*>& list) : parent_(parent), list_(list) {}
    // A subfolder to walk: its record, for the visitor to fill in.
    N& add(std::string_view name, DevIno key) {
        auto child = std::make_unique<N>();
        child->parent = &parent_;
        child->name = name;
        child->key = key;
        list_.push_back(child.get());
        return *child.release();
    }
    size_t size() const { return list_.size(); }

  private:
    N& parent_;
    std::vector<N*>& list_;
};

// The most threads a pool of a walk's own has.
inline constexpr size_t MOST_THREADS = 64;

// The threads a walk runs on.
struct Pool {
    // 0: those of the pool the caller runs in (the process-wide one, or an
    // arena the caller entered); else a pool of the walk's own of exactly
    // this many threads (at most MOST_THREADS), whatever the processors.
    size_t threads = 0;
};

// Why a walk ended before its end.
struct Failure {
    enum class Kind {
        pool,  // its own pool could not be made
        step,  // a step failed (its text); the walk stopped there
    };
    Kind kind;
    std::string what;
};

// The parallel walk: folders are taken by the threads of the pool, each
// with a visitor of its own (made by `make()` the first time the thread
// takes a folder of the walk), so that what a visitor gathers needs no lock.
// A thread goes on with the first subfolder of the folder it read and hands
// the others to the pool. The visitor `V` answers for a folder `N`:
//
//   bool enter(N&)       before it is opened: false leaves it unread
//                        (optional);
//   bool begin(N&)       it is the folder listed, before its entries: false
//                        leaves them unread (optional);
//   void entry(N&, walker::Entry&, Below<N>&)   each of its entries: a
//                        subfolder to walk goes into the Below;
//   void end(N&, int failed)   after its entries (failed: the errno of a read
//                        that failed part way, else 0);
//   void unread(N&)      it could not be opened, may not be read, or another
//                        folder stood in its place;
//   void finished(N&)    it and every folder below it are done, the root
//                        last; also for a folder left unread (optional).
//
// The token is looked at before each folder: once it is no longer live,
// the folders still waiting are finished unread, which ends the walk
// within one folder's reading per thread. A visitor runs no parallel work
// of its own.
template <class N, class V>
class Parallel {
  public:
    template <class Make>
    Parallel(Walk& walk, const OpToken& cancel, Make&& make)
        : walk_(walk), cancel_(cancel), slots_([make] {
              return Slot{make(), {}};
          }) {}

    // Walks from `root` (its name the whole path, its key its identity) on
    // `pool`, and returns once every folder is done.
    std::expected<void, Failure> run(std::unique_ptr<N> root, Pool pool) {
        auto body = [&] {
            tbb::task_group group;
            group_ = &group;
            run_from(root.release());
            group.wait();
        };
        if (pool.threads == 0) {
            body();
        } else {
            // The walk's own threads may outnumber the processors (reading
            // threads wait on the disk), which the pool's workers do not by
            // default: while it runs, they may be as many as the largest
            // pool asks. One value for every walk, since the smallest of
            // those alive would hold.
            std::optional<tbb::global_control> allow;
            std::optional<tbb::task_arena> arena;
            try {
                allow.emplace(
                    tbb::global_control::max_allowed_parallelism,
                    std::max<size_t>(MOST_THREADS,
                                     static_cast<size_t>(tbb::info::default_concurrency())));
                arena.emplace(static_cast<int>(std::min(pool.threads, MOST_THREADS)));
                arena->initialize();
            } catch (const std::exception& e) {
                return std::unexpected(Failure{Failure::Kind::pool, e.what()});
            }
            arena->execute(body);
        }
        std::lock_guard lock(failure_mu_);
        if (failure_) return std::unexpected(Failure{Failure::Kind::step, *failure_});
        // Every folder holds its parent until it is done: a root still held
        // once no work is left would give totals that miss what it holds.
        if (!root_done_.load())
            return std::unexpected(Failure{Failure::Kind::step, "folders left unfinished"});
        return {};
    }

    // Calls `each(V&)` with the visitor of every thread that took part.
    template <class Each>
    void visitors(Each&& each) {
        for (auto& slot : slots_) each(slot.visitor);
    }

  private:
    struct Slot {
        V visitor;
        std::vector<N*> below;
    };

    void run_from(N* node) noexcept {
        while (node) node = step(node);
    }

    bool stopping() const { return failed_.load(std::memory_order_relaxed) || !cancel_.live(); }

    void fail(std::exception_ptr e) noexcept {
        std::string what = "?";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = x.what();
        } catch (...) {
        }
        std::lock_guard lock(failure_mu_);
        if (!failure_) failure_ = std::move(what);
        failed_.store(true);
    }

    // Reads one folder and hands out its subfolders; answers the one this
    // thread goes on with. Nothing it meets leaves it: a failure stops the
    // walk, and the folders met so far are still finished.
    N* step(N* node) noexcept {
        bool told_parent = false, lent = false;
        std::vector<N*>* below = nullptr;
        N* next = nullptr;
        try {
            Slot& slot = slots_.local();
            V& v = slot.visitor;
            below = &slot.below;
            below->clear();
            bool enter = !stopping();
            if constexpr (requires { v.enter(*node); })
                if (enter) enter = v.enter(*node);
            if (!enter) {
                told_parent = true;
                walk_.opened_child(node->parent);
            } else {
                file_io::Fd fd = walk_.open(node);
                told_parent = true;
                walk_.opened_child(node->parent);
                Walk::Read read;
                if (fd) {
                    Below<N> kept(*node, *below);
                    read = walk_.read(
                        thread_reader(), node, fd.get(),
                        [&] {
                            if constexpr (requires { v.begin(*node); })
                                return v.begin(*node);
                            else
                                return true;
                        },
                        [&](walker::Entry& e) { v.entry(*node, e, kept); });
                }
                if (!fd || !read.same) {
                    v.unread(*node);
                } else if (read.begun) {
                    v.end(*node, read.failed);
                    walk_.lend(node, fd, below->size());
                    lent = true;
                    // The others go to the pool last first, so that this
                    // thread's own queue yields them in listing order.
                    for (size_t i = below->size(); i-- > 1;) {
                        N* sub = (*below)[i];
                        node->pending.fetch_add(1, std::memory_order_relaxed);
                        try {
                            group_->run([this, sub] { run_from(sub); });
                        } catch (...) {
                            node->pending.fetch_sub(1, std::memory_order_relaxed);
                            throw;
                        }
                        (*below)[i] = nullptr;
                    }
                    if (!below->empty()) {
                        node->pending.fetch_add(1, std::memory_order_relaxed);
                        next = below->front();
                        below->front() = nullptr;
                    }
                }
            }
        } catch (...) {
            fail(std::current_exception());
            if (!told_parent) walk_.opened_child(node->parent);
            if (below) {
                for (N* sub : *below) {
                    if (!sub) continue;
                    if (lent) walk_.opened_child(node);
                    delete sub;
                }
                below->clear();
            }
        }
        if (below) below->clear();
        finish(node);
        return next;
    }

    // Drops one hold on `node`: the last one finishes it, then its parent's
    // hold, and so on up (a loop: a deep chain must not unwind on the stack).
    void finish(N* node) noexcept {
        while (node && node->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            try {
                V& v = slots_.local().visitor;
                if constexpr (requires { v.finished(*node); }) v.finished(*node);
            } catch (...) {
                fail(std::current_exception());
            }
            N* up = node->parent;
            if (!up) root_done_.store(true);
            delete node;
            node = up;
        }
    }

    Walk& walk_;
    const OpToken cancel_;
    tbb::enumerable_thread_specific<Slot> slots_;
    tbb::task_group* group_ = nullptr;
    std::atomic<bool> failed_{false};
    std::atomic<bool> root_done_{false};
    std::mutex failure_mu_;
    std::optional<std::string> failure_;
};

}  // namespace tree_walk
