#include "removal/safe_remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "shell/fingerprints.hpp"
#include "shell/i18n.hpp"
#include "shell/mount_ids.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

namespace safe_remove {

namespace {

// Descriptors one removal keeps open at most: the item's folder and the
// deepest folders of the walk. Shallower ones are closed and opened again
// (through "..", checked) when the walk climbs back to them.
constexpr size_t MAX_OPEN = 32;

// Opens `name` in `dir` as a folder: no link followed, no mount crossed
// (openat2 where the kernel has it; the callers check the mount anyway).
Fd open_beneath(int dir, const char* name) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    if (errno != ENOSYS && errno != EPERM) return Fd();
    return Fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Why why_of(int err) {
    if (err == ESTALE) return Why::Replaced;
    if (err == EXDEV) return Why::OtherVolume;
    return Why::System;
}

// One folder being emptied.
struct Frame {
    Fd fd;             // closed while the walk is deeper than MAX_OPEN below it
    std::string name;  // in the folder of the frame below ("" for the item)
    struct stat st {};
    std::vector<std::string> names;
    size_t next = 0;
    bool kept = false;  // something inside stays, so the folder cannot go
};

// Empties the item's folder with an explicit stack of frames.
class Emptier {
  public:
    Emptier(const Options& options, const file_io::Look& top) : options_(options), top_(top) {}

    // Empties the folder open at `fd`; the first failure, if any. Each
    // folder's names are read in full before anything in it is removed, so
    // removals do not disturb the listing.
    std::optional<Failure> run(Fd fd) {
        auto names = file_io::names_in(fd.get());
        if (!names) return Failure{Why::System, names.error(), ""};
        frames_.push_back(Frame{std::move(fd), "", top_.st, std::move(*names)});
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            if (f.next < f.names.size()) {
                if (options_.live && !options_.live()) return Failure{Why::Stopped, ECANCELED, ""};
                std::string name = std::move(f.names[f.next++]);
                step(frames_.size() - 1, name);
                continue;
            }
            if (frames_.size() == 1) break;  // the item's own folder: the caller's
            if (!climb()) break;
        }
        return first_;
    }

  private:
    void note(Why why, int err, size_t at, const std::string& name) {
        frames_[at].kept = true;
        if (first_) return;
        std::string where;
        for (size_t i = 1; i <= at; ++i) where += frames_[i].name + "/";
        first_ = Failure{why, err, where + name};
    }

    void count_file(const struct stat& st) {
        if (!options_.removed) return;
        auto& r = *options_.removed;
        r.files += 1;
        r.logical += st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
        if (st.st_nlink > 1 && !linked_.insert({st.st_dev, st.st_ino}).second) return;
        r.allocated += static_cast<uint64_t>(st.st_blocks) * 512;
    }

    // One entry of the folder of frame `at`.
    void step(size_t at, const std::string& name) {
        int dir = frames_[at].fd.get();
        auto e = file_io::look_at(dir, name.c_str());
        if (!e) {
            if (e.error() != ENOENT) note(Why::System, e.error(), at, name);
            return;
        }
        if (S_ISDIR(e->st.st_mode)) {
            if (file_io::other_mount(*e, top_)) return note(Why::OtherVolume, EXDEV, at, name);
            auto child = open_child_dir(dir, name, e->st);
            if (!child) {
                if (child.error() != ENOENT) note(why_of(child.error()), child.error(), at, name);
                return;
            }
            auto names = file_io::names_in(child->get());
            if (!names) return note(Why::System, names.error(), at, name);
            frames_.push_back(Frame{std::move(*child), name, e->st, std::move(*names)});
            while (frames_.size() - closed_below_ > MAX_OPEN) frames_[closed_below_++].fd.reset();
            return;
        }
        // A file bind-mounted over this name is not ours to unlink.
        if (e->mount_root) return note(Why::OtherVolume, EXDEV, at, name);
        if (::unlinkat(dir, name.c_str(), 0) != 0) {
            if (errno != ENOENT) note(Why::System, errno, at, name);
            return;
        }
        count_file(e->st);
    }

    // The top frame is empty (or keeps something): back to its parent, which
    // removes it. False when the parent cannot be reached again.
    bool climb() {
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        size_t at = frames_.size() - 1;
        if (done.kept) {
            frames_[at].kept = true;
            return true;
        }
        if (!frames_[at].fd && !reopen(at, done.fd.get())) {
            // Moved away while the walk was below it: what is left there is
            // out of reach.
            note(Why::Replaced, ESTALE, at - 1, frames_[at].name);
            return false;
        }
        done.fd.reset();
        int dir = frames_[at].fd.get();
        auto now = file_io::look_at(dir, done.name.c_str());
        if (!now) {
            if (now.error() != ENOENT) note(Why::System, now.error(), at, done.name);
            return true;
        }
        if (!platform::same_file(now->st, done.st)) {
            note(Why::Replaced, ESTALE, at, done.name);
            return true;
        }
        if (::unlinkat(dir, done.name.c_str(), AT_REMOVEDIR) != 0) {
            if (errno != ENOENT) note(Why::System, errno, at, done.name);
            return true;
        }
        if (options_.removed) {
            options_.removed->dirs += 1;
            options_.removed->allocated += static_cast<uint64_t>(done.st.st_blocks) * 512;
        }
        return true;
    }

