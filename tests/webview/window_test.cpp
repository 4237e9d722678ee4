// The real window, view, scheme and bridge in this process, driven through
// the page's own script.
#include "webview/window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "test_support.hpp"

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Turns the default main context by hand, without blocking, so GTK and WebKit callbacks run while
// a test waits. The condition is tested before the deadline, so one that already holds succeeds
// even with `ms` at 0. A condition that is always false makes this a plain wait that still
// delivers events.
bool spin_until(const std::function<bool()>& done, int ms) {
    auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(test_support::scaled_ms(ms));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// Runs an async function body in the page and answers what it returns
// (a JSON text), or the script error.
json page_call(WebKitWebView* view, const std::string& body, int ms = 8000) {
    // Filled by the callback below, which runs on this same thread while spin_until turns the main
    // loop; no lock is needed.
    struct Out {
        bool done = false;
        std::string text;
    } out;
    // Length -1 means the body ends at its NUL. The null world name selects the page's own script
    // world, without which `window.__VONTREL_IPC__` would not be visible.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
            auto* o = static_cast<Out*>(data);
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(src), res, &err);
            if (v) {
                char* s = jsc_value_to_string(v);
                o->text = s ? s : "";
                g_free(s);
                g_object_unref(v);
            } else {
                // A script error is wrapped as JSON too, so the parse below handles both outcomes
                // and a failed comparison prints the message.
                o->text = json({{"scriptError", err ? err->message : "?"}}).dump();
                if (err) g_error_free(err);
            }
            o->done = true;
        },
        &out);
    if (!spin_until([&] { return out.done; }, ms)) return json{{"timeout", true}};
    // Parsing without exceptions: text that is not JSON, such as "undefined" from a body that
    // returns nothing, gives a discarded value that fails the caller's check.
    return json::parse(out.text, nullptr, false);
}

// The page's invoke: {"ok": result} or {"err": message}.
json invoke(WebKitWebView* view, const std::string& cmd, const json& args = json::object()) {
    // Dumping the command and the arguments as JSON also makes them valid script literals, quotes
    // escaped. A command must answer null, not undefined, to give {"ok": null}: stringify drops
    // undefined members and would leave {}.
    return page_call(view, "try { return JSON.stringify({ok: await window.__VONTREL_IPC__.invoke(" +
                               json(cmd).dump() + ", " + args.dump() +
                               ")}); } catch (e) { return JSON.stringify({err: e}); }");
}

// One running application per test. Members are destroyed in reverse order, so the folder outlives
// everything that uses it. The window's signal handler keeps the address of `shows`, so an object
// must stay where it was started.
struct Running {
    TempDir dir;
    std::unique_ptr<webview::MainWindow> main;
    std::optional<app::App> app;
    std::shared_ptr<app::Dispatcher> dispatcher;
    int shows = 0;

    // The order matters: settings are on disk before setup, the "show" counter is connected before
    // anything can show the window, and the dispatcher is in place before the page loads and calls
    // it. It returns void because the ASSERT macros need that.
    void start(const std::string& settings, std::vector<std::string> args) {
        write_file(dir / "data" / "settings.json", settings);
        main = webview::create_main_window(nullptr, args, false);
        g_signal_connect(main->window, "show",
                         G_CALLBACK(+[](GtkWidget*, gpointer d) { ++*static_cast<int*>(d); }),
                         &shows);
        auto set = app::setup(main->desktop, {dir / "data", args, 20000});
        ASSERT_TRUE(set);
        app = set->app;
        dispatcher = std::make_shared<app::Dispatcher>(*app);
        app::wire_all(*dispatcher);
        main->bridge->set_dispatcher(dispatcher);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main->window)));
        main->load();
        // The page is up once its first screen is drawn.
        ASSERT_TRUE(spin_until(
            [&] {
                // The loading test comes first, so no script is sent to a page still loading. The
                // inner page_call turns the main loop itself; its timeout or error object differs
                // from true and just leads to another try.
                return !webkit_web_view_is_loading(main->view) &&
                       page_call(main->view,
                                 "return JSON.stringify(!!document.querySelector('.splash-logo, "
                                 ".app-shell'))") == json(true);
            },
            15000));
    }
    bool visible() const { return gtk_widget_get_visible(GTK_WIDGET(main->window)); }
    // Runs before any member is destroyed, so the window goes while the bridge, the dispatcher and
    // the counter still exist.
    ~Running() {
        if (main) gtk_widget_destroy(GTK_WIDGET(main->window));
    }
};

}  // namespace

