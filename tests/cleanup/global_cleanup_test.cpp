/*
 * Checks the cleanup settings and the category table: order and flags, French and English texts,
 * presets, and the JSON form in both directions. JSON text goes through a strict parse and then
 * from_json, and an error from either step comes back as one string. Expected configurations start
 * from the default one and change only the fields under test. Several tests index the table by
 * position, so they rest on the row order that the first test fixes. One test switches the shared
 * language flag and has to put it back.
 */
#include "cleanup/global_cleanup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/layouts.hpp"

namespace global_cleanup_test {

using global_cleanup::Category;
using global_cleanup::CustomRule;
using global_cleanup::GlobalConfig;
using Ids = std::vector<std::string>;

namespace {

// These are the table's ids in table order without old_logs, which is not offered on the system
// these tests expect. It serves both as the offered list and as the content of the deep preset.
const Ids DEEP = {"dev_caches", "user_caches",   "build_artifacts", "installers",
                  "archives",   "old_downloads", "corrupted_dbs"};

// A configuration read from a JSON text, as from the settings file.
std::expected<GlobalConfig, std::string> read_text(const std::string& text) {
    auto value = json_read::parse_strict(text);
    // A syntax error ends here, before any field is looked at. Field errors from from_json reach
    // the caller through the same string.
    if (!value) return std::unexpected(value.error());
    return global_cleanup::from_json(*value);
}

// Everything but the ids keeps its default, and the default equals the quick preset, so a
// comparison also notices a changed age or size limit.
GlobalConfig with_categories(Ids ids) {
    GlobalConfig c;
    c.categories = std::move(ids);
    return c;
}

}  // namespace

TEST(GlobalCleanup, TableOrderAndFlags) {
    struct Row {
        const char* id;
        // The deep flag does not decide membership of the deep preset: user_caches has it false
        // and is still part of DEEP.
        bool deep, preselect;
    } expected[] = {
        {"dev_caches", true, true},      {"user_caches", false, true},   {"old_logs", false, true},
        {"build_artifacts", true, true}, {"installers", true, false},    {"archives", true, false},
        {"old_downloads", true, false},  {"corrupted_dbs", true, false},
    };
    auto table = global_cleanup::category_table();
    // Fatal on purpose, because the loop indexes expected with the table's size.
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].id, expected[i].id);
        EXPECT_EQ(table[i].deep, expected[i].deep) << expected[i].id;
        EXPECT_EQ(table[i].preselect, expected[i].preselect) << expected[i].id;
    }
    Ids offered;
    for (const auto* row : global_cleanup::categories()) offered.emplace_back(row->id);
    EXPECT_EQ(offered, DEEP);
}

TEST(GlobalCleanup, TextsUseTheEllipsisCharacterAndPlainSpaces) {
    // Spelled as UTF-8 bytes, because the two non-breaking spaces would look like plain ones in
    // the source.
    const std::string ellipsis = "\xE2\x80\xA6", nbsp = "\xC2\xA0", narrow_nbsp = "\xE2\x80\xAF";
    for (const auto& row : global_cleanup::category_table()) {
        for (const auto& m : {row.label, row.description, row.consequence}) {
            for (std::string_view t : {m.fr, m.en}) {
                EXPECT_FALSE(t.empty()) << row.id;
                EXPECT_EQ(t.find("..."), std::string_view::npos) << t;
                EXPECT_EQ(t.find(nbsp), std::string_view::npos) << t;
                EXPECT_EQ(t.find(narrow_nbsp), std::string_view::npos) << t;
            }
        }
        // The ellipsis sits in the description for installers and in the consequence for
        // build_artifacts. The comparison works both ways, so an ellipsis appearing in the
        // consequence of another row fails too.
        bool has_ellipsis = row.id == "build_artifacts" || row.id == "installers";
        std::string_view where = row.id == "installers" ? row.description.fr : row.consequence.fr;
        EXPECT_EQ(where.find(ellipsis) != std::string_view::npos, has_ellipsis) << row.id;
    }
    // Row 1 is user_caches. Its French text has a plain space before the semicolon, where a
    // non-breaking one could slip in unseen.
    EXPECT_EQ(global_cleanup::category_table()[1].consequence.fr,
              "Les applications recréent leurs caches ; leur premier lancement peut être plus "
              "lent.");
}

