// The names an enumeration's values are written under in records, events
// and answers, and read back by: one table per enumeration, read both ways,
// so that what is written and what is read cannot drift apart.
//
//     constexpr auto FORMATS = enum_names::table<Format>(
//         {{Format::anthropic, "anthropic"}, {Format::openAi, "openAi"}}, Format::openAi);
//     FORMATS.name(Format::anthropic);  // "anthropic"
//     FORMATS.value("openAi");          // Format::openAi
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace enum_names {

template <class E>
struct Row {
    E value;
    std::string_view name;
};

namespace detail {
// Not constant: reached while a table is built, it stops the compilation.
inline void a_value_or_a_name_is_listed_twice() {}
inline void the_fallback_is_not_listed() {}
}  // namespace detail

template <class E, size_t N>
class Table {
  public:
    // Each value once with its name, each name once (checked as the table
    // is built, at compile time); `fallback`, one of the values, gives its
    // name to a value the table does not list (a number cast to `E`).
    consteval Table(const Row<E> (&rows)[N], E fallback) : fallback_(fallback) {
        bool listed = false;
        for (size_t i = 0; i < N; ++i) {
            rows_[i] = rows[i];
            listed = listed || rows[i].value == fallback;
            for (size_t k = 0; k < i; ++k)
                if (rows[k].value == rows[i].value || rows[k].name == rows[i].name)
                    detail::a_value_or_a_name_is_listed_twice();
        }
        if (!listed) detail::the_fallback_is_not_listed();
    }

    constexpr std::string_view name(E value) const {
        for (const auto& row : rows_)
            if (row.value == value) return row.name;
        return name(fallback_);
    }

    // The value written under `name`, compared exactly; none for any other
    // text.
    constexpr std::optional<E> value(std::string_view name) const {
        for (const auto& row : rows_)
            if (row.name == name) return row.value;
        return std::nullopt;
    }

  private:
    std::array<Row<E>, N> rows_{};
    E fallback_;
};

template <class E, size_t N>
consteval Table<E, N> table(const Row<E> (&rows)[N], E fallback) {
    return Table<E, N>(rows, fallback);
}

}  // namespace enum_names