// On a screen where it fits (the test's is 1440 × 900), the window opens at
// the manifest's size.
TEST(Window, HiddenUntilAppReadyThenShownOnce) {
    Running r;
    r.start(R"({"language": "fr"})", {"vontrel"});
    ASSERT_TRUE(spin_until([&] { return r.visible(); }, 8000)) << "app_ready showed the window";
    // The page has already made this call itself; the second one must succeed without showing the
    // window again.
    EXPECT_EQ(invoke(r.main->view, "app_ready"), json({{"ok", nullptr}}));
    // Leaves time for an unwanted second "show" to be counted.
    spin_until([] { return false; }, 300);
    EXPECT_EQ(r.shows, 1);
    int w = 0, h = 0;
    gtk_window_get_size(r.main->window, &w, &h);
    EXPECT_EQ(w, 1320);
    EXPECT_EQ(h, 850);
    EXPECT_STREQ(gtk_window_get_title(r.main->window), "Vontrel");
}

// The first size within the work area of the monitor the window opens on.
TEST(Window, FirstSizeFitsTheWorkArea) {
    struct Case {
        webview::WindowSize area, expected;
    } cases[] = {
        {{1440, 900}, {1320, 850}},   // room enough: the manifest's size
        {{1320, 850}, {1320, 850}},   // just enough
        {{1280, 800}, {1280, 800}},   // too small both ways: the whole area
        {{1280, 1024}, {1280, 850}},  // too narrow only
        {{1920, 700}, {1320, 700}},   // too low only (a panel takes the rest)
        {{1000, 640}, {1000, 650}},   // lower than the minimum: the minimum
        {{800, 600}, {980, 650}},     // smaller than the minimum both ways
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.area.width) + "x" + std::to_string(c.area.height));
        // Width and height are fitted separately, and the minimum wins over the area. For
        // 1000x640, the width drops from 1320 to 1000, while the height drops from 850 to 640 and
        // is raised to 650.
        auto got = webview::first_size(webview::MAIN_WINDOW_SETTINGS, c.area);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
}

