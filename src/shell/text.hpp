// Small text helpers shared by every module: message templates, lossy UTF-8
// decoding and ASCII case handling.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Replaces each "{}" of `tmpl`, left to right, by the next argument. Extra
// placeholders stay as they are; extra arguments are ignored.
std::string subst(std::string_view tmpl, std::initializer_list<std::string_view> args);

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A value the user gave (a path, a name, an argument) as a message echoes
// it: decoded as `lossy_utf8` does, each control character (U+0000 to
// U+001F, U+007F) shown as U+FFFD, and, past `max_chars` characters, cut in
// the middle on character boundaries, its first and last characters kept
// around one "…" (U+2026), `max_chars` characters in all. Only the ends of a
// long value are read, however long it is.
inline constexpr size_t SHOWN_CHARS = 200;
std::string shown(std::string_view value, size_t max_chars = SHOWN_CHARS);

// True when `bytes` is valid UTF-8.
bool valid_utf8(std::string_view bytes);

std::string lower_ascii(std::string_view s);
// Unicode lower case of text taken as UTF-8 (invalid sequences replaced by
// U+FFFD first); ASCII-only text is lowered letter by letter, whatever the
// locale.
std::string lower_unicode(std::string_view s);
std::string_view trim(std::string_view s);

// Unicode text (UTF-8). White space is the Unicode White_Space set: tab, line
// feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::string_view trim_space(std::string_view s);
// True when `s` holds a White_Space character anywhere.
bool has_space(std::string_view s);
// The number of characters (Unicode scalar values) of valid UTF-8 text.
size_t char_count(std::string_view s);
// The first `n` characters of valid UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view s, size_t n);
// The last `n` characters of valid UTF-8 text (all of it when shorter).
std::string_view last_chars(std::string_view s, size_t n);
// Replaces every occurrence of `from` (not empty) by `to`, left to right.
void replace_all(std::string& s, std::string_view from, std::string_view to);
// Makes `s` exactly `n` bytes long without filling what it gains: a buffer
// that is about to be overwritten. (g++ 12's resize_and_overwrite hands its
// operation the capacity it grew to rather than `n`, so an operation that
// answers the count it is given leaves the string longer than asked.)
void resize_for_overwrite(std::string& s, size_t n);
// True when `s` holds a control character: U+0000 to U+001F, U+007F to U+009F.
bool has_control(std::string_view s);

// Whether `a` sorts before `b` in the order of their UTF-16 code units, the
// order of JavaScript's default string comparison, for valid UTF-8 texts.
bool utf16_less(std::string_view a, std::string_view b);

// Whether the name `a` sorts before `b` in the page's order of names: for
// names in printable ASCII the natural order of its collator (symbols, then
// numbers compared by value, then letters, a letter equal to its capital),
// names that read alike by their UTF-16 units; a name with other characters
// before the first difference falls back to UTF-16 order.
bool name_less(std::string_view a, std::string_view b);

// The lines of `s`: each ends at a line feed, a carriage return at its end
// dropped; text after the last line feed is a line of its own, and a final
// line feed adds no empty line.
std::vector<std::string_view> split_lines(std::string_view s);

}  // namespace text
