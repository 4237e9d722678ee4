#include "devsys/developer_tools.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "shell/platform.hpp"
#include "shell/text.hpp"

namespace developer_tools {

nlohmann::ordered_json to_json(const LegacyDb& db) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = db.name;
    out["bytes"] = db.bytes;
    out["modifiedUnix"] = db.modifiedUnix;
    return out;
}

std::vector<LegacyDb> legacy_cursor_databases(const std::string& home) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::path(platform::layout(home, platform::Os::Linux).config) / "Cursor/User/globalStorage";
    std::vector<LegacyDb> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return found;
    constexpr std::string_view PREFIX = "state.vscdb.corrupted.";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = text::lossy_utf8(it->path().filename().native());
        if (!name.starts_with(PREFIX)) continue;
        if (name.find_first_not_of("0123456789", PREFIX.size()) != std::string::npos) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back(
            LegacyDb{std::move(name), static_cast<uint64_t>(st.st_size), platform::mtime_secs(st)});
    }
    std::ranges::stable_sort(
        found, [](const LegacyDb& a, const LegacyDb& b) { return a.bytes > b.bytes; });
    return found;
}

}  // namespace developer_tools
