// The order of an object's keys: sorted, as nlohmann::json holds them (how
// free maps, the event payloads and the journal records, are written), or as
// given, as nlohmann::ordered_json keeps them (the rows of listings).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace json_order {

// A value's text on one line, without spaces. Text that is not UTF-8 (a file
// name) comes out replaced by U+FFFD, never thrown on.
template <class Json>
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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
