// The JSON Schemas that tell a provider the exact shape of each answer, and
// the checks that bring a model's answer to the values the program knows.
// Schemas are `nlohmann::json` objects, so their keys come out in ascending
// byte order at every level, as the request bodies are written.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ai/ai_records.hpp"
#include "storage/file_search.hpp"

namespace ai_advisor {

nlohmann::json output_schema();   // an Explanation
nlohmann::json summary_schema();  // a GlobalSummary
nlohmann::json search_schema();   // a SearchSpec

using Synonym = std::pair<std::string_view, std::string_view>;

// `text` trimmed, fully lower-cased, with "à" → "a" and "è", "é", "ê" → "e";
// then one of `values` when it equals it, else the right side of the first
// synonym whose left side it equals, else nothing.
std::optional<std::string> norm(std::string_view text, std::span<const std::string_view> values,
                                std::span<const Synonym> synonyms);

// "The model answered in an unexpected format: try another model."
std::string unexpected_format_message();
// "The model did not understand the request: ..."
std::string not_understood_message();

// The explanation with a non-blank "what" and its recommendation and
// confidence brought to their allowed values, or `unexpected_format_message`.
std::expected<Explanation, std::string> checked(Explanation e);

// The search request with its location, kind and sort brought to their
// allowed values, at most 30 cleaned extensions of 1 to 12 bytes and at most
// 10 name parts, or `not_understood_message`.
std::expected<file_search::SearchSpec, std::string> checked_spec(file_search::SearchSpec s);

}  // namespace ai_advisor
