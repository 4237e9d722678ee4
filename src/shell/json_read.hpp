// Strict reading of JSON records: the settings file and the IPC arguments that
// carry the same records.
//
// A record is read from a JSON object (keys matched exactly, unknown keys
// skipped, missing keys left at their defaults) or from a JSON array that gives
// the values by position in the record's declared key order (a shorter array
// leaves the rest at their defaults, a longer one is an error). Each value must
// have its field's type; null is accepted only where a field reads through
// `nullable`. Every error message names the record ("struct Settings").
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/json_fields.hpp"

namespace json_read {

// The deepest nesting of arrays and objects a JSON text may have, whatever it
// comes from (a data file, the page, another program). Every record of the
// program nests a few levels; a deeper value would be refused by any reader
// anyway, and writing, copying or comparing one recurses once per level.
inline constexpr int MAX_DEPTH = 64;

// What a parse tells its watcher of the value being built: the library's
// parse events, with the depth of the event (the top value's members are
// at depth 1). The library's own value is not given: only what it holds.
using Watch = std::function<void(int depth, nlohmann::json::parse_event_t event,
                                 const nlohmann::json& parsed)>;

// Parses one JSON value as the library does (its syntax, white space around
// it, nothing after it), but never deeper than `MAX_DEPTH`: none when the
// text does not parse or nests deeper. Every text read from a file, from the
// page or from another program is parsed here or by `parse_strict`. `watch`
// (when given) sees every event. Never throws.
std::optional<nlohmann::json> parse(std::string_view text, const Watch& watch = {});

// Parses exactly one JSON value with only JSON white space around it. Text
// that is not UTF-8, a byte-order mark, comments, trailing data, nesting
// deeper than `MAX_DEPTH` and a key given twice in any one object
// ("duplicate field `x`") are errors. Never throws.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text);

// How `parse_strict` treats a key given twice.
enum class Repeats {
    refused,      // anywhere: an error
    last_at_top,  // in the outermost object the later value wins; deeper, an error
};
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text, Repeats repeats);

// The value as a type error names it: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

// Readers of one value. Each error message says what was found and what was
// expected ("invalid type: string \"true\", expected a boolean").
std::expected<bool, std::string> read_bool(const nlohmann::json& value);
std::expected<std::string, std::string> read_string(const nlohmann::json& value);
// Any JSON number, as a double.
std::expected<double, std::string> read_number(const nlohmann::json& value);

// A JSON integer that fits `U`. Negative numbers, numbers written with a
// fraction or an exponent (the parser keeps those as floating point, and so
// integers beyond 64 bits) and numbers above the width's maximum are errors.
template <std::unsigned_integral U>
requires(!std::same_as<U, bool>) std::expected<U, std::string> read_unsigned(
    const nlohmann::json& value) {
    const std::string expected = "u" + std::to_string(std::numeric_limits<U>::digits);
    uint64_t n = 0;
    if (value.is_number_unsigned()) {
        n = value.get<uint64_t>();
    } else if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        n = static_cast<uint64_t>(value.get<int64_t>());
    } else if (value.is_number_integer()) {
        return std::unexpected("invalid value: " + describe(value) + ", expected " + expected);
    } else {
        return std::unexpected("invalid type: " + describe(value) + ", expected " + expected);
    }
    if (n > std::numeric_limits<U>::max())
        return std::unexpected("invalid value: " + describe(value) + ", expected " + expected);
    return static_cast<U>(n);
}

// A JSON integer that fits `S`; fractions, exponents and numbers beyond the
// width are errors ("invalid value: integer `…`, expected i64").
template <std::signed_integral S>
std::expected<S, std::string> read_signed(const nlohmann::json& value) {
    const std::string expected = "i" + std::to_string(std::numeric_limits<S>::digits + 1);
    if (!value.is_number_integer())
        return std::unexpected("invalid type: " + describe(value) + ", expected " + expected);
    if (value.is_number_unsigned()
            ? value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<S>::max())
            : (value.get<int64_t>() < std::numeric_limits<S>::min() ||
               value.get<int64_t>() > std::numeric_limits<S>::max()))
        return std::unexpected("invalid value: " + describe(value) + ", expected " + expected);
    return static_cast<S>(value.get<int64_t>());
}

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class F>
using read_result_t = typename std::invoke_result_t<const F&, const nlohmann::json&>::value_type;
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// A reader of a JSON array whose every element is read by `read`.
template <class F>
auto list_of(F read) {
    using T = detail::read_result_t<F>;
    return [read](const nlohmann::json& value) -> std::expected<std::vector<T>, std::string> {
        if (!value.is_array())
            return std::unexpected("invalid type: " + describe(value) + ", expected a sequence");
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = read(value[i]);
            if (!item) return std::unexpected(item.error() + ", at index " + std::to_string(i));
            out.push_back(std::move(*item));
        }
        return out;
    };
}

// A reader that takes null as "none" and anything else through `read`.
template <class F>
auto nullable(F read) {
    using T = detail::read_result_t<F>;
    return [read](const nlohmann::json& value) -> std::expected<std::optional<T>, std::string> {
        if (value.is_null()) return std::optional<T>();
        auto inner = read(value);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    };
}

template <json_fields::Described T>
auto record_of(std::string_view name);

