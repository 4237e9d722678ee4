#include "webview/window.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "app/watch_run.hpp"
#include "services/updater.hpp"
#include "shell/shared_pool.hpp"
#include "shell/test_switches.hpp"
#include "webview/acl.hpp"
#include "webview/assets.hpp"
#include "webview/command_line.hpp"
#include "webview/manifest.hpp"

namespace webview {

namespace {

// Answers one request of the web view to our scheme from the asset table.
void serve_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (origin_of(uri ? uri : "") != ORIGIN) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    auto served = serve(embedded_assets(), path ? path : "", content_security_policy());
    if (!served) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    // The stream owns the bytes.
    auto* bytes = new std::string(std::move(served->bytes));
    auto length = static_cast<gint64>(bytes->size());
    GBytes* owned = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), +[](gpointer p) { delete static_cast<std::string*>(p); },
        bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(owned);
    g_bytes_unref(owned);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With explicit headers the response's own content type is not used.
    soup_message_headers_set_content_type(headers, served->content_type.c_str(), nullptr);
    if (served->policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Only our own pages are shown: navigation elsewhere and new windows are
// refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        if (!uri || origin_of(uri) != ORIGIN) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GdkPixbuf* icon_pixbuf() {
    const auto& px = window_icon_rgba();
    GBytes* bytes = g_bytes_new_static(px.data(), px.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(bytes);
    return pb;
}

// The work area of the monitor a new window opens on: the one under the
// pointer, where window managers place it; else the primary one, else the
// first. None without a monitor.
std::optional<WindowSize> opening_work_area(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return WindowSize{area.width, area.height};
}

// The default size of a new window of the manifest: its first size on the
// monitor it opens on, the manifest's own when no monitor is known.
void set_first_size(GtkWindow* window) {
    const auto& ws = MAIN_WINDOW_SETTINGS;
    WindowSize size{ws.width, ws.height};
    if (auto area = opening_work_area(window)) size = first_size(ws, *area);
    gtk_window_set_default_size(window, size.width, size.height);
}

WebKitWebContext* shared_context() {
    static WebKitWebContext* ctx = [] {
        WebKitWebContext* c = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(c, std::string(SCHEME).c_str(), serve_request,
                                               nullptr, nullptr);
        WebKitSecurityManager* sec = webkit_web_context_get_security_manager(c);
        webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(SCHEME).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec,
                                                                    std::string(SCHEME).c_str());
        return c;
    }();
    return ctx;
}

// A view on the shared context: the page's settings and the navigation
// policy. Views sharing `ucm` share its bridge and its guard.
WebKitWebView* make_view(WebKitWebContext* ctx, WebKitUserContentManager* ucm, bool automation) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                              "user-content-manager", ucm,
                                              "is-controlled-by-automation", automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(
        settings, g_getenv("VONTREL_CONSOLE") != nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    // The page draws its own menus; the engine's (Back, Reload, Inspect...)
    // has nothing to offer here, so it is never shown.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    return view;
}

// The driver's first view is the view of window "main", so that a session
// drives the real window with its start-up; it starts on a blank page and
// the driver loads ours. Any further view gets a window of its own, on the
// same context and content manager, destroyed when the driver closes it.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* mw = static_cast<MainWindow*>(data);
    if (!mw->driven) {
        mw->driven = true;
        g_signal_connect(mw->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                             if (GApplication* a = g_application_get_default())
                                 g_application_quit(a);
                         }),
                         nullptr);
        return mw->view;
    }
    WebKitWebView* view = make_view(webkit_web_view_get_context(mw->view),
                                    webkit_web_view_get_user_content_manager(mw->view), true);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    set_first_size(GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    gtk_widget_show_all(window);
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(PRODUCT_NAME).c_str());
    unsigned v[3] = {0, 0, 0};
    std::sscanf(std::string(APP_VERSION).c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
    webkit_application_info_set_version(info, v[0], v[1], v[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

WindowSize first_size(const WindowSettings& ws, WindowSize area) {
    return {std::max(ws.min_width, std::min(ws.width, area.width)),
            std::max(ws.min_height, std::min(ws.height, area.height))};
}

MainWindow::~MainWindow() {
    if (automation_handler)
        g_signal_handler_disconnect(webkit_web_view_get_context(view), automation_handler);
}

void MainWindow::load() {
    webkit_web_view_load_uri(view, std::string(START_PAGE).c_str());
}

std::unique_ptr<MainWindow> create_main_window(GtkApplication* app, std::vector<std::string> args,
                                               bool automation) {
    const auto& ws = MAIN_WINDOW_SETTINGS;
    auto mw = std::make_unique<MainWindow>();
    mw->window =
        GTK_WINDOW(app ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(mw->window, std::string(ws.title).c_str());
    // 1320 × 850 does not fit every screen: on a smaller one it would spill
    // past the edge and hide the top bar's right end.
    set_first_size(mw->window);
    GdkGeometry hints{};
    hints.min_width = ws.min_width;
    hints.min_height = ws.min_height;
    gtk_window_set_geometry_hints(mw->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(mw->window, ws.resizable);
    gtk_window_set_decorated(mw->window, ws.decorations);
    // The dialogs the window opens carry the icon too.
    GdkPixbuf* icon = icon_pixbuf();
    gtk_window_set_default_icon(icon);
    gtk_window_set_icon(mw->window, icon);
    g_object_unref(icon);

    WebKitWebContext* ctx = shared_context();
    if (automation) webkit_web_context_set_automation_allowed(ctx, TRUE);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    mw->desktop = std::make_shared<GtkDesktop>();
    mw->bridge = std::make_unique<Bridge>(mw->desktop, std::move(args));
    mw->bridge->install(ucm);
    mw->view = make_view(ctx, ucm, automation);
    g_object_unref(ucm);
    if (automation) {
        mw->automation = true;
        mw->automation_handler = g_signal_connect(ctx, "automation-started",
                                                  G_CALLBACK(on_automation_started), mw.get());
    }
    // A new page forgets the listeners of the one before.
    g_signal_connect(mw->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
                         if (ev == WEBKIT_LOAD_COMMITTED)
                             static_cast<GtkDesktop*>(data)->forget_listeners();
                     }),
                     mw->desktop.get());
    g_signal_connect(mw->view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                    gpointer) -> gboolean {
                         std::fprintf(stderr, "Page non chargée (%s) : %s\n", uri ? uri : "",
                                      error ? error->message : "");
                         return FALSE;
                     }),
                     nullptr);
    // The page handles no drops; a dropped file must not replace it.
    gtk_drag_dest_unset(GTK_WIDGET(mw->view));
    gtk_container_add(GTK_CONTAINER(mw->window), GTK_WIDGET(mw->view));
    gtk_widget_show(GTK_WIDGET(mw->view));
    mw->desktop->attach(mw->window, mw->view);
    return mw;
}

namespace {

struct Program {
    std::vector<std::string> args;
    bool automation = false;
    std::unique_ptr<MainWindow> main;
    std::optional<app::App> app;
    std::shared_ptr<app::Dispatcher> dispatcher;
    bool tray = false;
    int status = 0;
};

bool has_arg(const std::vector<std::string>& args, const char* a) {
    for (const auto& s : args)
        if (s == a) return true;
    return false;
}

void start(GtkApplication* gapp, Program& p) {
    p.main = create_main_window(gapp, p.args, p.automation);
    auto set =
        app::setup(p.main->desktop, app::SetupOptions{app::default_data_dir(), p.args, 3000});
    if (!set) {
        std::fprintf(stderr, "Impossible de démarrer Vontrel : %s\n", set.error().c_str());
        p.status = 1;
        g_application_quit(G_APPLICATION(gapp));
        return;
    }
    p.app = set->app;
    {
        updater::Config config;
        config.endpoint = update_endpoint();
        config.pubkey = update_pubkey();
        config.program = updater::running_program();
        p.app->state->updater = std::make_shared<updater::Updater>(std::move(config));
    }
    p.tray = set->tray;
    // The watch's scheduler runs for the whole life of the program, the watch
    // on or not: it reads the settings at every pass.
    // VONTREL_WATCH_FIRST_WAIT_MS (1 to 600000) shortens the wait before its
    // first pass, for tests only.
    app::SchedulerOptions schedule;
    schedule.first_wait_ms =
        platform::test_time_ms("VONTREL_WATCH_FIRST_WAIT_MS").value_or(schedule.first_wait_ms);
    if (auto scheduler = app::start_watch_scheduler(*p.app, schedule); !scheduler) {
        std::fprintf(stderr, "Impossible de démarrer Vontrel : %s\n", scheduler.error().c_str());
        p.status = 1;
        g_application_quit(G_APPLICATION(gapp));
        return;
    }
    p.dispatcher = std::make_shared<app::Dispatcher>(*p.app);
    app::wire_all(*p.dispatcher);
    p.main->bridge->set_dispatcher(p.dispatcher);
    p.main->bridge->before_restart = [&p] { app::exit_step(*p.app->state); };
    p.main->desktop->on_tray = [&p, gapp](const std::string& id) {
        app::on_tray_item(*p.app, id, [gapp] { g_application_quit(G_APPLICATION(gapp)); });
    };
    // Ctrl+Q quits the way the tray's quit entry does, even when closing the
    // window would only hide it.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer a) {
                         g_application_quit(G_APPLICATION(a));
                     }),
                     gapp);
    g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(quit));
    g_object_unref(quit);
    static const char* const quit_keys[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(gapp, "app.quit", quit_keys);
    g_signal_connect(p.main->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* prog = static_cast<Program*>(data);
                         return !app::close_requested(*prog->app, app::tray_present(*prog->app));
                     }),
                     &p);
    // Under automation the driver loads the page into the view it is given.
    // Meanwhile an empty document of our origin starts the web process that
    // will show the page.
    if (p.automation)
        webkit_web_view_load_html(p.main->view, "", std::string(ORIGIN).append("/").c_str());
    else
        p.main->load();
}

}  // namespace

