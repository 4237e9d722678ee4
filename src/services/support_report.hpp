// The diagnostic report: a short Markdown text a user attaches to a request
// for help with a scan or a permission problem. It is built from values the
// caller gathers (the system's facts, the settings, the last scan's totals,
// the journal) and never sent anywhere by the program.
//
// Paths are masked by default: the home folder becomes "~", and of every
// path only its first folder and the extension of its last name stay. With
// `full`, paths are whole with only the home folder replaced. The home is
// recognised component by component: "/home/ann2" is not inside "/home/ann".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/settings_manager.hpp"
#include "shell/space.hpp"

namespace support_report {

// The totals of the scan index held in memory.
struct LastScan {
    std::string root;
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t allocated = 0;
    uint64_t denied = 0;
    uint64_t cloudOnly = 0;
};

// Facts about the machine, gathered by `system_facts`.
struct System {
    std::string arch;                     // "x86_64"
    std::string name;                     // "Linux (Debian GNU/Linux 12)", empty when unknown
    std::string kernel;                   // the kernel release, empty when unknown
    uint64_t processors = 0;              // logical processors the process may use
    uint64_t memory = 0;                  // physical memory in bytes
    std::optional<platform::Space> disk;  // the file system holding "/"
    bool on_battery = false;
    bool lsof = false;  // one of the known lsof paths is a regular file
};

// The part of the watch settings the report shows.
struct Watch {
    bool enabled = false;
    uint64_t thresholdMib = 0;
    uint64_t intervalHours = 0;
};

struct Inputs {
    std::optional<LastScan> last_scan;
    settings_manager::Settings settings;
    Watch watch;
    // The journal, newest first, as History::list gives it (at most 500).
    std::vector<nlohmann::json> records;
    // Unix seconds of the watch's last check, 0 when none.
    uint64_t last_check_unix = 0;
    // An API key is available for the AI provider the settings select.
    bool key_present = false;
    // The home folder as text ("" when unknown).
    std::string home;
    System system;
    // The time of the report, Unix seconds.
    int64_t now_unix = 0;
};

// The most journal records a report reads, and failure lines it lists.
inline constexpr size_t RECORD_LIMIT = 500;
inline constexpr size_t FAILURE_LIMIT = 20;

// The machine's facts now.
System system_facts();

// The report in the current language; never fails.
std::string build(const Inputs& inputs, bool full);

// How the report shows one path (see the file comment).
std::string mask(std::string_view path, std::string_view home, bool full);

// A free text (a failure message) with its paths masked: with `full`, each
// whole-component occurrence of the home becomes "~"; otherwise everything
// from the first absolute path to the end is masked as one path (trailing
// full stops kept as one).
std::string masked_text(std::string_view text, std::string_view home, bool full);

// A Unix time as the UTC calendar date "YYYY-MM-DD" (negative: 1970-01-01).
std::string date_of(int64_t unix_seconds);

}  // namespace support_report
