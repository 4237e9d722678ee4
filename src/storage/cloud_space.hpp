// Cloud-drive folders: the scan of the files a sync service keeps on this
// disk, and the request to make chosen ones online-only. No sync service of
// this system offers online-only files in a standard way, so the scan
// reports the feature as unsupported and a free request is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cloud_space {

struct Provider {
    std::string name;
    std::string path;
};

struct ProviderStats {
    uint64_t localBytes = 0;
    uint64_t localFiles = 0;
    uint64_t onlineFiles = 0;
};

struct LocalFile {
    std::string path;
    std::string name;
    uint64_t provider = 0;
    uint64_t allocated = 0;
    uint64_t lastUsedUnix = 0;
    std::string fingerprint;
};

// The result of a scan (the "done" variant of the event).
struct Done {
    bool supported = false;
    std::vector<Provider> providers;
    std::vector<ProviderStats> stats;
    std::vector<LocalFile> files;
    bool truncated = false;
};

// One element of a free request: an object {path, fingerprint} or an array
// of exactly those two texts.
struct FreeItem {
    std::string path;
    std::string fingerprint;
};

// The event record with its "kind", keys in ascending order.
nlohmann::json to_json(const Done& d);

std::expected<std::vector<FreeItem>, std::string> items_from_json(const nlohmann::json& v);

// The body of the scan thread: hands its one record to `send`.
void scan(const std::function<void(const Done&)>& send);

// The answer to a free request: always a message on this system.
std::string refuse_free(const std::vector<FreeItem>& items);

}  // namespace cloud_space
