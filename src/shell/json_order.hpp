// The order of an object's keys: sorted, as nlohmann::json holds them (how
// free maps, the event payloads and the journal records, are written), or as
// given, as nlohmann::ordered_json keeps them (the rows of listings); and
// every text of a value the program writes.
//
// The texts are made here alone, out of line: a value's text written
// elsewhere (its `dump`, its serializer, `<<` or `to_string`) is refused by
// the homes check, which finds nlohmann's functions in the objects that call
// them.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace json_order {

// A value's text on one line, without spaces. Text that is not UTF-8 (a file
// name) comes out replaced by U+FFFD, never thrown on.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

// A value's text indented by two spaces, text that is not UTF-8 replaced as
// by `compact`: the files people may read (the settings, the startup
// journal, the action journal's export) and the AI's prompts.
std::string pretty(const nlohmann::json& value);
std::string pretty(const nlohmann::ordered_json& value);

// The same, refusing text that is not UTF-8: the message tells where, in the
// library's words without its "[json.exception…]" tag. For a file where an
// altered string would change what it means (a settings record's exclusion
// would no longer protect its path).
std::expected<std::string, std::string> pretty_refusing(const nlohmann::ordered_json& value);

// The same value as a tree of the other kind, through its text, so that its
// objects take that kind's order at every depth. Text that is not UTF-8 (a
// file name) comes out replaced by U+FFFD, never thrown on.
template <class To, class From>
To retyped(const From& value) {
    return To::parse(compact(value));
}

// An ordered tree with its keys sorted.
inline nlohmann::json sorted(const nlohmann::ordered_json& value) {
    return retyped<nlohmann::json>(value);
}

}  // namespace json_order
