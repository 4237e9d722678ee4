// The storage commands of the application: the tree scan thread, the scan
// summary, the index file and its restore at start-up.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_state.hpp"
#include "removal/trash_manager.hpp"
#include "storage/filesystem_scanner.hpp"

namespace app {

struct ScanSummary {
    std::string root;
    filesystem_scanner::DirStats stats;
    std::vector<filesystem_scanner::ExtensionStat> extensions;
    uint64_t largeFiles = 0;
    uint64_t finishedUnix = 0;
    uint64_t durationMs = 0;
};

ScanSummary summary(const filesystem_scanner::ScanIndex& index);
nlohmann::ordered_json to_json(const ScanSummary& s);

// Writes the held index to "index.bin"; a failure goes to standard error and
// is answered as the user's message.
std::expected<void, std::string> persist_index(const AppState& state);

// An item just put back from the trash at `path` returns into the held
// index, measured as it is now, and leaves the trash's totals there with its
// information file (`taken`); the index is written again.
void index_put_back(const AppState& state, const std::filesystem::path& path,
                    const trash_manager::TakenOut& taken);

// After the trash folders `dirs` were emptied, those inside the scanned tree
// are measured again, and the index is written again.
void index_emptied(const AppState& state, const std::vector<trash_manager::TrashDir>& dirs);

// The scan thread's work: scan, journal, install, file, "done" (with
// "indexError", the user's message, when the file could not be written),
// sample.
// `seq` orders installs: an older scan never replaces a newer index.
void run_tree_scan(const App& app, const std::filesystem::path& root, const OpToken& token,
                   uint64_t seq);

// The start-up restore: a disk-usage sample, then the persisted index,
// installed only while no index is held, announced by "index-restored".
void restore_index(const App& app);
// The same on a thread of the state's; the system's text when none can be
// created.
std::expected<void, std::string> start_index_restore(const App& app);

}  // namespace app
