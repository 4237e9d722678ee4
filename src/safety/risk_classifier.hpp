// Protected roots of the running user and the risk level of any path.
//
// This is the small core the item rows need: the Linux table of protected
// locations, the external volumes, the user's exclusions and the lexical
// classification. The policy check, the dry run and the cleanup build on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace risk_classifier {

enum class RiskLevel : uint8_t { protege, personnel, prudence, cache };

std::string_view level_name(RiskLevel level);

// The classification of one path. `reason` points at a static text.
struct Risk {
    RiskLevel level = RiskLevel::prudence;
    std::string_view reason;
    bool cloud = false;
};

nlohmann::ordered_json to_json(const Risk& risk);

using Path = std::filesystem::path;

struct Roots {
    Path home;
    std::vector<Path> volumes;
    std::vector<Path> exclusions;
    std::vector<Path> structural;
    std::vector<Path> personal;
    std::vector<Path> docs3;
    std::vector<Path> projects;
    std::vector<Path> caches;
    std::vector<Path> sensitive;
    std::vector<Path> cloud;
    uint8_t os = 2;

    // The roots of a user with that home, from the tables alone. Only the
    // Linux table (code 2) is carried; any code builds it.
    static Roots for_os(Path home, uint8_t os);
    // The running user's roots: home and user folders from the desktop,
    // cloud variables and the current external volumes.
    static Roots system();
    // Replaces `volumes` with the current external volumes.
    void refresh_volumes();
};

// Component-wise tests: `p` lies at or below `root`; both name the same path.
bool is_under(std::string_view p, std::string_view root);
bool same_path(std::string_view a, std::string_view b);

// The risk of `path` against the roots; `is_dir` comes from metadata taken
// without following a final link. Never fails.
Risk classify(const Path& path, bool is_dir, const Roots& roots);

}  // namespace risk_classifier
