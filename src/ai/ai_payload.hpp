// What a provider is told about one file or folder: its metadata only, never
// its contents. The same record is previewed for the user before anything is
// sent, keys the answer cache and becomes the user message of an explanation.
// Names are protected twice: the children of personal, cloud and protected
// folders are never listed, and while names are hidden the path of such an
// item is cut to its first two parts and a generic word.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rules/risk_classifier.hpp"
#include "storage/filesystem_scanner.hpp"

namespace ai_advisor {

struct AiPayload {
    std::string system;     // "macOS", "Windows", "Linux"
    std::string path;       // short path, masked where the rule applies
    std::string kind;       // "dossier", "fichier", "lien symbolique"
    std::string extension;  // regular files only
    std::optional<uint64_t> allocatedBytes;
    std::optional<uint64_t> logicalBytes;
    std::optional<uint64_t> files;
    std::optional<std::string> created;   // "YYYY-MM-DD" in UTC
    std::optional<std::string> modified;  // "YYYY-MM-DD" in UTC
    bool cloudOnly = false;
    risk_classifier::RiskLevel riskLevel = risk_classifier::RiskLevel::prudence;
    std::string riskReason;
    std::vector<std::string> children;
};

// The thirteen keys in order.
nlohmann::ordered_json to_json(const AiPayload& p);

// Whether the names of an item of this risk stay on this machine: personal
// and cloud items, and everything the safety rules protect.
bool private_item(const risk_classifier::Risk& risk);

// The payload of `path` (its metadata read without following a final link).
// `index` is the scan index held (the caller holds its read lock), or null;
// `hide` masks the path of a private item. Fails with "This item no longer
// exists." when the metadata cannot be read.
std::expected<AiPayload, std::string> build_payload(const std::filesystem::path& path,
                                                    const filesystem_scanner::ScanIndex* index,
                                                    const risk_classifier::Roots& roots, bool hide);

// "~" for the home folder, "~/a/b" below it, else the path's full text.
std::string short_path(const std::filesystem::path& path, const std::filesystem::path& home);

// The masking rule: at most the first two parts of `short` (then "…" when
// more than one part is dropped) and the generic word for a folder, a file
// with the extension of `path`, or a file, in the current language.
std::string masked_path(const std::string& short_path, bool folder,
                        const std::filesystem::path& path);

// The word that stands for a private item's name: "folder", "file.pdf",
// "file" (French "dossier", "fichier.pdf", "fichier").
std::string generic_name(bool folder, const std::filesystem::path& path);

// The user message of an explanation: the French header, the payload as
// indented JSON between <element> and </element>.
std::string element_message(const AiPayload& p);

}  // namespace ai_advisor
