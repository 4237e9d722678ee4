#include "shell/i18n.hpp"

#include <cstdlib>

#include "shell/text.hpp"

namespace i18n {

namespace {

// The locale the C library takes for messages: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty.
std::optional<std::string> messages_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::string(v);
    }
    return std::nullopt;
}

// The locales of no language ("C", "POSIX", "C.UTF-8"), in which messages
// are the program's own, in English.
bool plain_locale(const std::string& locale) {
    const std::string_view name = std::string_view(locale).substr(0, locale.find_first_of(".@"));
    return name == "C" || name == "POSIX";
}

}  // namespace

std::optional<std::string> system_locale() {
    const auto messages = messages_locale();
    // As gettext does, the list of languages counts only under a locale of
    // a language: under C or POSIX messages stay in English.
    if (messages && plain_locale(*messages)) return messages;
    if (const char* v = std::getenv("LANGUAGE")) {
        std::string_view list(v);
        while (!list.empty()) {
            auto colon = list.find(':');
            auto item = list.substr(0, colon);
            if (!item.empty()) return std::string(item);
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    return messages;
}

bool resolves_to_english(std::string_view choice, const std::optional<std::string>& locale) {
    if (choice == "fr") return false;
    if (choice == "en") return true;
    if (!locale) return true;
    std::string lower = text::lower_ascii(*locale);
    return !(lower.size() >= 2 && lower.starts_with("fr"));
}

void set(std::string_view choice) {
    ENGLISH.store(resolves_to_english(choice, system_locale()), std::memory_order_relaxed);
}

}  // namespace i18n