TEST(Window, BridgeCommandsAndTheGuard) {
    Running r;
    r.start(R"({"language": "fr"})", {"vontrel"});
    WebKitWebView* v = r.main->view;

    auto info = invoke(v, "platform_info");
    ASSERT_TRUE(info.contains("ok")) << info.dump();
    EXPECT_EQ(info["ok"]["os"], "linux");
    EXPECT_EQ(info["ok"]["fileManager"], "le gestionnaire de fichiers");

    struct Case {
        const char* cmd;
        json args;
        json expected;
    };
    // Whole answers are compared, so an extra member fails a row too. Some messages follow the
    // French setting given to start, others are fixed English.
    const Case cases[] = {
        {"open_site", {{"page", "nope.html"}}, {{"err", "Page inconnue."}}},
        {"quick_look",
         json::object(),
         {{"err", "invalid args `path` for command `quick_look`: missing required key path"}}},
        {"no_such_command", json::object(), {{"err", "Command no_such_command not found"}}},
        {"plugin:app|version", json::object(), {{"ok", "0.9.0"}}},
        {"plugin:path|resolve_directory", {{"directory", 21}}, {{"ok", g_get_home_dir()}}},
        {"plugin:window|hide",
         {{"label", "main"}},
         {{"err", "Command plugin:window|hide not allowed by ACL"}}},
        {"plugin:process|exit",
         json::object(),
         {{"err", "Command plugin:process|exit not allowed by ACL"}}},
        {"plugin:updater|check",
         json::object(),
         {{"err", "La mise à jour automatique n'est pas encore disponible dans cette version."}}},
        // Arguments of another type are refused, never thrown on.
        {"plugin:window|is_visible",
         {{"label", 5}},
         {{"err", "invalid args for command plugin:window|is_visible"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(invoke(v, c.cmd, c.args), c.expected);
    }
    // Read rather than assumed: start returns once the first screen is drawn, which does not tell
    // whether the window is shown yet.
    bool before = r.visible();
    EXPECT_EQ(invoke(v, "plugin:window|is_visible", {{"label", "main"}}), json({{"ok", before}}));
    // Arguments that are not an object count as having no label and are answered, unlike the label
    // of a wrong type above.
    EXPECT_EQ(invoke(v, "plugin:window|is_visible", json::array({1})), json({{"ok", before}}));
    EXPECT_EQ(r.visible(), before) << "the refused hide changed nothing";
}

TEST(Window, EventsReachListenersUntilTheyUnlisten) {
    Running r;
    r.start("{}", {"vontrel"});
    WebKitWebView* v = r.main->view;
    // Two numbers are in play: transformCallback gives the handler passed to listen, and listen
    // answers the event id that unlisten needs later.
    auto id = page_call(v, R"(
        const b = window.__VONTREL_IPC__;
        window.__seen = [];
        const h = b.transformCallback(e => window.__seen.push(e.payload));
        const id = await b.invoke('plugin:event|listen', {event: 'tree-scan', target: {kind: 'Any'}, handler: h});
        return JSON.stringify(id);)");
    ASSERT_TRUE(id.is_number_unsigned()) << id.dump();
    r.app->emit("tree-scan", {{"kind", "progress"}, {"scanId", 7}});
    // Nobody listens to this one, so the count must stay at 1.
    r.app->emit("other", {{"kind", "x"}});
    ASSERT_TRUE(spin_until(
        [&] { return page_call(v, "return JSON.stringify(window.__seen.length)") == json(1); },
        3000));
    EXPECT_EQ(page_call(v, "return JSON.stringify(window.__seen[0])"),
              json({{"kind", "progress"}, {"scanId", 7}}));
    EXPECT_EQ(invoke(v, "plugin:event|unlisten", {{"event", "tree-scan"}, {"eventId", id}}),
              json({{"ok", nullptr}}));
    r.app->emit("tree-scan", {{"kind", "done"}});
    // Delivery to the page is not immediate, so a wrongly delivered event gets time to arrive
    // before the count is read again.
    spin_until([] { return false; }, 300);
    EXPECT_EQ(page_call(v, "return JSON.stringify(window.__seen.length)"), json(1));
}

TEST(Window, PolicyBlocksInlineScriptAndForeignNavigation) {
    Running r;
    r.start("{}", {"vontrel"});
    WebKitWebView* v = r.main->view;
    // The first call to `done` settles the promise. The violation event normally wins; otherwise
    // the 3 s timer, well within page_call's 8 s, tells a script that ran from one stopped without
    // a report.
    auto inline_result = page_call(v, R"(
        return await new Promise(done => {
          window.__ran = false;
          document.addEventListener('securitypolicyviolation',
              e => done(JSON.stringify(window.__ran ? 'ran' : 'blocked:' + e.violatedDirective)), {once: true});
          const s = document.createElement('script');
          s.textContent = 'window.__ran = true';
          document.body.appendChild(s);
          setTimeout(() => done(JSON.stringify(window.__ran ? 'ran' : 'no report')), 3000);
        });)");
    // Only the start is compared, since the directive may be reported as "script-src-elem".
    EXPECT_TRUE(inline_result.is_string() &&
                inline_result.get<std::string>().starts_with("blocked:script-src"))
        << inline_result.dump();

    page_call(v, "location.href = 'https://example.invalid/'; return JSON.stringify(null);");
    // A refused window.open returns null, which stringifies to "null".
    EXPECT_EQ(page_call(v, "return JSON.stringify(window.open('https://example.invalid/'))"),
              json(nullptr));
    // Navigation starts after the script returns, so the address is checked only after a pause.
    spin_until([] { return false; }, 500);
    EXPECT_STREQ(webkit_web_view_get_uri(v), "vontrel://localhost/index.html");
}

TEST(Window, BackgroundWithTheWatchNeverShows) {
    Running r;
    r.start(R"({"watch": {"enabled": true}})", {"vontrel", "--background"});
    EXPECT_EQ(invoke(r.main->view, "app_ready"), json({{"ok", nullptr}}));
    spin_until([] { return false; }, 3500);
    // The counter also catches a window shown and hidden again, which the visibility check alone
    // would miss.
    EXPECT_EQ(r.shows, 0);
    EXPECT_FALSE(r.visible());
}

// A main of its own, because GTK must be initialised before a test creates a window. The variable
// is set first so that WebKit and the processes it starts see it. GTK and GoogleTest each take
// their own options out of `argv`.
int main(int argc, char** argv) {
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    gtk_init(&argc, &argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
