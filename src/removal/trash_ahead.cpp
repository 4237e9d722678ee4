#include "removal/trash_ahead.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <sstream>

#include "removal/trash_info.hpp"
#include "shell/file_io.hpp"
#include "shell/paths.hpp"

namespace trash_manager {

namespace fs = std::filesystem;
using file_io::Fd;

std::string move_line(const fs::path& trash, const std::string& info_name, dev_t trash_dev,
                      const run_records::Identity& entry, uint64_t allocated,
                      const std::string& original, const std::string& text) {
    return "move " + run_records::hex(trash.native()) + " " + run_records::hex(info_name) + " " +
           std::to_string(trash_dev) + " " + std::to_string(entry.dev) + " " +
           std::to_string(entry.ino) + " " + std::to_string(allocated) + " " +
           run_records::hex(original) + " " + run_records::hex(text) + " " +
           run_records::optional_text(entry.birth) + " " +
           run_records::optional_text(entry.generation) + " end\n";
}

std::optional<bool> still_the_entry(int dir, const std::string& name, const struct stat& st,
                                    const run_records::Identity& entry) {
    if (static_cast<uint64_t>(st.st_dev) != entry.dev ||
        static_cast<uint64_t>(st.st_ino) != entry.ino)
        return false;
    // Only its birth time or its generation is asked: a change time kept
    // with the entry would tell nothing once it moved.
    run_records::Identity told;
    told.dev = entry.dev;
    told.ino = entry.ino;
    told.birth = entry.birth;
    if (!told.birth) {
        if (!entry.generation) return std::nullopt;
        // The entry had one, so it was a file or a folder: anything else
        // on its inode is another.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
        told.generation = entry.generation;
    }
    return run_records::still_the_file(dir, name, st, told);
}

std::string made_line(const fs::path& trash, const std::string& info_name,
                      const run_records::Identity& id) {
    return "made " + run_records::hex(trash.native()) + " " + run_records::hex(info_name) + " " +
           run_records::identity_text(id) + " end\n";
}

namespace {

// What a record tells of one information file.
struct Ahead {
    std::optional<uint64_t> trash_dev;
    // The move, when its line was written.
    bool move = false;
    // The entry moved: its device and inode, and what tells it from a later
    // file on its inode when that was written (its birth time, else its
    // generation).
    run_records::Identity entry;
    uint64_t allocated = 0;
    std::string original, text;
    // The file made, when its line was written.
    bool made = false;
    run_records::Identity made_as;
};

// The files a record names, by trash folder and name. Lines that do not
// read (cut short, or of another form) are passed over; the made lines of
// earlier versions, without the fields after the birth time ("made TRASH
// NAME DEV INO BIRTH end", and before them "TRASH NAME DEV INO BIRTH"),
// still read, their file then told only by the birth time when one was
// written.
std::map<std::pair<std::string, std::string>, Ahead> read_ahead(std::string_view text) {
    std::map<std::pair<std::string, std::string>, Ahead> out;
    std::istringstream lines{std::string(text)};
    std::string line;
    auto named = [](const std::optional<std::string>& trash,
                    const std::optional<std::string>& name) {
        return trash && name && !trash->empty() && (*trash)[0] == '/' &&
               name->ends_with(INFO_EXT) && name->size() > INFO_EXT.size() &&
               name->find('/') == std::string::npos;
    };
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;) f.push_back(std::move(w));
        if ((f.size() == 10 || f.size() == 12) && f[0] == "move" && f.back() == "end") {
            auto trash = run_records::unhex(f[1]), name = run_records::unhex(f[2]);
            auto original = run_records::unhex(f[7]), info = run_records::unhex(f[8]);
            uint64_t tdev = 0;
            Ahead a;
            if (!named(trash, name) || !original || !info ||
                !run_records::read_number(f[3], tdev) ||
                !run_records::read_number(f[4], a.entry.dev) ||
                !run_records::read_number(f[5], a.entry.ino) ||
                !run_records::read_number(f[6], a.allocated))
                continue;
            if (f.size() == 12 && (!run_records::read_optional(f[9], a.entry.birth) ||
                                   !run_records::read_optional(f[10], a.entry.generation)))
                continue;
            Ahead& at = out[{*trash, *name}];
            at.trash_dev = tdev;
            at.move = true;
            at.entry = a.entry;
            at.allocated = a.allocated;
            at.original = std::move(*original);
            at.text = std::move(*info);
            continue;
        }
        const bool made = (f.size() == 7 || f.size() == 10) && f[0] == "made" && f.back() == "end";
        if (!made && f.size() != 5) continue;
        const size_t k = made ? 1 : 0;
        auto trash = run_records::unhex(f[k]), name = run_records::unhex(f[k + 1]);
        run_records::Identity id;
        // The lines of earlier versions end after the birth time.
        const bool read = f.size() == 10 ? run_records::read_identity(f, k + 2, id)
                                         : run_records::read_number(f[k + 2], id.dev) &&
                                               run_records::read_number(f[k + 3], id.ino) &&
                                               run_records::read_optional(f[k + 4], id.birth);
        if (!named(trash, name) || !read) continue;
        Ahead& at = out[{*trash, *name}];
        at.made = true;
        at.made_as = id;
        if (!at.trash_dev) at.trash_dev = id.dev;
    }
    return out;
}

