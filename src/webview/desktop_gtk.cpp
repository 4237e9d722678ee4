/*
 * Drives the GTK window, the page's events, notifications and the tray for callers on any thread.
 * Public calls that touch widgets pack their work into a function for on_main_loop, so the window,
 * view, indicator and menu are used on the main thread. The listener table is the exception: it is
 * guarded by a mutex and can be changed directly. An event goes from emit to deliver, which looks
 * up its listeners and calls the page's __deliver with each callback number. Tray updates go from
 * set_tray to draw_tray, which keeps the existing menu where it can.
 */
#include "webview/desktop_gtk.hpp"

#include <dlfcn.h>
#include <libnotify/notify.h>

#include <cstdio>
#include <future>
#include <optional>
#include <vector>

#include "app/tray.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "webview/acl.hpp"
#include "webview/manifest.hpp"

namespace webview {

namespace {

// Returning G_SOURCE_REMOVE makes the source fire once; GLib then calls free_fn, which deletes the
// function and all it captured.
gboolean run_fn(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_fn(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// The tray library, looked up once at run time.
struct Indicator {
    using New = void* (*)(const char*, const char*, int);
    using SetStatus = void (*)(void*, int);
    using SetMenu = void (*)(void*, GtkMenu*);
    using SetTitle = void (*)(void*, const char*);
    using SetIcon = void (*)(void*, const char*, const char*);
    // The first three are required, and get() reports an error if one is missing. The others may
    // be null and must be tested before use.
    New make = nullptr;
    SetStatus set_status = nullptr;
    SetMenu set_menu = nullptr;
    SetTitle set_title = nullptr;
    // Optional: the folder our own icons are looked up in, and the icon shown
    // while the status asks for attention.
    SetTitle set_theme_path = nullptr;
    SetIcon set_attention_icon = nullptr;
    // Empty when the library can be used. Check it before calling through any of the pointers.
    std::string error;

    static const Indicator& get() {
        // A static local is initialised once even if several threads arrive together. The library
        // handle is not closed, because the pointers taken from it are used until the program
        // ends.
        static const Indicator lib = [] {
            Indicator l;
            void* h = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
            if (!h) h = dlopen("libappindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
            if (!h) {
                // dlerror describes the latest failure, so the message names the second library
                // tried. It may return null, hence the fallback text.
                const char* e = dlerror();
                l.error = e ? e : "no tray library";
                return l;
            }
            l.make = reinterpret_cast<New>(dlsym(h, "app_indicator_new"));
            l.set_status = reinterpret_cast<SetStatus>(dlsym(h, "app_indicator_set_status"));
            l.set_menu = reinterpret_cast<SetMenu>(dlsym(h, "app_indicator_set_menu"));
            l.set_title = reinterpret_cast<SetTitle>(dlsym(h, "app_indicator_set_title"));
            l.set_theme_path =
                reinterpret_cast<SetTitle>(dlsym(h, "app_indicator_set_icon_theme_path"));
            l.set_attention_icon =
                reinterpret_cast<SetIcon>(dlsym(h, "app_indicator_set_attention_icon_full"));
            if (!l.make || !l.set_status || !l.set_menu) l.error = "incomplete tray library";
            return l;
        }();
        return lib;
    }
};

// Each name serves twice: with ".png" added as the file in the icon folder, and bare as the icon
// name given to the indicator.
constexpr const char* TRAY_ICON = "vontrel-tray";
constexpr const char* TRAY_ATTENTION_ICON = "vontrel-tray-attention";

// Writes one RGBA icon as the PNG file `name`.png in `dir`.
bool write_icon(const std::string& dir, const char* name, const std::vector<uint8_t>& rgba) {
    // The pixbuf only points at `rgba`, which must outlive it and hold WINDOW_ICON_SIZE rows of
    // WINDOW_ICON_SIZE * 4 bytes, one byte for each of the four channels.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, WINDOW_ICON_SIZE,
                                 WINDOW_ICON_SIZE, WINDOW_ICON_SIZE * 4, nullptr, nullptr);
    if (!pixbuf) return false;
    gchar* path = g_build_filename(dir.c_str(), (std::string(name) + ".png").c_str(), nullptr);
    GError* err = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path, "png", &err, nullptr);
    if (err) {
        std::fprintf(stderr, "Icône de veille non écrite (%s) : %s\n", path, err->message);
        g_error_free(err);
    }
    g_free(path);
    g_object_unref(pixbuf);
    return saved;
}

// The tray's two icons, the window icon and its badged copy, written into a
// private folder of the user's runtime folder; that folder, or none.
std::optional<std::string> tray_icon_folder() {
    const std::string id(IDENTIFIER);
    gchar* dir = g_build_filename(g_get_user_runtime_dir(), id.c_str(), "tray-icons", nullptr);
    std::string folder = dir;
    g_free(dir);
    // A folder that already exists counts as success, so later starts write over the same two
    // files.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return std::nullopt;
    const auto& icon = window_icon_rgba();
    const std::vector<uint8_t> plain(icon.begin(), icon.end());
    // Both icons or none: if either fails, the caller falls back to a theme icon for the whole
    // tray.
    if (!write_icon(folder, TRAY_ICON, plain) ||
        !write_icon(folder, TRAY_ATTENTION_ICON,
                    app::badged_icon(plain, WINDOW_ICON_SIZE, WINDOW_ICON_SIZE)))
        return std::nullopt;
    return folder;
}

// The data behind one menu entry's "activate" signal. Each entry has its own, freed by
// free_tray_item when the signal's closure is destroyed along with the item.
struct TrayItem {
    GtkDesktop* desktop;
    std::string id;
};

void on_tray_item(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<TrayItem*>(data);
    if (item->desktop->on_tray) item->desktop->on_tray(item->id);
}

void free_tray_item(gpointer data, GClosure*) {
    delete static_cast<TrayItem*>(data);
}

// The library is loaded at run time without its header, so these repeat the values of its enums
// and have to match them.
constexpr int INDICATOR_CATEGORY_APPLICATION_STATUS = 0;
constexpr int INDICATOR_STATUS_ACTIVE = 1;
constexpr int INDICATOR_STATUS_ATTENTION = 2;

}  // namespace

// Runs at once, before returning, when the calling thread already owns the main context; otherwise
// it is queued. Callers must therefore not hold a lock that `fn` takes as well.
void on_main_loop(std::function<void()> fn) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_fn,
                               new std::function<void()>(std::move(fn)), free_fn);
}

