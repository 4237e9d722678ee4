// Records described once, by a declared field list.
//
// A record's field list is a function found by argument-dependent lookup in
// the record's namespace:
//
//     template <class Visit, json_fields::Self<DirStats> S>
//     void fields(Visit& visit, S& s) {
//         visit("allocated", s.allocated);
//         visit("logical", s.logical);
//     }
//
// It names each key once, in the record's order. The same list writes the
// record as text (`json_writer::Writer::value`), as a value tree
// (`json_writer::tree`) and, where the record is read back, reads it
// (`json_read::record_of`), so the keys of the three cannot drift apart. A
// write-only record may pass computed values (`visit("level", name(r.level))`).
//
// A record read by position (`json_read::by_position`: an object, or an
// array of the values in the list's order; unknown keys skipped, a missing
// key left as it was) may give options after a member, which the writers
// ignore: `required` (the record fails without the key) and `read(f)` (the
// member read by `f`, not by its type's reader):
//
//     visit("costUsd", s.costUsd, json_fields::required,
//           json_fields::read(&json_read::read_number));
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>

namespace json_fields {

// `S` is the record `T`, const (writing) or not (reading).
template <class S, class T>
concept Self = std::same_as<std::remove_const_t<S>, T>;

// The options of a field read by position.
struct Required {};
inline constexpr Required required{};

template <class F>
struct Read {
    F read;
};
template <class F>
Read<F> read(F f) {
    return Read<F>{std::move(f)};
}

namespace detail {
struct Probe {
    template <class V, class... Options>
    void operator()(std::string_view, const V&, const Options&...) const {}
};
}  // namespace detail

// A type with a field list.
template <class T>
concept Described = requires(detail::Probe& probe, const T& record) {
    fields(probe, record);
};

}  // namespace json_fields
