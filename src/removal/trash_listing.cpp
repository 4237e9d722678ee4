/*
 * Lists, measures and empties the trash folders it is given. `list` turns information files into
 * items and `strays` finds the stored copies that have none; the two `purge` functions remove what
 * each found. `empty` takes both lists before it removes anything, and `info_of` counts and sizes
 * the same two lists. `measured` wraps an emptying between two readings of the free space, and
 * `own_trash` applies all this to the running user's folders. The trash may change under another
 * program at any moment, so an entry found missing is mostly passed over, not treated as a
 * failure.
 */
#include "removal/trash_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "removal/directory_sizes.hpp"
#include "removal/safe_remove.hpp"
#include "removal/trash_ahead.hpp"
#include "shell/file_io.hpp"
#include "shell/paths.hpp"
#include "shell/space.hpp"
#include "shell/text.hpp"
#include "storage/storage_analyzer.hpp"

namespace trash_manager {

namespace fs = std::filesystem;
using file_io::Fd;

Listing list(const std::vector<TrashDir>& dirs) {
    std::vector<Item> items;
    for (const auto& dir : dirs) {
        fs::path info_dir = dir.dir / "info";
        Fd info(::open(info_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!info) {
            // A trash without an "info" folder has no items. Any other failure ends the whole
            // listing, so a partial list is never taken for a full one.
            if (errno == ENOENT) continue;
            return std::unexpected(errno_text(info_dir, errno));
        }
        auto all = file_io::names_in(info.get());
        if (!all) return std::unexpected(errno_text(info_dir, all.error()));
        std::vector<std::string> names;
        // The length test leaves out a file named just ".trashinfo"; `entry_name` leaves out
        // "..trashinfo" and "...trashinfo", whose stored names would be "." and "..".
        for (auto& n : *all)
            if (n.size() > INFO_EXT.size() && n.ends_with(INFO_EXT) &&
                entry_name(std::string_view(n).substr(0, n.size() - INFO_EXT.size())))
                names.push_back(std::move(n));
        // Sorted within one trash only: the trash folders keep the order of `dirs`.
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            Item item;
            item.id = (info_dir / n).string();
            item.name = n.substr(0, n.size() - INFO_EXT.size());
            // A file that cannot be read still gives an item, without original path or date, so
            // that it can be emptied like the others.
            if (auto content = read_at(info.get(), n)) read_info(*content, dir.topdir, item);
            items.push_back(std::move(item));
        }
    }
    return items;
}

bool stored_there(const Item& item) {
    auto stored = stored_copy(item.id);
    struct stat st {};
    // Leans towards yes: only ENOENT proves the copy gone. A folder that may not be searched, for
    // instance, leaves its items counted as present.
    return !stored || ::lstat(stored->c_str(), &st) == 0 || errno != ENOENT;
}

Listing with_copies(Listing listing) {
    if (listing) std::erase_if(*listing, [](const Item& item) { return !stored_there(item); });
    return listing;
}

// Cheap on purpose of the result's two kinds: a folder answers the number of its direct entries,
// without going down into it, and anything else its size in bytes. A link counts as itself. What
// cannot be read gives the default `Size`.
Size size_of(const Item& item) {
    auto stored = stored_copy(item.id);
    if (!stored) return {};
    struct stat st {};
    if (::lstat(stored->c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode)) return {Size::Bytes, static_cast<uint64_t>(st.st_size)};
    Fd fd(::open(stored->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return {};
    auto names = file_io::names_in(fd.get());
    if (!names) return {};
    return {Size::Entries, names->size()};
}

// One item's failure does not stop the others; only the first message is kept and returned at the
// end.
std::expected<void, std::string> purge(const std::vector<Item>& items) {
    std::optional<std::string> first;
    auto note = [&](std::string msg) {
        if (!first) first = std::move(msg);
    };
    for (const auto& item : items) {
        // The name is used below the "files" descriptor, so one with a slash, or "..", would reach
        // outside that folder.
        if (!entry_name(item.name)) {
            note(errno_text(item.id, EINVAL));
            continue;
        }
        fs::path trash = trash_of(item);
        fs::path files_dir = trash / "files", info_dir = trash / "info";
        Fd files(::open(files_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // With "files" missing there is no copy to remove, but the information file still goes.
        if (!files && errno != ENOENT) {
            note(errno_text(files_dir, errno));
            continue;
        }
        struct stat st {};
        // What is read here is also handed to `remove_entry` with the name, so it must describe
        // the entry before anything is removed.
        const bool copy =
            files && ::fstatat(files.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (files && !copy && errno != ENOENT) {
            note(errno_text(files_dir / item.name, errno));
            continue;
        }
        // The information file goes first: a removal cut short then leaves a
        // copy without one, a stray the next emptying finds, and never an
        // item listed in the trash whose copy is gone or half gone.
        Fd info(::open(info_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const std::string info_name = fs::path(item.id).filename().string();
        // Read before the unlink, as it is the only source for putting the file back when the
        // removal fails.
        std::optional<std::string> text =
            info && copy ? read_at(info.get(), info_name) : std::nullopt;
        // An information file already gone is no failure: the copy must still be removed.
        if (!info || (::unlinkat(info.get(), info_name.c_str(), 0) != 0 && errno != ENOENT)) {
            note(errno_text(item.id, errno));
            continue;
        }
        if (copy) {
            // Tells a removal that failed before taking anything from one that stopped halfway. In
            // the second case the information file is not put back, and the rest of the copy stays
            // as a stray.
            safe_remove::Removed part;
            safe_remove::Options options;
            options.removed = &part;
            auto r = safe_remove::remove_entry(files.get(), item.name, st, options);
            if (!r) {
                note(text::lossy_utf8((files_dir / item.name).native()) + ": " +
                     safe_remove::message(r.error()));
                // Nothing of it went: it stays an item of the trash, with
                // its information file as it was.
                if (!part.any() && text) (void)write_info_at(info.get(), info_name, *text);
                continue;
            }
        }
        // Reached also for an item that had no copy, so nothing is remembered of a name that is no
        // longer in the trash.
        forget_directory_size(trash, item.name);
    }
    if (first) return std::unexpected(*first);
    return {};
}

// The reverse of `list`: starts from "files" and keeps the names with no information file. As
// there, a missing folder is an empty trash and any other failure ends the search.
Strays strays(const std::vector<TrashDir>& dirs) {
    std::vector<Stray> out;
    for (const auto& dir : dirs) {
        fs::path files_dir = dir.dir / "files";
        Fd files(::open(files_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!files) {
            if (errno == ENOENT) continue;
            return std::unexpected(errno_text(files_dir, errno));
        }
        auto names = file_io::names_in(files.get());
        if (!names) return std::unexpected(errno_text(files_dir, names.error()));
        // No "info" folder at all: every stored copy is without its file.
        Fd info(::open((dir.dir / "info").c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!info && errno != ENOENT) return std::unexpected(errno_text(dir.dir / "info", errno));
        std::sort(names->begin(), names->end());
        for (auto& n : *names) {
            if (!entry_name(n)) continue;
            struct stat st {};
            std::string info_name = n + std::string(INFO_EXT);
            // For "a.txt" this looks for "a.txt.trashinfo". Being there is enough: whether it
            // reads plays no part, since `list` makes an item of it anyway.
            if (info && ::fstatat(info.get(), info_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                continue;
            if (info && errno != ENOENT) continue;  // an information file may be there
            out.push_back({dir.dir, std::move(n)});
        }
    }
    return out;
}

std::expected<void, std::string> purge(const std::vector<Stray>& strays) {
    std::optional<std::string> first;
    for (const auto& stray : strays) {
        if (!entry_name(stray.name)) continue;
        fs::path files_dir = stray.dir / "files";
        Fd files(::open(files_dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!files || ::fstatat(files.get(), stray.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // `errno` comes from whichever of the two calls failed. A stray gone since it was
            // found is passed over in silence.
            if (errno != ENOENT && !first) first = errno_text(files_dir / stray.name, errno);
            continue;
        }
        auto r = safe_remove::remove_entry(files.get(), stray.name, st);
        if (!r) {
            if (!first)
                first = text::lossy_utf8((files_dir / stray.name).native()) + ": " +
                        safe_remove::message(r.error());
            continue;
        }
        forget_directory_size(stray.dir, stray.name);
    }
    if (first) return std::unexpected(*first);
    return {};
}

nlohmann::ordered_json to_json(const TrashInfo& info) {
    nlohmann::ordered_json j;
    // An unknown value is written as null, so a reader can tell it from an empty trash, which
    // gives 0.
    j["bytes"] = info.bytes ? nlohmann::ordered_json(*info.bytes) : nlohmann::ordered_json();
    j["items"] = info.items ? nlohmann::ordered_json(*info.items) : nlohmann::ordered_json();
    return j;
}

nlohmann::ordered_json to_json(const EmptyResult& result) {
    nlohmann::ordered_json j;
    j["freedBytes"] = result.freedBytes;
    j["items"] = result.items ? nlohmann::ordered_json(*result.items) : nlohmann::ordered_json();
    return j;
}

TrashInfo info_of(const Listing& listing, const Strays& extra, const Measurer& measure) {
    // Without both lists neither number can be right, so both stay unknown.
    if (!listing || !extra) return {};
    TrashInfo info;
    uint64_t count = 0, total = 0;
    // One folder that cannot be measured makes the total unknown, while the count goes on: files
    // of 100 and 50 bytes plus such a folder give 3 items and no bytes.
    bool known = true;
    // A folder's size comes from `measure`; that of anything else from its
    // own metadata.
    auto add = [&](const std::optional<fs::path>& stored, Size size) {
        if (!known) return;
        if (size.kind == Size::Bytes) {
            total += size.value;
            return;
        }
        struct stat st {};
        // `measure` is called only for a copy that can still be reached; one gone since the
        // listing makes the total unknown.
        if (!stored || ::stat(stored->c_str(), &st) != 0) {
            known = false;
            return;
        }
        auto bytes = measure(*stored);
        if (!bytes) {
            known = false;
            return;
        }
        total += *bytes;
    };
    for (const auto& item : *listing) {
        // An information file without its copy is not an item to the user; `empty` leaves it out
        // of its count in the same way.
        if (!stored_there(item)) continue;
        ++count;
        add(stored_copy(item.id), size_of(item));
    }
    for (const auto& stray : *extra) {
        ++count;
        fs::path stored = stray.dir / "files" / stray.name;
        struct stat st {};
        Size size;
        if (::lstat(stored.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            size = {Size::Bytes, static_cast<uint64_t>(st.st_size)};
        add(stored, size);
    }
    info.items = count;
    if (known) info.bytes = total;
    return info;
}

std::expected<uint64_t, std::string> empty(const std::vector<TrashDir>& dirs,
                                           const std::optional<fs::path>& records) {
    auto listing = list(dirs);
    if (!listing) return std::unexpected(listing.error());
    auto extra = strays(dirs);
    if (!extra) return std::unexpected(extra.error());
    // Read after the listing: a running batch names each of its files in its
    // record before it makes it. Their entries come after; until then the
    // files are the batch's, not leftovers.
    if (records) {
        const auto ahead = written_ahead(*records);
        if (!ahead.empty())
            std::erase_if(*listing, [&](const Item& item) {
                // Both conditions are needed: a file named in a record whose copy has arrived is
                // an ordinary item, and one without a copy that no record names is a leftover to
                // remove.
                return ahead.count({paths::normal_form(trash_of(item).native()),
                                    fs::path(item.id).filename().string()}) &&
                       !stored_there(item);
            });
    }
    // Counted before the purge, since `stored_there` would answer no afterwards. Three items, one
    // without a copy, and two strays give 4, although the third information file is removed too.
    uint64_t count = extra->size();
    for (const auto& item : *listing) count += stored_there(item);
    if (listing->empty() && extra->empty()) return 0;
    auto purged = purge(*listing);
    // Runs even when the first purge failed; the first one's message is then the one returned. As
    // the strays were listed earlier, a copy the first purge left half removed is not tried again
    // here.
    auto swept = purge(*extra);
    if (!purged) return std::unexpected(purged.error());
    if (!swept) return std::unexpected(swept.error());
    return count;
}

// Keeps one path for each device, so `measured` does not add the same freed space twice when two
// trash folders share a file system.
std::vector<fs::path> volumes_of(const std::vector<TrashDir>& dirs) {
    std::vector<fs::path> out;
    std::set<dev_t> seen;
    for (const auto& dir : dirs) {
        // The home trash may not exist yet: its nearest existing folder
        // stands for its file system.
        fs::path p = dir.dir;
        struct stat st {};
        while (::stat(p.c_str(), &st) != 0 && p.has_parent_path() && p.parent_path() != p)
            p = p.parent_path();
        if (seen.insert(st.st_dev).second) out.push_back(p);
    }
    return out;
}

std::expected<EmptyResult, std::string> measured(
    const std::function<std::expected<uint64_t, std::string>()>& empty_op,
    const std::vector<fs::path>& volumes) {
    std::vector<std::optional<uint64_t>> before;
    for (const auto& v : volumes) {
        auto space = platform::disk_space(v.string());
        // A volume whose space cannot be read keeps its place in the list, without a value, so
        // that the indexes still match `volumes`.
        before.push_back(space ? std::optional<uint64_t>(space->available) : std::nullopt);
    }
    auto count = empty_op();
    if (!count) return std::unexpected(count.error());
    EmptyResult result;
    result.items = *count;
    for (size_t i = 0; i < volumes.size(); ++i) {
        auto after = platform::disk_space(volumes[i].string());
        // The values are unsigned: a volume whose free space shrank meanwhile must be skipped or
        // the difference would wrap. From 100 to 160 on one volume and from 80 to 70 on another,
        // 60 bytes are freed.
        if (before[i] && after && after->available >= *before[i])
            result.freedBytes += after->available - *before[i];
    }
    return result;
}

namespace own_trash {

TrashInfo info() {
    // Taken once, so that the items and the strays come from the same set of folders.
    auto dirs = trash_dirs();
    return info_of(list(dirs), strays(dirs), [](const fs::path& stored) -> std::optional<uint64_t> {
        // A cell of its own that never changes: the measurement completes.
        auto m = storage_analyzer::measure_size(stored, op_always());
        if (!m) return std::nullopt;
        return m->bytes;
    });
}

std::expected<uint64_t, std::string> empty() {
    return trash_manager::empty(trash_dirs());
}

}  // namespace own_trash

}  // namespace trash_manager
