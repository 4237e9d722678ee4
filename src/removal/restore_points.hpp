// The system restore points kept by Timeshift or Snapper: listed and deleted
// through the tool's own command line, with administrator rights.
//
// The tools run as root, so nothing the user controls may choose what runs:
// they are looked up only in fixed system folders that the administrator
// owns (never on the user's search path), the elevation helper is started by
// its absolute path, every argument is its own element of the argument
// vector (no command line is assembled from data), and whether the program
// already runs as administrator is the effective user id's answer. Only ids
// that pass the tool's id rule ever reach a tool.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restore_points {

enum class Tool { timeshift, snapper };

// Where the tools are looked for and how they are run with administrator
// rights. Tests point it at a folder of fake tools.
struct System {
    // The folders looked in, in order.
    std::vector<std::string> folders;
    // The owner that a tool and its folder must have; neither may be
    // writable by group or others.
    uid_t owner = 0;
    // The elevation helper, by its absolute path.
    std::string elevation;
    // The shell that runs the fixed Timeshift deletion loop.
    std::string shell;
    // The program already runs as administrator (effective user id 0).
    bool administrator = false;
    int list_timeout_ms = 10 * 60 * 1000;
    int delete_timeout_ms = 60 * 60 * 1000;

    // /usr/sbin, /usr/bin, /sbin and /bin owned by root, /usr/bin/pkexec,
    // /bin/sh, and the effective user id of this process.
    static System this_machine();
};

// The absolute path of a tool of that name in the system's folders, when
// one is a regular file (links followed) that the owner owns, in a folder
// the owner owns, neither writable by group or others.
std::optional<std::string> which(std::string_view name, const System& system);

struct Found {
    Tool tool;
    std::string program;  // absolute path
};

// Timeshift when it is found, else Snapper, else nothing.
std::optional<Found> find_tool(const System& system);
// "Timeshift" or "Snapper", the tool found.
std::optional<std::string> tool_label(const System& system);

// Runs `argv` (an absolute program first) with administrator rights: as it
// is when the program already has them, else through the elevation helper.
// Its standard output, or a message: the system's text when it cannot
// start, the permission message when the helper reports a refusal (126,
// 127), else the last line of its error output or "The command failed.".
std::expected<std::string, std::string> elevated(const std::vector<std::string>& argv,
                                                 const System& system, int timeout_ms);

struct RestorePoint {
    std::string id;
    std::string date;
    std::string description;
    bool operator==(const RestorePoint&) const = default;
};

struct RestoreList {
    std::vector<RestorePoint> points;
    std::optional<uint64_t> used;  // not measured
};

// id, date, description.
nlohmann::ordered_json to_json(const RestorePoint& p);
// points, used.
nlohmann::ordered_json to_json(const RestoreList& l);

// The points of "timeshift --list --scripted" and of "snapper --csvout list
// --columns number,date,description", in output order; lines that are not a
// point are skipped.
std::vector<RestorePoint> parse_timeshift(std::string_view output);
std::vector<RestorePoint> parse_snapper(std::string_view output);

// Timeshift: 19 characters "YYYY-MM-DD_hh-mm-ss" of digits. Snapper: ASCII
// digits, not "0".
bool valid_id(Tool tool, std::string_view id);

std::expected<RestoreList, std::string> list(const System& system);

struct DeleteResult {
    uint64_t deleted = 0;  // ids handed to the tool
    uint64_t failed = 0;   // always 0: the deletion succeeds or fails as a whole
    uint64_t freedBytes = 0;
};

// deleted, failed, freedBytes.
nlohmann::ordered_json to_json(const DeleteResult& r);

// Deletes the points whose ids pass the tool's rule (the others are
// dropped), with one authorisation; the first failing deletion stops the
// rest. `freedBytes` is the growth of the free space of "/".
std::expected<DeleteResult, std::string> delete_points(const std::vector<std::string>& ids,
                                                       const System& system);

}  // namespace restore_points
