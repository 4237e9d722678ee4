// The process-wide message language. Every user-facing message exists in
// French and English; `tr` picks one by the flag at the moment it is called.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace i18n {

// true: English; false: French. French until the setup step calls `set`.
inline std::atomic<bool> ENGLISH{false};

// The first preferred locale of the environment: LANGUAGE (its first non-empty
// item), then LC_ALL, LC_MESSAGES and LANG; empty values are skipped. Under a
// locale of no language (the first of LC_ALL, LC_MESSAGES and LANG is C or
// POSIX, "C.UTF-8" included), that locale, whatever LANGUAGE says.
std::optional<std::string> system_locale();

// The language a choice resolves to: "fr" French, "en" English, anything
// else follows `locale` (English when there is none). True means English.
bool resolves_to_english(std::string_view choice, const std::optional<std::string>& locale);

// Resolves `choice` against the system locale and stores the flag.
void set(std::string_view choice);

inline bool english() {
    return ENGLISH.load(std::memory_order_relaxed);
}

// The form of a bilingual message in the current language.
inline std::string tr(std::string_view fr, std::string_view en) {
    return std::string(english() ? en : fr);
}

}  // namespace i18n
