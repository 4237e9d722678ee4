// What starts when the user logs in: the desktop's autostart entries (the
// user's own and the system's) and the user's systemd services, each as one
// row that says whether it is on and, for what must stay on, why. Switching
// an item off or on never deletes anything of the user's or the system's:
// a system entry is switched for this user only, through a copy of it in the
// user's autostart folder, and a user service through "systemctl --user".
// Every switch goes into the change journal "startup.json".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/layouts.hpp"

namespace startup_items {

// The line a copy carries when this program made it only to switch a system
// entry off; switching the entry on again removes such a copy.
inline constexpr std::string_view OVERRIDE_MARKER = "X-Vontrel-Override=true";
// The file name of this program's own start-at-login entry (the one the
// background watch writes), the one entry the listing never shows.
inline constexpr std::string_view OWN_ENTRY = "com.vontrel.desktop.desktop";
// The journal keeps at least this many of its newest records.
inline constexpr size_t JOURNAL_KEEP = 200;
// The journal holds a few hundred records of an id and a name each; a
// larger file is damaged, and is not read.
inline constexpr size_t JOURNAL_BYTES = size_t{16} << 20;

struct StartupItem {
    // "xdg|" + file name (a name that is not UTF-8: its text, "#" and the
    // hexadecimal of its bytes), or "systemd|" + unit name.
    std::string id;
    std::string name;
    std::string command;
    std::string location;
    bool system = false;
    bool enabled = true;
    std::optional<std::string> protection;  // why it must stay on
    std::optional<std::string> publisher;   // never known here
    // A desktop entry's file name, its bytes as the folder gives them (not
    // serialised): what a switch writes. Empty for a user service.
    std::string file;

    bool operator==(const StartupItem&) const = default;
};

// id, name, command, location, system, enabled, protected, publisher.
nlohmann::ordered_json to_json(const StartupItem& item);

// One switch, as the journal keeps it.
struct Change {
    uint64_t unix = 0;
    std::string id;
    std::string name;
    bool enabled = false;  // the state the item was switched to

    bool operator==(const Change&) const = default;
};

nlohmann::ordered_json to_json(const Change& change);
// A record with all its keys, each of its type; other keys are skipped.
std::expected<Change, std::string> change_from_json(const nlohmann::json& value);

// The records worth keeping of a journal, newest first: the JOURNAL_KEEP
// newest, and beyond them the newest record of every item that it shows
// switched off (the listing finds switched-off services only through the
// journal, so such a record never goes while the item stays off). Everything
// else beyond the newest JOURNAL_KEEP is dropped.
std::vector<Change> trimmed(std::vector<Change> newest_first);

// The change journal over "startup.json": one JSON array of records, newest
// first. Switches are recorded one at a time, in this process and across
// the processes on the data folder ("startup.json.lock").
class Journal {
  public:
    // `limit`: the most bytes the file may hold (JOURNAL_BYTES; tests give
    // less).
    explicit Journal(std::filesystem::path path, size_t limit = JOURNAL_BYTES)
        : path_(std::move(path)), limit_(limit) {}

    const std::filesystem::path& path() const { return path_; }

    // Every record that reads, newest first (one that does not is left out);
    // empty when the file is missing, cannot be read, is larger than a
    // journal can be or does not hold an array.
    std::vector<Change> read() const;

    // Puts `change` in front of the records, keeps those `trimmed` keeps and
    // writes the file anew through a temporary file of its own. A file with anything
    // that did not read is first kept beside it under
    // "startup.json.unreadable-<seconds>", and is never written over: when it
    // cannot be kept, nothing is written. Nor is a file larger than `limit`,
    // which the next reading would take for a damaged one: EFBIG then, and
    // the records already there stay as they are. Answers 0 or the errno of
    // the write (which callers ignore: a switch stays done).
    int record(const Change& change);

    // Held by a switch from its listing to its last listing, so that two
    // switches never rewrite one entry or the journal at the same time.
    std::mutex& switching() { return switching_; }

  private:
    std::filesystem::path path_;
    size_t limit_;
    std::mutex journal_;
    std::mutex switching_;
};

// The (key, value) pairs of an entry's "[Desktop Entry]" group, in file
// order, duplicates kept.
using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs parse_entry(std::string_view text);
// The value of the first pair with `key`.
std::optional<std::string> value_of(const Pairs& pairs, std::string_view key);

// Whether the entry is on: off when its first "Hidden" is "true", or else its
// first "X-GNOME-Autostart-enabled" is "false".
bool desktop_enabled(const Pairs& pairs);

// Why an item must stay on, judged by words anywhere in its text and
// command (security software, hardware drivers, system and desktop-session
// components), in the current language; nothing for the others.
std::optional<std::string> protection(std::string_view text, std::string_view command);

// Runs "systemctl" with these arguments and answers its standard output or
// the runner's message.
using Systemctl =
    std::function<std::expected<std::string, std::string>(const std::vector<std::string>&)>;

// The real one: "systemctl" on the search path, stopped after 30 seconds.
Systemctl real_systemctl();

// Where the items live.
struct Places {
    // The user's autostart folder, the only one ever written.
    std::string user_dir;
    // The system's autostart folders, most important first; only read.
    std::vector<std::string> system_dirs;
    Systemctl systemctl;
};

// The running user's places for `home`: the autostart folder of the user's
// configuration folder (platform::layout), the "autostart" folder of each
// system configuration folder of the desktop (XDG_CONFIG_DIRS, by default
// "/etc/xdg"), and the real systemctl.
Places places_for(const std::string& home);

// Every item: the system's entries that the user's folder does not
// override, then the user's entries, then the enabled user services and the
// disabled ones this program switched off (known from the journal); without
// this program's own entry; items without a protection first, each group by
// lower-cased name. Never fails: what cannot be read is left out.
std::vector<StartupItem> list(const Places& places, const Journal& journal);

// Switches the item `id` on (`enabled` true) or off and records the switch;
// answers the item as a new listing shows it. A desktop entry is switched
// through the user's copy (the file found by its bytes, never a look-alike),
// written to a temporary sibling and renamed into place; a user copy that is
// a link keeps being one (the file it points to is rewritten, unless it lies
// in a system folder); a user copy that exists but cannot be read is never
// replaced. A copy this program made only to switch a system entry off is
// removed when the entry is switched on again, that very file only (the
// regular file that was read, by device and inode).
std::expected<StartupItem, std::string> set_enabled(const Places& places, Journal& journal,
                                                    const std::string& id, bool enabled);

}  // namespace startup_items
