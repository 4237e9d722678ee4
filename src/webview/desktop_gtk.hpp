// The desktop seam over GTK: events pushed to the page, the window "main",
// the main loop, notifications and the tray. Any thread may call it; every
// GTK and WebKit call is made on the main loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace webview {

// Runs `fn` on the default main context; at once when the caller owns it.
void on_main_loop(std::function<void()> fn);

class GtkDesktop : public shell::Desktop {
  public:
    GtkDesktop() = default;
    ~GtkDesktop() override;

    // The window and its view, once created (main loop).
    void attach(GtkWindow* window, WebKitWebView* view);

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    void show_main() override;
    void hide_main() override;
    std::expected<void, std::string> post(std::function<void()> fn) override;
    std::expected<void, std::string> notify(const std::string& title,
                                            const std::string& body) override;
    std::expected<void, std::string> set_tray(const shell::TrayModel& model) override;
    void remove_tray() override;

    // The page's listeners ("plugin:event|listen"): answers the event id.
    uint64_t listen(const std::string& event, uint64_t handler);
    void unlisten(const std::string& event, uint64_t event_id);
    // A new page forgets the listeners of the one before.
    void forget_listeners();
    // One message to a callback the page registered (a progress channel),
    // from any thread; dropped when the view no longer shows our page.
    void send_to_callback(uint64_t handler, const nlohmann::ordered_json& message);

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

  private:
    struct Listener {
        uint64_t id;
        uint64_t handler;
    };
    void deliver(const std::string& event, const std::string& payload_json);
    // Creates or refreshes the indicator and its menu (main loop).
    void draw_tray(const shell::TrayModel& model);
    // Destroys the menu and lets go of our reference to it.
    void drop_menu();

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::mutex mu_;
    std::map<std::string, std::vector<Listener>> listeners_;
    uint64_t next_listener_ = 1;
    // Tray, main loop only.
    void* indicator_ = nullptr;
    // The tray's menu, with a reference of ours.
    GtkWidget* tray_menu_ = nullptr;
    std::vector<std::pair<std::string, GtkWidget*>> tray_items_;  // id, item
    bool notify_ready_ = false;
};

}  // namespace webview
