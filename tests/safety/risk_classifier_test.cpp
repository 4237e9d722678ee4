/*
 * Checks how a path is sorted into a risk level with a reason and a cloud flag. A table of paths
 * goes through classify with one set of roots: a home folder, a mounted volume and, at the end, an
 * exclusion. Many rows would fit several rules, so they pin down which rule comes first; moving a
 * rule can change a verdict without any error. The last test covers the path comparisons by
 * component. Reasons are compared as text in both languages, so the language flag matters at each
 * call.
 */
#include "safety/risk_classifier.hpp"

#include <gtest/gtest.h>

#include "shell/i18n.hpp"
#include "test_support.hpp"

using namespace risk_classifier;

TEST(RiskClassifier, LinuxRulesInOrder) {
    i18n::ENGLISH = true;
    test_support::TempDir tmp;
    // Rule 11 looks for a real Cargo.toml beside "target".
    Roots roots = Roots::for_os(tmp.path() / "u", 2);
    // The volume lies outside the home folder, as "/tmp/x" does; this list is what gives its
    // content another verdict.
    roots.volumes = {"/media/u/USB"};
    const std::string h = (tmp.path() / "u").string();
    // Only "app" gets a manifest. The same "target/debug" path is therefore a rebuildable cache in
    // "app" but plain project content in "lib".
    test_support::write_file(h + "/Projects/app/Cargo.toml", "[package]");
    struct Case {
        std::string path;
        bool dir;
        RiskLevel level;
        std::string reason;
        bool cloud = false;
    };
    const std::string outside = "System location or outside your home folder";
    const std::string structural = "Structural system folder";
    const std::string app_data = "App data or unclassified file: check it";
    // Several rows work in pairs. "~/.cache" itself is protected while a folder in it is a cache.
    // ".git/config" is protected although it lies in a project, and the editor database is
    // protected even in Downloads. "notes.SQLite" matches whatever its case, but only as a file:
    // the same name as a folder falls through to the last rule. "Doc" must not be taken for
    // "Documents".
    const std::vector<Case> cases = {
        {"/", true, RiskLevel::protege, outside},
        {"/tmp/x", false, RiskLevel::protege, outside},
        {h, true, RiskLevel::protege, structural},
        {h + "/", true, RiskLevel::protege, structural},
        {h + "/.cache", true, RiskLevel::protege, structural},
        {h + "/.cache/thumbnails", true, RiskLevel::cache, "Cache or log the app can recreate"},
        {h + "/Documents/report.pdf", false, RiskLevel::personnel,
         "Personal data: check it yourself"},
        {h + "/.ssh/id", false, RiskLevel::protege,
         "Sensitive data (keychains, keys, mail, histories, conversations, Docker volumes)"},
        {h + "/.config/Code/Cache", true, RiskLevel::cache, "Cache or log the app can recreate"},
        {h + "/Downloads/state.vscdb.backup", false, RiskLevel::protege,
         "Editor state database: conversations and histories"},
        {h + "/Projects/app/.git/config", false, RiskLevel::protege, "Git history of a project"},
        {h + "/Dropbox/a.txt", false, RiskLevel::personnel,
         "Folder synced with a cloud service: deleting also removes it from the cloud and your "
         "other devices",
         true},
        {h + "/Projects/app/target/debug/app", false, RiskLevel::cache,
         "Cargo build artifacts, recreated by cargo build"},
        {h + "/Projects/lib/target/debug/lib", false, RiskLevel::prudence,
         "Development project: sources and configuration"},
        {h + "/Projects/web/node_modules/react", true, RiskLevel::prudence,
         "npm dependencies, reinstallable with npm install"},
        {h + "/notes.SQLite", false, RiskLevel::prudence,
         "Database: may contain unique information"},
        {h + "/notes.SQLite", true, RiskLevel::prudence, app_data},
        {"/media/u/USB", true, RiskLevel::protege, "Root of a volume"},
        {"/media/u/USB/photo.jpg", false, RiskLevel::personnel, "Data on an external drive"},
        {h + "/.bashrc", false, RiskLevel::prudence, app_data},
        {h + "/Doc", false, RiskLevel::prudence, app_data},
    };
    for (const auto& c : cases) {
        Risk r = classify(c.path, c.dir, roots);
        EXPECT_EQ(r.level, c.level) << c.path;
        EXPECT_EQ(r.reason, c.reason) << c.path;
        EXPECT_EQ(r.cloud, c.cloud) << c.path;
    }
    // Added after the table so that it touches no row. The exclusion covers what lies below it and
    // comes before the npm rule, which would otherwise claim "node_modules".
    roots.exclusions = {h + "/Projects/keep"};
    EXPECT_EQ(classify(h + "/Projects/keep/node_modules", true, roots).reason,
              "Excluded from cleanups by you");
    // The reason is chosen when classify runs, so the same roots now answer in French.
    i18n::ENGLISH = false;
    EXPECT_EQ(classify("/tmp/x", false, roots).reason,
              "Emplacement système ou hors de votre dossier personnel");
    // The level is written as its unaccented identifier, and the exact comparison also fixes the
    // key order.
    EXPECT_EQ(to_json(classify("/tmp/x", false, roots)).dump(),
              R"({"level":"protege","reason":"Emplacement système ou hors de votre dossier )"
              R"(personnel","cloud":false})");
}

// is_under takes the path first and the folder second, and a folder counts as under itself. A
// plain text prefix would wrongly place "/home/u/Doc" under "/home/u/D".
TEST(RiskClassifier, ComponentWiseComparison) {
    EXPECT_TRUE(is_under("/home/u/Doc", "/home/u"));
    EXPECT_TRUE(is_under("/home/u", "/home/u/"));
    EXPECT_TRUE(is_under("/home//u/./x", "/home/u"));
    EXPECT_FALSE(is_under("/home/u/Doc", "/home/u/D"));
    EXPECT_FALSE(is_under("/home", "/home/u"));
    EXPECT_TRUE(same_path("/a/b/", "/a//b"));
    // ".." is not resolved: if "b" were a link, "/a/b/.." would lead somewhere other than "/a".
    EXPECT_FALSE(same_path("/a/b/..", "/a"));
}
