// A direct JSON text writer for large answers (folder listings): no value
// tree, no per-key allocation. Strings are escaped as nlohmann's dump does
// without ASCII escaping; bytes that are not UTF-8 become U+FFFD.
//
// Records with a declared field list (shell/json_fields.hpp) are written by
// `Writer::value` as text and by `tree` as a value tree, from the one list.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/json_fields.hpp"

namespace json_writer {

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// The items of an array already written as text: each run a comma-separated
// sequence of values. Writing one empties its runs as it goes.
struct RawItems {
    std::span<std::string> runs;
};

class Writer {
  public:
    Writer() = default;
    explicit Writer(size_t reserve) { out_.reserve(reserve); }

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The key of the next member of the open object.
    Writer& key(std::string_view name);

    Writer& string(std::string_view s);
    Writer& number(uint64_t v);
    Writer& number(int64_t v);
    Writer& boolean(bool v);
    Writer& null();
    // A value already written as JSON text.
    Writer& raw(std::string_view json);

    template <class T>
    Writer& member(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    // One value: a string, a boolean, an integer, null, an optional (null
    // when empty), a vector (an array), RawItems, or a record with a field
    // list (an object).
    template <class T>
    Writer& value(const T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            return boolean(v);
        } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return null();
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return string(v);
        } else if constexpr (std::unsigned_integral<T>) {
            return number(static_cast<uint64_t>(v));
        } else if constexpr (std::signed_integral<T>) {
            return number(static_cast<int64_t>(v));
        } else if constexpr (detail::is_optional<T>::value) {
            return v ? value(*v) : null();
        } else if constexpr (detail::is_vector<T>::value) {
            begin_array();
            for (const auto& item : v) value(item);
            return end_array();
        } else if constexpr (std::is_same_v<T, RawItems>) {
            begin_array();
            for (auto& run : v.runs) {
                if (!run.empty()) raw(run);
                std::string().swap(run);
            }
            return end_array();
        } else if constexpr (json_fields::Described<T>) {
            begin_object();
            members(v);
            return end_object();
        } else {
            static_assert(!sizeof(T), "no JSON text for this type");
        }
    }

    // The members of a record with a field list, into the object open.
    template <json_fields::Described T>
    Writer& members(const T& record) {
        auto visit = [this](std::string_view name, const auto& v, const auto&...) {
            member(name, v);
        };
        fields(visit, record);
        return *this;
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    void separate();

    std::string out_;
    // Whether the next value in the open container needs a comma first.
    bool need_comma_ = false;
    // Whether a key was just written (its value takes no comma).
    bool after_key_ = false;
};

// The same value as a tree, key order kept: what `Writer::value` writes, and
// trees passed through as they are.
template <class T>
nlohmann::ordered_json tree(const T& v);

// The members of a record with a field list, into the object `out`.
template <json_fields::Described T>
void put_members(nlohmann::ordered_json& out, const T& record) {
    auto visit = [&out](std::string_view name, const auto& v, const auto&...) {
        out[name] = tree(v);
    };
    fields(visit, record);
}

template <class T>
nlohmann::ordered_json tree(const T& v) {
    using nlohmann::ordered_json;
    if constexpr (std::is_same_v<T, ordered_json> || std::is_same_v<T, nlohmann::json>) {
        return ordered_json(v);
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::nullptr_t> ||
                         std::integral<T> || std::floating_point<T>) {
        return ordered_json(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return ordered_json(std::string(std::string_view(v)));
    } else if constexpr (detail::is_optional<T>::value) {
        return v ? tree(*v) : ordered_json(nullptr);
    } else if constexpr (detail::is_vector<T>::value) {
        ordered_json out = ordered_json::array();
        out.get_ref<ordered_json::array_t&>().reserve(v.size());
        for (const auto& item : v) out.push_back(tree(item));
        return out;
    } else if constexpr (json_fields::Described<T>) {
        ordered_json out = ordered_json::object();
        put_members(out, v);
        return out;
    } else {
        static_assert(!sizeof(T), "no JSON tree for this type");
    }
}

// `s` as a JSON string literal, appended to `out`.
void append_string(std::string& out, std::string_view s);

}  // namespace json_writer
