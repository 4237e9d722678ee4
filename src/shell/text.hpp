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

// True when `bytes` is valid UTF-8.
bool valid_utf8(std::string_view bytes);

std::string lower_ascii(std::string_view s);
// Unicode lower case of text taken as UTF-8 (invalid sequences replaced by
// U+FFFD first); ASCII-only text is lowered letter by letter, whatever the
// locale.
std::string lower_unicode(std::string_view s);
std::string_view trim(std::string_view s);

// The lines of `s`: each ends at a line feed, a carriage return at its end
// dropped; text after the last line feed is a line of its own, and a final
// line feed adds no empty line.
std::vector<std::string_view> split_lines(std::string_view s);

}  // namespace text
