// The global cleanup's commands through the dispatcher, as the page calls them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/commands.hpp"
#include "cleanup/global_cleanup.hpp"
#include "cleanup/home_fixture.hpp"
#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace global_commands_test {

namespace fs = std::filesystem;

using app::Answer;
using nlohmann::json;

namespace {

// Commands run against a state opened in a temporary folder, and the recording desktop keeps the
// events they send so that a test can count them. The order of the members matters: the dispatcher
// is built from the folder and the desktop, so both stand before it and are destroyed after it.
struct Wired {
    test_support::TempDir dir;
    std::shared_ptr<shell::RecordingDesktop> desktop = std::make_shared<shell::RecordingDesktop>();
    app::Dispatcher d{app::App{desktop, app::open_state(dir.path())}};
    Wired() { app::wire_all(d); }

    // An IPC-thread command answers before invoke returns.
    Answer call(const std::string& name, const std::string& args) {
        // The callback writes to this local by reference, so call suits only commands that answer
        // before invoke returns.
        std::optional<Answer> got;
        EXPECT_TRUE(d.invoke(name, json::parse(args), [&](Answer a) { got = std::move(a); }));
        EXPECT_TRUE(got.has_value()) << name << " answers at once";
        // No answer becomes an error, so a caller sees a failed result instead of reading an empty
        // optional.
        return got.value_or(std::unexpected(std::string("no answer")));
    }
};

}  // namespace

TEST(GlobalCommands, CategoriesInTheCurrentLanguage) {
    Wired w;
    // The language is one flag for the whole process. It is put back before the first ASSERT,
    // which would leave the test early and pass the change on to later tests.
    const bool was = i18n::ENGLISH.load();
    i18n::ENGLISH = false;
    auto fr = w.call("global_categories", "{}");
    i18n::ENGLISH = true;
    auto en = w.call("global_categories", "{}");
    i18n::ENGLISH = was;
    ASSERT_TRUE(fr && en);
    std::vector<std::string> ids;
    for (const auto& row : *en) ids.push_back(row["id"]);
    EXPECT_EQ(
        ids, (std::vector<std::string>{"dev_caches", "user_caches", "build_artifacts", "installers",
                                       "archives", "old_downloads", "corrupted_dbs"}));
    EXPECT_EQ((*fr)[1]["label"], "Caches d'applications");
    EXPECT_EQ((*en)[1]["label"], "App caches");
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ((*en)[4].dump(),
              R"({"id":"archives","label":"Large archives","description":"Compressed files above )"
              R"(the chosen size in Downloads, Desktop and Documents.","consequence":"Check that )"
              R"(their contents were extracted or backed up elsewhere.","deep":true,)"
              R"("preselect":false})");
}

TEST(GlobalCommands, PresetsByMode) {
    Wired w;
    const std::string quick =
        R"({"categories":["user_caches"],"downloadAgeDays":90,"logAgeDays":30,)"
        R"("archiveMinMib":100,"nodeModulesAgeDays":180,"customRules":[]})";
    // Any text is accepted as a mode, but only the exact "deep" selects the deep preset: "Deep",
    // "DEEP" and the empty text fall back to the quick one.
    for (const char* mode : {"quick", "custom", "", "Deep", "DEEP"}) {
        auto got = w.call("global_preset", json{{"mode", mode}}.dump());
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->json_text(), quick) << mode;
    }
    auto deep = w.call("global_preset", R"({"mode":"deep"})");
    ASSERT_TRUE(deep);
    EXPECT_EQ((*deep)["categories"].size(), 7u);
    EXPECT_EQ((*deep)["nodeModulesAgeDays"], 180);
    // A mode that is absent or not a text is an error naming the key, unlike an unknown text,
    // which falls back.
    for (const char* bad : {"{}", R"({"mode":1})", R"({"mode":null})"}) {
        auto got = w.call("global_preset", bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_NE(got.error().find("mode"), std::string::npos) << got.error();
    }
}

