// The answer cache: its key, its file (private, replaced whole) and what a
// damaged file or a full cache lead to.
#include "ai/ai_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "removal_support.hpp"
#include "test_support.hpp"

namespace ai_cache_test {

namespace {

using namespace ai_advisor;
namespace fs = std::filesystem;

Answer answer(const std::string& what, uint64_t date) {
    Answer a;
    a.explanation = {what, "o", "c", "verifier", "faible", "a"};
    a.model = "m";
    a.dateUnix = date;
    return a;
}

TEST(AiCache, KeyNamesTheItemsState) {
    AiPayload p;
    p.kind = "fichier";
    p.allocatedBytes = 4096;
    p.modified = "2024-05-01";
    {
        test_support::English en(true);
        EXPECT_EQ(AiCache::key("/home/u/notes.txt", "/home/u", p),
                  "en|~/notes.txt|fichier|Some(4096)|Some(\"2024-05-01\")");
    }
    test_support::English fr(false);
    p.allocatedBytes.reset();
    p.modified.reset();
    // The real path, never the masked one.
    p.path = "~/Documents/file.txt";
    EXPECT_EQ(AiCache::key("/home/u/Documents/x/y.txt", "/home/u", p),
              "~/Documents/x/y.txt|fichier|None|None");
}

TEST(AiCache, AnswersComeBackMarkedAndTheFileIsPrivate) {
    test_support::TempDir tmp;
    fs::path file = tmp / "data/sub/ai-cache.json";
    AiCache cache(file);
    EXPECT_FALSE(cache.get("k"));
    EXPECT_FALSE(fs::exists(file));
    cache.put("k", answer("w", 10));
    auto got = cache.get("k");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->cached);
    EXPECT_EQ(got->explanation.what, "w");

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Replaced whole through a temporary file: a new inode, nothing left over.
    auto first_inode = st.st_ino;
    cache.put("k2", answer("w2", 11));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, first_inode);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ai-cache.json", "ai-cache.json.lock"}));

    // The file holds what was put, `cached` as given; a new cache reads it.
    auto parsed = AiCache::parse(test_support::read_file(file));
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->at("k").cached);
    AiCache again(file);
    EXPECT_EQ(again.get("k2")->explanation.what, "w2");

    again.clear();
    EXPECT_FALSE(again.get("k2"));
    EXPECT_FALSE(fs::exists(file));
    again.put("k3", answer("w3", 12));
    EXPECT_EQ(AiCache::parse(test_support::read_file(file))->size(), 1u);
}

TEST(AiCache, OneDamagedEntrySpoilsTheWholeFile) {
    test_support::TempDir tmp;
    fs::path file = tmp / "ai-cache.json";
    const std::string good =
        R"({"explanation":{"what":"x"},"model":"m","dateUnix":1,"inputTokens":0,"outputTokens":0,"costUsd":0})";
    const std::string no_cost =
        R"({"explanation":{},"model":"m","dateUnix":1,"inputTokens":0,"outputTokens":0})";
    EXPECT_TRUE(AiCache::parse("{\"a\":" + good + "}"));
    EXPECT_FALSE(AiCache::parse("{\"a\":" + good + ",\"b\":" + no_cost + "}"));
    EXPECT_FALSE(AiCache::parse("{\"a\":" + good + "} x"));
    EXPECT_FALSE(AiCache::parse("[]"));
    // A key repeated at the top keeps its later answer; inside an answer, no repeat.
    auto twice = AiCache::parse("{\"a\":" + good + ",\"a\":" + good + "}");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), 1u);
    EXPECT_FALSE(AiCache::parse(R"({"a":{"explanation":{},"model":"m","model":"n","dateUnix":1,)"
                                R"("inputTokens":0,"outputTokens":0,"costUsd":0}})"));
    EXPECT_TRUE(AiCache::parse(R"({"a":[{},"m",1,0,0,0.5]})"));

    test_support::write_file(file, "{\"a\":" + good + ",\"b\":" + no_cost + "}");
    AiCache cache(file);
    EXPECT_FALSE(cache.get("a"));
    cache.put("c", answer("c", 3));
    auto now = AiCache::parse(test_support::read_file(file));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->size(), 1u);
    EXPECT_TRUE(now->count("c"));
}

// A file larger than a full cache (a sparse terabyte) is a damaged one,
// found so without reading it: the cache starts empty and the next answer
// replaces the file.
TEST(AiCache, AFileLargerThanAFullCacheIsDamaged) {
    test_support::TempDir tmp;
    fs::path file = tmp / "ai-cache.json";
    test_support::sparse_file(file, uint64_t{1} << 40, "{}");
    AiCache cache(file);
    EXPECT_FALSE(cache.get("a"));
    cache.put("c", answer("c", 3));
    auto now = AiCache::parse(test_support::read_file(file));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->size(), 1u);
}

