/*
 * Appends JSON text straight to one output string, with no tree in between. Two flags decide the
 * punctuation: `separate` runs before a value and writes a comma unless the value follows a key or
 * comes first in its container. Nesting is not tracked, so the caller must pair each begin with
 * its end and give each key one value. Strings and keys both pass through `append_string`, which
 * escapes them and replaces invalid UTF-8.
 */
#include "shell/json_writer.hpp"

#include <charconv>

namespace json_writer {

namespace {

// The length of the valid UTF-8 sequence at `i`, or 0 when the bytes there
// do not start one (overlong forms, surrogates and values past U+10FFFF
// included).
size_t utf8_sequence(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // Bytes left from `i` on; testing this before `cont` keeps a sequence cut off at the end from
    // reading past the text.
    size_t n = s.size() - i;
    auto cont = [&](size_t k) { return (b(i + k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        // Copy the longest run that needs nothing done.
        size_t run = i;
        while (run < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[run]);
            // 0x7F is copied as it is: JSON requires escapes only below 0x20, for the quote and
            // for the backslash.
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t len = utf8_sequence(s, i);
            if (len == 0) {
                // Only one byte is skipped, so E2 82 at the end of the text gives two U+FFFD.
                out.append("\xEF\xBF\xBD");
                ++i;
            } else {
                out.append(s.data() + i, len);
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00");
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 0xF]);
        }
        ++i;
    }
    out.push_back('"');
}

void Writer::separate() {
    // `key` has already written the comma before this member, so `need_comma_` is not consulted
    // for its value.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (need_comma_) out_.push_back(',');
}

Writer& Writer::begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
    return *this;
}

Writer& Writer::end_object() {
    out_.push_back('}');
    // The closed container is itself a value of its parent, so the next sibling takes a comma and
    // no stack is needed.
    need_comma_ = true;
    return *this;
}

Writer& Writer::begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
    return *this;
}

Writer& Writer::end_array() {
    out_.push_back(']');
    need_comma_ = true;
    return *this;
}

Writer& Writer::key(std::string_view name) {
    if (need_comma_) out_.push_back(',');
    append_string(out_, name);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    separate();
    append_string(out_, s);
    need_comma_ = true;
    return *this;
}

Writer& Writer::number(uint64_t v) {
    separate();
    // The longest value, 18446744073709551615, has 20 digits, so `to_chars` cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    need_comma_ = true;
    return *this;
}

Writer& Writer::number(int64_t v) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    need_comma_ = true;
    return *this;
}

Writer& Writer::boolean(bool v) {
    separate();
    out_.append(v ? "true" : "false");
    need_comma_ = true;
    return *this;
}

Writer& Writer::null() {
    separate();
    out_.append("null");
    need_comma_ = true;
    return *this;
}

// `json` must be one complete value, as it goes in unescaped and unchecked.
Writer& Writer::raw(std::string_view json) {
    separate();
    out_.append(json);
    need_comma_ = true;
    return *this;
}

}  // namespace json_writer
