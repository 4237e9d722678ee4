#include "ai/ai_records.hpp"

#include "shell/json_read.hpp"

namespace ai_advisor {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view EXPLANATION_KEYS[] = {"what",           "origin",     "consequence",
                                                 "recommendation", "confidence", "advice"};
constexpr std::string_view ANSWER_KEYS[] = {"explanation",  "model",   "dateUnix", "inputTokens",
                                            "outputTokens", "costUsd", "cached"};
constexpr std::string_view CATEGORY_KEYS[] = {"label",        "items",    "totalBytes",
                                              "checkedBytes", "personal", "examples"};
constexpr std::string_view ACTION_KEYS[] = {"title", "detail", "category"};
constexpr std::string_view SUMMARY_KEYS[] = {"overview", "actions"};

}  // namespace

ordered_json to_json(const Explanation& e) {
    ordered_json out;
    out["what"] = e.what;
    out["origin"] = e.origin;
    out["consequence"] = e.consequence;
    out["recommendation"] = e.recommendation;
    out["confidence"] = e.confidence;
    out["advice"] = e.advice;
    return out;
}

ordered_json to_json(const Answer& a) {
    ordered_json out;
    out["explanation"] = to_json(a.explanation);
    out["model"] = a.model;
    out["dateUnix"] = a.dateUnix;
    out["inputTokens"] = a.inputTokens;
    out["outputTokens"] = a.outputTokens;
    out["costUsd"] = a.costUsd;
    out["cached"] = a.cached;
    return out;
}

ordered_json to_json(const CategorySummary& c) {
    ordered_json out;
    out["label"] = c.label;
    out["items"] = c.items;
    out["totalBytes"] = c.totalBytes;
    out["checkedBytes"] = c.checkedBytes;
    out["personal"] = c.personal;
    out["examples"] = c.examples;
    return out;
}

ordered_json to_json(const SummaryAction& a) {
    ordered_json out;
    out["title"] = a.title;
    out["detail"] = a.detail;
    out["category"] = a.category;
    return out;
}

ordered_json to_json(const GlobalSummary& g) {
    ordered_json out;
    out["overview"] = g.overview;
    out["actions"] = ordered_json::array();
    for (const auto& a : g.actions) out["actions"].push_back(to_json(a));
    return out;
}

ordered_json to_json(const SummaryAnswer& a) {
    ordered_json out;
    out["summary"] = to_json(a.summary);
    out["model"] = a.model;
    out["inputTokens"] = a.inputTokens;
    out["outputTokens"] = a.outputTokens;
    out["costUsd"] = a.costUsd;
    return out;
}

ordered_json to_json(const Interpretation& i) {
    ordered_json out;
    out["spec"] = file_search::to_json(i.spec);
    out["costUsd"] = i.costUsd;
    return out;
}

std::expected<Explanation, std::string> read_explanation(const nlohmann::json& v) {
    Explanation e;
    json_read::Record r(v, "struct Explanation", EXPLANATION_KEYS);
    r.field(0, e.what);
    r.field(1, e.origin);
    r.field(2, e.consequence);
    r.field(3, e.recommendation);
    r.field(4, e.confidence);
    r.field(5, e.advice);
    return r.finish(std::move(e));
}

std::expected<Answer, std::string> read_answer(const nlohmann::json& v) {
    Answer a;
    json_read::Record r(v, "struct Answer", ANSWER_KEYS);
    r.required(0, a.explanation, &read_explanation);
    r.required(1, a.model);
    r.required(2, a.dateUnix);
    r.required(3, a.inputTokens);
    r.required(4, a.outputTokens);
    r.required(5, a.costUsd, &json_read::read_number);
    r.field(6, a.cached);
    return r.finish(std::move(a));
}

std::expected<CategorySummary, std::string> read_category(const nlohmann::json& v) {
    CategorySummary c;
    json_read::Record r(v, "struct CategorySummary", CATEGORY_KEYS);
    r.required(0, c.label);
    r.required(1, c.items);
    r.required(2, c.totalBytes);
    r.required(3, c.checkedBytes);
    r.required(4, c.personal);
    r.required(5, c.examples);
    return r.finish(std::move(c));
}

std::expected<std::vector<CategorySummary>, std::string> read_categories(const nlohmann::json& v) {
    return json_read::list_of(&read_category)(v);
}

std::expected<SummaryAction, std::string> read_action(const nlohmann::json& v) {
    SummaryAction a;
    json_read::Record r(v, "struct SummaryAction", ACTION_KEYS);
    r.required(0, a.title);
    r.required(1, a.detail);
    r.required(2, a.category);
    return r.finish(std::move(a));
}

std::expected<GlobalSummary, std::string> read_summary(const nlohmann::json& v) {
    GlobalSummary g;
    json_read::Record r(v, "struct GlobalSummary", SUMMARY_KEYS);
    r.required(0, g.overview);
    r.required(1, g.actions, json_read::list_of(&read_action));
    return r.finish(std::move(g));
}

}  // namespace ai_advisor
