// What the dry run and the cleanup share about the items of one request:
// which item another lies inside (or names again under another spelling),
// found by the item's own leading components whatever the number of items,
// and the space they give back, each file counted once however many of its
// names are items.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace nesting {

// The positions of a request's items by their paths, compared component by
// component ("/a/b" holds "/a/b/c" and "/a//b/", never "/a/bc").
class Index {
  public:
    // Adds the item at `position` of the request, its path as it was sent.
    void add(std::string_view path, size_t position);
    bool empty() const { return places_.empty(); }

    // The first position in request order whose path holds `path` strictly
    // (a folder above it).
    std::optional<size_t> first_above(std::string_view path) const;
    // The first position in request order whose path names the same place
    // as `path`, however it is spelt.
    std::optional<size_t> first_at(std::string_view path) const;
    // The first position in request order whose path holds `path` or names
    // its place under another spelling: one written exactly as `path` is
    // does not count.
    std::optional<size_t> first_holding(std::string_view path) const;

  private:
    struct Entry {
        size_t position = 0;
        std::string spelling;
    };
    // The first item at a place and the first one spelt otherwise than it:
    // whatever the spelling asked about, one of the two is the first item
    // spelt otherwise.
    struct Place {
        Entry first;
        std::optional<Entry> first_other;
    };
    std::optional<size_t> first_from(std::string_view path, bool same_place) const;
    std::unordered_map<std::string, Place> places_;
};

// The message of an item refused or skipped because it lies inside the item
// at `enclosing` (its path as sent).
std::string included_message(const std::string& enclosing);

// The space a request's items give back: each file (device and inode) adds
// its bytes and files once, however many of its names are items.
class OncePerFile {
  public:
    // Adds `bytes` and `files` for the file `metadata` describes unless one
    // of its names already did; whether they were added.
    bool add(const struct stat& metadata, uint64_t bytes, uint64_t files = 0);
    uint64_t bytes() const { return bytes_; }
    uint64_t files() const { return files_; }

  private:
    std::set<std::pair<dev_t, ino_t>> seen_;
    uint64_t bytes_ = 0;
    uint64_t files_ = 0;
};

}  // namespace nesting