// Whether a trash folder that cannot be found is away with its volume (an
// unmounted volume: the nearest folder above it lies on another device)
// rather than gone from it.
bool volume_away(const fs::path& trash, uint64_t dev) {
    fs::path p = trash;
    struct stat st {};
    while (p.has_parent_path() && p.parent_path() != p) {
        p = p.parent_path();
        if (::lstat(p.c_str(), &st) == 0) return static_cast<uint64_t>(st.st_dev) != dev;
    }
    return true;
}

// Settles what a record names: an information file that is still the one
// written and whose entry never came into the trash goes; one whose entry
// did move is a move to write down (`moved`). Done when nothing of it is
// left to settle; later while a trash folder cannot be reached (its volume
// away) or a file cannot be told. Damaged, before anything is touched, when
// it names a folder that is not one of `trashes`.
run_records::Settled settle_ahead(std::string_view text, const std::vector<TrashDir>& trashes,
                                  std::vector<Moved>& moved) {
    const auto named = read_ahead(text);
    // Every folder the record names is one of the trash folders, or none of
    // it is settled.
    std::map<std::string, std::expected<Fd, int>> bins;
    for (const auto& entry : named) {
        const std::string& bin = entry.first.first;
        if (bins.count(bin)) continue;
        auto opened = open_own_trash(bin, trashes);
        if (!opened && opened.error() == NOT_A_TRASH) return run_records::Settled::damaged;
        bins.emplace(bin, std::move(opened));
    }
    bool settled = true;
    for (const auto& [key, a] : named) {
        const fs::path bin(key.first);
        const std::string& name = key.second;
        const auto& trash = bins.at(key.first);
        if (!trash) {
            // Not there: kept while its volume is away, for when it is back.
            if (trash.error() != ENOENT || !a.trash_dev || volume_away(bin, *a.trash_dev))
                settled = false;
            continue;
        }
        Fd info(::openat(trash->get(), "info", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!info) {
            if (errno != ENOENT) settled = false;
            continue;
        }
        const std::string stored = name.substr(0, name.size() - INFO_EXT.size());
        struct stat st {};
        if (::fstatat(info.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                settled = false;
                continue;
            }
            // No information file, and its entry in the trash: a move whose
            // file could not be written after it was made. It is written
            // again from the record's text, and the move written down; the
            // record stays until the file could be written.
            if (!a.move) continue;
            Fd files(
                ::openat(trash->get(), "files", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat there {};
            if (!files ||
                ::fstatat(files.get(), stored.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) settled = false;
                continue;
            }
            // The text written is the record's own: it must read as the
            // information file of the entry it recorded, and that entry be
            // the very one there.
            Item told;
            read_info(a.text, "/", told);
            // A record that does not tell the entry is taken for none.
            if (told.original_name != fs::path(a.original).filename().string() ||
                !still_the_entry(files.get(), stored, there, a.entry).value_or(false))
                continue;
            moved.push_back(
                {a.original, (bin / "files" / stored).string(), a.allocated, deletion_of(a.text)});
            if (write_info_at(info.get(), name, a.text, nullptr) != 0) settled = false;
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // The very file written: by its identity when that was written down
        // and tells it, else by what it holds, all or the first part of the
        // text it was to hold.
        if (a.made && (run_records::tells(a.made_as) || !a.move)) {
            if (!run_records::still_the_file(info.get(), name, st, a.made_as)) continue;
        } else {
            if (!a.move || static_cast<uint64_t>(st.st_size) > a.text.size()) continue;
            Fd fd(
                ::openat(info.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            auto content =
                fd ? file_io::read_all(fd.get(), nullptr, a.text.size() + 1) : std::nullopt;
            if (!content) {
                settled = false;
                continue;
            }
            if (!a.text.starts_with(*content)) continue;
        }
        Fd files(::openat(trash->get(), "files", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat there {};
        if (files && ::fstatat(files.get(), stored.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            // Its entry moved: a move to write down, when the record says
            // whose (an entry of this name that is another file is not).
            if (a.move && static_cast<uint64_t>(there.st_dev) == a.entry.dev &&
                static_cast<uint64_t>(there.st_ino) == a.entry.ino)
                moved.push_back({a.original, (bin / "files" / stored).string(), a.allocated,
                                 deletion_of(a.text)});
            continue;
        }
        if (errno != ENOENT) {
            settled = false;  // whether it moved cannot be told
            continue;
        }
        if (::unlinkat(info.get(), name.c_str(), 0) != 0 && errno != ENOENT) settled = false;
    }
    return settled ? run_records::Settled::done : run_records::Settled::later;
}

}  // namespace

void sweep_ahead(const fs::path& folder, const std::vector<TrashDir>& trashes,
                 const Unrecorded& write_down) {
    Fd dir = run_records::open_folder(folder, false);
    if (!dir) return;
    run_records::sweep(
        dir.get(), AHEAD_RECORD, AHEAD_LIMIT,
        std::function<run_records::Settled(std::string_view)>([&](std::string_view text) {
            std::vector<Moved> moved;
            auto settled = settle_ahead(text, trashes, moved);
            // Moves written down nowhere else keep the record until they are.
            if (!moved.empty() && !(write_down && write_down(moved)))
                settled = run_records::Settled::later;
            return settled;
        }));
}

std::set<std::pair<std::string, std::string>> written_ahead(const fs::path& folder) {
    std::set<std::pair<std::string, std::string>> out;
    Fd dir = run_records::open_folder(folder, false);
    if (!dir) return out;
    run_records::held(dir.get(), AHEAD_RECORD, AHEAD_LIMIT, [&](std::string_view text) {
        for (const auto& [key, ahead] : read_ahead(text))
            out.emplace(paths::normal_form(key.first), key.second);
    });
    return out;
}

}  // namespace trash_manager
