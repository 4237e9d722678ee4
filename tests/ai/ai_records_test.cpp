// The advisor's records: lenient and strict readers, the array form, and
// the field order they are written in.
#include "ai/ai_records.hpp"

#include <gtest/gtest.h>

#include "shell/json_read.hpp"

namespace ai_records_test {

namespace {

using namespace ai_advisor;
using nlohmann::json;

// Gives an empty text for a successful read. Searching it for an expected message finds nothing,
// so a case that is wrongly accepted fails its check instead of reading an error that does not
// exist.
std::string error_of(const std::expected<Answer, std::string>& r) {
    return r ? "" : r.error();
}

TEST(AiRecords, ExplanationReaderIsLenient) {
    // The reader ignores the unknown member `extra` and keeps "delete" and "HIGH" as they came:
    // bringing them to known values is left to `checked`. Members not given read as empty text.
    auto e = read_explanation(json::parse(
        R"({"what":"Un cache","recommendation":"delete","confidence":"HIGH","extra":[1,2]})"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what, "Un cache");
    EXPECT_EQ(e->recommendation, "delete");
    EXPECT_EQ(e->origin, "");
    EXPECT_EQ(e->advice, "");
    EXPECT_TRUE(read_explanation(json::object()));
    // A member that is present but null is an error, unlike one that is missing.
    EXPECT_FALSE(read_explanation(json::parse(R"({"what":null})")));
    // The array form, shorter than the fields; a longer one fails.
    auto a = read_explanation(json::parse(R"(["quoi","d'où"])"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->origin, "d'où");
    // An explanation has six fields, so a seventh element has no place to go.
    EXPECT_FALSE(read_explanation(json::parse(R"(["1","2","3","4","5","6","7"])")));
}

TEST(AiRecords, AnswerReaderRequiresAllButCached) {
    // `cached` is left out and reads as false. The cost is written as the integer 0, which the
    // reader takes for a floating-point field.
    const std::string full =
        R"({"explanation":{"what":"x"},"model":"m","dateUnix":5,"inputTokens":1,)"
        R"("outputTokens":2,"costUsd":0})";
    auto a = read_answer(json::parse(full));
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->cached);
    EXPECT_EQ(a->costUsd, 0);

    // `error` is a part of the expected message, not all of it.
    struct Case {
        std::string text, error;
    };
    // Each case spoils one thing. The array form is read by position: explanation, model, date and
    // input tokens take its four elements, so `outputTokens` is the first one missing. A date of
    // 1.5 is of the wrong type, while -1 is an integer out of range and gives the other message.
    const Case cases[] = {
        {R"({"explanation":{},"model":"m","dateUnix":5,"inputTokens":1,"outputTokens":2})",
         "missing field `costUsd`"},
        {R"([{},"m",5,1])", "missing field `outputTokens`"},
        {R"({"explanation":{},"model":"m","dateUnix":1.5,"inputTokens":1,"outputTokens":2,)"
         R"("costUsd":0})",
         "invalid type"},
        {R"({"explanation":{},"model":"m","dateUnix":-1,"inputTokens":1,"outputTokens":2,)"
         R"("costUsd":0})",
         "invalid value"},
        {R"({"explanation":{},"model":null,"dateUnix":1,"inputTokens":1,"outputTokens":2,)"
         R"("costUsd":0})",
         "invalid type"},
    };
    for (const auto& c : cases) {
        auto r = read_answer(json::parse(c.text));
        EXPECT_NE(error_of(r).find(c.error), std::string::npos) << c.text << " -> " << error_of(r);
    }
    // Read straight from text, a member given twice is refused.
    auto twice = json_read::parse_strict(R"({"model":"a","model":"b"})");
    // The check has to be made while parsing: the plain `json::parse` keeps one of the two
    // members, and a reader given its result could no longer tell.
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "duplicate field `model`");
}

TEST(AiRecords, SummaryReadersAreStrict) {
    // Both members are required, but the list of actions may be empty.
    EXPECT_TRUE(read_summary(json::parse(R"({"overview":"o","actions":[]})")));
    EXPECT_FALSE(read_summary(json::parse(R"({"overview":"o"})")));
    auto no_category =
        read_summary(json::parse(R"({"overview":"o","actions":[{"title":"t","detail":"d"}]})"));
    ASSERT_FALSE(no_category);
    // The error of an action inside the list reaches the caller with the missing field still
    // named.
    EXPECT_NE(no_category.error().find("missing field `category`"), std::string::npos);

    auto cats = read_categories(json::parse(
        R"([{"label":"Caches","items":3,"totalBytes":10,"checkedBytes":4,"personal":false,)"
        R"("examples":["/a/b"]}])"));
    ASSERT_TRUE(cats);
    EXPECT_EQ(cats->at(0).examples, std::vector<std::string>{"/a/b"});
    // No default stands in for a missing member here, unlike in an explanation.
    EXPECT_FALSE(read_categories(json::parse(R"([{"label":"Caches"}])")));
}

TEST(AiRecords, WrittenInFieldOrder) {
    Answer a;
    a.explanation.what = "w";
    a.model = "m";
    // The text is compared, not the parsed value, because the order of members would be lost in a
    // comparison of objects. Empty fields are written too, and a zero cost keeps its decimal form
    // "0.0".
    EXPECT_EQ(to_json(a).dump(),
              R"({"explanation":{"what":"w","origin":"","consequence":"","recommendation":"",)"
              R"("confidence":"","advice":""},"model":"m","dateUnix":0,"inputTokens":0,)"
              R"("outputTokens":0,"costUsd":0.0,"cached":false})");
    SummaryAnswer s;
    s.summary.actions.push_back({"t", "d", "c"});
    EXPECT_EQ(to_json(s).dump(),
              R"({"summary":{"overview":"","actions":[{"title":"t","detail":"d","category":"c"}]},)"
              R"("model":"","inputTokens":0,"outputTokens":0,"costUsd":0.0})");
    // Only `location` is set, so the other members show the defaults of a search spec: 0 for
    // numbers, empty lists and empty texts.
    Interpretation i;
    i.spec.location = "home";
    EXPECT_EQ(to_json(i).dump(),
              R"({"spec":{"location":"home","kind":"","minSizeMib":0,"maxSizeMib":0,)"
              R"("olderThanDays":0,"newerThanDays":0,"extensions":[],"nameContains":[],)"
              R"("sort":"","explanation":""},"costUsd":0.0})");
    // A cost of 0 reads back as 0.
    auto back = read_answer(json::parse(to_json(a).dump()));
    ASSERT_TRUE(back);
    // Compares the whole record, so a field that is written but not read back, or the reverse,
    // shows here once it has a value other than its default.
    EXPECT_EQ(*back, a);
}

TEST(AiRecords, SearchSpecReader) {
    // The unknown member is skipped whatever its type, and a location not given stays empty:
    // `checked_spec` is what turns it into "home".
    auto s = file_search::read_spec(json::parse(R"({"kind":"file","unknown":{},"minSizeMib":5})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, "file");
    EXPECT_EQ(s->minSizeMib, 5u);
    EXPECT_EQ(s->location, "");
    // Values are not converted: a single text is not taken for a list of one, nor "5" for the
    // number 5.
    EXPECT_FALSE(file_search::read_spec(json::parse(R"({"extensions":"mp4"})")));
    EXPECT_FALSE(file_search::read_spec(json::parse(R"({"minSizeMib":"5"})")));
    EXPECT_FALSE(file_search::read_spec(json::parse(R"("text")")));
}

}  // namespace

}  // namespace ai_records_test
