#include "shell/text.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace text {

std::string subst(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(tmpl.size() + 32);
    auto next = args.begin();
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next != args.end()) {
            out.append(*next++);
            ++i;
        } else {
            out.push_back(tmpl[i]);
        }
    }
    return out;
}

namespace {

// What a lead byte announces: the length of its sequence (0 for a byte that
// starts none) and the range its second byte must lie in, which rules out
// overlong forms, surrogates and code points past U+10FFFF.
struct Lead {
    size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
};

Lead lead_of(uint8_t c) {
    Lead lead;
    if (c >= 0xC2 && c <= 0xDF)
        lead.len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        lead.len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        lead.len = 4;
    if (c == 0xE0) lead.lo = 0xA0;
    if (c == 0xED) lead.hi = 0x9F;
    if (c == 0xF0) lead.lo = 0x90;
    if (c == 0xF4) lead.hi = 0x8F;
    return lead;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t sequence_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    if (b(i) < 0x80) return 1;
    const Lead lead = lead_of(b(i));
    if (lead.len == 0) return 0;
    if (i + 1 >= s.size() || b(i + 1) < lead.lo || b(i + 1) > lead.hi) return 0;
    for (size_t k = 2; k < lead.len; ++k) {
        if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) return 0;
    }
    return lead.len;
}

// Length of the longest prefix of an invalid sequence that a decoder would
// swallow as one replacement (the maximal subpart rule).
size_t invalid_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const Lead lead = lead_of(b(i));
    if (lead.len == 0) return 1;
    size_t k = 1;
    if (i + k < s.size() && b(i + k) >= lead.lo && b(i + k) <= lead.hi) {
        ++k;
        while (k < lead.len && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
    }
    return k;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t n = sequence_length(bytes, i);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_length(bytes, i);
        }
    }
    return out;
}

namespace {

// `lossy_utf8` of `bytes` with each control character of one line replaced.
std::string one_line(std::string_view bytes) {
    std::string out = lossy_utf8(bytes);
    std::string clean;
    clean.reserve(out.size());
    for (char c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            clean.append("\xEF\xBF\xBD");
        else
            clean.push_back(c);
    }
    return clean;
}

}  // namespace

std::string shown(std::string_view value, size_t max_chars) {
    if (max_chars < 3) max_chars = 3;
    // Each character takes 1 to 4 bytes (a replaced invalid sequence 1 to
    // 3): the first and the last `max_chars` + 1 characters lie whole
    // within that many times four bytes of each end.
    const size_t span = 4 * (max_chars + 1);
    if (value.size() <= span) {
        std::string whole = one_line(value);
        if (char_count(whole) <= max_chars) return whole;
    }
    const size_t head = max_chars / 2;
    const size_t tail = max_chars - head - 1;
    const size_t reach = std::min(value.size(), span);
    std::string first = one_line(value.substr(0, reach));
    std::string last = one_line(value.substr(value.size() - reach));
    std::string out(first_chars(first, head));
    out.append("\xE2\x80\xA6");
    out.append(last_chars(last, tail));
    return out;
}

bool valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t n = sequence_length(bytes, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

namespace {

// A code point's place in UTF-16 order: characters from U+E000 to U+FFFF
// come after those beyond the BMP, whose first unit is a surrogate.
uint32_t utf16_rank(uint32_t cp) {
    return cp >= 0xE000 && cp < 0x10000 ? cp + 0x200000 : cp;
}

uint32_t next_char(std::string_view s, size_t& i) {
    size_t n = sequence_length(s, i);
    if (n == 0) n = 1;
    uint32_t cp = g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(n));
    if (cp >= 0x110000) cp = static_cast<unsigned char>(s[i]);
    i += n;
    return cp;
}

}  // namespace

bool utf16_less(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        uint32_t x = utf16_rank(next_char(a, i)), y = utf16_rank(next_char(b, j));
        if (x != y) return x < y;
    }
    return i >= a.size() && j < b.size();
}

