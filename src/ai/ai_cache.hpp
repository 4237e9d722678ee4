// The answer cache: the last explanation of each item, keyed by what
// identifies the item's state (short path, kind, allocated size and
// modification day), in memory behind a lock and on disk in "ai-cache.json".
// The file is read once, on first use; every change rewrites it whole
// through a temporary file of its own and a rename, private to the user
// (0600), under the lock that every process on the data folder holds for it
// ("ai-cache.json.lock"), starting from the file as it is then.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ai/ai_payload.hpp"
#include "ai/ai_records.hpp"

namespace ai_advisor {

class AiCache {
  public:
    // The most answers the cache holds; a new one pushes out the oldest.
    static constexpr size_t CAPACITY = 2000;
    // The most bytes its file holds: 2000 answers of a few kilobytes each. A
    // larger file is damaged, and is not read (the cache then starts empty).
    static constexpr size_t FILE_BYTES = size_t{64} << 20;

    // `limit`: the most bytes the file may hold (FILE_BYTES; tests give less).
    explicit AiCache(std::filesystem::path path, size_t limit = FILE_BYTES);

    const std::filesystem::path& path() const { return path_; }

    // A copy of the saved answer with `cached` set, or nothing.
    std::optional<Answer> get(const std::string& key);
    // Stores the answer (evicting one of the oldest when full) and rewrites
    // the file; a failed write leaves the map in memory up to date. Answers
    // so long (a provider that ignored its output limit) that the file would
    // pass `limit`, which would make it read as damaged and lose them all,
    // push out the oldest ones until it fits; an answer that cannot fit on
    // its own is not kept.
    void put(const std::string& key, const Answer& answer);
    // Empties the cache and deletes the file.
    void clear();

    // "en|" in English, then the real short path, kind, allocated size and
    // modification date of the item: Some(n) / None, Some("date") / None.
    static std::string key(const std::filesystem::path& path, const std::filesystem::path& home,
                           const AiPayload& payload);

    // The map of a cache file's text; none when any part of it does not read.
    static std::optional<std::unordered_map<std::string, Answer>> parse(std::string_view text);

  private:
    void load_locked();

    std::filesystem::path path_;
    size_t limit_;
    std::mutex mu_;
    std::optional<std::unordered_map<std::string, Answer>> map_;
    // The keys whose answers a failed write left out of the file.
    std::unordered_set<std::string> unsaved_;
};

}  // namespace ai_advisor