TEST(GlobalCleanup, Presets) {
    struct Case {
        const char* mode;
        Ids ids;
    } cases[] = {
        {"deep", DEEP},
        {"quick", {"user_caches"}},
        {"custom", {"user_caches"}},
        {"", {"user_caches"}},
        {"Deep", {"user_caches"}},
        {"DEEP", {"user_caches"}},
        {"deep ", {"user_caches"}},
    };
    for (const auto& c : cases) {
        // Only the exact word deep selects the long list. Other case, a trailing space, an empty
        // string and unknown words fall back to quick, and the limits are the same for both.
        GlobalConfig p = GlobalConfig::preset(c.mode);
        EXPECT_EQ(p.categories, c.ids) << c.mode;
        EXPECT_EQ(p.downloadAgeDays, 90u);
        EXPECT_EQ(p.logAgeDays, 30u);
        EXPECT_EQ(p.archiveMinMib, 100u);
        EXPECT_EQ(p.nodeModulesAgeDays, 180u);
        EXPECT_TRUE(p.customRules.empty());
    }
    EXPECT_EQ(GlobalConfig{}, GlobalConfig::preset("quick"));
    // The whole text is compared, so the key order is fixed along with the names and values.
    EXPECT_EQ(global_cleanup::to_json(GlobalConfig::preset("quick")).dump(),
              "{\"categories\":[\"user_caches\"],\"downloadAgeDays\":90,\"logAgeDays\":30,"
              "\"archiveMinMib\":100,\"nodeModulesAgeDays\":180,\"customRules\":[]}");
}

TEST(GlobalCleanup, ReadingConfigurations) {
    GlobalConfig big_archive;
    // 4294967296 is 2^32, one more than 32 bits can hold. archiveMinMib accepts it, while the same
    // number for downloadAgeDays is refused below with "expected u32".
    big_archive.archiveMinMib = 4294967296u;
    // Expected from the array form, where values are matched by position: the first is categories
    // and the second downloadAgeDays. The fields left out at the end keep their defaults.
    GlobalConfig dev7 = with_categories({"dev_caches"});
    dev7.downloadAgeDays = 7;
    GlobalConfig with_rules;
    // The extensions stay exactly as typed, blanks and empty strings included. They are cleaned
    // only when a rule is applied.
    with_rules.customRules = {CustomRule{}, CustomRule{"/srv/x", {" .ZIP", ""}, 3, 5}};

    struct Case {
        const char* text;
        // No value means that reading must fail. Absent keys take defaults, but null does not
        // count as absent, and 7.0 or 1e1 is refused although it is a whole number. Unknown keys
        // are ignored, and case matters: DownloadAgeDays leaves the limit at 90.
        std::optional<GlobalConfig> config;
        const char* in_error;  // part of the error message
    } cases[] = {
        {"{}", GlobalConfig::preset("quick"), ""},
        {"[]", GlobalConfig::preset("quick"), ""},
        {"{\"categories\":[]}", with_categories({}), ""},
        {"{\"categories\":[\"old_logs\",\"nope\",\"user_caches\",\"user_caches\"]}",
         with_categories({"old_logs", "nope", "user_caches", "user_caches"}), ""},
        {"{\"archiveMinMib\":4294967296}", big_archive, ""},
        {"{\"DownloadAgeDays\":1,\"extra\":{\"x\":[1,2]}}", GlobalConfig{}, ""},
        {"[[\"dev_caches\"],7]", dev7, ""},
        {"{\"customRules\":[{},[\"/srv/x\",[\" .ZIP\",\"\"],3,5]]}", with_rules, ""},
        {"{\"logAgeDays\":-1}", std::nullopt, "for key `logAgeDays` in struct GlobalConfig"},
        {"{\"archiveMinMib\":1.5}", std::nullopt, "floating point `1.5`"},
        {"{\"categories\":null}", std::nullopt, "for key `categories` in struct GlobalConfig"},
        {"{\"downloadAgeDays\":4294967296}", std::nullopt, "expected u32"},
        {"{\"nodeModulesAgeDays\":7.0}", std::nullopt, "floating point"},
        {"{\"logAgeDays\":1e1}", std::nullopt, "floating point"},
        {"{\"categories\":[\"a\",3]}", std::nullopt, "at index 1"},
        {"[\"user_caches\"]", std::nullopt, "expected a sequence"},
        {"[[],1,2,3,4,[],5]", std::nullopt, "invalid length 7"},
        {"\"quick\"", std::nullopt, "expected struct GlobalConfig"},
        {"{\"categories\":[],\"categories\":[]}", std::nullopt, "duplicate field `categories`"},
        {"{\"customRules\":[{\"folder\":\"/a\",\"folder\":\"/b\"}]}", std::nullopt,
         "duplicate field `folder`"},
        {"{\"customRules\":[{\"minAgeDays\":-2}]}", std::nullopt,
         "for key `minAgeDays` in struct CustomRule"},
        {"{\"customRules\":[\"/tmp\"]}", std::nullopt, "expected struct CustomRule"},
        {"{\"customRules\":[[\"/a\",[],0,0,0]]}", std::nullopt,
         "expected at most 4 elements in array for struct CustomRule"},
        {"{\"customRules\":[{\"extensions\":null}]}", std::nullopt, "struct CustomRule"},
    };
    for (const auto& c : cases) {
        auto got = read_text(c.text);
        if (c.config) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.config) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            // Only a part of the message is compared: the key, the index or the type that leads a
            // user to the wrong value.
            EXPECT_NE(got.error().find(c.in_error), std::string::npos)
                << c.text << " -> " << got.error();
        }
    }
}

