// The files of the data folder as their stores write them: a file found
// damaged when a write comes is kept beside itself before it is written
// over, whichever store writes it, and once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/ai_cache.hpp"
#include "cleanup/watch.hpp"
#include "devsys/startup_items.hpp"
#include "removal/restore.hpp"
#include "test_support.hpp"

namespace data_files_test {

namespace {

namespace fs = std::filesystem;

// The names "<file>.unreadable-…" in `dir`, sorted.
std::vector<std::string> kept_aside(const fs::path& dir, const std::string& file) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(file + ".unreadable-"))
            out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// A store of the data folder, made while its file is still sound, and the
// write that replaces its file.
struct Store {
    const char* file;
    std::function<std::function<void()>(const fs::path& data)> open;
};

const Store STORES[] = {
    {"ai-cache.json",
     [](const fs::path& data) -> std::function<void()> {
         auto cache = std::make_shared<ai_advisor::AiCache>(data / "ai-cache.json");
         return [cache] {
             ai_advisor::Answer a;
             a.model = "m";
             a.dateUnix = 1;
             cache->put("k", a);
         };
     }},
    {"watch.json",
     [](const fs::path& data) -> std::function<void()> {
         auto store = std::make_shared<watch::WatchStore>(data);
         return [store] {
             EXPECT_TRUE(store->update([](watch::WatchState& s) { s.lastCheckUnix = 7; }));
         };
     }},
    {"startup.json",
     [](const fs::path& data) -> std::function<void()> {
         auto journal = std::make_shared<startup_items::Journal>(data / "startup.json");
         return [journal] { EXPECT_EQ(journal->record({1, "xdg|a.desktop", "A", true}), 0); };
     }},
    {"trash-moves.jsonl",
     [](const fs::path& data) -> std::function<void()> {
         auto log = std::make_shared<restore::MoveLog>(data / "trash-moves.jsonl");
         return [log] {
             log->settle(nlohmann::json::parse(
                 R"({"items":[{"path":"/h/a","outcome":"done","trashedTo":"/t/files/a"}]})"));
         };
     }},
};

TEST(DataFiles, ADamagedFileIsKeptAsideOnceBeforeItIsWrittenOver) {
    test_support::English french(false);
    const std::string damaged = "{damaged";
    for (const auto& store : STORES) {
        for (const bool kept_already : {false, true}) {
            SCOPED_TRACE(std::string(store.file) + (kept_already ? ", kept already" : ""));
            test_support::TempDir data;
            const fs::path file = data / store.file;
            auto write = store.open(data.path());
            // Damaged after the store was made: by another program, a crash.
            test_support::write_file(file, damaged);
            const std::string earlier = std::string(store.file) + ".unreadable-5";
            if (kept_already) fs::create_hard_link(file, data / earlier);
            testing::internal::CaptureStderr();
            write();
            const std::string err = testing::internal::GetCapturedStderr();
            auto aside = kept_aside(data.path(), store.file);
            ASSERT_EQ(aside.size(), 1u) << err;
            EXPECT_EQ(test_support::read_file(data / aside[0]), damaged);
            if (kept_already) {
                EXPECT_EQ(aside[0], earlier);
                EXPECT_EQ(err, "");
            } else {
                EXPECT_EQ(err, "Fichier " + std::string(store.file) + " illisible, gardé sous " +
                                   (data / aside[0]).string() + "\n");
            }
            EXPECT_NE(test_support::read_file(file), damaged) << "written over once kept";
        }
    }
}

}  // namespace

}  // namespace data_files_test
