/*
 * Tests asset lookup, the security policy sent with pages, the build's constants and icons, and
 * the guard that admits commands. The lookup tests serve from a small table packed here, so their
 * policy hashes can be short made-up literals. The embedded-page test serves from the real table
 * and works out the script hash again from the bytes it gets. The icon tests read files under
 * VONTREL_ICON_DIR, so those must exist on disk when the tests run.
 */
#include "webview/assets.hpp"

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "webview/acl.hpp"
#include "webview/manifest.hpp"

using namespace webview;

namespace {

// Gives the Brotli form in which the table holds its assets; serve() hands back the unpacked text.
std::string packed(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // The encoder reads len as the room available and overwrites it with the bytes written, which
    // is why the buffer is cut to len afterwards.
    size_t len = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &len,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(len);
    return out;
}

// Builds a policy hash source: the base64 of the raw 32-byte digest, not of its hex text, inside
// the single quotes that the policy syntax requires.
std::string sha256_source(const std::string& bytes) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    guint8 d[32];
    // Holds the buffer's capacity going in and the digest's length coming out, so it must be set
    // before the call.
    gsize n = 32;
    g_checksum_get_digest(sum, d, &n);
    g_checksum_free(sum);
    // GLib allocates this text, so it is copied into out before being freed.
    gchar* b = g_base64_encode(d, n);
    std::string out = std::string("'sha256-") + b + "'";
    g_free(b);
    return out;
}

// A small table: a page, a sub-page, a stylesheet and a script.
struct Fixture {
    // The assets point into these four strings, so the strings must stay unchanged and live as
    // long as the table is used. A copied Fixture would still have assets pointing into the
    // original.
    std::string page = packed("<p>page</p>");
    std::string about = packed("<p>about</p>");
    std::string css = packed("body{}");
    std::string js = packed("go()");
    std::vector<Asset> assets;
    AssetTable table;
    Fixture() {
        // b has to be a reference: the asset keeps its data pointer, which would dangle if b were
        // a local copy. plain is the unpacked length, for example 11 for "<p>page</p>".
        auto add = [&](const char* path, const std::string& b, size_t plain) {
            assets.push_back(
                {path, reinterpret_cast<const unsigned char*>(b.data()), b.size(), plain});
        };
        add("/index.html", page, 11);
        add("/docs/about/index.html", about, 12);
        add("/assets/index-x.css", css, 6);
        add("/assets/index-x.js", js, 4);
        table.assets = assets;
        // This hash is expected in script-src of every page served, while the entry below applies
        // to the about page alone: its first list goes to script-src, its second to style-src.
        table.global_scripts = {"'sha256-AAA'"};
        table.pages["/docs/about/index.html"] = PageHashes{{"'sha256-BBB'"}, {"'sha256-CCC'"}};
    }
};

}  // namespace

TEST(AssetLookup, PathsAndTheirFallbacks) {
    Fixture f;
    const std::string policy = "default-src 'self'; script-src 'self'; style-src 'self'";
    struct Case {
        const char* request;
        const char* found;
        const char* type;
        const char* policy;  // null: no header
    };
    // "/settings" matches no asset and falls back to the root page, while "/docs/about/" finds the
    // index.html in its own folder. The stylesheet and the script carry no policy.
    const Case cases[] = {
        {"/", "/index.html", "text/html",
         "default-src 'self'; script-src 'self' 'sha256-AAA'; style-src 'self'"},
        {"", "/index.html", "text/html",
         "default-src 'self'; script-src 'self' 'sha256-AAA'; style-src 'self'"},
        {"/settings", "/index.html", "text/html",
         "default-src 'self'; script-src 'self' 'sha256-AAA'; style-src 'self'"},
        {"/index", "/index.html", "text/html",
         "default-src 'self'; script-src 'self' 'sha256-AAA'; style-src 'self'"},
        {"/docs/about/", "/docs/about/index.html", "text/html",
         "default-src 'self'; script-src 'self' 'sha256-AAA' 'sha256-BBB'; style-src 'self' "
         "'sha256-CCC'"},
        {"/assets/index-x.css", "/assets/index-x.css", "text/css", nullptr},
        {"/assets/index-x.js", "/assets/index-x.js", "text/javascript", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto s = serve(f.table, c.request, policy);
        // Stops the test on failure, since the lines below dereference s.
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->path, c.found);
        EXPECT_EQ(s->content_type, c.type);
        // A null c.policy must not reach the string comparison, so absence is checked separately.
        if (c.policy)
            EXPECT_EQ(s->policy.value_or("none"), c.policy);
        else
            EXPECT_FALSE(s->policy.has_value());
    }
    EXPECT_EQ(serve(f.table, "/assets/index-x.css", policy)->bytes, "body{}");

    // With no assets even the fallback page is missing, so the result is an error.
    AssetTable empty;
    EXPECT_FALSE(serve(empty, "/", policy));
}

