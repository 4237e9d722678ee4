// The global cleanup's commands through the dispatcher, as the page calls them.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "shell/i18n.hpp"
#include "test_support.hpp"

using app::Answer;
using nlohmann::json;

namespace {

struct Wired {
    test_support::TempDir dir;
    std::shared_ptr<shell::RecordingDesktop> desktop = std::make_shared<shell::RecordingDesktop>();
    app::Dispatcher d{app::App{desktop, app::open_state(dir.path())}};
    Wired() { app::wire_all(d); }

    // An IPC-thread command answers before invoke returns.
    Answer call(const std::string& name, const std::string& args) {
        std::optional<Answer> got;
        EXPECT_TRUE(d.invoke(name, json::parse(args), [&](Answer a) { got = std::move(a); }));
        EXPECT_TRUE(got.has_value()) << name << " answers at once";
        return got.value_or(std::unexpected(std::string("no answer")));
    }
};

}  // namespace

TEST(GlobalCommands, CategoriesInTheCurrentLanguage) {
    Wired w;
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
    for (const char* mode : {"quick", "custom", "", "Deep", "DEEP"}) {
        auto got = w.call("global_preset", json{{"mode", mode}}.dump());
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->dump(), quick) << mode;
    }
    auto deep = w.call("global_preset", R"({"mode":"deep"})");
    ASSERT_TRUE(deep);
    EXPECT_EQ((*deep)["categories"].size(), 7u);
    EXPECT_EQ((*deep)["nodeModulesAgeDays"], 180);
    for (const char* bad : {"{}", R"({"mode":1})", R"({"mode":null})"}) {
        auto got = w.call("global_preset", bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_NE(got.error().find("mode"), std::string::npos) << got.error();
    }
}
