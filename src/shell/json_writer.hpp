// A direct JSON text writer for large answers (folder listings): no value
// tree, no per-key allocation. Strings are escaped as nlohmann's dump does
// without ASCII escaping; bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace json_writer {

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

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    Writer& value(std::string_view s) { return string(s); }
    Writer& value(const std::string& s) { return string(s); }
    Writer& value(const char* s) { return string(s); }
    Writer& value(bool v) { return boolean(v); }
    Writer& value(uint64_t v) { return number(v); }
    Writer& value(int64_t v) { return number(v); }
    Writer& value(std::nullptr_t) { return null(); }

    void separate();

    std::string out_;
    // Whether the next value in the open container needs a comma first.
    bool need_comma_ = false;
    // Whether a key was just written (its value takes no comma).
    bool after_key_ = false;
};

// `s` as a JSON string literal, appended to `out`.
void append_string(std::string& out, std::string_view s);

}  // namespace json_writer
