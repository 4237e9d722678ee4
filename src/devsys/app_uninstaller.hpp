// The installed applications of the desktop and the data they leave in the
// user's folders ("leftovers"). Applications are the desktop's launchers
// (Desktop Entry files of the user's and the system's "applications"
// folders), among them those that Flatpak and Snap export, plus the Flatpak
// and Snap applications that were removed but whose per-user data is still
// there. Nothing here deletes anything: leftovers are removed, when the user
// chooses, by the dry run and the cleanup with their paths and fingerprints.
//
// An application's identifier becomes one component of the leftover paths,
// so it is checked first (`valid_identifier`): no leftover path can leave
// the folder it belongs to. The leftovers of an application that is still
// installed or running are listed but never proposed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/risk_classifier.hpp"
#include "storage/filesystem_scanner.hpp"
#include "storage/storage_analyzer.hpp"

namespace app_uninstaller {

enum class Source { desktop, flatpak, snap };
// "desktop", "flatpak", "snap".
std::string_view source_name(Source source);

struct AppRecord {
    std::string name;
    std::string key;                      // the path below, by which the page names the application
    std::string path;                     // its launcher, or the data folder of a removed one
    std::optional<std::string> bundleId;  // its identifier
    std::optional<std::string> publisher;
    std::optional<std::string> version;
    bool apple = false;
    bool running = false;
    uint64_t allocated = 0;  // what its own installation takes, when known
    bool uninstaller = false;
    bool installed = true;
    Source source = Source::desktop;
};

// name, key, path, bundleId, publisher, version, apple, running, allocated,
// uninstaller, installed, source.
nlohmann::ordered_json to_json(const AppRecord& app);

// Where applications and their data live.
struct Places {
    std::string home;
    std::string config;  // the user's configuration folder
    std::string cache;
    std::string data;
    std::string state;
    // The launcher folders, most important first (the first of a name wins).
    std::vector<std::string> app_dirs;
    // The Flatpak installations (each with its "app" folder): the user's, then
    // the system's.
    std::vector<std::string> flatpak_dirs;
    std::string snap_dir;    // where installed snaps are mounted, one folder each
    std::string snap_files;  // where snapd keeps the snap files
};

// The running user's places for `home`: the XDG folders of the desktop
// (XDG_DATA_HOME, XDG_DATA_DIRS...), Flatpak's installations
// (FLATPAK_USER_DIR, FLATPAK_SYSTEM_DIR or their defaults) with their
// exported launchers, and snapd's folders.
Places places_for(const std::string& home);

// What runs now: process names (lower case) and the control groups of the
// processes, where the desktop files each application it starts.
struct Processes {
    std::set<std::string> names;
    std::vector<std::string> groups;
};
Processes processes();

// An identifier that can be one path component: not empty, no "/", no NUL,
// no "..".
bool valid_identifier(std::string_view id);

// One application as the leftovers need it.
struct App {
    Source source = Source::desktop;
    std::string id;
    std::string name;
    // Other names its data may go by (launchers only), each a valid component.
    std::vector<std::string> names;
    std::string program;  // the launcher's program, base name
    bool installed = false;
};

// The application that `path` names: a launcher of one of the launcher
// folders, or a removed application's folder in "~/.var/app" or "~/snap".
// Fails with "Cannot read the app identifier." for any other path or an
// unreadable launcher, and refuses an identifier that is not valid.
std::expected<App, std::string> identify(const Places& places, const std::string& path);

bool running(const App& app, const Processes& now);

// The applications, by name without regard to case. Never fails: what
// cannot be read is left out.
std::vector<AppRecord> list_apps(const Places& places, const Processes& now);

struct Candidate {
    std::string path;
    std::string label;
    bool by_id = false;
};

// Where the application's data may be that exists now, in the order of the
// places, without repeats.
std::vector<Candidate> candidates(const Places& places, const App& app);

struct Leftover {
    storage_analyzer::Entry entry;
    std::string note;
    bool recommended = false;
};

// The row's keys, then note and recommended.
nlohmann::ordered_json to_json(const Leftover& leftover);

// Why no leftover may be proposed now, if any.
enum class Still { gone, installed, running };

// The candidates that still exist, measured (from the index when it covers a
// folder), noted and, unless `still` or protected data inside forbids it,
// proposed when found by the identifier; largest first.
std::vector<Leftover> measured(const std::vector<Candidate>& found,
                               const filesystem_scanner::ScanIndex* index,
                               const risk_classifier::Roots& roots, Still still);

// The leftovers of the application at `path`.
std::expected<std::vector<Leftover>, std::string> leftovers(
    const Places& places, const std::string& path, const filesystem_scanner::ScanIndex* index,
    const risk_classifier::Roots& roots, const Processes& now);

}  // namespace app_uninstaller
