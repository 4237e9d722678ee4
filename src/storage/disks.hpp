// The disks screen's figures, read only: the mounted volumes the file manager
// shows with their space, the hidden system partitions it does not show, the
// disk-management tool found, and what the system itself takes up (swap,
// logs, package caches...). Nothing here changes a disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/mounts.hpp"
#include "shell/op_slot.hpp"

namespace disks {

namespace fs = std::filesystem;

// One volume, mounted or hidden.
struct Volume {
    std::string name;
    std::optional<std::string> mount;
    std::string fileSystem;
    uint64_t total = 0;
    std::optional<uint64_t> available;
    uint64_t used = 0;
    std::string_view kind;  // "system", "data", "external" or "hidden"
    bool removable = false;
    bool readOnly = false;
    std::optional<bool> encrypted;  // not known on this system
    std::string note;
};

// name, mount, fileSystem, total, available, used, kind, removable,
// readOnly, encrypted, note.
nlohmann::ordered_json to_json(const Volume& v);

struct DiskOverview {
    std::vector<Volume> volumes;
    std::vector<Volume> hidden;
    std::optional<std::string> diskTool;
    std::optional<std::string> restoreTool;  // none on this system
    std::optional<std::string> restorePoints;
};

// volumes, hidden, diskTool, restoreTool, restorePoints.
nlohmann::ordered_json to_json(const DiskOverview& o);

// The volumes of a mount list: pseudo and system mounts, empty file systems
// and repeated mount points left out; the system volume first, then data
// volumes, then external ones, each by size, largest first.
std::vector<Volume> volumes(const std::vector<platform::MountedFs>& mounted);

namespace linux_hidden {
// Appends the hidden volumes of a block-device list (lsblk's
// "blockdevices", children included, depth first): swap, partitions
// mounted under /boot and partitions without a mount point, LUKS
// containers and LVM members excepted. A value that is not an array adds
// nothing.
void walk(const nlohmann::json& devices, std::vector<Volume>& out);
}  // namespace linux_hidden

// Whether a folder of a search path (a PATH text) holds a regular file of
// that name (links followed); its path when one does.
std::optional<std::string> on_search_path(std::string_view name,
                                          const std::optional<std::string>& search_path);

struct Tool {
    std::string label;  // in the current language
    std::string program;
};

// The first disk-management tool found on the search path: GNOME Disks,
// KDE Partition Manager, GParted.
std::optional<Tool> disk_tool(const std::optional<std::string>& search_path);
// The same on this process's PATH.
std::optional<Tool> disk_tool();

// The disks overview of this machine, read afresh. `restore_points` names
// the restore-point tool installed, which the caller found.
DiskOverview overview(std::optional<std::string> restore_points);

// Starts the disk tool (`which` "disks") without waiting for it.
std::expected<void, std::string> open_tool(std::string_view which);

// ------------------------------------------------------------ system space

struct SystemItem {
    std::string key;
    std::string label;
    std::string note;
    uint64_t bytes = 0;
    bool partial = false;
    std::optional<std::string> path;
};

// key, label, note, bytes, partial, path.
nlohmann::ordered_json to_json(const SystemItem& item);

// One place of the system measured as one row.
struct SystemRow {
    std::string key;
    std::string label;
    std::string note;
    std::vector<fs::path> paths;
    bool shows_path = false;
};

// The rows of this system, in the order they are measured, with texts in
// the language of the moment.
std::vector<SystemRow> system_rows(const fs::path& home);

// Measures the rows on a pool of two threads: each row's existing paths
// (links followed to tell) by allocated size, without crossing into other
// file systems; rows with nothing are left out; largest first, equal sizes
// in row order. Stops early once `op` is no longer live (the caller then
// discards what it gets).
std::vector<SystemItem> system_space(const std::vector<SystemRow>& rows, const OpToken& op);
// The same over this system's rows.
std::vector<SystemItem> system_space(const OpToken& op);

}  // namespace disks