TEST(AiCache, AFullCachePushesOutTheOldest) {
    test_support::TempDir tmp;
    nlohmann::ordered_json full = nlohmann::ordered_json::object();
    for (uint64_t i = 0; i < AiCache::CAPACITY; ++i)
        full["k" + std::to_string(i)] = to_json(answer("w", 100 + i));
    test_support::write_file(tmp / "ai-cache.json", full.dump());
    AiCache cache(tmp / "ai-cache.json");
    cache.put("new", answer("w", 5000));
    auto after = AiCache::parse(test_support::read_file(tmp / "ai-cache.json"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), AiCache::CAPACITY);
    EXPECT_FALSE(after->count("k0"));
    EXPECT_TRUE(after->count("new"));
    // Replacing a present key still evicts first: one fewer.
    cache.put("k5", answer("w", 6000));
    EXPECT_EQ(AiCache::parse(test_support::read_file(tmp / "ai-cache.json"))->size(),
              AiCache::CAPACITY - 1);
}

// Answers so long that the file would pass its bound (a provider that
// ignored its output limit) push out the oldest until it fits, so that the
// file never reads as damaged and loses them all; one that cannot fit on
// its own is not kept, and the others stay.
TEST(AiCache, TheFileNeverPassesItsBound) {
    test_support::TempDir tmp;
    const fs::path file = tmp / "ai-cache.json";
    constexpr size_t LIMIT = 4000;
    AiCache cache(file, LIMIT);
    const std::string long_text(1000, 'w');
    for (uint64_t i = 0; i < 8; ++i) {
        // Put out of date order: the oldest by date go, not the first put.
        const uint64_t date = i % 2 ? 100 + i : 200 + i;
        cache.put("k" + std::to_string(i), answer(long_text + std::to_string(i), date));
        EXPECT_LE(fs::file_size(file), LIMIT) << i;
    }
    auto kept = [&] {
        std::set<std::string> keys;
        auto parsed = AiCache::parse(test_support::read_file(file));
        EXPECT_TRUE(parsed);
        if (parsed)
            for (const auto& [k, a] : *parsed) keys.insert(k);
        return keys;
    };
    // Three answers fit: the one just given and the newest two by date (k6
    // at 206, k4 at 204); in memory too.
    EXPECT_EQ(kept(), (std::set<std::string>{"k4", "k6", "k7"}));
    EXPECT_TRUE(cache.get("k7"));
    EXPECT_FALSE(cache.get("k2"));
    // A new cache reads the file whole.
    AiCache again(file, LIMIT);
    EXPECT_TRUE(again.get("k4"));

    cache.put("huge", answer(std::string(LIMIT, 'h'), 900));
    EXPECT_FALSE(cache.get("huge"));
    EXPECT_EQ(kept(), (std::set<std::string>{"k4", "k6", "k7"}));
}

// Two caches of one file, as in two processes: an answer one of them saved
// stays when the other saves its own, and a clearing by one is not undone
// by the other's next answer.
TEST(AiCache, CachesOfOneFileKeepEachOthersAnswers) {
    test_support::TempDir tmp;
    const fs::path file = tmp / "ai-cache.json";
    AiCache first(file), second(file);
    EXPECT_FALSE(first.get("a"));
    EXPECT_FALSE(second.get("a"));
    first.put("a", answer("first's", 10));
    second.put("b", answer("second's", 11));
    auto keys = [&] {
        std::set<std::string> out;
        auto parsed = AiCache::parse(test_support::read_file(file));
        EXPECT_TRUE(parsed);
        if (parsed)
            for (const auto& [k, a] : *parsed) out.insert(k);
        return out;
    };
    EXPECT_EQ(keys(), (std::set<std::string>{"a", "b"}));
    ASSERT_TRUE(second.get("a"));
    EXPECT_EQ(second.get("a")->explanation.what, "first's");

    first.clear();
    second.put("c", answer("after the clearing", 12));
    EXPECT_EQ(keys(), (std::set<std::string>{"c"}));
    EXPECT_FALSE(second.get("b"));
}

// An answer whose write failed (a full disk) stays in memory and reaches
// the file with the next answer that can be written.
TEST(AiCache, AnAnswerWhoseWriteFailedIsWrittenWithTheNext) {
    test_support::TempDir tmp;
    fs::create_directories(tmp / "small");
    auto mount = removal_support::TestMount::tmpfs(tmp / "small", "64k");
    if (!mount) GTEST_SKIP() << mount.why();
    const fs::path file = tmp / "small/ai-cache.json", filler = tmp / "small/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), block.size())) {
        }
    }
    AiCache cache(file);
    cache.put("lost", answer("kept in memory", 10));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(cache.get("lost"));
    fs::remove(filler);
    cache.put("next", answer("written", 11));
    auto parsed = AiCache::parse(test_support::read_file(file));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), 2u);
    EXPECT_TRUE(parsed->count("lost"));
}

}  // namespace

}  // namespace ai_cache_test
