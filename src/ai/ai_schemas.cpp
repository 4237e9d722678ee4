/*
 * Builds the JSON schemas that describe a model's answers and checks the answers once they are
 * read into records. Schemas and checks share the same word lists, so a word added to a list is
 * both offered to the model and accepted from it. checked and checked_spec take their record by
 * value, replace its key words with the listed spelling through norm, and return either the
 * corrected record or a message in the current language.
 */
#include "ai/ai_schemas.hpp"

#include <array>

#include "shell/i18n.hpp"
#include "shell/text.hpp"

namespace ai_advisor {

namespace {

using nlohmann::json;

// Nothing compares the two arguments: a property left out of `required` becomes optional, and a
// required name without a property cannot be satisfied, since additional properties are refused.
// The callers below name each property in both.
json object_schema(json properties, std::initializer_list<std::string_view> required) {
    json s;
    s["type"] = "object";
    s["properties"] = std::move(properties);
    json req = json::array();
    for (auto r : required) req.push_back(r);
    s["required"] = std::move(req);
    s["additionalProperties"] = false;
    return s;
}

json typed(std::string_view type) {
    return json{{"type", type}};
}

json described(std::string_view description) {
    return json{{"type", "string"}, {"description", description}};
}

template <size_t N>
json enumerated(const std::array<std::string_view, N>& values) {
    json list = json::array();
    for (auto v : values) list.push_back(v);
    return json{{"type", "string"}, {"enum", std::move(list)}};
}

// Entries in these lists have to be lower case and without accents, because norm brings the
// model's text to that form before comparing: "Élevée" can only match "elevee".
constexpr std::array<std::string_view, 3> RECOMMENDATIONS = {"conserver", "verifier",
                                                             "supprimable"};
constexpr std::array<std::string_view, 3> CONFIDENCES = {"faible", "moyenne", "elevee"};
constexpr std::array<std::string_view, 11> LOCATIONS = {
    "analyse", "home",  "downloads", "documents", "desktop", "pictures",
    "movies",  "music", "projects",  "library",   "icloud"};
constexpr std::array<std::string_view, 4> KINDS = {"file", "dir", "project", "any"};
constexpr std::array<std::string_view, 3> SORTS = {"size", "oldest", "newest"};

// The right-hand word is returned as it stands, without another look at the list of values, so it
// must be one of them.
constexpr std::array<Synonym, 7> RECOMMENDATION_SYNONYMS = {{{"keep", "conserver"},
                                                             {"check", "verifier"},
                                                             {"review", "verifier"},
                                                             {"verify", "verifier"},
                                                             {"deletable", "supprimable"},
                                                             {"delete", "supprimable"},
                                                             {"safe to delete", "supprimable"}}};
constexpr std::array<Synonym, 3> CONFIDENCE_SYNONYMS = {
    {{"low", "faible"}, {"medium", "moyenne"}, {"high", "elevee"}}};
constexpr std::array<Synonym, 1> LOCATION_SYNONYMS = {{{"", "home"}}};
constexpr std::array<Synonym, 1> KIND_SYNONYMS = {{{"", "any"}}};
constexpr std::array<Synonym, 1> SORT_SYNONYMS = {{{"", "size"}}};

constexpr size_t MAX_EXTENSIONS = 30;
constexpr size_t MAX_EXTENSION_BYTES = 12;
constexpr size_t MAX_NAME_PARTS = 10;

}  // namespace

// The keys have to match the field list of Explanation in ai_records.cpp, which reads the answer.
// The descriptions stay French whatever the interface language.
json output_schema() {
    json props;
    props["what"] = described("Ce qu'est l'élément, en une ou deux phrases.");
    props["origin"] = described("Application ou outil qui l'a probablement créé.");
    props["consequence"] = described("Ce qui se passerait s'il était supprimé.");
    props["recommendation"] = enumerated(RECOMMENDATIONS);
    props["confidence"] = enumerated(CONFIDENCES);
    props["advice"] = described("Conseil concret pour l'utilisateur, en une phrase.");
    return object_schema(std::move(props), {"what", "origin", "consequence", "recommendation",
                                            "confidence", "advice"});
}

json summary_schema() {
    json action;
    action["title"] = typed("string");
    action["detail"] = typed("string");
    action["category"] = typed("string");
    json props;
    props["overview"] = typed("string");
    // Each action is a closed object of its own, with the keys that read_action expects.
    props["actions"] =
        json{{"type", "array"},
             {"items", object_schema(std::move(action), {"title", "detail", "category"})}};
    return object_schema(std::move(props), {"overview", "actions"});
}

// The three enumerated fields are tested again in checked_spec, which also takes synonyms that the
// schema does not offer.
json search_schema() {
    json props;
    props["location"] = enumerated(LOCATIONS);
    props["kind"] = enumerated(KINDS);
    props["minSizeMib"] = typed("integer");
    props["maxSizeMib"] = typed("integer");
    props["olderThanDays"] = typed("integer");
    props["newerThanDays"] = typed("integer");
    props["extensions"] = json{{"type", "array"}, {"items", typed("string")}};
    props["nameContains"] = json{{"type", "array"}, {"items", typed("string")}};
    props["sort"] = enumerated(SORTS);
    props["explanation"] = typed("string");
    return object_schema(std::move(props),
                         {"location", "kind", "minSizeMib", "maxSizeMib", "olderThanDays",
                          "newerThanDays", "extensions", "nameContains", "sort", "explanation"});
}

// Finds the listed word for a model's text, or nothing. " Vérifier " is trimmed and lowered to
// "vérifier", loses its accent and matches "verifier"; "Delete" matches no value but is a synonym
// of "supprimable". The whole text has to match, so "delete it" gives nothing.
std::optional<std::string> norm(std::string_view text, std::span<const std::string_view> values,
                                std::span<const Synonym> synonyms) {
    std::string s = text::lower_unicode(text::trim_space(text));
    // Only the lower-case accented letters are replaced, so the lowering above has to come first.
    text::replace_all(s, "\u00e0", "a");
    text::replace_all(s, "\u00e8", "e");
    text::replace_all(s, "\u00e9", "e");
    text::replace_all(s, "\u00ea", "e");
    for (auto v : values)
        if (s == v) return std::string(v);
    for (const auto& [from, to] : synonyms)
        if (s == from) return std::string(to);
    return std::nullopt;
}

std::string unexpected_format_message() {
    return i18n::tr("Le modèle a répondu dans un format inattendu : essayez un autre modèle.",
                    "The model answered in an unexpected format: try another model.");
}

std::string not_understood_message() {
    return i18n::tr(
        "Le modèle n'a pas compris la demande : reformulez-la ou essayez un autre modèle.",
        "The model did not understand the request: rephrase it or try another model.");
}

// Both words are looked up before either is replaced, and one unknown word refuses the whole
// explanation. "Check" with "High" comes back as "verifier" with "elevee". The origin, consequence
// and advice pass through untested, even when empty.
std::expected<Explanation, std::string> checked(Explanation e) {
    if (text::trim_space(e.what).empty()) return std::unexpected(unexpected_format_message());
    auto rec = norm(e.recommendation, RECOMMENDATIONS, RECOMMENDATION_SYNONYMS);
    if (!rec) return std::unexpected(unexpected_format_message());
    auto conf = norm(e.confidence, CONFIDENCES, CONFIDENCE_SYNONYMS);
    if (!conf) return std::unexpected(unexpected_format_message());
    e.recommendation = std::move(*rec);
    e.confidence = std::move(*conf);
    return e;
}

std::expected<file_search::SearchSpec, std::string> checked_spec(file_search::SearchSpec s) {
    // All three being blank means the model gave nothing usable; text in one of them is enough to
    // go on to the word checks.
    if (s.location.empty() && s.kind.empty() && text::trim_space(s.explanation).empty())
        return std::unexpected(not_understood_message());
    auto location = norm(s.location, LOCATIONS, LOCATION_SYNONYMS);
    auto kind = norm(s.kind, KINDS, KIND_SYNONYMS);
    auto sort = norm(s.sort, SORTS, SORT_SYNONYMS);
    // One unknown word refuses the whole request, so a search never runs on a place, kind or order
    // the model did not clearly name.
    if (!location || !kind || !sort) return std::unexpected(not_understood_message());
    s.location = std::move(*location);
    s.kind = std::move(*kind);
    s.sort = std::move(*sort);

    std::vector<std::string> extensions;
    for (const auto& raw : s.extensions) {
        // The limit counts the extensions kept, not those read: of 35 entries with 5 too long, the
        // other 30 all stay.
        if (extensions.size() == MAX_EXTENSIONS) break;
        // " ..PDF" becomes "pdf", and "." becomes empty and is dropped. `e` is a view into `raw`,
        // which is why the results go to a separate vector and replace the list only after the
        // loop.
        std::string_view e = text::trim_space(raw);
        while (!e.empty() && e.front() == '.') e.remove_prefix(1);
        std::string clean = text::lower_unicode(e);
        // The size is in bytes after lowering, so an accented letter takes more than one. Anything
        // longer than 12 bytes is dropped rather than cut, since a shortened extension would match
        // other files.
        if (!clean.empty() && clean.size() <= MAX_EXTENSION_BYTES)
            extensions.push_back(std::move(clean));
    }
    s.extensions = std::move(extensions);
    // The first ten parts stay, in order. The test is needed because resize would otherwise pad a
    // list of three with seven empty strings.
    if (s.nameContains.size() > MAX_NAME_PARTS) s.nameContains.resize(MAX_NAME_PARTS);
    return s;
}

}  // namespace ai_advisor
