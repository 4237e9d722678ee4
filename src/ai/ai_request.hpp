// One model call: the request in the provider's API family (the messages API
// or an OpenAI-compatible chat completion), every transport and HTTP failure
// turned into one message, and the reply parsed into the typed answer with
// its token counts and model name. Also the provider's model list, for the
// connection test.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_schemas.hpp"
#include "ai/http_client.hpp"
#include "ai/providers.hpp"

namespace ai_advisor {

// A parsed reply: the answer and what the provider reported with it.
template <class T>
struct Parsed {
    T value;
    uint64_t inputTokens = 0;
    uint64_t outputTokens = 0;
    std::string model;
};

template <class T>
using Reader = std::expected<T, std::string> (*)(const nlohmann::json&);

// The system text of a task's prompt in the current language: the French
// prompt as it is, or with "en français" read "en anglais" and an English
// instruction appended.
std::string system_text(std::string_view prompt);

nlohmann::json anthropic_body(const std::string& model, std::string_view prompt,
                              const std::string& user, const nlohmann::json& schema,
                              uint32_t max_tokens);
nlohmann::json openai_body(const std::string& model, std::string_view prompt,
                           const std::string& user, const nlohmann::json& schema, bool json_mode);

// The message for an answer whose status is not 200.
std::string http_error(long status, const std::string& body, const std::string& label);
// The message for a request that got no answer.
std::string connect_error(const Provider& provider, const http_client::Failure& failure);
// "Unreadable answer from the provider."
std::string unreadable_message();

// The JSON value in a model's answer text, tolerating code fences and text
// around one object.
std::expected<nlohmann::json, std::string> json_in(std::string_view text);

// A messages API reply and a chat-completions reply (status 200, parsed).
std::expected<Parsed<nlohmann::json>, std::string> parse_response(const nlohmann::json& reply);
std::expected<Parsed<nlohmann::json>, std::string> parse_openai(const nlohmann::json& reply);

// Reads the answer of a parsed reply as T; a value that is not one gives the
// unexpected-format message.
template <class T>
std::expected<Parsed<T>, std::string> read_as(std::expected<Parsed<nlohmann::json>, std::string> p,
                                              Reader<T> reader) {
    if (!p) return std::unexpected(p.error());
    auto value = reader(p->value);
    if (!value) return std::unexpected(unexpected_format_message());
    return Parsed<T>{std::move(*value), p->inputTokens, p->outputTokens, std::move(p->model)};
}

// The time limit of a model call: 300 s for a local service, else 120 s.
long request_timeout_ms(const Provider& provider);
// The time limit of the connection test: 20 s.
long test_timeout_ms();

// One model call with the task's prompt, user message, answer schema and
// output limit (the messages API only). Never logs.
std::expected<Parsed<nlohmann::json>, std::string> complete_raw(const Provider& provider,
                                                                std::string_view prompt,
                                                                const std::string& user,
                                                                const nlohmann::json& schema,
                                                                uint32_t max_tokens);

template <class T>
std::expected<Parsed<T>, std::string> complete(const Provider& provider, std::string_view prompt,
                                               const std::string& user,
                                               const nlohmann::json& schema, uint32_t max_tokens,
                                               Reader<T> reader) {
    return read_as(complete_raw(provider, prompt, user, schema, max_tokens), reader);
}

// The estimated price in US dollars: only the messages API's default model
// has one (4 $ per million input tokens, 20 $ per million output tokens).
double cost_usd(const Provider& provider, uint64_t input_tokens, uint64_t output_tokens);
// The model named to the user: the reply's, else the configured one.
std::string reported_model(const Provider& provider, const std::string& reply_model);

// The model ids a provider lists (the connection test): sorted, without
// repeats, at most 300.
std::expected<std::vector<std::string>, std::string> list_models(const Provider& provider);
// The ids of a model list reply (status 200, parsed).
std::vector<std::string> model_ids(const nlohmann::json& reply);

}  // namespace ai_advisor