GtkDesktop::~GtkDesktop() = default;

// Both pointers are borrowed, with no reference taken. The code that uses them tests for null
// first.
void GtkDesktop::attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
}

// Two numbers are in play: `handler` names the callback inside the page, while the returned id
// names this registration and is what unlisten expects. One callback can thus be registered twice
// and removed once.
uint64_t GtkDesktop::listen(const std::string& event, uint64_t handler) {
    std::lock_guard lock(mu_);
    uint64_t id = next_listener_++;
    listeners_[event].push_back({id, handler});
    return id;
}

void GtkDesktop::unlisten(const std::string& event, uint64_t event_id) {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    std::erase_if(it->second, [&](const Listener& l) { return l.id == event_id; });
}

// Callback numbers belong to one loaded page, whose script counts from 1 again. Entries kept from
// an earlier page could reach unrelated callbacks in the next.
void GtkDesktop::forget_listeners() {
    std::lock_guard lock(mu_);
    listeners_.clear();
}

void GtkDesktop::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    // Turned into text on the calling thread, so the payload need not outlive this call and the
    // main loop is spared the work.
    std::string text = json_order::compact(payload);
    on_main_loop([this, event, text] { deliver(event, text); });
}

void GtkDesktop::deliver(const std::string& event, const std::string& payload_json) {
    if (!view_) return;
    const char* uri = webkit_web_view_get_uri(view_);
    // Checked at delivery and not in emit, as the view may have moved to another page while the
    // event was queued.
    if (!uri || !is_own_origin(origin_of(uri))) return;
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mu_);
        // The list is copied so that the lock is released before any call into WebKit. An event
        // without listeners leaves it empty.
        auto it = listeners_.find(event);
        if (it != listeners_.end()) targets = it->second;
    }
    for (const auto& l : targets) {
        // {event, id, payload} travels as one JSON text inside a string literal.
        std::string message = "{\"event\":" + json_order::compact(nlohmann::json(event)) +
                              ",\"id\":" + std::to_string(l.id) + ",\"payload\":" + payload_json +
                              "}";
        // Encoded twice: the message becomes a JSON string, which is also a script literal, and
        // the page parses it back. Handler 7 with id 3 gives
        // __deliver(7,"{\"event\":…,\"id\":3,…}"). Quotes in the payload thus cannot end the
        // literal early.
        std::string script = "window.__VONTREL_IPC__&&window.__VONTREL_IPC__.__deliver(" +
                             std::to_string(l.handler) + "," +
                             json_order::compact(nlohmann::json(message)) + ")";
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
}

