// The embedded page: the asset table built from the page's build output,
// the lookup that answers a request of the web view, and the policy header
// completed with the build's script hashes. No GTK here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webview {

// One embedded file: its path (starting with "/") and its Brotli bytes.
struct Asset {
    std::string_view path;
    const unsigned char* data;
    size_t size;
    size_t plain_size;
};

// Hashes of inline scripts and styles, as policy sources "'sha256-…'".
struct PageHashes {
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
};

struct AssetTable {
    std::span<const Asset> assets;
    // Hashes that apply to every page.
    std::vector<std::string> global_scripts;
    std::vector<std::string> global_styles;
    // Each page's own hashes.
    std::map<std::string, PageHashes, std::less<>> pages;
};

// The table generated at build time.
const AssetTable& embedded_assets();

// The answer to one request.
struct Served {
    std::string path;                   // the asset found
    std::string bytes;                  // plain bytes
    std::string content_type;           // by extension
    std::optional<std::string> policy;  // the Content-Security-Policy header, for pages
};

// The content type of a file by its extension; unknown ones are binary.
std::string content_type_for(std::string_view path);

// `policy` with each script hash appended to "script-src" and each style hash
// to "style-src", directives joined by "; ".
std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& scripts,
                               const std::vector<std::string>& styles);

// Answers a request for `request_path`: the asset under that key, else the
// key with ".html", else with "/index.html", else "/index.html". Fails with
// "not found" when even the page is missing or cannot be decompressed.
std::expected<Served, std::string> serve(const AssetTable& table, std::string_view request_path,
                                         std::string_view policy);

// Brotli-decodes `size` bytes.
std::expected<std::string, std::string> brotli_decode(const unsigned char* data, size_t size,
                                                      size_t size_hint);

}  // namespace webview

namespace webview::generated {
const AssetTable& table();
}
