/*
 * Checks which language messages take, from the locale variables of the process and from an
 * explicit choice. Tests that depend on the environment first put a LocaleEnv in place, which
 * restores the old values when it goes.
 */
#include "shell/i18n.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace i18n_test {

namespace {

// Sets the four locale variables for the life of the object.
class LocaleEnv {
  public:
    // A null argument unsets the variable, while an empty string sets it to empty; the precedence
    // table needs both. The old value is copied before setenv, which may invalidate the pointer
    // from getenv.
    LocaleEnv(const char* language, const char* lc_all, const char* lc_messages, const char* lang) {
        const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        const char* values[] = {language, lc_all, lc_messages, lang};
        for (int i = 0; i < 4; ++i) {
            const char* old = getenv(names[i]);
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
    }
    ~LocaleEnv() {
        const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        for (int i = 0; i < 4; ++i) {
            if (saved_[i])
                setenv(names[i], saved_[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
    }

  private:
    // Indexed like the name lists of the constructor and the destructor, whose order must agree;
    // nullopt means the variable was not set.
    std::optional<std::string> saved_[4];
};

}  // namespace

// LC_ALL wins over LC_MESSAGES, and that over LANG, with empty values passed over. If the winner
// names a language, the first non-empty part of LANGUAGE replaces it: ::fr:en gives fr. CA shows
// that a leading C alone does not make the C locale.
TEST(I18n, LocalePrecedence) {
    struct Case {
        const char *language, *lc_all, *lc_messages, *lang;
        std::optional<std::string> expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, std::nullopt},
        {nullptr, nullptr, nullptr, "fr_CA.UTF-8", "fr_CA.UTF-8"},
        {nullptr, nullptr, "de_DE", "fr_CA.UTF-8", "de_DE"},
        {nullptr, "en_US", "de_DE", "fr_CA.UTF-8", "en_US"},
        {"::fr:en", "en_US", nullptr, nullptr, "fr"},
        {"", "", "", "C", "C"},
        {":", "", "", "", std::nullopt},
        // Under a locale of no language, LANGUAGE is not read.
        {"fr", nullptr, nullptr, "C.UTF-8", "C.UTF-8"},
        {"fr:en", "POSIX", nullptr, "fr_FR.UTF-8", "POSIX"},
        {"fr", nullptr, "C", "fr_FR.UTF-8", "C"},
        {"fr", nullptr, nullptr, "C.utf8@euro", "C.utf8@euro"},
        {"fr", nullptr, nullptr, "ca_ES.UTF-8", "fr"},
        {"fr", nullptr, nullptr, "CA", "fr"},
    };
    for (const auto& c : cases) {
        LocaleEnv env(c.language, c.lc_all, c.lc_messages, c.lang);
        EXPECT_EQ(i18n::system_locale(), c.expected);
    }
}

// A choice of exactly fr or en decides; the other choices here, such as FR or fr-CA, leave it to
// the locale. There case is ignored, so FR-fr is French, while C, a lone f or no locale gives
// English.
TEST(I18n, ChoiceAndLocaleResolution) {
    struct Case {
        std::string choice;
        std::optional<std::string> locale;
        bool english;
    } cases[] = {
        {"fr", "en_US.UTF-8", false},
        {"en", "fr_FR.UTF-8", true},
        {"", "fr_CA.UTF-8", false},
        {"", std::nullopt, true},
        {"FR", "en_US", true},
        {"FR", "fr", false},
        {"fr-CA", "de-DE", true},
        {"", "FR-fr", false},
        {"", "C", true},
        {"de", "f", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(i18n::resolves_to_english(c.choice, c.locale), c.english)
            << c.choice << " / " << c.locale.value_or("(none)");
    }
}

// An empty choice follows the environment, so the LocaleEnv must come first. An explicit en then
// overrides the French LANG.
TEST(I18n, SetChangesTheNextMessage) {
    LocaleEnv env(nullptr, nullptr, nullptr, "fr_FR.UTF-8");
    i18n::set("");
    EXPECT_EQ(i18n::tr("Bonjour", "Hello"), "Bonjour");
    i18n::set("en");
    EXPECT_EQ(i18n::tr("Bonjour", "Hello"), "Hello");
    i18n::set("fr");
    EXPECT_EQ(i18n::tr("Bonjour", "Hello"), "Bonjour");
}

}  // namespace i18n_test
