/*
 * Lists the JSON keys of the records in `fields` templates, so that writing through
 * json_writer::tree and reading through json_read::by_position follow the same names and order.
 * The to_json and read_ functions are thin entries to those two. SummaryAnswer and Interpretation
 * are only written here and have no reader.
 */
#include "ai/ai_records.hpp"

#include "shell/json_fields.hpp"
#include "shell/json_read.hpp"
#include "shell/json_writer.hpp"

namespace ai_advisor {

using json_fields::read;
using json_fields::required;
using nlohmann::ordered_json;

// The constraint on S keeps this overload apart from the other `fields` templates. The order is
// also the position of each value when the record is read from an array, so a key inserted in the
// middle shifts those after it. No key is marked required: checked() later refuses a blank `what`
// or an unknown recommendation or confidence.
template <class V, json_fields::Self<Explanation> S>
void fields(V& v, S& e) {
    v("what", e.what);
    v("origin", e.origin);
    v("consequence", e.consequence);
    v("recommendation", e.recommendation);
    v("confidence", e.confidence);
    v("advice", e.advice);
}

// AiCache::parse gives up on the whole file when one answer does not read, so a new required key
// here would make existing cache files unreadable. `cached` can stay optional because AiCache::get
// sets it on the copy it returns.
template <class V, json_fields::Self<Answer> S>
void fields(V& v, S& a) {
    v("explanation", a.explanation, required, read(&read_explanation));
    v("model", a.model, required);
    v("dateUnix", a.dateUnix, required);
    v("inputTokens", a.inputTokens, required);
    v("outputTokens", a.outputTokens, required);
    v("costUsd", a.costUsd, required, read(&json_read::read_number));
    v("cached", a.cached);
}

template <class V, json_fields::Self<CategorySummary> S>
void fields(V& v, S& c) {
    v("label", c.label, required);
    v("items", c.items, required);
    v("totalBytes", c.totalBytes, required);
    v("checkedBytes", c.checkedBytes, required);
    v("personal", c.personal, required);
    v("examples", c.examples, required);
}

template <class V, json_fields::Self<SummaryAction> S>
void fields(V& v, S& a) {
    v("title", a.title, required);
    v("detail", a.detail, required);
    v("category", a.category, required);
}

template <class V, json_fields::Self<GlobalSummary> S>
void fields(V& v, S& g) {
    v("overview", g.overview, required);
    // The list reader is built from the reader of one action, so each action follows its own field
    // list above.
    v("actions", g.actions, required, read(json_read::list_of(&read_action)));
}

ordered_json to_json(const Explanation& e) {
    return json_writer::tree(e);
}

ordered_json to_json(const Answer& a) {
    return json_writer::tree(a);
}

ordered_json to_json(const CategorySummary& c) {
    return json_writer::tree(c);
}

ordered_json to_json(const SummaryAction& a) {
    return json_writer::tree(a);
}

ordered_json to_json(const GlobalSummary& g) {
    return json_writer::tree(g);
}

template <class V, json_fields::Self<SummaryAnswer> S>
void fields(V& v, S& a) {
    v("summary", a.summary);
    v("model", a.model);
    v("inputTokens", a.inputTokens);
    v("outputTokens", a.outputTokens);
    v("costUsd", a.costUsd);
}

ordered_json to_json(const SummaryAnswer& a) {
    return json_writer::tree(a);
}

// Built by hand because the search request has its own writer in file_search.
ordered_json to_json(const Interpretation& i) {
    ordered_json out;
    out["spec"] = file_search::to_json(i.spec);
    out["costUsd"] = i.costUsd;
    return out;
}

std::expected<Explanation, std::string> read_explanation(const nlohmann::json& v) {
    return json_read::by_position<Explanation>(v, "struct Explanation");
}

std::expected<Answer, std::string> read_answer(const nlohmann::json& v) {
    return json_read::by_position<Answer>(v, "struct Answer");
}

std::expected<CategorySummary, std::string> read_category(const nlohmann::json& v) {
    return json_read::by_position<CategorySummary>(v, "struct CategorySummary");
}

std::expected<std::vector<CategorySummary>, std::string> read_categories(const nlohmann::json& v) {
    // list_of returns a reader, which is then applied to `v`.
    return json_read::list_of(&read_category)(v);
}

std::expected<SummaryAction, std::string> read_action(const nlohmann::json& v) {
    return json_read::by_position<SummaryAction>(v, "struct SummaryAction");
}

std::expected<GlobalSummary, std::string> read_summary(const nlohmann::json& v) {
    return json_read::by_position<GlobalSummary>(v, "struct GlobalSummary");
}

}  // namespace ai_advisor
