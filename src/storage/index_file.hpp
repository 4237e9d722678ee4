// The index file "index.bin": what its bytes are and how they are read
// back. Six bytes of magic, the header's length (8 bytes, little-endian),
// a JSON header (the root, its identity, its totals, the large files, the
// extensions, the folders measured after the scan), then one record of 64
// bytes per folder: device, inode and the six totals. Where the file lives,
// its lock and its durable write are the scanner's (`ScanIndex::save`).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json_fields.hpp"
#include "storage/filesystem_scanner.hpp"

namespace filesystem_scanner {

// The records of the index's header and of the scan's events, each
// described once: written by `to_json` and the header's writer, read back by
// `index_file::parse`.
template <class V, json_fields::Self<DirStats> S>
void fields(V& v, S& s) {
    v("allocated", s.allocated);
    v("logical", s.logical);
    v("files", s.files);
    v("dirs", s.dirs);
    v("denied", s.denied);
    v("cloudOnly", s.cloudOnly);
}
constexpr std::string_view record_name(const DirStats*) {
    return "struct DirStats";
}

template <class V, json_fields::Self<LargeFile> S>
void fields(V& v, S& f) {
    v("path", f.path);
    v("allocated", f.allocated);
    v("logical", f.logical);
    v("modifiedUnix", f.modifiedUnix);
    v("extension", f.extension);
}
constexpr std::string_view record_name(const LargeFile*) {
    return "struct LargeFile";
}

template <class V, json_fields::Self<ExtensionStat> S>
void fields(V& v, S& e) {
    v("extension", e.extension);
    v("files", e.files);
    v("allocated", e.allocated);
}
constexpr std::string_view record_name(const ExtensionStat*) {
    return "struct ExtensionStat";
}

}  // namespace filesystem_scanner

namespace index_file {

using filesystem_scanner::ScanIndex;

// The largest index file read back: a header of 50,000 large files and the
// records of 64 million folders. A larger file is damaged and is not read
// (the next scan writes a new one).
inline constexpr size_t LIMIT = (size_t{256} << 20) + (size_t{64} << 26);

// The header of the file for `index`, whose root is the folder `root`
// describes (its identity is kept, so that a folder put in the root's place
// is not taken for it when the index is read back). The message when the
// root's path cannot be written (not valid UTF-8).
std::expected<std::string, std::string> header_of(const ScanIndex& index, const struct stat& root);

// Writes the whole file to `fd`: the magic, the header's length, `header`
// and the records of `dirs`. 0, or the errno of the write that failed.
int write(int fd, const std::string& header, const filesystem_scanner::DirMap& dirs);

// Asked, once the header is read, for the root it names (its path, and the
// device and inode recorded, the inode when the file has it): the root's
// device now, or the message why the index no longer describes it.
using RootCheck = std::function<std::expected<uint64_t, std::string>(
    const std::string& root, uint64_t dev, std::optional<uint64_t> ino)>;

// Reads an index file's whole bytes back: its form checked ("Unreadable
// index.", "Truncated index.", the header's own errors), then the root, the
// records on the root's recorded device moved to its device now.
std::expected<ScanIndex, std::string> parse(std::string_view bytes, const RootCheck& check);

// Whether what stands at `file` is an index file gone bad: a regular file
// that is not of the index's form, or larger than an index can be. Only its
// header is read. `bytes` receives a damaged file's content when it can be
// read (for a copy where a second name cannot be made).
bool damaged(const std::filesystem::path& file, std::optional<std::string>& bytes);

}  // namespace index_file
