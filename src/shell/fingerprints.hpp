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

// Whether two readings of metadata are of one file: the same device and
// inode, whatever its size and times. An inode is given to another file once
// its own is gone, so this tells a file only while it cannot go meanwhile
// (held open, or met twice within one step); across time,
// `run_records::still_the_file` tells it.
bool same_file(const struct stat& a, const struct stat& b);

// Whether two readings of a file's metadata give the same modification and
// change times, to the nanosecond: a folder whose entries did not change.
bool same_times(const struct stat& a, const struct stat& b);
// Whether two readings of a file's metadata describe one version of it (a
// file read is the one its walk saw, a copy's source is the one hashed): the
// same device, inode and size, and `same_times`. The change time moves with
// every write, also one that puts the modification time back, so a file
// rewritten in place at its size is told by it alone.
bool same_version(const struct stat& a, const struct stat& b);

}  // namespace platform
