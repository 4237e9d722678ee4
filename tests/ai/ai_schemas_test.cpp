// The answer schemas as they are written into a request, and the checks that
// bring a model's answer to the values the program knows.
#include "ai/ai_schemas.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "test_support.hpp"

namespace ai_schemas_test {

namespace {

using namespace ai_advisor;
using nlohmann::json;

// Counts the members named `name` at every level of `v`.
size_t count_members(const json& v, const std::string& name) {
    // Object members are counted by key, then searched in their turn even when the key matched:
    // {"enum":{"enum":1}} counts 2 for "enum". Arrays are searched element by element, and a plain
    // value adds nothing.
    size_t n = 0;
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == name) ++n;
            n += count_members(it.value(), name);
        }
    } else if (v.is_array()) {
        for (const auto& e : v) n += count_members(e, name);
    }
    return n;
}

TEST(AiSchemas, WrittenSortedWithListsInOrder) {
    // Compared as text because the order is what matters. Object members come sorted by name, so
    // "additionalProperties" is first, while an array keeps its own order, as the `required` list
    // below does with "title" before "category".
    std::string summary = summary_schema().dump();
    EXPECT_TRUE(summary.starts_with(
        R"({"additionalProperties":false,"properties":{"actions":{"items":{"additionalProperties":false,)"))
        << summary;
    EXPECT_NE(summary.find(R"("required":["title","detail","category"])"), std::string::npos);
    std::string explanation = output_schema().dump();
    EXPECT_NE(explanation.find(R"("properties":{"advice":)"), std::string::npos);
    EXPECT_NE(explanation.find("Ce qu'est l'élément, en une ou deux phrases."), std::string::npos);
    EXPECT_EQ(count_members(output_schema(), "description"), 4u);
    EXPECT_EQ(count_members(output_schema(), "enum"), 2u);
    EXPECT_EQ(count_members(search_schema(), "description"), 0u);
    EXPECT_EQ(count_members(search_schema(), "enum"), 3u);
    EXPECT_EQ(search_schema()["properties"]["location"]["enum"].size(), 11u);
    EXPECT_EQ(search_schema()["properties"]["location"]["enum"][0], "analyse");
    EXPECT_EQ(search_schema()["properties"]["minSizeMib"]["type"], "integer");
    // Ten is also the number of fields a search spec is written with.
    EXPECT_EQ(search_schema()["required"].size(), 10u);
    test_support::English en(true);
    // `explanation` was written before English was set: the schema keeps its French descriptions
    // whatever the language of the program.
    EXPECT_EQ(output_schema().dump(), explanation);
}

TEST(AiSchemas, NormTakesCaseAccentsAndSynonyms) {
    // `values` and `conf` are the only words `norm` may answer; a synonym maps another wording to
    // one of them. The tables are without accents and synonyms in lower case, the form a text is
    // brought to before it is compared.
    constexpr std::array<std::string_view, 3> values = {"conserver", "verifier", "supprimable"};
    constexpr std::array<Synonym, 2> synonyms = {
        {{"keep", "conserver"}, {"safe to delete", "supprimable"}}};
    constexpr std::array<std::string_view, 3> conf = {"faible", "moyenne", "elevee"};
    constexpr std::array<Synonym, 1> high = {{{"high", "elevee"}}};
    // `confidence` chooses the pair of tables, and an empty `want` means that the text is refused.
    struct Case {
        std::string text;
        bool confidence;
        std::optional<std::string> want;
    };
    // " Vérifier" with its no-break space is trimmed, lowered and stripped of accents to
    // "verifier". "vérifié" becomes "verifie", which is no known value, and "keep it" is not the
    // synonym "keep": the whole text has to match, not a part of it.
    const Case cases[] = {
        {" Vérifier\u00a0", false, "verifier"},
        {"ÉLEVÉE", true, "elevee"},
        {"Safe to delete", false, "supprimable"},
        {"HIGH", true, "elevee"},
        {"vérifié", false, std::nullopt},
        {"keep it", false, std::nullopt},
        {"", false, std::nullopt},
        {"   ", true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = c.confidence ? norm(c.text, conf, high) : norm(c.text, values, synonyms);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(AiSchemas, ExplanationCheck) {
    test_support::English en(true);
    // The fields are what, origin, consequence, recommendation, confidence and advice, in that
    // order. The three left empty do not prevent acceptance.
    Explanation e{"Un cache", "", "", "delete", "HIGH", ""};
    auto ok = checked(e);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->recommendation, "supprimable");
    EXPECT_EQ(ok->confidence, "elevee");
    EXPECT_EQ(ok->origin, "");
    // Each function spoils one field of a fresh copy of `e`, which was accepted above, so a
    // refusal can only come from that field. A blank text counts as missing.
    for (auto broken : std::vector<std::function<void(Explanation&)>>{
             [](Explanation& x) { x.what = "   "; },
             [](Explanation& x) { x.recommendation = "maybe"; },
             [](Explanation& x) { x.confidence = " "; }}) {
        Explanation bad = e;
        broken(bad);
        auto r = checked(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "The model answered in an unexpected format: try another model.");
    }
}

TEST(AiSchemas, SearchCheck) {
    test_support::English en(true);
    file_search::SearchSpec s;
    s.explanation = "Les vidéos.";
    s.minSizeMib = 0;
    s.olderThanDays = 365;
    // Extensions are trimmed, lose their leading dots and are put in lower case: " .JPG" gives
    // "jpg" and "..tar" gives "tar". What is then empty is dropped, and so is the 13-letter one,
    // which is not shortened.
    s.extensions = {" .JPG", "..tar", "PNG", ".", "", "abcdefghijklm"};
    for (int i = 0; i < 12; ++i) s.nameContains.push_back(i == 3 ? "" : "n" + std::to_string(i));
    auto r = checked_spec(s);
    ASSERT_TRUE(r);
    // Place, kind and sort were not given, so they take their defaults instead of causing a
    // refusal.
    EXPECT_EQ(r->location, "home");
    EXPECT_EQ(r->kind, "any");
    EXPECT_EQ(r->sort, "size");
    EXPECT_EQ(r->extensions, (std::vector<std::string>{"jpg", "tar", "png"}));
    // Twelve were given and the first ten are kept. The empty one at index 3 keeps its place,
    // whereas an empty extension is removed.
    EXPECT_EQ(r->nameContains.size(), 10u);
    EXPECT_EQ(r->nameContains[3], "");
    EXPECT_EQ(r->olderThanDays, 365u);

    file_search::SearchSpec many;
    many.location = " ";  // not empty as read: passes, then reads "home"
    for (int i = 0; i < 40; ++i) many.extensions.push_back("e" + std::to_string(i));
    auto m = checked_spec(many);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->location, "home");
    EXPECT_EQ(m->extensions.size(), 30u);
    // The first 30 of the 40 are kept in the order given, e0 to e29.
    EXPECT_EQ(m->extensions.back(), "e29");

    const std::string refused =
        "The model did not understand the request: rephrase it or try another model.";
    // A spec with nothing but a blank explanation asks for nothing and is refused. The other two
    // are copies of `s`, accepted above, with one unknown word each: a value that is given but not
    // recognised is an error and is not replaced by the default.
    file_search::SearchSpec nothing;
    nothing.explanation = "  ";
    file_search::SearchSpec folder = s;
    folder.kind = "folder";
    file_search::SearchSpec place = s;
    place.location = "downloads folder";
    for (const auto& bad : {nothing, folder, place}) {
        auto b = checked_spec(bad);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error(), refused);
    }
}

}  // namespace

}  // namespace ai_schemas_test
