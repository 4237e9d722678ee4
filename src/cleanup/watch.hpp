// The background watch: its settings record (the "watch" section of the
// settings file), the report of one check, the small record of when it last
// checked and notified ("watch.json") with its store, the notification
// texts, and the check itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/risk_classifier.hpp"
#include "services/settings_manager.hpp"
#include "shell/op_slot.hpp"
#include "storage/filesystem_scanner.hpp"
#include "storage/storage_analyzer.hpp"

namespace watch {

// The user's watch settings, stored under "watch" in the settings file. No
// range is enforced on reading: 0 is a valid threshold and interval.
struct WatchSettings {
    bool enabled = false;
    uint64_t thresholdMib = 1024;
    uint32_t intervalHours = 6;
    bool autoClean = false;

    bool operator==(const WatchSettings&) const = default;
};

nlohmann::ordered_json to_json(const WatchSettings& settings);

// Read from an object or a positional array; errors name "struct WatchSettings".
std::expected<WatchSettings, std::string> from_json(const nlohmann::json& value);

// The settings' "watch" section.
settings_manager::Section settings_section();
// The watch settings the settings hold.
WatchSettings from_settings(const settings_manager::Settings& settings);
void into_settings(settings_manager::Settings& settings, const WatchSettings& watch);

// What `set_watch` stores: the threshold within 100..102400 MiB, the interval
// within 1..24 hours.
WatchSettings clamped(WatchSettings settings);

// The threshold in bytes (saturated).
uint64_t threshold_bytes(const WatchSettings& settings);

// ---- The report of one check ----

struct WatchItem {
    std::string path;
    std::string fingerprint;
    std::string name;
    uint64_t allocated = 0;
    std::string category;
};

struct WatchReport {
    uint64_t checkedUnix = 0;
    std::vector<WatchItem> items;
    uint64_t totalBytes = 0;
    std::optional<storage_analyzer::Disk> disk;
    bool lowDisk = false;
    std::optional<uint64_t> trashBytes;
    // The user's message when the check could not be written down
    // ("watch.json"): the next start will not know it ran.
    std::optional<std::string> saveError;
};

// Keys in declared order; `disk` and `trashBytes` null when absent,
// `saveError` written only when present.
nlohmann::ordered_json to_json(const WatchItem& item);
nlohmann::ordered_json to_json(const WatchReport& report);

// Whether a disk is low: total not 0 and available below one tenth of it
// (compared as doubles, strictly).
bool is_low(uint64_t total, uint64_t available);

// Over the threshold: the total reaches it, or reaches 100 MiB on a low disk.
bool over_threshold(const WatchReport& report, uint64_t threshold);

// The report without the items whose path is exactly one of `gone`, its
// total summed again. Answers whether anything was removed.
bool forget_paths(WatchReport& report, const std::vector<std::string>& gone);

// ---- When it last checked and notified: "watch.json" ----

struct WatchState {
    uint64_t lastCheckUnix = 0;
    uint64_t lastNotifiedUnix = 0;
    uint64_t lastTrashNotifiedUnix = 0;

    bool operator==(const WatchState&) const = default;
};

// The file's form: one compact object, no line feed.
std::string to_text(const WatchState& state);
// From an object or positional array; errors name "struct WatchState".
std::expected<WatchState, std::string> state_from_json(const nlohmann::json& value);

// The state over "watch.json" in the data folder, read once when the store
// is created. A file that does not read (or is larger than a state can be)
// gives 0, 0, 0 and is kept aside under "watch.json.unreadable-<seconds>" so
// that the next write does not lose it.
// Every update rewrites the whole file under a temporary name of its own and
// renames it over the old one, so a crash leaves either the old state or the
// new one; a missing data folder is created first. Updates hold the lock
// that every process on the data folder holds for it ("watch.json.lock"),
// and start from the file as another process may have left it: each time
// field is the later of the file's and this store's before the change.
class WatchStore {
  public:
    explicit WatchStore(std::filesystem::path data_dir);

    const std::filesystem::path& path() const { return path_; }
    WatchState get() const;
    // Applies `change` and writes the file. A write that fails is reported on
    // standard error and answered as the user's message (the file, the
    // system's reason); the state in memory keeps the change.
    std::expected<void, std::string> update(const std::function<void(WatchState&)>& change);

  private:
    std::filesystem::path path_;
    mutable std::mutex mu_;
    WatchState state_;
};

// ---- Notification texts: {title, body} in the current language ----

using Note = std::pair<std::string, std::string>;
Note notification(const WatchReport& report);
Note trash_notification(uint64_t trash_bytes);
Note auto_clean_notification(uint64_t done, uint64_t freed, bool trash_over,
                             std::optional<uint64_t> trash_bytes);

// ---- Scheduling ----

// The scheduler's decision for one pass: a check is due once the interval
// (at least one hour) has passed since the last one, or one hour on a low
// disk. A clock before the last check counts as no time passed.
bool due(uint64_t now, uint64_t last_check, uint32_t interval_hours, bool low);

// ---- The check ----

// What a check reads of the system besides the scan, replaceable in tests.
struct Probes {
    std::function<std::optional<uint64_t>()> trash_bytes;
    std::function<std::optional<storage_analyzer::Disk>()> disk;
    std::function<uint64_t()> now;
};
// The running user's trash, the disk of "/" and the clock.
Probes system_probes();

// One check: the quick preset of the global cleanup over the index and the
// roots, on one low-priority thread of its own, keeping the recommended
// cache candidates that are not cloud-backed and measured above 0, largest
// first; the trash size and the disk of "/". Nothing when `op` stopped
// meanwhile. Sends no event, writes nothing.
std::optional<WatchReport> check(filesystem_scanner::IndexHolder& index,
                                 const risk_classifier::Roots& roots, const OpToken& op,
                                 const Probes& probes = system_probes());

}  // namespace watch
