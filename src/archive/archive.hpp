// Verified copies of chosen items to another volume or a cloud-drive
// folder: the destinations offered, the copier that hashes every file as it
// copies it and reads the copy back, and the run over the chosen items.
//
// Each item's copy is built under a private partial name in the archive
// folder (created exclusively, never through a link, private to the user),
// and is moved to its final name only when every file of it is verified and
// nothing it read has changed since, by a rename that refuses to replace
// anything. A failed copy is removed, and only what the run created with
// it. Each partial is recorded in the data folder before it is made, and
// the partials a killed run left are removed by the next run on that
// destination (archive/partials).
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

#include "archive/partials.hpp"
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
    // verified. The copy's top stays private to the user (0600, 0700) until
    // `publish`; what lies below it gets its own mode as it is made. The
    // message of the first failure, after which whatever the call created
    // is left for `remove`. `made`, when given, is told the top of the copy
    // as soon as it is created, before anything is written into it, and
    // answers the name the top has from then on (it may move it), or an
    // errno that ends the copy (the top then goes again).
    using Made = std::function<std::expected<std::string, int>(const struct stat&)>;
    std::expected<void, std::string> tree(const std::string& source, int target_dir,
                                          const std::string& name, const Made& made = {});
    std::expected<void, std::string> file(const std::string& source, int target_dir,
                                          const std::string& name, const Made& made = {});

    // After `tree` (or `file`): nothing it read has changed since. Each file
    // is still the version that was copied (device, inode, size and times)
    // and each folder still holds the names that were copied; else the
    // message naming the first that changed.
    std::expected<void, std::string> unchanged() const;
    // Gives the top of the last copy, at `name` in `target_dir`, the mode it
    // keeps. A copy is never more open than its source: group and others get
    // at most what they have on the source, within 0666 (files) or 0777
    // (folders) less the file-creation mask; the user keeps reading and
    // writing it. A file system without permissions keeps its own.
    void publish(int target_dir, const std::string& name) const;
    // Removes the last copy from `target_dir`, provided `name` is still the
    // very file or folder that copy created (device and inode), with what it
    // holds; no link is followed and no other mount entered.
    void remove(int target_dir, const std::string& name) const;

    uint64_t files() const { return files_; }
    uint64_t done() const { return done_; }

  private:
    // What a copy read of one source entry: a file's version, a folder's
    // names.
    struct Read {
        std::string path;
        struct stat st {};
        std::optional<std::vector<std::string>> names;
    };
    std::expected<void, std::string> copy_tree(const std::string& source, int target_dir,
                                               const std::string& name, bool top);
    std::expected<void, std::string> copy_file(const std::string& source, int target_dir,
                                               const std::string& name, bool top);
    void start(const Made& made);
    std::expected<std::string, int> made_top(int target_dir, const std::string& name,
                                             const struct stat& st);

    OpToken op_;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    uint64_t files_ = 0;
    Progress progress_;
    mode_t mask_ = 077;
    std::vector<Read> read_;
    std::optional<struct stat> top_;  // the copy's top as it was created
    Made made_;
    mode_t top_mode_ = 0;
};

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
// home folder (empty when unknown). A destination or an item whose path
// has a "." or ".." component is refused. The partials are recorded in
// `records`.
std::expected<ArchiveReport, std::string> run(const std::vector<std::string>& paths,
                                              const std::string& destination,
                                              const std::string& home, const OpToken& op,
                                              const Copier::Progress& progress,
                                              const partials::Records& records);

}  // namespace archive
