// The gate every destructive action passes: for one path, either one refusal
// message or the item's metadata, risk and the warnings to show. It only
// reads the file system, never changes it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/protected_places.hpp"
#include "rules/risk_classifier.hpp"
#include "shell/fingerprints.hpp"
#include "shell/open_files.hpp"
#include "shell/paths.hpp"
#include "shell/places.hpp"

namespace cleanup_policy {

using risk_classifier::Path;
using risk_classifier::Risk;
using risk_classifier::Roots;

// What a cleanup does with an item: move it to the trash or delete it for
// good. Written and read as "trash" and "delete".
enum class Action : uint8_t { trash = 0, delete_ = 1 };

std::string_view action_name(Action action);
// Exactly "trash" or "delete" (case-sensitive); anything else is refused.
std::expected<Action, std::string> action_from_json(const nlohmann::json& value);

// A passed check.
struct Checked {
    Path path;  // the item's path in its normal form (no "." component, no trailing separator)
    struct stat metadata {};  // the item's own, a final link not followed
    Risk risk;
    std::vector<std::string> warnings;

    bool is_dir() const { return S_ISDIR(metadata.st_mode); }
};

// The refusal of an item whose path is not valid UTF-8: the page has it
// with its invalid bytes replaced and cannot name it back.
std::string unrepresentable_message();

// Checks one item against its listed fingerprint, the protected roots and
// the process holding it open (`open_by`, when one does), for the cleanup's
// `action` (a permanent deletion of personal data is warned of). The
// refusals come in a fixed order, the most basic problem first; messages
// and warnings are in the current language. Before
// any of them: nothing passes while the roots' exclusions are unknown
// (`cleanups_paused`). The exclusions are compared with the item by their
// text, by what they resolved to when they were set and by what they
// resolve to now; the protected places also by identity
// (`protected_places::judge`), read from the disk afresh for this check.
std::expected<Checked, std::string> check(const Path& path, std::string_view expected_fingerprint,
                                          Action action, const Roots& roots,
                                          const std::optional<std::string>& open_by);
// The same with the protected places as `places` read them: the many checks
// of one request share one reading of the roots' places.
std::expected<Checked, std::string> check(const Path& path, std::string_view expected_fingerprint,
                                          Action action, const Roots& roots,
                                          const std::optional<std::string>& open_by,
                                          protected_places::Reading& places);
// The same with the items' folders and the exclusions resolved through
// `folders`: the checks of one round (a dry run, a group's items before it
// starts, the same just before they go) resolve each folder once.
std::expected<Checked, std::string> check(const Path& path, std::string_view expected_fingerprint,
                                          Action action, const Roots& roots,
                                          const std::optional<std::string>& open_by,
                                          protected_places::Reading& places,
                                          paths::Resolver& folders);

// The copy of a duplicate that must stay when another copy goes: where it is
// and its identity when it was listed (`platform::kept_fingerprint`: the
// fingerprint and the change time).
struct Kept {
    std::string path;
    std::string fingerprint;
};

// The kept copies of the items of one request (`kept_copies`, each counted
// once), read for its many checks: where each lies and the folders and
// places above it are taken from the file system when a check first needs
// them, and kept until `refresh`. One object serves one thread.
class KeptCopies {
  public:
    KeptCopies();
    explicit KeptCopies(const std::vector<std::string>& paths);
    KeptCopies(KeptCopies&&) noexcept;
    KeptCopies& operator=(KeptCopies&&) noexcept;
    ~KeptCopies();

    // The next check reads the copies again.
    void refresh();
    // How many times the copies were read from the file system.
    size_t reads() const;

  private:
    friend std::optional<std::string> check_kept(const Checked&, const std::optional<Kept>&,
                                                 KeptCopies&);
    struct Index;
    Index& index();
    std::vector<std::string> paths_;
    std::unique_ptr<Index> index_;
    size_t reads_ = 0;
};

// The rule that no cleanup removes every copy of a duplicate, for an item
// that passed `check`, just before it goes: refused when the item is, or
// holds, the kept copy of another item of the request (`in_request`;
// where the copy's folder resolves counts as well, and so does a file that
// is the copy's own by its device and inode (bound onto another name, or a
// second link of it), a folder that is, by its device and inode, the copy's
// folder or one above it, however it is named, or in whose place in the file system the copy's
// place lies, whatever mount paths name the two: `platform::place_of`), or when its own kept copy
// is gone, is no longer the file listed (`kept_fingerprint`), is not a regular file, or is the item
// itself or lies inside it (by name, by identity or by place). A folder is refused too when where a
// kept copy that is there lies cannot be told. The refusal names the kept copy; nothing when the
// item may go. The item's own kept copy is read afresh; the others as `in_request` last read them.
std::optional<std::string> check_kept(const Checked& item, const std::optional<Kept>& kept,
                                      KeptCopies& in_request);

// The kept copies that the items of a request name.
template <class Items>
std::vector<std::string> kept_copies(const Items& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
        if (i.keep) out.push_back(i.keep->path);
    return out;
}

// Why no cleanup may run with these roots: their exclusions could not be read
// from a damaged settings file. The message says how to put it right.
std::optional<std::string> cleanups_paused(const Roots& roots);

// How long the open-files program may run before it is stopped.
inline constexpr int OPEN_FILES_TIMEOUT_MS = 20000;

// Of `paths`, the absolute ones whose own metadata (a final link not followed) reads as a
// regular file, in input order and in their normal form.
std::vector<std::string> regular_files(const std::vector<std::string>& paths);

// Which process holds each of the regular files among `paths` open, asked in
// one run. Empty when none is, and also when the question could not be asked.
platform::OpenFiles open_files(const std::vector<std::string>& paths);
// The same, but a question that could not be asked (no lsof, a failure, the
// time-out) is a message instead of an empty answer. Nothing is run, and the
// answer is empty, when no path is a regular file.
std::expected<platform::OpenFiles, std::string> check_open_files(
    const std::vector<std::string>& paths);

// The process name the map holds for `path`, keys compared component by
// component.
std::optional<std::string> holder_of(const platform::OpenFiles& open, std::string_view path);

// The refusal of an item that an unattended cleaning leaves because a
// process whose open files cannot be read (`name`; empty: unknown) may be
// using it.
std::string possibly_open_message(std::string_view name);

// The warning of an item whose open state could not be checked; `why` is the
// reason the open-files question failed.
std::string unchecked_warning(std::string_view why);

// The warnings `check` gives a folder, in the current language: the one of a
// folder that holds a git repository, and the one every folder carries.
std::string repository_warning();
std::string folder_warning();

// The refusal of a folder that an unattended cleaning leaves because a git
// repository lies inside it (`unknown`: whether one does could not be told).
std::string repository_left_message(bool unknown);

}  // namespace cleanup_policy
