// The AI providers: the built-in presets, the resolution of the user's AI
// settings into the one provider a request goes to, the check of a service
// address, the local-address test and the provider key of the environment.
//
// Nothing here keeps state but the key read from the ".env" files: every
// resolution reads the settings, the secret store and the environment again.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/settings_manager.hpp"

namespace ai_advisor {

// The request family of a provider: the messages API (header key) or an
// OpenAI-compatible chat-completions API (bearer key, when there is one).
enum class Format { anthropic, openAi };

// "anthropic", "openAi".
std::string_view format_name(Format f);

struct Preset {
    std::string_view id;
    std::string_view label;
    Format format;
    std::string_view baseUrl;  // no trailing slash; empty for the custom row
    bool needsKey;
    std::string_view region;  // "us", "eu", "local", "other"
    std::string_view defaultModel;
    bool urlEditable;
    std::string_view policy;  // privacy page, empty when none

    // The address of this row is the user's to give: editable or local.
    bool own_address() const { return urlEditable || region == "local"; }
};

// The nine presets in the order of the page's list.
extern const std::array<Preset, 9> PRESETS;

// {"id", "label", "format", "baseUrl", "needsKey", "region", "defaultModel",
// "urlEditable", "policy"} in this order.
nlohmann::ordered_json to_json(const Preset& p);

// The row whose id equals `id` byte for byte, else the first row.
const Preset& preset_of(std::string_view id);
// The row whose id equals `id` byte for byte, or none.
const Preset* find_preset(std::string_view id);

// The provider a request goes to, resolved from the settings.
struct Provider {
    std::string id;
    std::string label;
    std::string baseUrl;
    std::string model;
    std::optional<std::string> key;
    Format format = Format::anthropic;
};

// The service address the settings resolve to for the row of `aiProvider`:
// the stored address when the row takes one of the user's and it still
// passes `check_base_url` (an address that no longer does resolves to
// nothing, so the provider is not set up), else the row's own address.
std::string resolved_base_url(const settings_manager::Settings& settings);

// The provider of the settings: the row of `aiProvider` ("anthropic" when
// empty or unknown), `resolved_base_url`, the trimmed model or the row's
// default, the key stored for that row and that address (for "anthropic",
// else the environment's key) and the label in the current language. A key
// holding a control character is no key. Reads the secret store.
Provider ai_provider(const settings_manager::Settings& settings);

// The label of a row in the current language (the custom row is stored in
// French only).
std::string label_of(const Preset& p);

// The environment's provider key: ANTHROPIC_API_KEY of the process
// environment, else the one the ".env" files gave; trimmed, and none when
// blank or not valid UTF-8.
std::optional<std::string> api_key();

// Reads ANTHROPIC_API_KEY from the ".env" file of the working folder or of
// its nearest parent that has one, else from the ".env" of `data_dir`, and
// keeps it in memory for `api_key`. Only a regular file that the running
// user owns and alone can write, in a folder they own and alone can write,
// is read: any other ".env" is passed over as if absent (one line on
// standard error says so). Only that one name is taken and the process
// environment is never changed. Reading stops at a file's first line that
// cannot be read; missing or unreadable files are ignored.
void load_env(const std::filesystem::path& data_dir);
// Which value of ANTHROPIC_API_KEY one ".env" text gives, under the rule
// above; none when it does not give one.
std::optional<std::string> env_file_key(std::string_view text);

// Whether `url` points at this machine: an http or https URL, as libcurl's
// URL parser reads it, whose host is exactly "localhost", "127.0.0.1" or
// "[::1]". Text the parser refuses is not local.
bool is_local(std::string_view url);

// The address typed by the user, cleaned (white space trimmed, trailing '/'
// removed), or the one message. It must be an https URL, or an http URL
// that `is_local` accepts; at most 300 bytes; without white space; and one
// that libcurl's URL parser reads.
std::expected<std::string, std::string> check_base_url(std::string_view typed);

// The message of a key refused because it holds a line break or another
// control character.
std::string key_refused_message();

}  // namespace ai_advisor
