// The records the AI advisor exchanges with the model and the page: an
// item's explanation and its answer, a cleanup result's categories and its
// summary, and a search request read from a sentence. Each record is written
// in its field order; the readers take an object or an array of the values
// in field order, skip keys they do not know and refuse a wrong type. The
// field lists (ai_records.cpp) name the keys and which ones are required.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "storage/file_search.hpp"

namespace ai_advisor {

struct Explanation {
    std::string what;
    std::string origin;
    std::string consequence;
    std::string recommendation;  // "conserver", "verifier", "supprimable" once checked
    std::string confidence;      // "faible", "moyenne", "elevee" once checked
    std::string advice;
    bool operator==(const Explanation&) const = default;
};

struct Answer {
    Explanation explanation;
    std::string model;
    uint64_t dateUnix = 0;
    uint64_t inputTokens = 0;
    uint64_t outputTokens = 0;
    double costUsd = 0;
    bool cached = false;
    bool operator==(const Answer&) const = default;
};

struct CategorySummary {
    std::string label;
    uint64_t items = 0;
    uint64_t totalBytes = 0;
    uint64_t checkedBytes = 0;
    bool personal = false;
    std::vector<std::string> examples;
    bool operator==(const CategorySummary&) const = default;
};

struct SummaryAction {
    std::string title;
    std::string detail;
    std::string category;
    bool operator==(const SummaryAction&) const = default;
};

struct GlobalSummary {
    std::string overview;
    std::vector<SummaryAction> actions;
    bool operator==(const GlobalSummary&) const = default;
};

struct SummaryAnswer {
    GlobalSummary summary;
    std::string model;
    uint64_t inputTokens = 0;
    uint64_t outputTokens = 0;
    double costUsd = 0;
};

struct Interpretation {
    file_search::SearchSpec spec;
    double costUsd = 0;
};

nlohmann::ordered_json to_json(const Explanation& e);
nlohmann::ordered_json to_json(const Answer& a);
nlohmann::ordered_json to_json(const CategorySummary& c);
nlohmann::ordered_json to_json(const SummaryAction& a);
nlohmann::ordered_json to_json(const GlobalSummary& g);
nlohmann::ordered_json to_json(const SummaryAnswer& a);
nlohmann::ordered_json to_json(const Interpretation& i);

std::expected<Explanation, std::string> read_explanation(const nlohmann::json& v);
std::expected<Answer, std::string> read_answer(const nlohmann::json& v);
std::expected<CategorySummary, std::string> read_category(const nlohmann::json& v);
std::expected<std::vector<CategorySummary>, std::string> read_categories(const nlohmann::json& v);
std::expected<SummaryAction, std::string> read_action(const nlohmann::json& v);
std::expected<GlobalSummary, std::string> read_summary(const nlohmann::json& v);

}  // namespace ai_advisor
