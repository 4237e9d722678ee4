// The user's exclusions: the stored form, the two places they live, and a
// failed save that changes neither.
#include "safety/exclusions.hpp"

#include <gtest/gtest.h>

#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace {

using risk_classifier::Path;
using test_support::TempDir;

// Checks that normalise drops paths that don't start with a slash, removes exact duplicates and
// sorts by byte value. "/Z" comes before "/z" (0x5A against 0x7A), and "/é" comes last because its
// first UTF-8 byte is above 0x7F. The comparison is textual: "/a" and "/a/" both stay.
TEST(Exclusions, StoredForm) {
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {{"/b", "relative/x", "/a", "/b"}, {"/a", "/b"}},
        {{"/a/", "/a", "", "./x", "~/x"}, {"/a", "/a/"}},
        {{"/é", "/z", "/Z"}, {"/Z", "/z", "/é"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(exclusions::normalise(c.in), c.out);
}

TEST(Exclusions, SettingsFirstThenRoots) {
    TempDir tmp;
    settings_manager::SettingsStore store(tmp / "data/settings.json");
    risk_classifier::SharedRoots roots(risk_classifier::Roots::for_os("/home/u", 2));
    // The language flag is shared by the whole process, so its earlier value is kept and put back
    // at the end.
    bool saved = i18n::ENGLISH;
    i18n::ENGLISH = true;

    ASSERT_TRUE(
        exclusions::set(store, roots, {"/home/u/b", "relative/x", "/home/u/a", "/home/u/b"}));
    EXPECT_EQ(store.load().exclusions, (std::vector<std::string>{"/home/u/a", "/home/u/b"}));
    EXPECT_EQ(roots.copy().exclusions, (std::vector<Path>{"/home/u/a", "/home/u/b"}));
    // No such file exists on disk: the verdict comes from the path lying below the excluded
    // "/home/u/a".
    EXPECT_EQ(risk_classifier::classify("/home/u/a/x", false, roots.copy()).reason,
              "Excluded from cleanups by you");

    // An empty list clears them: the other rules apply again.
    ASSERT_TRUE(exclusions::set(store, roots, {}));
    EXPECT_TRUE(store.load().exclusions.empty());
    EXPECT_EQ(risk_classifier::classify("/home/u/a/x", false, roots.copy()).reason,
              "App data or unclassified file: check it");

    // A save that fails leaves both on the previous list.
    ASSERT_TRUE(exclusions::set(store, roots, {"/home/u/keep"}));
    // A regular file cannot hold children, so saving to "blocker/settings.json" fails whatever the
    // user's permissions, even for root.
    test_support::write_file(tmp / "blocker", "a file where a folder should be");
    settings_manager::SettingsStore broken(tmp / "blocker/settings.json");
    // A second set of roots that starts with "/home/u/keep". If set updated the roots before a
    // failed save, "/home/u/other" would show up here.
    risk_classifier::SharedRoots kept(roots.copy());
    auto failed = exclusions::set(broken, kept, {"/home/u/other"});
    EXPECT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(kept.copy().exclusions, std::vector<Path>{"/home/u/keep"});
    EXPECT_EQ(store.load().exclusions, std::vector<std::string>{"/home/u/keep"});
    i18n::ENGLISH = saved;
}

}  // namespace
