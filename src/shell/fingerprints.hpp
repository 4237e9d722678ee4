// The identity of one version of a file, from its metadata.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform {

// Modification time in whole seconds since the epoch; 0 before the epoch.
uint64_t mtime_secs(const struct stat& st);

// "device:inode:mtime-ns:size", the identity of one version of a file.
std::string fingerprint(const struct stat& st);
// The fingerprint, ":" and the change time in nanoseconds since the epoch (0
// before it): the identity of a copy that must stay while its duplicates go.
// Any write changes it, even one that puts the modification time back.
std::string kept_fingerprint(const struct stat& st);

}  // namespace platform
