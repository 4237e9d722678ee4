// The AI advisor's operations behind its commands: the status and the
// settings of the provider, the consent, the readiness gate every model
// request passes, the connection test, and the three tasks (an item's
// explanation, a cleanup summary, a search sentence). Each takes the stores
// and state it uses; nothing here keeps state of its own.
//
// What leaves the machine: only after the user's consent for the provider
// and the service address in use, and only metadata whose private names are
// masked (an item's payload, a summary's totals and bare example names, a
// search sentence). The connection test sends nothing but the key.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_cache.hpp"
#include "ai/ai_payload.hpp"
#include "ai/ai_records.hpp"
#include "ai/providers.hpp"
#include "rules/risk_classifier.hpp"
#include "services/settings_manager.hpp"
#include "storage/filesystem_scanner.hpp"

namespace ai_advisor {

// The fixed French prompts of the three tasks.
extern const std::string_view EXPLAIN_PROMPT;
extern const std::string_view SUMMARY_PROMPT;
extern const std::string_view SEARCH_PROMPT;

struct AiStatus {
    bool configured = false;
    bool consent = false;
    std::string provider;
    std::string label;
    std::string model;
    std::string baseUrl;
    bool needsKey = false;
    std::optional<std::string> keyHint;
    std::string region;
    std::string policy;
    bool showNames = false;
};

nlohmann::ordered_json to_json(const AiStatus& s);

// Whether the stored consent covers the provider and the service address
// the settings now resolve to.
bool consent_given(const settings_manager::Settings& s);

// The status of the settings (reads the secret store for the key's hint).
AiStatus ai_status_of(const settings_manager::Settings& s);

// Stores the provider, its address (where the row takes one) and the model,
// and the key when one is given (null keeps it, blank deletes it); the
// consent is left as it is, and covers a changed address no more.
std::expected<AiStatus, std::string> configure(settings_manager::SettingsStore& store,
                                               const std::string& provider,
                                               const std::string& base_url,
                                               const std::string& model,
                                               const std::optional<std::string>& key);

// Records the consent (or its withdrawal) for the provider and address in use.
std::expected<void, std::string> set_consent(settings_manager::SettingsStore& store, bool consent);
std::expected<void, std::string> set_show_names(settings_manager::SettingsStore& store, bool show);

using Opener = std::function<std::expected<void, std::string>(const std::string& url)>;
// Opens the privacy page of the stored provider with `open`.
std::expected<void, std::string> open_policy(settings_manager::SettingsStore& store,
                                             const Opener& open);

// The gate of every model request: the consent for the provider and address
// in use, then a complete setup; gives the provider the request uses.
std::expected<Provider, std::string> ai_ready(settings_manager::SettingsStore& store);

// The connection test: the model ids the provider lists, with the address
// and key typed in the form (else the stored ones). Saves nothing.
std::expected<std::vector<std::string>, std::string> test_connection(
    const std::string& provider, const std::string& base_url,
    const std::optional<std::string>& key);

// What would be sent for the item, built as an explanation builds it.
std::expected<AiPayload, std::string> preview(const std::filesystem::path& path,
                                              filesystem_scanner::IndexHolder& index,
                                              const risk_classifier::Roots& roots,
                                              settings_manager::SettingsStore& store);

// The saved answer of the item as it is now, or nothing.
std::optional<Answer> cached(const std::filesystem::path& path,
                             filesystem_scanner::IndexHolder& index,
                             const risk_classifier::Roots& roots,
                             settings_manager::SettingsStore& store, AiCache& cache);

// The item's explanation: the saved one unless `refresh`, else the
// provider's, checked and saved.
std::expected<Answer, std::string> explain(const std::filesystem::path& path, bool refresh,
                                           filesystem_scanner::IndexHolder& index,
                                           const risk_classifier::Roots& roots,
                                           settings_manager::SettingsStore& store, AiCache& cache);

// The categories as they may leave the machine: no example for a personal
// category; for the others the bare names of the first five, a private
// item's name replaced by its generic word.
std::vector<CategorySummary> sanitize(std::vector<CategorySummary> categories,
                                      const risk_classifier::Roots& roots);
// The user message of a summary.
std::string summary_message(const std::vector<CategorySummary>& sanitized);
std::expected<SummaryAnswer, std::string> summarize(settings_manager::SettingsStore& store,
                                                    std::vector<CategorySummary> categories,
                                                    const risk_classifier::Roots& roots);

// The user message of a search interpretation.
std::string search_message(std::string_view request);
std::expected<Interpretation, std::string> interpret(settings_manager::SettingsStore& store,
                                                     std::string_view query);

}  // namespace ai_advisor