// Reaches one callback directly, without the listener table. The page receives the bare message,
// with no event name or id around it.
void GtkDesktop::send_to_callback(uint64_t handler, const nlohmann::ordered_json& message) {
    std::string text = json_order::compact(message);
    on_main_loop([this, handler, text] {
        if (!view_) return;
        const char* uri = webkit_web_view_get_uri(view_);
        if (!uri || !is_own_origin(origin_of(uri))) return;
        std::string script = "window.__VONTREL_IPC__&&window.__VONTREL_IPC__.__deliver(" +
                             std::to_string(handler) + "," +
                             json_order::compact(nlohmann::json(text)) + ")";
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
}

void GtkDesktop::show_main() {
    on_main_loop([this] {
        if (!window_) return;
        // Covers both ways of being out of sight: show undoes hide_main, deiconify undoes
        // minimising, and present then raises the window.
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_deiconify(window_);
        gtk_window_present(window_);
    });
}

void GtkDesktop::hide_main() {
    on_main_loop([this] {
        if (window_) gtk_widget_hide(GTK_WIDGET(window_));
    });
}

std::expected<void, std::string> GtkDesktop::post(std::function<void()> fn) {
    on_main_loop(std::move(fn));
    // Success means handed over; a later failure inside `fn` is not reported here.
    return {};
}

std::expected<void, std::string> GtkDesktop::notify(const std::string& title,
                                                    const std::string& body) {
    std::promise<std::expected<void, std::string>> done;
    auto result = done.get_future();
    // Capturing by reference works because this function waits below until the promise is set.
    // Every path through the lambda must therefore set it exactly once, or the caller hangs or the
    // promise throws.
    on_main_loop([&] {
        // Tried again on the next notification if it failed, and not repeated once it worked.
        if (!notify_ready_) notify_ready_ = notify_init(std::string(PRODUCT_NAME).c_str());
        if (!notify_ready_) {
            done.set_value(std::unexpected(std::string("notifications unavailable")));
            return;
        }
        // Named after the program and its desktop entry, so the desktop shows
        // it with the application's icon and groups it with the application.
        NotifyNotification* n =
            notify_notification_new(title.c_str(), body.c_str(), std::string(ICON_NAME).c_str());
        notify_notification_set_hint(n, "desktop-entry",
                                     g_variant_new_string(std::string(IDENTIFIER).c_str()));
        GError* err = nullptr;
        bool ok = notify_notification_show(n, &err);
        std::string msg = err ? err->message : "notification refused";
        if (err) g_error_free(err);
        g_object_unref(n);
        if (ok)
            done.set_value({});
        else
            done.set_value(std::unexpected(msg));
    });
    return result.get();
}

std::expected<void, std::string> GtkDesktop::set_tray(const shell::TrayModel& model) {
    // Whether a tray can exist at all is known at once; the drawing itself is
    // handed to the main loop, never waited for, so a worker thread that
    // refreshes the tray cannot hold up on a busy loop (nor the exit step on
    // that worker).
    const auto& lib = Indicator::get();
    if (!lib.error.empty()) return std::unexpected(lib.error);
    on_main_loop([this, model] { draw_tray(model); });
    return {};
}

// Creates the indicator on first use, then brings menu, title and status in line with `model`. If
// creation fails nothing is kept, so the next call tries again.
void GtkDesktop::draw_tray(const shell::TrayModel& model) {
    const auto& lib = Indicator::get();
    if (!indicator_) {
        // The window icon, badged while the status asks for attention; a
        // theme icon when our own cannot be written.
        auto folder =
            lib.set_theme_path && lib.set_attention_icon ? tray_icon_folder() : std::nullopt;
        indicator_ =
            lib.make(std::string(IDENTIFIER).c_str(), folder ? TRAY_ICON : "drive-harddisk",
                     INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) {
            std::fprintf(stderr, "Icône de veille impossible à créer\n");
            return;
        }
        if (folder) {
            lib.set_theme_path(indicator_, folder->c_str());
            lib.set_attention_icon(indicator_, TRAY_ATTENTION_ICON,
                                   i18n::tr("À nettoyer", "To clean up").c_str());
        }
    }
    // The menu can stay if the ids match one by one in the same order. Going from [open, quit] to
    // [open, scan, quit] differs in size and rebuilds it; a new label on "quit" does not.
    bool same_shape = tray_menu_ && tray_items_.size() == model.entries.size();
    for (size_t i = 0; same_shape && i < model.entries.size(); ++i)
        same_shape = tray_items_[i].first == model.entries[i].id;
    if (same_shape) {
        // The menu stays the one shown (it may be open): only texts and
        // states change.
        for (size_t i = 0; i < model.entries.size(); ++i) {
            const auto& e = model.entries[i];
            GtkWidget* item = tray_items_[i].second;
            // A separator has no label to set.
            if (!e.separator) gtk_menu_item_set_label(GTK_MENU_ITEM(item), e.label.c_str());
            gtk_widget_set_sensitive(item, e.enabled);
        }
    } else {
        GtkWidget* menu = gtk_menu_new();
        std::vector<std::pair<std::string, GtkWidget*>> items;
        for (const auto& e : model.entries) {
            GtkWidget* item = e.separator ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(e.label.c_str());
            gtk_widget_set_sensitive(item, e.enabled);
            if (!e.separator)
                g_signal_connect_data(item, "activate", G_CALLBACK(on_tray_item),
                                      new TrayItem{this, e.id}, free_tray_item, GConnectFlags(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            items.emplace_back(e.id, item);
        }
        gtk_widget_show_all(menu);
        // Our own reference: the indicator may let go of the menu first.
        g_object_ref_sink(menu);
        // The new menu is handed over before the old one is destroyed, so the indicator is not
        // left with a destroyed menu in between.
        lib.set_menu(indicator_, GTK_MENU(menu));
        drop_menu();
        tray_menu_ = menu;
        tray_items_ = std::move(items);
    }
    if (lib.set_title) lib.set_title(indicator_, model.tooltip.c_str());
    lib.set_status(indicator_,
                   model.attention ? INDICATOR_STATUS_ATTENTION : INDICATOR_STATUS_ACTIVE);
}

// Destroys the menu, then gives back the reference taken in draw_tray. `tray_items_` still points
// at the dead items afterwards, so each caller replaces or clears it right away.
void GtkDesktop::drop_menu() {
    if (!tray_menu_) return;
    gtk_widget_destroy(tray_menu_);
    g_object_unref(tray_menu_);
    tray_menu_ = nullptr;
}

void GtkDesktop::remove_tray() {
    on_main_loop([this] {
        // The indicator goes before the menu it shows. With all three members reset, a later
        // set_tray builds the tray from nothing.
        if (indicator_) {
            g_object_unref(G_OBJECT(indicator_));
            indicator_ = nullptr;
        }
        drop_menu();
        tray_items_.clear();
    });
}

}  // namespace webview
