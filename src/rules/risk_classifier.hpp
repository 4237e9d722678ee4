// The protected locations of the running user and the risk level of any path.
//
// `Roots` models the home folder, the external volumes, the user's exclusions
// and the per-kind lists of protected folders; `classify` sorts a path into a
// risk level against it. Both are lexical: no link is resolved and no folder
// has to exist. Paths are compared component by component (shell/paths).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json_fields.hpp"
#include "shell/trash_folders.hpp"

namespace risk_classifier {

using Path = std::filesystem::path;

// ---- Risk ----

enum class RiskLevel : uint8_t { protege, personnel, prudence, cache };

// "protege", "personnel", "prudence", "cache".
std::string_view level_name(RiskLevel level);

// The classification of one path. `reason` points at a static text.
struct Risk {
    RiskLevel level = RiskLevel::prudence;
    std::string_view reason;
    bool cloud = false;
};

// The record's field list: {"level", "reason", "cloud"} in this order.
template <class V, json_fields::Self<Risk> S>
void fields(V& v, S& risk) {
    v("level", level_name(risk.level));
    v("reason", risk.reason);
    v("cloud", risk.cloud);
}

nlohmann::ordered_json to_json(const Risk& risk);

// ---- Protected roots ----

// The six standard user folders as the desktop configures them; a folder the
// configuration does not name is absent.
struct UserFolders {
    std::optional<Path> desktop, documents, downloads, pictures, videos, music;
};

// The folders named by the text of a "user-dirs.dirs" file: lines
// XDG_<NAME>_DIR="$HOME/..." or "/...". A value that is the home folder
// itself (the desktop's way of switching a folder off), a relative value or a
// malformed line leaves the folder absent.
UserFolders parse_user_dirs(std::string_view text, const Path& home);

// The user folders of `home` from "$XDG_CONFIG_HOME/user-dirs.dirs" (the
// variable when it is absolute, else home/.config); all absent when the file
// cannot be read.
UserFolders read_user_folders(const Path& home);

// The running user's home folder: HOME when it is set and not empty, else the
// password database's entry, else the empty path.
Path user_home();

struct Roots {
    Path home;
    std::vector<Path> volumes;
    std::vector<Path> exclusions;
    // Where each exclusion really was when the list was set, at the same
    // position (empty where nothing resolved; see exclusions::resolve): an
    // exclusion typed through a link or with ".." protects the place it
    // names as well as its text. May be shorter than `exclusions`.
    std::vector<Path> exclusion_targets;
    // Set, to the settings file, while that file is damaged and its
    // exclusions could not be read: nothing may be cleaned then, as nothing
    // tells what the user protected.
    std::optional<Path> unreadable_exclusions;
    std::vector<Path> structural;
    std::vector<Path> personal;
    std::vector<Path> docs3;
    std::vector<Path> projects;
    std::vector<Path> caches;
    std::vector<Path> sensitive;
    std::vector<Path> cloud;
    // The trash folders of the desktop (the home's, a volume's ".Trash" and
    // ".Trash-UID"): emptying the trash and putting items back are commands
    // of their own, so nothing in them is an item of a cleanup.
    platform::TrashFolders trash{std::string(), std::string()};
    uint8_t os = 2;

    // The roots of a user with that home on that system (0 macOS, 1 Windows,
    // 2 Linux; any other code reads as Linux), from the tables alone; the
    // trash folders are those of home/.local/share.
    static Roots for_os(Path home, uint8_t os);
    // The Linux roots of `home` with the given user folders and the values of
    // the cloud-folder variables (OneDrive, OneDriveCommercial,
    // OneDriveConsumer, those that are set, in that order). No volumes.
    static Roots for_user(Path home, const UserFolders& folders,
                          const std::vector<std::string>& cloud_values);
    // The running user's roots: home, user folders, cloud variables, the
    // trash folders of the data folder and the current external volumes.
    static Roots system();
    // Replaces `volumes` with the current external volumes.
    void refresh_volumes();
};

// The risk of `path` against the roots; `is_dir` comes from metadata read
// without following a final link. Lexical apart from one file test for Cargo
// build folders. Never fails.
Risk classify(const Path& path, bool is_dir, const Roots& roots);

// The risk of whatever lies in a trash folder, in the current language.
Risk trash_risk();

// The roots of the application state behind their reader-writer lock. Every
// user works on a copy; the lock is held only to copy or to swap.
class SharedRoots {
  public:
    SharedRoots() = default;
    explicit SharedRoots(Roots roots) : roots_(std::move(roots)) {}

    Roots copy() const;
    // The roots into `held` when they changed since `seen` (what this
    // answered last; 0: never) and the new count of changes into `seen`: a
    // run that reads them for every item copies them only when they change.
    // True when they were copied.
    bool copy_if_changed(Roots& held, uint64_t& seen) const;
    void replace(Roots roots);
    // Replaces the exclusions (and what they resolve to): the list is known
    // again, so cleanups are no longer held back by a damaged settings file.
    void set_exclusions(std::vector<Path> exclusions, std::vector<Path> targets = {});
    // Refreshes the volumes under the write lock, then answers a copy.
    Roots refresh_volumes();

    // Held by the exclusions command for its whole run, so that two of them
    // never interleave their save and their swap.
    std::mutex& writer() { return writer_; }

  private:
    mutable std::shared_mutex lock_;
    Roots roots_;
    uint64_t changes_ = 1;  // every write counts one
    std::mutex writer_;
};

}  // namespace risk_classifier
