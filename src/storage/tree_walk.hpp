// The steps of the storage layer's parallel walks of a tree (the scan and
// the measure), each walk scheduling its folders itself: the folders as
// names hung from their parents, the lending of a listed folder's
// descriptor to its subfolders, the check that a folder read is still the
// one its parent listed, and the rule that counts a file of several hard
// links once. The per-folder reading itself is `walker::Reader`'s.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "shell/file_io.hpp"
#include "shell/mount_ids.hpp"
#include "shell/walker.hpp"
#include "storage/filesystem_scanner.hpp"

namespace tree_walk {

using filesystem_scanner::DevIno;

// A folder of a walk (`N`, the walk's own record, derives from
// `Folder<N>`). It holds only its name (the first one: its whole path); the
// path is put together from the parents when a text needs it, so a deep
// tree costs memory by the folders waiting, not by their paths.
template <class N>
struct Folder {
    N* parent = nullptr;
    std::string name;
    DevIno key;
    std::atomic<int> lent{-1};          // this folder's descriptor, while lent
    std::atomic<uint32_t> unopened{0};  // subfolders not yet opened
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

// What one walk shares between its threads: where it may go, its budget of
// descriptors lent at one time, and the files of several links already
// counted.
class Walk {
  public:
    Walk(walker::Scope scope, int lend_max) : scope_(std::move(scope)), budget_(lend_max) {}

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
    // path however long (in pieces past PATH_MAX); closed when it cannot be
    // opened. Whether it is still the folder listed is `read`'s to tell.
    template <class N>
    file_io::Fd open(N* node) {
        int from = node->parent ? node->parent->lent.load(std::memory_order_acquire) : -1;
        auto fd = from >= 0 ? walker::open_at(from, node->name.c_str(), walker::Key{})
                            : walker::open_path(path_of(node), walker::Key{});
        opened_child(node->parent);
        return fd ? std::move(*fd) : file_io::Fd();
    }

    // Reads the folder `node` open at `fd` with `each(walker::Entry&)`, only
    // when it is still the folder its parent listed: its own "." and its
    // ".." in the listing's first batch tell, else its metadata. `same`
    // false: another folder stood in its place, and none of its entries was
    // seen. `failed`: the errno of a read that failed part way.
    struct Read {
        bool same = false;
        int failed = 0;
    };
    template <class N, class Each>
    Read read(walker::Reader& reader, N* node, int fd, Each&& each) {
        bool checked = false, same = false;
        auto confirm = [&] {
            checked = true;
            if (node->parent && reader.self_ino() == node->key.ino &&
                reader.parent_ino() == node->parent->key.ino)
                return same = true;
            struct stat self {};
            same = ::fstat(fd, &self) == 0 && key_of(self) == node->key;
            return same;
        };
        const int failed = reader.read(fd, [&](walker::Entry& e) -> bool {
            if (!checked && !confirm()) return false;
            each(e);
            return true;
        });
        if (!checked) confirm();
        return {same, same ? failed : 0};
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
    std::mutex seen_mu_;
    std::unordered_set<DevIno, filesystem_scanner::DevInoHash> seen_;
};

}  // namespace tree_walk