// The reader of a field type: bool, string, integers, optionals (null or
// the value), lists of those and records with a field list. Other nested
// records pass their own reader to `Record::field`.
template <class T>
auto reader_for() {
    if constexpr (std::is_same_v<T, bool>) {
        return &read_bool;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return &read_string;
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
        return
            [](const nlohmann::json& value) -> std::expected<T, std::string> { return T(value); };
    } else if constexpr (std::unsigned_integral<T>) {
        return &read_unsigned<T>;
    } else if constexpr (std::signed_integral<T>) {
        return &read_signed<T>;
    } else if constexpr (detail::is_optional<T>::value) {
        return nullable(reader_for<typename T::value_type>());
    } else if constexpr (detail::is_vector<T>::value) {
        return list_of(reader_for<typename T::value_type>());
    } else if constexpr (json_fields::Described<T>) {
        return record_of<T>(record_name(static_cast<const T*>(nullptr)));
    } else {
        static_assert(!sizeof(T), "no reader for this field type");
    }
}

// The reader of a record from its field list (shell/json_fields.hpp): a
// JSON object in which every key of the list is required but those of
// optional members (absent or null: none); unknown keys are skipped. `name`
// ("struct DirStats") must outlive the reader; a nested record is named by
// `record_name(const T*)`, found beside its field list. The first error wins
// ("missing field `root`"; "…, for key `files` in struct DirStats").
template <json_fields::Described T>
auto record_of(std::string_view name) {
    return [name](const nlohmann::json& value) -> std::expected<T, std::string> {
        if (!value.is_object())
            return std::unexpected("invalid type: " + describe(value) + ", expected " +
                                   std::string(name));
        T out{};
        std::optional<std::string> error;
        auto visit = [&](std::string_view key, auto& member, const auto&... options) {
            static_assert(sizeof...(options) == 0, "record_of reads each field by its type");
            if (error) return;
            using M = std::remove_cvref_t<decltype(member)>;
            auto it = value.find(key);
            if (it == value.end()) {
                if constexpr (!detail::is_optional<M>::value)
                    error = "missing field `" + std::string(key) + "`";
                return;
            }
            auto got = reader_for<M>()(*it);
            if (!got) {
                error =
                    got.error() + ", for key `" + std::string(key) + "` in " + std::string(name);
                return;
            }
            member = std::move(*got);
        };
        fields(visit, out);
        if (error) return std::unexpected(std::move(*error));
        return out;
    };
}

// One record being read. `value`, `name` ("struct Settings") and `keys` (the
// declared key order) must outlive the object; string literals and static
// arrays do.
// The first error wins; later `field` calls do nothing.
class Record {
  public:
    Record(const nlohmann::json& value, std::string_view name,
           std::span<const std::string_view> keys);

    // Reads the field at `index` of `keys` into `out` with `read`; a missing
    // field leaves `out` as it is.
    template <class T, class F>
    void field(std::size_t index, T& out, const F& read) {
        if (error_) return;
        const nlohmann::json* value = at(index);
        if (!value) return;
        auto got = read(*value);
        if (!got) return fail(index, got.error());
        out = std::move(*got);
    }

    template <class T>
    void field(std::size_t index, T& out) {
        field(index, out, reader_for<T>());
    }

    // As `field`, but a missing field fails the record with "missing field
    // `key`".
    template <class T, class F>
    void required(std::size_t index, T& out, const F& read) {
        if (error_) return;
        if (!at(index)) {
            error_ = "missing field `" + std::string(keys_[index]) + "`";
            return;
        }
        field(index, out, read);
    }

    template <class T>
    void required(std::size_t index, T& out) {
        required(index, out, reader_for<T>());
    }

    const std::optional<std::string>& error() const { return error_; }

    // The record read, or the first error.
    template <class T>
    std::expected<T, std::string> finish(T value) const {
        if (error_) return std::unexpected(*error_);
        return value;
    }

  private:
    const nlohmann::json* at(std::size_t index) const;
    void fail(std::size_t index, const std::string& message);

    const nlohmann::json& value_;
    std::string_view name_;
    std::span<const std::string_view> keys_;
    std::optional<std::string> error_;
};

namespace detail {
template <class T>
struct is_read : std::false_type {};
template <class F>
struct is_read<json_fields::Read<F>> : std::true_type {};

// The reader among a field's options, else its type's.
template <class M>
auto reader_among() {
    return reader_for<M>();
}
template <class M, class O, class... Rest>
auto reader_among(const O& option, const Rest&... rest) {
    if constexpr (is_read<O>::value)
        return option.read;
    else
        return reader_among<M>(rest...);
}
}  // namespace detail

// The keys of a record's field list, in its order.
template <json_fields::Described T>
std::vector<std::string_view> keys_of() {
    std::vector<std::string_view> keys;
    auto visit = [&keys](std::string_view key, const auto&, const auto&...) {
        keys.push_back(key);
    };
    const T probe{};
    fields(visit, probe);
    return keys;
}

// A record read by position (`Record`) from its field list and the options
// it gives (shell/json_fields.hpp); the fields it does not give keep their
// values in `out`. `name` ("struct Settings") names the record in errors.
template <json_fields::Described T>
std::expected<T, std::string> by_position(const nlohmann::json& value, std::string_view name,
                                          T out = T{}) {
    static const std::vector<std::string_view> keys = keys_of<T>();
    Record r(value, name, keys);
    std::size_t index = 0;
    auto visit = [&](std::string_view, auto& member, const auto&... options) {
        using M = std::remove_cvref_t<decltype(member)>;
        auto read = detail::reader_among<M>(options...);
        if constexpr ((std::is_same_v<std::remove_cvref_t<decltype(options)>,
                                      json_fields::Required> ||
                       ...))
            r.required(index, member, read);
        else
            r.field(index, member, read);
        ++index;
    };
    fields(visit, out);
    return r.finish(std::move(out));
}

}  // namespace json_read