int run(int argc, char** argv) {
    Program p;
    for (int i = 0; i < argc; ++i) p.args.emplace_back(argv[i]);
    // The help, the version and a refused line need no display: they are
    // answered before GTK starts.
    if (int status = answer_command_line(p.args); status >= 0) return status;
    // Before any parallel work: the data-parallel pool's size.
    shared_pool::start();
    p.automation = has_arg(p.args, "--automation");
    // Whatever name the program was started by: the window's class, which
    // the desktop entry names as StartupWMClass so that docks group the
    // window with its launcher, and the program name under which the web
    // view keeps the page's storage.
    g_set_prgname(std::string(PROGRAM_NAME).c_str());
    gdk_set_program_class(std::string(WINDOW_CLASS).c_str());
    g_set_application_name(std::string(PRODUCT_NAME).c_str());

    GtkApplication* gapp =
        gtk_application_new(std::string(IDENTIFIER).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* err = nullptr;
    if (!g_application_register(G_APPLICATION(gapp), nullptr, &err)) {
        std::fprintf(stderr, "Impossible de démarrer Vontrel : %s\n", err ? err->message : "?");
        if (err) g_error_free(err);
        g_object_unref(gapp);
        return 1;
    }
    if (g_application_get_is_remote(G_APPLICATION(gapp))) {
        // Already running: show its window, unless started for the background.
        if (!has_arg(p.args, "--background")) g_application_activate(G_APPLICATION(gapp));
        // The request is sent before the connection closes at exit.
        g_dbus_connection_flush_sync(g_application_get_dbus_connection(G_APPLICATION(gapp)),
                                     nullptr, nullptr);
        _exit(0);
    }
    g_signal_connect(gapp, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer data) {
                         auto* prog = static_cast<Program*>(data);
                         if (!prog->main)
                             start(a, *prog);
                         else if (prog->app)
                             app::show_main(*prog->app);
                     }),
                     &p);
    // SIGTERM (a logout) and SIGINT quit as the tray's quit entry does, taken
    // on the main loop; the exit step then gives the operations the time to
    // finish their current item and write their report. The first one
    // removes both sources, which gives the signals back their default
    // action: a second one ends the program at once.
    struct SignalStop {
        GApplication* gapp;
        guint term = 0, interrupt = 0;
        int taken = 0;
        gboolean take(int signo, guint& other) {
            taken = signo;
            std::fprintf(stderr, "%s\n", app::stop_signal_line(signo).c_str());
            if (other) g_source_remove(other);
            other = 0;
            term = interrupt = 0;
            g_application_quit(gapp);
            return G_SOURCE_REMOVE;
        }
    } stop{G_APPLICATION(gapp)};
    stop.term = g_unix_signal_add(
        SIGTERM,
        +[](gpointer s) -> gboolean {
            auto* st = static_cast<SignalStop*>(s);
            return st->take(SIGTERM, st->interrupt);
        },
        &stop);
    stop.interrupt = g_unix_signal_add(
        SIGINT,
        +[](gpointer s) -> gboolean {
            auto* st = static_cast<SignalStop*>(s);
            return st->take(SIGINT, st->term);
        },
        &stop);

    char* plain_argv[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(gapp), 1, plain_argv);
    if (p.app) app::exit_step(*p.app->state, stop.taken ? app::SIGNAL_JOIN_MS : 5000);
    if (p.status) status = p.status;
    std::fflush(stderr);
    // Worker threads may still hold the state: leave without tearing it down.
    _exit(status);
}

}  // namespace webview
