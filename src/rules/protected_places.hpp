// The protected places of the roots as the file system knows them: the
// home, the structural folders, the sensitive data, the user's exclusions
// and the trash folders, each by its device and inode (its links followed)
// and by its place in its file system (`platform::place_of`). A promise is
// kept by identity: an item is judged as what it is, however a link, a bind
// mount, a second mount of its file system or an overlay names it. The
// sensitive places are also protected in the homes of the sandboxed apps
// present (`sandboxes::sandboxed_sensitive`).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "rules/risk_classifier.hpp"
#include "shell/places.hpp"

namespace protected_places {

using risk_classifier::Roots;

// Why an item is refused by identity.
enum class Why {
    place_unknown,    // where it lies in its file system cannot be told
    is_protected,     // it is, or lies in, a protected place: `risk` says as what
    holds_protected,  // a folder with a protected place inside it: `place`, as the roots name it
};

struct Finding {
    Why why = Why::place_unknown;
    risk_classifier::Risk risk;
    std::string place;
};

class Reading;

// The item at `path` (absolute, in its normal form, its folders no links),
// whose own metadata is `st`, judged by identity. Refused when where it lies
// in its file system cannot be told; when it, or a folder above it, is by
// device and inode a protected place, or its place in its file system lies
// at or below one's, and `roots` classify it as protected under that place's
// name (the structural folders and the home themselves, whatever lies in the
// sensitive folders, the exclusions and the home trash); when its place lies
// in a volume's trash folder; when its place lies neither at or below the
// home's nor below a volume's, and another mount of its file system names it
// as protected (outside the home: a bind mount of /etc into it, say); and,
// for a folder, when a protected place (the
// sensitive folders, the exclusions, the home, the structural, personal and
// cloud folders, the home trash) lies inside it by identity or by place.
// An item seen through an overlay is judged the same way under each name
// the overlay's layers and mounts give it (`platform::overlay_names`): a
// file shown on an overlay whose upper or lower folder is ~/.ssh is a file
// of ~/.ssh. Nothing when the item may go on to the other checks.
std::optional<Finding> judge(const std::string& path, const struct stat& st, const Roots& roots,
                             Reading& places);

// What the disk said of the roots' protected places when they were read,
// with the identities of the folders the checks met: read once for the
// many checks of a request (the dry run), afresh for each check that acts
// (the cleanup). A place that does not exist protects nothing. One object
// serves one thread.
class Reading {
  public:
    explicit Reading(const Roots& roots);
    Reading(Reading&&) noexcept;
    Reading& operator=(Reading&&) noexcept;
    ~Reading();

    // How many times the protected places were read from the disk: once
    // at construction, once more for the folders above them when a folder
    // is first judged, and once for the mount table when an item is first
    // found outside the home and the volumes in its file system.
    size_t reads() const;

  private:
    friend std::optional<Finding> judge(const std::string&, const struct stat&, const Roots&,
                                        Reading&);
    struct Index;
    std::unique_ptr<Index> index_;
};

}  // namespace protected_places
