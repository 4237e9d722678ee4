#include "shell/i18n.hpp"

#include <cstdlib>

#include "shell/text.hpp"

namespace i18n {

std::optional<std::string> system_locale() {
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
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::string(v);
    }
    return std::nullopt;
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