TEST(AssetLookup, ContentTypesByExtension) {
    EXPECT_EQ(content_type_for("/a.html"), "text/html");
    EXPECT_EQ(content_type_for("/a.js"), "text/javascript");
    EXPECT_EQ(content_type_for("/a.css"), "text/css");
    EXPECT_EQ(content_type_for("/a.svg"), "image/svg+xml");
}

TEST(EmbeddedPage, PolicyCarriesTheHashOfTheServedScript) {
    const auto& table = embedded_assets();
    std::vector<std::string> paths;
    std::string script_path;
    for (const auto& a : table.assets) {
        paths.emplace_back(a.path);
        // If several scripts were embedded, the last one would be kept.
        if (a.path.ends_with(".js")) script_path = std::string(a.path);
    }
    ASSERT_EQ(paths.size(), 4u);
    ASSERT_FALSE(script_path.empty());
    auto page = serve(table, "/", content_security_policy());
    ASSERT_TRUE(page);
    EXPECT_NE(page->bytes.find(script_path), std::string::npos) << "index.html names the script";
    // script-src has no 'unsafe-inline', so a browser would refuse an inline script whose hash is
    // not listed.
    EXPECT_EQ(page->bytes.find("<script>"), std::string::npos) << "no inline script";
    auto script = serve(table, script_path, content_security_policy());
    ASSERT_TRUE(script);
    std::string expected = content_security_policy();
    // 17 is the length of "script-src 'self'". The rest must stay as it was: a hash added to
    // style-src would make browsers ignore the 'unsafe-inline' there.
    expected.replace(expected.find("script-src 'self'"), 17,
                     "script-src 'self' " + sha256_source(script->bytes));
    EXPECT_EQ(page->policy.value_or(""), expected);
}

TEST(Manifest, PolicyAndUpdateAddress) {
    EXPECT_EQ(
        content_security_policy(),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
        "data: blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.invalid; "
        "object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'");
    // The second address is the first with its braces percent-encoded (%7B%7B for {{), and both
    // must expand to the same result.
    for (const char* ep :
         {"https://u.example/updates/latest.json?v={{current_version}}&os={{target}}&arch={{arch}}",
          "https://u.example/updates/"
          "latest.json?v=%7B%7Bcurrent_version%7D%7D&os=%7B%7Btarget%7D%7D&"
          "arch=%7B%7Barch%7D%7D"})
        EXPECT_EQ(expand_update_url(ep, "0.9.0", "linux", "x86_64"),
                  "https://u.example/updates/latest.json?v=0.9.0&os=linux&arch=x86_64");
}

TEST(Manifest, WindowIconIsTheBundles32PixelFile) {
    // The file as the desktop reads it, with GdkPixbuf's own PNG loader.
    GError* err = nullptr;
    GdkPixbuf* file = gdk_pixbuf_new_from_file(VONTREL_ICON_DIR "/32x32.png", &err);
    ASSERT_NE(file, nullptr) << (err ? err->message : "");
    // These three checks guard the loop below, which indexes both buffers as square RGBA images of
    // this size.
    ASSERT_EQ(gdk_pixbuf_get_width(file), WINDOW_ICON_SIZE);
    ASSERT_EQ(gdk_pixbuf_get_height(file), WINDOW_ICON_SIZE);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(file), 4);
    const guint8* row0 = gdk_pixbuf_read_pixels(file);
    // GdkPixbuf may pad its rows, so the file's rows are stepped by stride, while px is tightly
    // packed at four bytes per pixel.
    const int stride = gdk_pixbuf_get_rowstride(file);
    const auto& px = window_icon_rgba();
    // Counting the differences gives one failure with a total instead of one per byte.
    int differing = 0;
    for (int y = 0; y < WINDOW_ICON_SIZE; ++y)
        for (int i = 0; i < WINDOW_ICON_SIZE * 4; ++i)
            differing += px[y * WINDOW_ICON_SIZE * 4 + i] != row0[y * stride + i];
    // row0 points into the pixbuf, so this must come after the comparison.
    g_object_unref(file);
    EXPECT_EQ(differing, 0);
    // Alpha is the fourth byte of a pixel: at a size of 32, (31, 0) reads byte 31 * 4 + 3 = 127.
    // The corners must be transparent and the middle opaque.
    auto alpha = [&](int x, int y) { return px[(y * WINDOW_ICON_SIZE + x) * 4 + 3]; };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

