// What the trash holds and its emptying: the items listed from their
// information files, the stray entries of "files" that have none, their
// sizes, and their removal for good.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "removal/trash_bins.hpp"
#include "removal/trash_info.hpp"

namespace trash_manager {

using Listing = std::expected<std::vector<Item>, std::string>;

// Every item of the given trash folders, folder by folder, by name within
// one; an information file whose item would be "." or ".." names none. A
// trash folder that does not exist holds nothing; one whose "info" folder
// cannot be read fails the listing with "{folder}: {system text}".
Listing list(const std::vector<TrashDir>& dirs);

// Whether the stored copy of a listed item is there: an information file
// whose copy is gone (emptied by a tool that removes the copy first, or cut
// short) stands for nothing. A copy that cannot be looked at counts as there.
bool stored_there(const Item& item);

// The items of a listing whose stored copy is there: those the trash still
// holds and that can be put back.
Listing with_copies(Listing listing);

// The size the trash reports for an item: a byte count for a file, an entry
// count for a folder, or nothing when the stored copy cannot be read.
struct Size {
    enum Kind { Bytes, Entries, Unknown } kind = Unknown;
    uint64_t value = 0;
};
Size size_of(const Item& item);

// Removes the listed items for good: the information file first, then the
// stored copy (through the descriptor-based remover: no link followed, no
// other volume entered) and its line of "directorysizes". A removal cut
// short (a kill) leaves at worst a stored copy without its information
// file, which no listing gives as an item and the next emptying removes as
// a stray; a copy of which nothing could be removed gets its information
// file back. Goes on after a failure; the first failure's text is answered
// for the whole list.
std::expected<void, std::string> purge(const std::vector<Item>& items);

// An entry of a trash folder's "files" without its information file (left
// by a move cut short, or by another program): not an item of the listing,
// but part of the trash all the same.
struct Stray {
    std::filesystem::path dir;  // the trash folder
    std::string name;           // the entry's name under DIR/files
};
using Strays = std::expected<std::vector<Stray>, std::string>;

// The stray entries of the given trash folders, folder by folder, by name
// within one. A "files" folder that does not exist holds none; one that
// cannot be read fails with "{folder}: {system text}".
Strays strays(const std::vector<TrashDir>& dirs);

// Removes stray entries for good, through the descriptor-based remover,
// with their line of "directorysizes". Goes on after a failure; the first
// failure's text is answered.
std::expected<void, std::string> purge(const std::vector<Stray>& strays);

struct TrashInfo {
    std::optional<uint64_t> bytes;
    std::optional<uint64_t> items;
};
nlohmann::ordered_json to_json(const TrashInfo& info);

struct EmptyResult {
    uint64_t freedBytes = 0;
    std::optional<uint64_t> items;
};
nlohmann::ordered_json to_json(const EmptyResult& result);

// The allocated size of a stored folder; none when it cannot be measured.
using Measurer = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;

// The trash's size and item count from a listing and the stray entries:
// file sizes as the trash reports them, folders measured with `measure`.
// Every stored copy counts, with or without its information file; an
// information file whose stored copy is gone counts for nothing.
TrashInfo info_of(const Listing& listing, const Strays& strays, const Measurer& measure);

// Empties the given trash folders, as the desktop's own emptying does: every
// listed item (an information file without its stored copy included) and
// every stray entry of "files". Answers the number of stored copies removed
// (as `info_of` counts them). With `records` (the folder batches record
// their moves in, `Batch::record_in`), an information file whose stored
// copy is not there yet is left alone while the record of a batch still
// running names it: its entry is on its way.
std::expected<uint64_t, std::string> empty(
    const std::vector<TrashDir>& dirs, const std::optional<std::filesystem::path>& records = {});

// Runs an emptying operation between two readings of the available space of
// every file system in `volumes` (paths on them). `freedBytes` is the sum of
// each file system's growth; one that shrank or could not be read adds 0.
std::expected<EmptyResult, std::string> measured(
    const std::function<std::expected<uint64_t, std::string>()>& empty_op,
    const std::vector<std::filesystem::path>& volumes);

// One path per distinct file system among the trash folders.
std::vector<std::filesystem::path> volumes_of(const std::vector<TrashDir>& dirs);

// The running user's own trash: the folders `trash_dirs()` finds.
namespace own_trash {
// Its size and count. Never fails.
TrashInfo info();
// Empties it.
std::expected<uint64_t, std::string> empty();
}  // namespace own_trash

}  // namespace trash_manager