    // Opens the folder of frame `at` again, from its child `child` through
    // "..", else by names from the nearest frame still open; each checked to
    // be the folder that was entered.
    bool reopen(size_t at, int child) {
        Fd up(::openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (up && ::fstat(up.get(), &st) == 0 && platform::same_file(st, frames_[at].st)) {
            frames_[at].fd = std::move(up);
            closed_below_ = at;
            return true;
        }
        size_t k = at;
        while (k > 0 && !frames_[k].fd) --k;
        for (size_t j = k + 1; j <= at; ++j) {
            auto fd = open_child_dir(frames_[j - 1].fd.get(), frames_[j].name, frames_[j].st);
            if (!fd) return false;
            frames_[j].fd = std::move(*fd);
        }
        closed_below_ = k + 1;
        return true;
    }

    const Options& options_;
    const file_io::Look& top_;
    std::vector<Frame> frames_;
    size_t closed_below_ = 1;  // frames [1, closed_below_) have no descriptor
    std::optional<Failure> first_;
    std::set<std::pair<dev_t, ino_t>> linked_;
};

}  // namespace

std::expected<Fd, int> open_dir(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::unexpected(EINVAL);
    Fd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    for (const auto& part : path.relative_path()) {
        std::string c = part.string();
        if (c.empty() || c == ".") continue;
        if (c == "..") return std::unexpected(EINVAL);
        Fd next(::openat(fd.get(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(errno);
        fd = std::move(next);
    }
    return fd;
}

std::expected<Fd, int> open_child_dir(int dir, const std::string& name, const struct stat& seen) {
    Fd fd = open_beneath(dir, name.c_str());
    if (!fd) {
        // The name no longer holds a folder (a link or a file put there
        // since it was looked at): the folder changed since it was listed.
        if (errno == ENOTDIR || errno == ELOOP) return std::unexpected(ESTALE);
        return std::unexpected(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (!platform::same_file(st, seen)) return std::unexpected(ESTALE);
    return fd;
}

std::string message(const Failure& failure) {
    switch (failure.why) {
        case Why::OtherVolume:
            if (failure.where.empty())
                return i18n::tr("Point de montage d'un autre volume.",
                                "Mount point of another volume.");
            return text::subst(i18n::tr("Un autre volume est monté dans ce dossier : {}",
                                        "Another volume is mounted inside this folder: {}"),
                               {text::lossy_utf8(failure.where)});
        case Why::Replaced:
            return i18n::tr("Modifié depuis l'analyse : actualisez la liste avant de le supprimer.",
                            "Changed since the scan: refresh the list before deleting it.");
        case Why::Stopped:
            return i18n::tr(
                "Arrêté en cours de suppression par l'annulation : ce qui était déjà supprimé "
                "l'est définitivement.",
                "Stopped part-way by the cancel: what was already deleted stays deleted.");
        case Why::System:
            break;
    }
    return text::lossy_utf8(process::error_text(failure.err));
}

std::expected<void, Failure> remove_entry(int dir, const std::string& name, const struct stat& seen,
                                          const Options& options) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(Failure{Why::System, EINVAL, ""});
    auto item = file_io::look_at(dir, name.c_str());
    if (!item) return std::unexpected(Failure{Why::System, item.error(), ""});
    if (!platform::same_file(item->st, seen))
        return std::unexpected(Failure{Why::Replaced, ESTALE, ""});
    if (item->mount_root) return std::unexpected(Failure{Why::OtherVolume, EXDEV, ""});
    const auto& st = item->st;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0)
            return std::unexpected(Failure{Why::System, errno, ""});
        if (auto* r = options.removed) {
            r->files += 1;
            r->logical += st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
            r->allocated += static_cast<uint64_t>(st.st_blocks) * 512;
        }
        return {};
    }
    auto parent = file_io::look_at(dir, "");
    if (!parent) return std::unexpected(Failure{Why::System, parent.error(), ""});
    if (file_io::other_mount(*item, *parent))
        return std::unexpected(Failure{Why::OtherVolume, EXDEV, ""});
    auto fd = open_child_dir(dir, name, st);
    if (!fd) return std::unexpected(Failure{why_of(fd.error()), fd.error(), ""});
    if (auto failed = Emptier(options, *item).run(std::move(*fd))) return std::unexpected(*failed);
    // Empty now: the folder itself, if it is still the one examined.
    auto now = file_io::look_at(dir, name.c_str());
    if (!now) return std::unexpected(Failure{Why::System, now.error(), ""});
    if (!platform::same_file(now->st, st))
        return std::unexpected(Failure{Why::Replaced, ESTALE, ""});
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected(Failure{Why::System, errno, ""});
    if (auto* r = options.removed) r->allocated += static_cast<uint64_t>(st.st_blocks) * 512;
    return {};
}

std::expected<void, Failure> remove_path(const std::filesystem::path& path, const struct stat& seen,
                                         const Options& options) {
    // The last component names the entry; "." components and doubled or
    // trailing separators make no difference.
    std::vector<std::string> parts;
    for (const auto& part : path.relative_path()) {
        std::string c = part.string();
        if (c.empty() || c == ".") continue;
        if (c == "..") return std::unexpected(Failure{Why::System, EINVAL, ""});
        parts.push_back(std::move(c));
    }
    if (!path.is_absolute() || parts.empty())
        return std::unexpected(Failure{Why::System, EINVAL, ""});
    std::string name = parts.back();
    std::filesystem::path parent_path = "/";
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent_path /= parts[i];
    auto parent = open_dir(parent_path);
    if (!parent) return std::unexpected(Failure{Why::System, parent.error(), ""});
    return remove_entry(parent->get(), name, seen, options);
}

}  // namespace safe_remove
