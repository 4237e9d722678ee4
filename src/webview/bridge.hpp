// The invoke bridge between the page and the native side: the user script
// installed at document start (top frame, own origin only), the script
// message handler that guards every call, the built-in "plugin:…" commands
// the page uses, and the hand-over of the application's own commands to the
// dispatcher.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "webview/desktop_gtk.hpp"

namespace webview {

// The script the bridge installs in the page.
const char* bridge_script();

class Bridge {
  public:
    Bridge(std::shared_ptr<GtkDesktop> desktop, std::vector<std::string> args);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Installs the script and the message handler on the view's content
    // manager (before the page loads).
    void install(WebKitUserContentManager* ucm);

    // The application's commands; calls before this answer "not found".
    void set_dispatcher(std::shared_ptr<app::Dispatcher> dispatcher);

    // Runs before "plugin:process|restart" replaces the process.
    std::function<void()> before_restart;

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(const std::string& command, nlohmann::json args, WebKitScriptMessageReply* reply,
                JSCContext* ctx);
    void builtin(const std::string& command, const nlohmann::json& args,
                 WebKitScriptMessageReply* reply, JSCContext* ctx);
    void dialog(bool save, const nlohmann::json& options, WebKitScriptMessageReply* reply,
                JSCContext* ctx);

    std::shared_ptr<GtkDesktop> desktop_;
    std::vector<std::string> args_;
    std::shared_ptr<app::Dispatcher> dispatcher_;
    WebKitUserContentManager* ucm_ = nullptr;
    gulong handler_id_ = 0;
};

}  // namespace webview
