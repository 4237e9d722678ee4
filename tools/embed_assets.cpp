// embed-assets: turns the page's build output into the C++ source of the
// asset table the window serves.
//
//   embed-assets INPUT-DIR OUTPUT.cpp
//
// Every regular file under INPUT-DIR is keyed by its path inside it (with a
// leading "/") and stored Brotli-compressed. Each script file's SHA-256 goes
// into the global hash list as a policy source; each page's inline scripts
// and styles go into that page's own list.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/durable_writes.hpp"
#include "shell/temporaries.hpp"

namespace fs = std::filesystem;

namespace {

struct Hashes {
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The policy source "'sha256-<base64>'" of some bytes.
std::string hash_source(const std::string& bytes) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()),
                      static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The bodies of the elements named `tag` whose opening tag has no "src"
// attribute (for scripts) in an HTML text.
std::vector<std::string> inline_bodies(const std::string& html, const std::string& tag,
                                       bool skip_with_src) {
    std::vector<std::string> out;
    std::string low = lower(html);
    std::string open = "<" + tag;
    std::string close = "</" + tag;
    size_t pos = 0;
    while ((pos = low.find(open, pos)) != std::string::npos) {
        size_t after = pos + open.size();
        if (after < low.size() && low[after] != '>' &&
            !std::isspace(static_cast<unsigned char>(low[after]))) {
            pos = after;
            continue;
        }
        size_t gt = low.find('>', after);
        if (gt == std::string::npos) break;
        std::string attrs = low.substr(after, gt - after);
        size_t end = low.find(close, gt + 1);
        if (end == std::string::npos) break;
        bool has_src = attrs.find("src=") != std::string::npos;
        if (!(skip_with_src && has_src)) {
            std::string body = html.substr(gt + 1, end - gt - 1);
            if (!body.empty()) out.push_back(body);
        }
        pos = end + close.size();
    }
    return out;
}

std::string compress(const std::string& plain) {
    size_t cap = BrotliEncoderMaxCompressedSize(plain.size());
    if (cap == 0) cap = plain.size() + 1024;
    std::string out(cap, '\0');
    size_t len = cap;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &len,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(len);
    return out;
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: embed-assets INPUT-DIR OUTPUT.cpp\n", stderr);
        return 2;
    }
    fs::path input = argv[1];
    fs::path output = argv[2];
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
        std::fprintf(stderr, "embed-assets: %s is not a folder\n", input.c_str());
        return 1;
    }

    std::map<std::string, fs::path> files;
    for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string key = "/" + fs::relative(it->path(), input).generic_string();
        files[key] = it->path();
    }
    if (ec || files.empty()) {
        std::fprintf(stderr, "embed-assets: nothing to embed in %s\n", input.c_str());
        return 1;
    }

    std::ostringstream src;
    src << "// Generated by embed-assets from the page's build output. Do not edit.\n"
        << "#include \"webview/assets.hpp\"\n\nnamespace webview::generated {\nnamespace {\n";
    std::vector<std::string> global_scripts;
    std::map<std::string, Hashes> pages;
    size_t n = 0;
    for (const auto& [key, path] : files) {
        std::string plain = read_all(path);
        std::string packed = compress(plain);
        if (packed.empty() && !plain.empty()) {
            std::fprintf(stderr, "embed-assets: cannot compress %s\n", path.c_str());
            return 1;
        }
        if (ends_with(key, ".js") || ends_with(key, ".mjs"))
            global_scripts.push_back(hash_source(plain));
        if (ends_with(key, ".html")) {
            Hashes& h = pages[key];
            for (const auto& body : inline_bodies(plain, "script", true))
                h.scripts.push_back(hash_source(body));
            for (const auto& body : inline_bodies(plain, "style", false))
                h.styles.push_back(hash_source(body));
        }
        src << "const unsigned char asset_" << n << "[] = {";
        for (size_t i = 0; i < packed.size(); ++i) {
            if (i % 24 == 0) src << "\n";
            src << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
        }
        src << "\n};\n";
        ++n;
    }

    auto list = [&](const std::vector<std::string>& v) {
        std::string out = "{";
        for (const auto& s : v) out += c_string(s) + ", ";
        return out + "}";
    };

    src << "const Asset ASSETS[] = {\n";
    n = 0;
    for (const auto& [key, path] : files) {
        src << "    {" << c_string(key) << ", asset_" << n << ", sizeof asset_" << n << ", "
            << fs::file_size(path, ec) << "},\n";
        ++n;
    }
    src << "};\n\n}  // namespace\n\n";
    src << "const AssetTable& table() {\n"
        << "    static const AssetTable t{\n"
        << "        std::span<const Asset>(ASSETS),\n"
        << "        " << list(global_scripts) << ",\n"
        << "        {},\n"
        << "        {\n";
    for (const auto& [page, h] : pages)
        src << "            {" << c_string(page) << ", PageHashes{" << list(h.scripts) << ", "
            << list(h.styles) << "}},\n";
    src << "        }};\n    return t;\n}\n\n}  // namespace webview::generated\n";

    // Whole or not at all: a build stopped meanwhile never compiles half a
    // table.
    if (file_io::write_file_durably(output, file_io::temporary_base(output), src.str(), 0644) !=
        0) {
        std::fprintf(stderr, "embed-assets: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
