/*
 * Serialises JSON trees with the library's `dump`: `compact` and `pretty` share one template that
 * replaces bad bytes, while `pretty_refusing` returns an error instead.
 */
#include "shell/json_order.hpp"

#include <string_view>

namespace json_order {

namespace {

template <class Json>
std::string text_of(const Json& value, int indent) {
    // An indent of -1 keeps everything on one line; `false` leaves non-ASCII characters unescaped.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string compact(const nlohmann::json& value) {
    return text_of(value, -1);
}

std::string compact(const nlohmann::ordered_json& value) {
    return text_of(value, -1);
}

std::string pretty(const nlohmann::json& value) {
    return text_of(value, 2);
}

std::string pretty(const nlohmann::ordered_json& value) {
    return text_of(value, 2);
}

std::expected<std::string, std::string> pretty_refusing(const nlohmann::ordered_json& value) {
    try {
        // Without a handler argument `dump` is strict, so invalid UTF-8 throws here.
        return value.dump(2);
    } catch (const nlohmann::ordered_json::exception& e) {
        std::string_view what = e.what();
        if (auto close = what.find("] "); what.starts_with("[") && close != what.npos)
            what.remove_prefix(close + 2);
        return std::unexpected(std::string(what));
    }
}

}  // namespace json_order