namespace {

// A dispatcher whose roots are those of a fixture home.
struct FixtureHome : Wired {
    // git sees neither our user's nor the system's configuration.
    test_support::ProcessGitConfig git_config;
    fs::path home = dir / "home";
    FixtureHome() {
        EXPECT_TRUE(home_fixture::build(home));
        // The scan takes its roots from the shared state, so they are replaced before any scan
        // starts; otherwise it would not be confined to the fixture.
        d.app().state->protected_roots.replace(risk_classifier::Roots::for_os(home, 2));
    }
    // The scan's events, from the `from`th event sent on.
    std::vector<json> scan_events(uint64_t id, size_t from = 0) {
        std::vector<json> out;
        // The index counts the events of all scans, not those of this id: with from = 4 the first
        // four events are skipped whoever sent them, and the id is compared only after that.
        const auto all = desktop->events();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].name == "global-scan" && all[i].payload["scanId"] == id)
                out.push_back(all[i].payload);
        return out;
    }
    // Gives "null" for an accepted start and the error text for a refused one, so a test can
    // compare a single string.
    std::string start(uint64_t id) {
        json args = {
            {"config",
             json::parse(
                 global_cleanup::to_json(global_cleanup::GlobalConfig::preset("deep")).dump())},
            {"scanId", id}};
        auto r = call("start_global_scan", args.dump());
        return r ? r->json_text() : r.error();
    }
};

bool has_kind(const std::vector<json>& events, const char* kind) {
    return std::ranges::any_of(events, [&](const json& e) { return e["kind"] == kind; });
}

}  // namespace

TEST(GlobalCommands, CancelSendsNoDoneAndANewScanRuns) {
    FixtureHome f;
    EXPECT_EQ(f.start(1), "null");
    EXPECT_EQ(f.call("cancel_global_scan", "{}")->json_text(), "null");
    // What the first scan sent before the cancel answered is its own; after
    // it, at most the one event it had checked its token for just before.
    const size_t cancelled_at = f.desktop->events().size();
    // The cancel has freed the slot by the time it answers: 0 means that no scan holds it.
    EXPECT_EQ(f.d.app().state->global_scan_op->load(), 0u);
    EXPECT_EQ(f.start(2), "null");
    ASSERT_TRUE(f.desktop->wait_for("global-scan", "done", test_support::scaled_ms(60000)));
    // Only when every thread has ended is the absence of a "done" from scan 1 final; checked
    // sooner, a late one could be missed.
    ASSERT_TRUE(f.d.app().state->threads.wait(
        test_support::scaled_ms(60000)));  // the first thread has ended too
    EXPECT_FALSE(has_kind(f.scan_events(1), "done"));
    EXPECT_LE(f.scan_events(1, cancelled_at).size(), 1u);
    auto second = f.scan_events(2);
    // Nine events are "started", "done" and seven between them, as many as the deep preset has
    // categories.
    ASSERT_EQ(second.size(), 9u);
    EXPECT_EQ(second.front()["kind"], "started");
    EXPECT_EQ(second.back()["kind"], "done");
}

TEST(GlobalCommands, ASecondStartSupersedesTheFirst) {
    FixtureHome f;
    f.start(5);
    f.start(6);
    // Once the second start answered, the first sends nothing more but the
    // one event it may have checked its token for just before.
    const size_t superseded_at = f.desktop->events().size();
    // This returns on the first "done" of either scan; the checks below tell which one sent it.
    ASSERT_TRUE(f.desktop->wait_for("global-scan", "done", test_support::scaled_ms(60000)));
    ASSERT_TRUE(f.d.app().state->threads.wait(test_support::scaled_ms(60000)));
    EXPECT_FALSE(has_kind(f.scan_events(5), "done"));
    EXPECT_LE(f.scan_events(5, superseded_at).size(), 1u);
    EXPECT_TRUE(has_kind(f.scan_events(6), "done"));
}

}  // namespace global_commands_test
