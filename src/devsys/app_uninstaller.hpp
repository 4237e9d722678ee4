// Applications installed as bundles (a folder whose name ends in ".app",
// described by its "Contents/Info.plist") and the data they leave in the
// user's "Library" folder ("leftovers"). This system installs no such
// bundles and keeps no inventory of applications: the applications are not
// listed here. The bundle's identifier is read with "/usr/bin/plutil";
// where that program is absent the leftovers cannot be found.
//
// Nothing here deletes anything: leftovers are removed, when the user
// chooses, by the dry run and the cleanup with their paths and fingerprints.
// The identifier and the bundle's name each become one component of the
// leftover paths, so they are checked first (`valid_identifier`): no
// leftover path can leave the folder it belongs to.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/risk_classifier.hpp"
#include "storage/filesystem_scanner.hpp"
#include "storage/storage_analyzer.hpp"

namespace app_uninstaller {

// The program that reads a bundle's description.
inline constexpr std::string_view PLUTIL = "/usr/bin/plutil";

// The value of `key` in the bundle's "Contents/Info.plist" as `plutil`
// prints it, without the white space around it; nothing when the program
// fails, is missing or prints nothing.
std::optional<std::string> plist_value(const std::string& bundle, const std::string& key,
                                       std::string_view plutil = PLUTIL);

// A name that can be one path component: not empty, no "/", no NUL, no "..",
// not ".".
bool valid_identifier(std::string_view id);

// A place where an application's data may be, before it is measured.
struct Candidate {
    std::string path;
    std::string label;
    bool by_id = false;  // found by the bundle identifier, not by the name alone
};

// The places of the identifier `id` and of the bundle's name `name` (its
// file name without the extension; empty for none) in the folder `library`
// that exist now (their own metadata can be read), in the order of the
// places, without repeats. The places of the name are left out when it is
// not one valid component.
std::vector<Candidate> candidates(const std::string& library, const std::string& id,
                                  const std::string& name);

struct Leftover {
    storage_analyzer::Entry entry;
    std::string note;
    bool recommended = false;
};

// The row's keys, then note and recommended.
nlohmann::ordered_json to_json(const Leftover& leftover);

// The candidates that still exist, measured (from the index when it covers a
// folder), noted and proposed when found by the identifier and holding no
// protected data; largest first, rows without a size last.
std::vector<Leftover> measured(const std::vector<Candidate>& found,
                               const filesystem_scanner::ScanIndex* index,
                               const risk_classifier::Roots& roots);

// The leftovers of the bundle at `bundle` in the protected home's "Library"
// folder. Fails with "Cannot read the app identifier." when its identifier
// cannot be read, and refuses one that is not a valid component.
std::expected<std::vector<Leftover>, std::string> leftovers(
    const std::string& bundle, const filesystem_scanner::ScanIndex* index,
    const risk_classifier::Roots& roots, std::string_view plutil = PLUTIL);

}  // namespace app_uninstaller
