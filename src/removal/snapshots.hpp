// Local Time Machine snapshots of a macOS system and the purgeable space they
// hold, through the system's own tools at fixed paths. On Linux those tools
// are absent: the listing is empty with only the free space of "/" filled
// in, and every deletion is refused as targeting snapshots that no longer
// exist.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snapshots {

// The tools, by their absolute paths.
struct Tools {
    std::string tmutil = "/usr/bin/tmutil";
    std::string shell = "/bin/sh";
    std::string diskutil = "/usr/sbin/diskutil";
    std::string plutil = "/usr/bin/plutil";
    std::string osascript = "/usr/bin/osascript";
    int timeout_ms = 60 * 1000;
    // The administrator prompt stays open while the user decides.
    int prompt_timeout_ms = 10 * 60 * 1000;
};

struct Snapshot {
    std::string name;
    std::string date;
    std::string id;
    bool operator==(const Snapshot&) const = default;
};

struct SnapshotInfo {
    std::vector<Snapshot> snapshots;
    std::optional<uint64_t> containerFree;
    std::optional<uint64_t> available;
    std::optional<uint64_t> purgeable;
};

struct DeleteResult {
    uint64_t deleted = 0;
    uint64_t failed = 0;
    uint64_t freedBytes = 0;
};

// name, date, id.
nlohmann::ordered_json to_json(const Snapshot& s);
// snapshots, containerFree, available, purgeable.
nlohmann::ordered_json to_json(const SnapshotInfo& i);
// deleted, failed, freedBytes.
nlohmann::ordered_json to_json(const DeleteResult& r);

// One line of "tmutil listlocalsnapshots": "com.apple.TimeMachine.STAMP..."
// whose stamp is digits and dashes ending in a dash and six time digits.
std::optional<Snapshot> parse(std::string_view line);

// The snapshots, the container's free space, the available space of "/" and
// the gap between them. Never fails: a tool that cannot run leaves its part
// empty.
SnapshotInfo info(const Tools& tools = {});

// Deletes the listed snapshots among `ids`; those a plain deletion cannot
// remove are tried once more with administrator rights. Fails only when
// none of the ids is a current snapshot.
std::expected<DeleteResult, std::string> delete_snapshots(const std::vector<std::string>& ids,
                                                          const Tools& tools = {});

}  // namespace snapshots