TEST(Manifest, TheBuildMakesEveryBundleIcon) {
    // The list names the files from the build folder, where icons/ is made.
    const std::string build = std::string(VONTREL_ICON_DIR) + "/..";
    // A directory in place of an icon fails too, as only regular files pass.
    for (auto name : BUNDLE_ICONS) {
        const std::string path = build + "/" + std::string(name);
        EXPECT_TRUE(g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) << path;
    }
}

TEST(Manifest, PackageInformation) {
    EXPECT_EQ(PACKAGE_INFO.name, "Vontrel");
    EXPECT_EQ(PACKAGE_INFO.version, "0.9.0");
    EXPECT_EQ(PACKAGE_INFO.authors, "");
    EXPECT_EQ(PACKAGE_INFO.description,
              "Analyse et nettoyage contrôlé du stockage (macOS, Windows, Linux)");
    EXPECT_EQ(PACKAGE_INFO.package_name, "vontrel");
}

TEST(Guard, TableOfBuiltInsAndOrigins) {
    // Adding or removing an allowed command means changing this count as well.
    EXPECT_EQ(ALLOWED_SHELL_COMMANDS.size(), 99u);
    struct Case {
        const char* command;
        const char* label;
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:window|is_visible", "main", "vontrel://localhost", true},
        {"plugin:dialog|open", "main", "vontrel://localhost", true},
        {"plugin:dialog|save", "main", "vontrel://localhost", true},
        {"plugin:process|restart", "main", "vontrel://localhost", true},
        {"plugin:updater|check", "main", "vontrel://localhost", true},
        {"plugin:updater|download_and_install", "main", "vontrel://localhost", true},
        {"plugin:path|resolve_directory", "main", "vontrel://localhost", true},
        {"plugin:event|listen", "main", "vontrel://localhost", true},
        {"plugin:window|hide", "main", "vontrel://localhost", false},
        {"plugin:window|close", "main", "vontrel://localhost", false},
        {"plugin:window|set_size", "main", "vontrel://localhost", false},
        {"plugin:dialog|message", "main", "vontrel://localhost", false},
        {"plugin:process|exit", "main", "vontrel://localhost", false},
        {"plugin:notification|notify", "main", "vontrel://localhost", false},
        {"plugin:autostart|enable", "main", "vontrel://localhost", false},
        {"get_settings", "main", "vontrel://localhost", true},
        {"no_such_command", "main", "vontrel://localhost", true},
        {"plugin:window|is_visible", "main", "https://evil.example", false},
        {"get_settings", "main", "https://evil.example", false},
        {"get_settings", "main", "vontrel://localhost.evil.example", false},
        {"get_settings", "other", "vontrel://localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.origin);
        auto r = guard(c.command, c.label, c.origin);
        EXPECT_EQ(r.has_value(), c.allowed);
        // The message names only the command, so it reads the same whether the command, label or
        // origin caused the refusal.
        if (!r) {
            EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
    // The origin drops path, query and fragment and is lowercased; an address without a host, such
    // as about:blank, yields an empty string.
    EXPECT_EQ(origin_of("vontrel://localhost/index.html?x#y"), "vontrel://localhost");
    EXPECT_EQ(origin_of("VONTREL://LocalHost/"), "vontrel://localhost");
    EXPECT_EQ(origin_of("about:blank"), "");
}
