// The user's exclusions: the stored form, the two places they live, and a
// failed save that changes neither.
#include "rules/exclusions.hpp"

#include <gtest/gtest.h>

#include "shell/i18n.hpp"
#include "test_support.hpp"

namespace exclusions_test {

namespace {

using risk_classifier::Path;
using test_support::TempDir;

// The folder with its own links resolved (the system's temporary folder may
// itself be one).
std::string fs_real(const std::filesystem::path& p) {
    return std::filesystem::canonical(p).native();
}

// Each row pairs a list as typed with its stored form. Paths that are not absolute go, "~/x" and
// "./x" included, repeats are dropped, and the rest is sorted byte by byte: "/Z" (0x5A) before
// "/z" (0x7A) before "/é" (first byte 0xC3). A trailing slash is not folded, so "/a" and "/a/"
// both remain.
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
    bool saved = i18n::ENGLISH;
    i18n::ENGLISH = true;

    ASSERT_TRUE(
        exclusions::set(store, roots, {"/home/u/b", "relative/x", "/home/u/a", "/home/u/b"}));
    EXPECT_EQ(store.load().exclusions, (std::vector<std::string>{"/home/u/a", "/home/u/b"}));
    EXPECT_EQ(roots.copy().exclusions, (std::vector<Path>{"/home/u/a", "/home/u/b"}));
    EXPECT_EQ(risk_classifier::classify("/home/u/a/x", false, roots.copy()).reason,
              "Excluded from cleanups by you");

    // An empty list clears them: the other rules apply again.
    ASSERT_TRUE(exclusions::set(store, roots, {}));
    EXPECT_TRUE(store.load().exclusions.empty());
    EXPECT_EQ(risk_classifier::classify("/home/u/a/x", false, roots.copy()).reason,
              "App data or unclassified file: check it");

    // A save that fails leaves both on the previous list.
    ASSERT_TRUE(exclusions::set(store, roots, {"/home/u/keep"}));
    // A plain file cannot hold a settings.json below it, so this save fails whatever rights the
    // test runs with.
    test_support::write_file(tmp / "blocker", "a file where a folder should be");
    settings_manager::SettingsStore broken(tmp / "blocker/settings.json");
    risk_classifier::SharedRoots kept(roots.copy());
    auto failed = exclusions::set(broken, kept, {"/home/u/other"});
    EXPECT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(kept.copy().exclusions, std::vector<Path>{"/home/u/keep"});
    EXPECT_EQ(store.load().exclusions, std::vector<std::string>{"/home/u/keep"});
    i18n::ENGLISH = saved;
}

TEST(Exclusions, WhereAnExclusionReallyIs) {
    TempDir tmp;
    // Expected paths start from the resolved folder, since resolve also follows any link on the
    // way to the temporary folder.
    const std::string t = fs_real(tmp.path());
    std::filesystem::create_directories(tmp / "real/keep");
    std::filesystem::create_directories(tmp / "a/b");
    std::filesystem::create_symlink(tmp / "real", tmp / "linkdir");
    std::filesystem::create_symlink(tmp / "real/keep", tmp / "keeplink");
    // Links are followed as far as the path exists and the missing tail is kept, so
    // /linkdir/keep/not/yet ends under real/keep. A ".." removes the name before it even when that
    // name does not exist. What is not absolute resolves to an empty path.
    struct Case {
        std::string typed, resolved;
    } cases[] = {
        {t + "/real/keep", t + "/real/keep"},
        {t + "/linkdir/keep", t + "/real/keep"},
        {t + "/linkdir/keep/not/yet", t + "/real/keep/not/yet"},
        {t + "/linkdir/missing/../keep", t + "/real/keep"},
        {t + "/a/b/../../real/keep/", t + "/real/keep"},
        {t + "/keeplink", t + "/real/keep"},
        {t + "//linkdir/./keep", t + "/real/keep"},
        {"/", "/"},
        {"relative/keep", ""},
        {"", ""},
    };
    // The native strings are compared, because two paths compare equal with a doubled slash
    // inside, and the //linkdir row would then prove less.
    for (const auto& c : cases)
        EXPECT_EQ(exclusions::resolve(c.typed).native(), c.resolved) << c.typed;
}

// A damaged settings file whose exclusions could not be read holds every
// cleanup back until the list is set again, which also repairs the file.
TEST(Exclusions, SettingTheListEndsThePauseOfADamagedFile) {
    TempDir tmp;
    // The array and the object are never closed, so the text is not valid JSON although the path
    // in it can be read by eye.
    test_support::write_file(tmp / "settings.json", "{\"exclusions\":[\"/home/u/keep\"");
    settings_manager::SettingsStore store(tmp / "settings.json");
    auto loaded = store.inspect();
    ASSERT_TRUE(loaded.exclusions_lost);
    auto built = risk_classifier::Roots::for_os("/home/u", 2);
    // With the list lost, install leaves the roots flagged unreadable_exclusions: an empty list
    // alone would look like a user who excluded nothing.
    exclusions::install(built, loaded.settings.exclusions, store.path());
    risk_classifier::SharedRoots roots(built);
    ASSERT_TRUE(roots.copy().unreadable_exclusions);

    // Replacing the damaged file is announced on stderr with a name starting
    // settings.json.unreadable-, so the output is captured around the call.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(exclusions::set(store, roots, {"/home/u/keep"}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("settings.json.unreadable-"),
              std::string::npos);
    EXPECT_FALSE(roots.copy().unreadable_exclusions);
    EXPECT_EQ(roots.copy().exclusions, std::vector<Path>{"/home/u/keep"});
    // Reads the file again, so the repair is proved on disk and not just in the shared roots.
    auto now = store.inspect();
    EXPECT_FALSE(now.damaged);
    EXPECT_EQ(now.settings.exclusions, std::vector<std::string>{"/home/u/keep"});
}

}  // namespace

}  // namespace exclusions_test