namespace {

// The collator's order of the printable ASCII characters that are neither
// digits nor letters: all of them before the digits, the digits before the
// letters.
constexpr std::string_view SYMBOLS = " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

bool printable(unsigned char c) {
    return c >= 32 && c <= 126;
}
bool digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int weight(unsigned char c) {
    if (digit(c)) return static_cast<int>(SYMBOLS.size());
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return static_cast<int>(SYMBOLS.size()) + 1 + (c - 'a');
    return static_cast<int>(SYMBOLS.find(static_cast<char>(c)));
}

// -1, 0 or 1 in the natural order, read up to the first difference; nullopt
// when a character before it is not printable ASCII.
std::optional<int> natural_ascii(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    auto at = [](std::string_view s, size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < a.size() && j < b.size()) {
        unsigned char x = at(a, i), y = at(b, j);
        if (!printable(x) || !printable(y)) return std::nullopt;
        if (digit(x) && digit(y)) {
            // Two numbers: without their leading zeros, the longer is the
            // larger, then digit by digit.
            while (i < a.size() && at(a, i) == '0') ++i;
            while (j < b.size() && at(b, j) == '0') ++j;
            size_t ea = i, eb = j;
            while (ea < a.size() && digit(at(a, ea))) ++ea;
            while (eb < b.size() && digit(at(b, eb))) ++eb;
            if ((ea < a.size() && !printable(at(a, ea))) ||
                (eb < b.size() && !printable(at(b, eb))))
                return std::nullopt;
            if (ea - i != eb - j) return ea - i < eb - j ? -1 : 1;
            for (; i < ea; ++i, ++j)
                if (at(a, i) != at(b, j)) return at(a, i) < at(b, j) ? -1 : 1;
            continue;
        }
        int wx = weight(x), wy = weight(y);
        if (wx != wy) return wx < wy ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is a start of the other: what follows must be read as well.
    for (size_t k = i; k < a.size(); ++k)
        if (!printable(at(a, k))) return std::nullopt;
    for (size_t k = j; k < b.size(); ++k)
        if (!printable(at(b, k))) return std::nullopt;
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

bool name_less(std::string_view a, std::string_view b) {
    auto natural = natural_ascii(a, b);
    if (natural && *natural != 0) return *natural < 0;
    return utf16_less(a, b);
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string lower_unicode(std::string_view s) {
    bool ascii = true;
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return lower_ascii(s);
    std::string valid = lossy_utf8(s);
    gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    if (!lower) return lower_ascii(valid);
    std::string out = lower;
    g_free(lower);
    return out;
}

std::string_view trim(std::string_view s) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

namespace {

// The code point starting at s[i] of valid UTF-8 and its length in bytes.
std::pair<char32_t, size_t> decode_at(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    if (c < 0x80) return {c, 1};
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + len > s.size()) return {0xFFFD, 1};
    char32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
    return {cp, len};
}

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Starts of the characters of `s`, and its size at the end.
std::vector<size_t> char_starts(std::string_view s) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < s.size(); i += decode_at(s, i).second) starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        auto [cp, len] = decode_at(s, start);
        if (!white_space(cp)) break;
        start += len;
    }
    size_t end = start;
    for (size_t i = start; i < s.size();) {
        auto [cp, len] = decode_at(s, i);
        i += len;
        if (!white_space(cp)) end = i;
    }
    return s.substr(start, end - start);
}

bool has_space(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto [cp, len] = decode_at(s, i);
        if (white_space(cp)) return true;
        i += len;
    }
    return false;
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += decode_at(s, i).second) ++n;
    return n;
}

std::string_view first_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) i += decode_at(s, i).second;
    return s.substr(0, i);
}

std::string_view last_chars(std::string_view s, size_t n) {
    auto starts = char_starts(s);
    size_t count = starts.size() - 1;
    if (n >= count) return s;
    return s.substr(starts[count - n]);
}

void resize_for_overwrite(std::string& s, size_t n) {
    s.resize_and_overwrite(n, [n](char*, size_t) { return n; });
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    size_t start = 0;
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, start)) {
        out.append(s, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(s, start, std::string::npos);
    s = std::move(out);
}

bool has_control(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto [cp, len] = decode_at(s, i);
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
        i += len;
    }
    return false;
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        size_t end = nl == std::string_view::npos ? s.size() : nl;
        std::string_view line = s.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace text
