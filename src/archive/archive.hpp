// Verified copies of chosen items to another volume or a cloud-drive
// folder: the destinations offered, the copier that hashes every file as it
// copies it and reads the copy back, and the run over the chosen items.
//
// Each item's copy is built under a private partial name beside its final
// one, created exclusively and never through a link, and is given its final
// name only when every file of it is verified, by a rename that refuses to
// replace anything. A failed copy is removed, and only what the run created
// with it.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/op_slot.hpp"

namespace archive {

// ---- Destinations ----

enum class DestinationKind { googleDrive, pCloud, cloud, volume };

struct Destination {
    DestinationKind kind = DestinationKind::volume;
    std::string name;
    std::string path;
    std::optional<uint64_t> availableBytes;
    std::optional<std::string> note;
};

nlohmann::ordered_json to_json(const Destination& d);

Destination destination(DestinationKind kind, const std::string& name, const std::string& path);
// The pCloud drive of `home` when it is a folder, then the mounted volumes
// that have free space and hold no destination listed before them.
std::vector<Destination> destinations(
    const std::string& home, const std::vector<std::pair<std::string, std::string>>& volumes);
std::vector<Destination> destinations();

// ---- The copier ----

struct ArchiveProgress {
    uint64_t doneBytes = 0;
    uint64_t totalBytes = 0;
    std::string current;
};

// The bytes a copy of `path` is expected to write: a file's length, the sum
// over a folder's entries, 0 for anything else.
uint64_t total_size(const std::string& path);

class Copier {
  public:
    using Progress = std::function<void(const ArchiveProgress&)>;
    Copier(OpToken op, uint64_t total, Progress progress);

    // Copies `source` (a file or a folder tree) to the new name `name` in the
    // folder `target_dir`; nothing may stand at that name. Every file is
    // verified. The message of the first failure, after which whatever the
    // call created is left for the caller to remove.
    std::expected<void, std::string> tree(const std::string& source, int target_dir,
                                          const std::string& name);
    std::expected<void, std::string> file(const std::string& source, int target_dir,
                                          const std::string& name);

    uint64_t files() const { return files_; }
    uint64_t done() const { return done_; }

  private:
    OpToken op_;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    uint64_t files_ = 0;
    Progress progress_;
};

// Removes the tree `name` in `dir` that this program created: folders and
// files only, no link followed, nothing on another device.
void remove_created(int dir, const std::string& name);

// ---- The run ----

enum class ArchiveOutcome { verified, skipped, failed };

struct ArchivedItem {
    std::string path;
    std::optional<std::string> archivedTo;
    ArchiveOutcome outcome = ArchiveOutcome::skipped;
    std::optional<std::string> message;
    uint64_t bytes = 0;
    uint64_t files = 0;
    std::string fingerprint;
};

struct ArchiveReport {
    std::string destination;
    std::vector<ArchivedItem> items;
    uint64_t verified = 0;
    uint64_t bytes = 0;
    bool cancelled = false;
};

nlohmann::ordered_json to_json(const ArchiveProgress& p);
nlohmann::ordered_json to_json(const ArchivedItem& i);
nlohmann::ordered_json to_json(const ArchiveReport& r);
nlohmann::ordered_json journal_record(const ArchiveReport& r);

inline constexpr const char* ARCHIVE_FOLDER = "Vontrel Archive";

// The copy of every item under "Vontrel Archive" of the destination, in
// order; a message when the run cannot start copying. `home` is the user's
// home folder (empty when unknown).
std::expected<ArchiveReport, std::string> run(const std::vector<std::string>& paths,
                                              const std::string& destination,
                                              const std::string& home, const OpToken& op,
                                              const Copier::Progress& progress);

}  // namespace archive