TEST(GlobalCleanup, WrittenBackUnchanged) {
    GlobalConfig c = with_categories({"old_logs", "nope", "user_caches", "user_caches"});
    // Zero and the largest 32-bit and 64-bit values are the edges. 18446744073709551615 would not
    // survive a detour through a double, which holds only 53 significant bits.
    c.downloadAgeDays = 0;
    c.logAgeDays = 4294967295u;
    c.archiveMinMib = 18446744073709551615u;
    c.customRules = {CustomRule{"rel/dir", {"..tar", "."}, 1, 2}, CustomRule{}};
    std::string compact = global_cleanup::to_json(c).dump();
    // Comparing the end of the text shows that a default rule is written with all its fields and
    // that odd extensions such as "..tar" are not cleaned on the way out.
    EXPECT_TRUE(compact.ends_with(
        "\"customRules\":[{\"folder\":\"rel/dir\",\"extensions\":[\"..tar\",\".\"],"
        "\"minAgeDays\":1,\"minSizeMib\":2},{\"folder\":\"\",\"extensions\":[],"
        "\"minAgeDays\":0,\"minSizeMib\":0}]}"))
        << compact;
    auto back = read_text(compact);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
    // Indented by two spaces, the text must read back to the same configuration as the compact
    // form.
    auto indented = read_text(global_cleanup::to_json(c).dump(2));
    ASSERT_TRUE(indented) << indented.error();
    EXPECT_EQ(*indented, c);
}

TEST(GlobalCleanup, SelectedIdsFollowTheTable) {
    struct Case {
        Ids categories;
        // Ids come back in table order, each once, however they were listed. Unknown ids drop out,
        // and so do USER_CACHES, because case matters, and custom, which is not a table row.
        std::vector<std::string_view> want;
    } cases[] = {
        {{"old_logs", "nope", "user_caches", "user_caches"}, {"user_caches", "old_logs"}},
        {{"user_caches", "dev_caches"}, {"dev_caches", "user_caches"}},
        {{"USER_CACHES", "custom"}, {}},
        {{}, {}},
        {DEEP, {DEEP.begin(), DEEP.end()}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(global_cleanup::selected_ids(with_categories(c.categories)), c.want);
}

TEST(GlobalCleanup, RuleExtensionsAreCleanedInOrder) {
    CustomRule rule{"/x", {" .ZIP", "..tar", "", ".", "zip"}, 0, 0};
    // Blanks go first, then leading dots, then upper case: " .ZIP" becomes "zip" and "..tar"
    // becomes "tar". The empty string and "." leave nothing and are dropped. The second "zip"
    // stays, so duplicates are not merged.
    EXPECT_EQ(global_cleanup::rule_extensions(rule), (Ids{"zip", "tar", "zip"}));
    EXPECT_EQ(rule.extensions.front(), " .ZIP") << "the rule itself keeps what was typed";
}

TEST(GlobalCleanup, CategoryRowsInTheCurrentLanguage) {
    // The flag is shared by the whole process. It is put back before the first check, so a failing
    // check cannot leave the wrong language for later tests.
    const bool was = i18n::ENGLISH.load();
    const auto& row = global_cleanup::category_table()[3];
    i18n::ENGLISH = true;
    auto en = global_cleanup::to_json(row);
    i18n::ENGLISH = false;
    auto fr = global_cleanup::to_json(row);
    i18n::ENGLISH = was;
    // The first 68 bytes run through the label to the d of "description", which is enough to show
    // the key order and the English text.
    EXPECT_EQ(en.dump().substr(0, 68),
              R"({"id":"build_artifacts","label":"Project dependencies and builds","d)");
    EXPECT_EQ(fr["label"], "Dépendances et compilations de projets");
    std::vector<std::string> keys;
    for (const auto& [k, v] : fr.items()) keys.push_back(k);
    // The order of the keys is compared too, not only their presence.
    EXPECT_EQ(keys, (Ids{"id", "label", "description", "consequence", "deep", "preselect"}));
    EXPECT_EQ(fr["deep"], true);
    EXPECT_EQ(fr["preselect"], true);
}

TEST(GlobalCleanup, LinuxReadsOnlyItsOwnPlacesAndFileTypes) {
    for (const Category* row : global_cleanup::categories()) {
        const auto linux_text = global_cleanup::description_for(*row, platform::Os::Linux);
        for (std::string_view t : {linux_text.fr, linux_text.en})
            for (std::string_view other :
                 {"Library", "macOS", "Windows", "Xcode", ".dmg", ".pkg", ".exe", ".msi"})
                EXPECT_EQ(t.find(other), std::string_view::npos) << row->id << ": " << t;
        const auto mac = global_cleanup::description_for(*row, platform::Os::Macos);
        // On macOS the description is the table's own text, so only Linux needs a wording of its
        // own.
        EXPECT_EQ(mac.en, row->description.en) << row->id;
    }
    // Row 4 is installers, whose file types differ between the systems.
    const auto& installers = global_cleanup::category_table()[4];
    EXPECT_EQ(global_cleanup::description_for(installers, platform::Os::Linux).en,
              "Installer packages and images (.deb, .rpm, .AppImage, .run, .flatpakref, .iso) in "
              "Downloads, Desktop and Documents.");
}

}  // namespace global_cleanup_test
