/*
 * Serves the files built into the program. `serve` turns a request path into a table key, tries a
 * few fallbacks, unpacks the asset found and names its content type. For an HTML page it also
 * extends the given security policy with the hashes the table lists for that page. The table is
 * only read, and nothing unpacked is kept, so each request decodes its asset again.
 */
#include "webview/assets.hpp"

#include <brotli/decode.h>

#include <sstream>

namespace webview {

const AssetTable& embedded_assets() {
    return generated::table();
}

namespace {

// The size test must come first: without it the subtraction would wrap round for a short `s`, and
// substr would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The result points into `table`, so it is good only as long as the table is. Null means no asset
// has exactly this path.
const Asset* find(const AssetTable& table, std::string_view key) {
    for (const auto& a : table.assets)
        if (a.path == key) return &a;
    return nullptr;
}

// Runs of white space count as one separator, so a blank text gives no words at all.
std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

}  // namespace

std::string content_type_for(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html";
    if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
    if (ends_with(path, ".css")) return "text/css";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (ends_with(path, ".png")) return "image/png";
    if (ends_with(path, ".json")) return "application/json";
    if (ends_with(path, ".woff2")) return "font/woff2";
    return "application/octet-stream";
}

// Rebuilds the policy directive by directive, adding hashes at the end of those it already has.
// With one script hash H, "default-src 'self'; script-src 'self';" becomes "default-src 'self';
// script-src 'self' H". A policy without script-src or style-src does not gain one.
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& scripts,
                               const std::vector<std::string>& styles) {
    std::string out;
    size_t start = 0;
    while (start <= policy.size()) {
        size_t semi = policy.find(';', start);
        std::string_view part = policy.substr(
            start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        auto w = words(part);
        // Empty directives, such as the one after a closing semicolon, are dropped here and leave
        // no stray separator.
        if (!w.empty()) {
            if (w[0] == "script-src") w.insert(w.end(), scripts.begin(), scripts.end());
            if (w[0] == "style-src") w.insert(w.end(), styles.begin(), styles.end());
            if (!out.empty()) out += "; ";
            for (size_t i = 0; i < w.size(); ++i) {
                if (i) out += ' ';
                out += w[i];
            }
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    return out;
}

// `size_hint` only reserves memory; a wrong one does not change the result.
std::expected<std::string, std::string> brotli_decode(const unsigned char* data, size_t size,
                                                      size_t size_hint) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::unexpected(std::string("out of memory"));
    std::string out;
    out.reserve(size_hint);
    size_t avail_in = size;
    const uint8_t* next_in = data;
    uint8_t buf[65536];
    BrotliDecoderResult r;
    do {
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // `avail_out` is the room left unused, so the difference is what this round wrote. 70000
        // bytes of output may come as 65536 and then 4464.
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Released before the result is looked at, so that success and failure both free it.
    BrotliDecoderDestroyInstance(st);
    // The whole input was handed over at once, so a decoder still asking for more means a
    // truncated asset, and counts as corrupt.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(std::string("corrupt asset"));
    return out;
}

std::expected<Served, std::string> serve(const AssetTable& table, std::string_view request_path,
                                         std::string_view policy) {
    std::string_view p = request_path;
    if (!p.empty() && p.back() == '/') p.remove_suffix(1);
    std::string key;
    if (p.empty()) {
        key = "/index.html";
    } else {
        if (p.front() == '/') p.remove_prefix(1);
        key = "/" + std::string(p);
    }
    // The order decides which asset wins. "/docs/" becomes "/docs", then "/docs.html", then
    // "/docs/index.html" is tried. Last comes the main page, so an unknown path yields that page,
    // and "not found" is left for a table without it or an asset that fails to decode.
    const Asset* a = find(table, key);
    if (!a) a = find(table, key + ".html");
    if (!a) a = find(table, key + "/index.html");
    if (!a) a = find(table, "/index.html");
    if (!a) return std::unexpected(std::string("not found"));

    auto plain = brotli_decode(a->data, a->size, a->plain_size);
    if (!plain) return std::unexpected(std::string("not found"));

    Served s;
    s.path = std::string(a->path);
    s.bytes = std::move(*plain);
    // Taken from the asset found, not from the request: "/about" answered by "/about.html" is
    // still "text/html".
    s.content_type = content_type_for(a->path);
    if (ends_with(a->path, ".html") && !policy.empty()) {
        // Copies, since the page's own hashes are appended below and the table's shared lists must
        // stay as they are.
        std::vector<std::string> scripts = table.global_scripts;
        std::vector<std::string> styles = table.global_styles;
        if (auto it = table.pages.find(a->path); it != table.pages.end()) {
            scripts.insert(scripts.end(), it->second.scripts.begin(), it->second.scripts.end());
            styles.insert(styles.end(), it->second.styles.begin(), it->second.styles.end());
        }
        s.policy = policy_with_hashes(policy, scripts, styles);
    }
    return s;
}

}  // namespace webview
