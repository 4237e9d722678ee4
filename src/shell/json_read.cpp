#include "shell/json_read.hpp"

#include <set>

#include "shell/json_order.hpp"
#include "shell/text.hpp"

namespace json_read {

namespace {

using nlohmann::json;

// The library's message without its "[json.exception.parse_error.101] " tag.
std::string library_message(const json::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[")) {
        auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

// The message of a text nested deeper than `MAX_DEPTH`.
std::string too_deep_message() {
    return "nesting deeper than " + std::to_string(MAX_DEPTH) + " levels";
}

// True when an event opens a container deeper than `MAX_DEPTH`: the
// library's depth is that of the container's own members, less one.
bool opens_too_deep(int depth, json::parse_event_t event) {
    return (event == json::parse_event_t::object_start ||
            event == json::parse_event_t::array_start) &&
           depth >= MAX_DEPTH;
}

}  // namespace

std::optional<json> parse(std::string_view text, const Watch& watch) {
    bool too_deep = false;
    // A container too deep is not built (answering false drops it), and the
    // parse is refused as a whole: dropping a part would change the value.
    auto cb = [&](int depth, json::parse_event_t event, json& parsed) {
        if (too_deep) return false;
        if (opens_too_deep(depth, event)) {
            too_deep = true;
            return false;
        }
        if (watch) watch(depth, event, parsed);
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), cb, false);
        if (too_deep || value.is_discarded()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        // A watcher that threw, or no memory for the value.
        return std::nullopt;
    }
}

std::expected<json, std::string> parse_strict(std::string_view text) {
    return parse_strict(text, Repeats::refused);
}

std::expected<json, std::string> parse_strict(std::string_view text, Repeats repeats) {
    if (!text::valid_utf8(text)) return std::unexpected("invalid UTF-8 in JSON text");
    // The library takes a NUL byte for the end of the input and would ignore
    // whatever follows; JSON has no place for one, even inside a string.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected("NUL byte at offset " + std::to_string(nul) + " of JSON text");
    // The library would skip a byte-order mark; it is not white space.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("expected value at line 1, column 1 (byte-order mark)");

    // One set of keys per object being parsed, innermost last. The library
    // keeps the last of two equal keys without a word, so repeats are caught
    // here; after the first one the rest of the parse only checks the syntax.
    std::vector<std::set<std::string, std::less<>>> open;
    std::optional<std::string> duplicate;
    bool too_deep = false;
    auto watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        if (too_deep) return false;
        if (opens_too_deep(depth, event)) {
            too_deep = true;
            return false;
        }
        switch (event) {
            case json::parse_event_t::object_start:
                open.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case json::parse_event_t::key:
                if (repeats == Repeats::last_at_top && depth == 1) break;
                if (!duplicate && !open.empty() && parsed.is_string()) {
                    const auto& key = parsed.get_ref<const std::string&>();
                    if (!open.back().insert(key).second)
                        duplicate = "duplicate field `" + text::shown(key) + "`";
                }
                break;
            default:
                break;
        }
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), watch_keys, true, false);
        if (duplicate) return std::unexpected(*duplicate);
        if (too_deep) return std::unexpected(too_deep_message());
        return value;
    } catch (const json::exception& e) {
        // A repeat seen before the syntax error is the first fault of the text.
        if (duplicate) return std::unexpected(*duplicate);
        if (too_deep) return std::unexpected(too_deep_message());
        return std::unexpected(library_message(e));
    }
}

std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + json_order::compact(value) + "`";
        case json::value_t::number_float:
            return "floating point `" + json_order::compact(value) + "`";
        case json::value_t::string:
            return "string " +
                   json_order::compact(json(text::shown(value.get_ref<const std::string&>())));
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "unexpected value";
    }
}

std::expected<bool, std::string> read_bool(const json& value) {
    if (!value.is_boolean())
        return std::unexpected("invalid type: " + describe(value) + ", expected a boolean");
    return value.get<bool>();
}

std::expected<std::string, std::string> read_string(const json& value) {
    if (!value.is_string())
        return std::unexpected("invalid type: " + describe(value) + ", expected a string");
    return value.get<std::string>();
}

std::expected<double, std::string> read_number(const json& value) {
    if (!value.is_number())
        return std::unexpected("invalid type: " + describe(value) + ", expected f64");
    return value.get<double>();
}

Record::Record(const json& value, std::string_view name, std::span<const std::string_view> keys)
    : value_(value), name_(name), keys_(keys) {
    if (value.is_array()) {
        if (value.size() > keys.size())
            error_ = "invalid length " + std::to_string(value.size()) + ", expected at most " +
                     std::to_string(keys.size()) + " elements in array for " + std::string(name);
    } else if (!value.is_object()) {
        error_ = "invalid type: " + describe(value) + ", expected " + std::string(name);
    }
}

const json* Record::at(std::size_t index) const {
    if (index >= keys_.size()) return nullptr;
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    auto it = value_.find(std::string(keys_[index]));
    return it == value_.end() ? nullptr : &*it;
}

void Record::fail(std::size_t index, const std::string& message) {
    error_ = message + ", for key `" + std::string(keys_[index]) + "` in " + std::string(name_);
}

}  // namespace json_read
