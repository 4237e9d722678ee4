// Developer tools and their leftovers: the package managers' caches and the
// developer actions (a package manager's own clean, "cargo clean" in a
// project, the removal of one unused container image), and the code editor
// Cursor's state databases that it set aside as corrupted.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/risk_classifier.hpp"
#include "services/history_manager.hpp"
#include "shell/layouts.hpp"
#include "storage/storage_analyzer.hpp"

namespace developer_tools {

// The development ecosystems whose marker paths exist under home and its
// cache and configuration folders, in a fixed order; "projets" first when
// there is a projects folder (`developer_folders::projects_root`).
std::vector<std::string> developer_signals(const std::filesystem::path& home,
                                           const platform::Layout& layout);
// The same for the running user.
std::vector<std::string> developer_signals();

struct LegacyDb {
    std::string name;  // the file name alone
    uint64_t bytes = 0;
    uint64_t modifiedUnix = 0;  // 0 when unknown or before the epoch
};

// name, bytes, modifiedUnix.
nlohmann::ordered_json to_json(const LegacyDb& db);

// The regular files "state.vscdb.corrupted." followed by digits only in the
// Cursor global storage of that home's configuration folder, largest first
// (listing order among equal sizes). Empty when the folder cannot be read.
std::vector<LegacyDb> legacy_cursor_databases(const std::string& home);

namespace tools {

namespace fs = std::filesystem;

// One package manager: its own clean command (shown and run as it is), the
// question that gives its cache folder, and what the answer is joined with.
struct Tool {
    std::string_view id;
    std::string_view clean;
    std::string_view cache_question;
    std::string_view cache_sub;  // empty: the answer itself
};
extern const std::array<Tool, 3> TOOLS;  // npm, pnpm, yarn

// The time limits of the programs run here; past one, the program and
// everything it started are killed and the action fails with a message that
// names it.
struct Limits {
    int question_ms = 30 * 1000;    // a cache folder, cargo's build folder
    int clean_ms = 15 * 60 * 1000;  // a cache clean, cargo clean
    int docker_ms = 5 * 60 * 1000;  // each run of the container engine
};

struct ToolStatus {
    std::string id;
    std::string command;
    bool available = false;
    std::string cachePath;  // empty when not available
    std::optional<uint64_t> cacheBytes;
};

// id, command, available, cachePath, cacheBytes.
nlohmann::ordered_json to_json(const ToolStatus& s);

struct ToolResult {
    uint64_t freedBytes = 0;
    std::string output;
    // False when the tool was not run at all (its clean-up would have left
    // the project): `output` then says why.
    bool ran = true;
    // Folders the action did not hand to the tool because the tool would
    // have cleaned them outside the project it was asked for: rows for the
    // dry run and the cleanup, the user's to decide.
    std::vector<storage_analyzer::Entry> review;
};

// freedBytes, output, ran, review (rows).
nlohmann::ordered_json to_json(const ToolResult& r);

// The tool's cache folder from its answer: the last line, trimmed, joined
// with the tool's subfolder, when it is an absolute path.
std::optional<fs::path> cache_from_answer(const Tool& tool, std::string_view answer);
// The same, asking the tool through the user's login shell.
std::optional<fs::path> cache_dir(const Tool& tool, const Limits& limits);
ToolStatus status(const Tool& tool, const Limits& limits);
// The three rows, asked in parallel, in table order.
std::vector<ToolStatus> statuses(const Limits& limits);

// Runs the tool's clean command; "Unknown tool." for another id, "{id} is
// not installed." when it names no cache folder.
std::expected<ToolResult, std::string> clean(std::string_view id, const Limits& limits);

// Where `cargo metadata --format-version 1` says the build goes
// ("target_directory" of the last line that is a JSON object).
std::optional<fs::path> cargo_target_dir(std::string_view metadata);

// "cargo clean" in a Cargo project of the user's home. The folder cargo
// would empty is asked of cargo itself first: when it does not lie inside
// the project (a workspace above it, a build folder moved by cargo's
// configuration or environment), or when a git repository lies anywhere
// inside it (or that cannot be told), cargo is not run and the folder comes
// back as a row to review in the dry run.
std::expected<ToolResult, std::string> cargo_clean(const fs::path& folder,
                                                   const risk_classifier::Roots& roots,
                                                   const Limits& limits);

// "sha256:" and 64 hexadecimal digits, in either case.
bool valid_image_id(std::string_view id);

// Removes one image that no container uses, with the engine `program`.
std::expected<ToolResult, std::string> docker_remove_image(std::string_view id,
                                                           const std::string& program,
                                                           const Limits& limits);

struct Action {
    const risk_classifier::Roots& roots;
    Limits limits;
    std::string docker;  // the engine's program
    history_manager::History* history = nullptr;
};

// One action of the page: "tool" (a tool id), "cargo" (a project folder) or
// "docker" (an image id); "Unknown action." otherwise. A success that ran
// its program is journaled ("toolClean", "cargoClean", "dockerImage" with
// the target and the bytes freed); a failure, or an action that gave its
// folder back for review instead of running, is not.
std::expected<ToolResult, std::string> run_action(std::string_view kind, std::string_view target,
                                                  const Action& action);

}  // namespace tools

}  // namespace developer_tools
