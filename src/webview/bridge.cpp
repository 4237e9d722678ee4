/*
 * Carries calls from the web page to native code and returns their answers. The injected script
 * posts {cmd, args} and holds a promise; on_message unpacks the message, handle checks the command
 * against the origin of the page now shown, and then either builtin deals with it or the
 * dispatcher takes it. Answers that come later, such as a dialog's or the dispatcher's, go through
 * later(), which keeps the reply alive and hops to the main loop before touching WebKit. install
 * has to run before the page loads, and set_dispatcher before application commands can succeed.
 */
#include "webview/bridge.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/setup.hpp"
#include "app/updates.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/process.hpp"
#include "webview/acl.hpp"
#include "webview/manifest.hpp"

namespace webview {

namespace {

// Installed at document start in the top frame of our own pages only. The
// page posts {cmd, args}; the answer comes back as one JSON text.
constexpr const char* BRIDGE_JS = R"JS((function () {
  if (window.top !== window) return;
  if (location.protocol + '//' + location.host !== 'vontrel://localhost') return;
  if (window.__VONTREL_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  var callbacks = new Map();
  var next = 1;
  function invoke(cmd, args) {
    var message = { cmd: String(cmd), args: args === undefined || args === null ? {} : args };
    return handler.postMessage(message).then(
      function (text) { return text === undefined || text === null ? null : JSON.parse(text); },
      function (e) { throw (e && typeof e.message === 'string') ? e.message : String(e); });
  }
  function transformCallback(fn) { var id = next++; callbacks.set(id, fn); return id; }
  function unregisterCallback(id) { callbacks.delete(id); }
  function deliver(id, text) {
    var fn = callbacks.get(id);
    if (fn) fn(JSON.parse(text));
  }
  Object.defineProperty(window, '__VONTREL_IPC__', {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback,
                           unregisterCallback: unregisterCallback, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

// A reply that is still owed. Both pointers are counted references, taken in later() and released
// by the deleter given there, so the struct must not be deleted in another way.
struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
};

// Answers a call on the main loop: a JSON text, or the message.
void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, const app::Answer& a) {
    if (a) {
        const std::string* written = a->written();
        // Filled only when the answer has no ready-made text. It is declared at this level because
        // `json` may refer to it, and the bytes below point into that storage without copying it.
        std::string text = written ? std::string() : a->json_text();
        const std::string& json = written ? *written : text;
        // From bytes of a known length: several times faster than from a C
        // string on the megabytes of a large listing. The value copies them.
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
            g_bytes_new_static(json.data(), json.size()), &g_bytes_unref);
        std::unique_ptr<JSCValue, decltype(&g_object_unref)> v(
            jsc_value_new_string_from_bytes(ctx, bytes.get()), &g_object_unref);
        webkit_script_message_reply_return_value(reply, v.get());
    } else {
        webkit_script_message_reply_return_error_message(reply, a.error().c_str());
    }
}

// Keeps the reply and its context until an answer from any thread.
std::function<void(app::Answer)> later(WebKitScriptMessageReply* reply, JSCContext* ctx) {
    // std::function needs a copyable target, so the references sit in one shared holder. They are
    // released when the last copy of the function goes, even if no answer was ever given.
    auto pending = std::shared_ptr<Pending>(
        new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(ctx))},
        [](Pending* p) {
            webkit_script_message_reply_unref(p->reply);
            g_object_unref(p->ctx);
            delete p;
        });
    // The queued closure takes its own share of `pending`, so the caller may drop the function as
    // soon as it has called it.
    return [pending](app::Answer a) {
        on_main_loop([pending, a = std::move(a)] { answer(pending->reply, pending->ctx, a); });
    };
}

// The text member `key` of the object `obj`, `fallback` when the key is
// absent (or `obj` is no object); a member of another type is an error.
std::expected<std::string, std::string> text_member(const nlohmann::json& obj, const char* key,
                                                    std::string_view fallback) {
    if (!obj.is_object()) return std::string(fallback);
    auto it = obj.find(key);
    if (it == obj.end()) return std::string(fallback);
    return json_read::read_string(*it);
}

// Turns the page's "filters" list into GTK filters. Malformed parts are skipped one by one, so a
// bad entry costs that entry and not the dialog.
void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
    auto it = options.find("filters");
    if (it == options.end() || !it->is_array()) return;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name = text_member(f, "name", "").value_or("");
        gtk_file_filter_set_name(filter, name.c_str());
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
            for (const auto& e : *ext) {
                if (!e.is_string()) continue;
                std::string pattern = "*." + e.get<std::string>();
                // "png" becomes "*.png", but "*" would become "*.*" and hide files without a dot,
                // so it stands alone as the pattern.
                if (e.get<std::string>() == "*") pattern = "*";
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        }
        // The chooser takes over the new filter's floating reference, so there is nothing to
        // release here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// What the response handler needs once dialog() has returned. Allocated there and deleted in
// on_dialog_response.
struct DialogReply {
    std::function<void(app::Answer)> done;
    bool multiple;
};

// The chosen path (or paths), or null when the dialog was cancelled.
void on_dialog_response(GtkNativeDialog* dlg, gint response, gpointer data) {
    auto* st = static_cast<DialogReply*>(data);
    nlohmann::ordered_json result = nullptr;
    // Any other response, a cancel or a closed window, leaves `result` null, which the page
    // receives as a normal answer and not as an error.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dlg));
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (GSList* f = files; f; f = f->next) {
            // GTK hands over both the list and its strings: each name is copied before it is
            // freed, and the list nodes are freed after the loop.
            list.push_back(std::string(static_cast<char*>(f->data)));
            g_free(f->data);
        }
        g_slist_free(files);
        // The shape follows the request, not the number of files: with `multiple`, one chosen file
        // still arrives as a list of one; without it, as a plain string.
        if (st->multiple)
            result = list;
        else if (!list.empty())
            result = list[0];
    }
    st->done(app::Answer(result));
    // Ends what dialog() started: the state and the reference from gtk_file_chooser_native_new are
    // both given up here, so neither may be used afterwards.
    delete st;
    g_object_unref(dlg);
}

}  // namespace

const char* bridge_script() {
    return BRIDGE_JS;
}

Bridge::Bridge(std::shared_ptr<GtkDesktop> desktop, std::vector<std::string> args)
    : desktop_(std::move(desktop)), args_(std::move(args)) {}

// The signal was connected with a raw `this`. The content manager may outlive the bridge, so the
// handler is disconnected before the reference is dropped.
Bridge::~Bridge() {
    if (ucm_) {
        if (handler_id_) g_signal_handler_disconnect(ucm_, handler_id_);
        g_object_unref(ucm_);
    }
}

// Call it once per bridge: `ucm_` and `handler_id_` have room for one manager and one handler.
void Bridge::install(WebKitUserContentManager* ucm) {
    ucm_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(ucm));
    std::string allow = std::string(ORIGIN) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(BRIDGE_JS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
    // Connected before the handler name is registered, so no message can arrive while nobody
    // listens for it.
    handler_id_ = g_signal_connect(ucm_, "script-message-with-reply-received::ipc",
                                   G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "ipc", nullptr);
}

void Bridge::set_dispatcher(std::shared_ptr<app::Dispatcher> dispatcher) {
    dispatcher_ = std::move(dispatcher);
}

// Unpacks one message. Whatever is not an object with a non-empty text "cmd" is refused at once.
// TRUE tells WebKit that the reply is taken care of, now or later.
gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
    auto* bridge = static_cast<Bridge*>(self);
    JSCContext* ctx = jsc_value_get_context(value);
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    char* text = jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : nullptr;
    if (text) {
        // The page's message, no deeper than any record of the program.
        auto read = json_read::parse(text);
        g_free(text);
        // A text that fails to parse becomes a null value, which then fails the is_object test
        // like any other wrong message.
        const nlohmann::json parsed = read ? std::move(*read) : nlohmann::json();
        if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()) {
            command = parsed["cmd"].get<std::string>();
            // "args" is passed on whatever its type. The readers in builtin cope, since contains()
            // and find() report a missing key on a value that is not an object.
            if (parsed.contains("args")) args = parsed["args"];
        }
    }
    if (command.empty()) {
        webkit_script_message_reply_return_error_message(reply, "invalid IPC message");
        return TRUE;
    }
    bridge->handle(command, std::move(args), reply, ctx);
    return TRUE;
}

void Bridge::handle(const std::string& command, nlohmann::json args,
                    WebKitScriptMessageReply* reply, JSCContext* ctx) {
    // The sender: the page shown in window "main" at this moment.
    const char* uri = desktop_->view() ? webkit_web_view_get_uri(desktop_->view()) : nullptr;
    // With no view or no address the origin is empty, and guard decides on that.
    std::string origin = uri ? origin_of(uri) : std::string();
    auto allowed = guard(command, MAIN_WINDOW, origin);
    if (!allowed) {
        webkit_script_message_reply_return_error_message(reply, allowed.error().c_str());
        return;
    }
    // Reached only by allowed commands. The shell's own are tested first, so the dispatcher does
    // not see them.
    if (is_shell_command(command)) {
        builtin(command, args, reply, ctx);
        return;
    }
    // A false from invoke is taken to mean that the callback will not be used, so the refusal is
    // sent from here.
    if (!dispatcher_ || !dispatcher_->invoke(command, std::move(args), later(reply, ctx)))
        webkit_script_message_reply_return_error_message(reply,
                                                         app::command_not_found(command).c_str());
}

// Runs the commands that belong to the shell. Each branch answers through `ok` or `fail`, or hands
// the reply to later() for a dialog or an update; a restart that succeeds does not come back to
// answer.
void Bridge::builtin(const std::string& command, const nlohmann::json& args,
                     WebKitScriptMessageReply* reply, JSCContext* ctx) {
    using nlohmann::ordered_json;
    auto fail = [&](const std::string& msg) {
        webkit_script_message_reply_return_error_message(reply, msg.c_str());
    };
    auto ok = [&](ordered_json v) { answer(reply, ctx, app::Answer(std::move(v))); };

    if (command == "plugin:event|listen") {
        // "handler" is the number transformCallback returned in the page. Requiring an unsigned
        // number turns away negative ones and fractions before get<uint64_t> could convert them.
        if (!args.contains("event") || !args["event"].is_string() || !args.contains("handler") ||
            !args["handler"].is_number_unsigned())
            return fail("invalid args for command plugin:event|listen");
        ok(desktop_->listen(args["event"].get<std::string>(), args["handler"].get<uint64_t>()));
    } else if (command == "plugin:event|unlisten") {
        if (!args.contains("event") || !args["event"].is_string() || !args.contains("eventId") ||
            !args["eventId"].is_number_unsigned())
            return fail("invalid args for command plugin:event|unlisten");
        desktop_->unlisten(args["event"].get<std::string>(), args["eventId"].get<uint64_t>());
        ok(nullptr);
    } else if (command == "plugin:dialog|open" || command == "plugin:dialog|save") {
        nlohmann::json options = args.contains("options") && args["options"].is_object()
                                     ? args["options"]
                                     : nlohmann::json::object();
        dialog(command == "plugin:dialog|save", options, reply, ctx);
    } else if (command == "plugin:path|resolve_directory") {
        // 21 is the one value accepted, and it is answered with the home folder. A missing or
        // different value fails.
        if (!args.contains("directory") || args["directory"] != 21)
            return fail("unsupported base directory");
        const char* home = g_get_home_dir();
        if (!home) return fail("no home folder");
        ok(std::string(home));
    } else if (command == "plugin:window|is_visible") {
        // A missing label means the main window, a label that is no text is an error, and any
        // other name is an unknown window.
        auto label = text_member(args, "label", MAIN_WINDOW);
        if (!label) return fail("invalid args for command plugin:window|is_visible");
        if (*label != MAIN_WINDOW || !desktop_->window()) return fail("window not found");
        ok(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(desktop_->window()))));
    } else if (command == "plugin:window|title") {
        if (!desktop_->window()) return fail("window not found");
        ok(std::string(gtk_window_get_title(desktop_->window())));
    } else if (command == "plugin:app|version") {
        ok(std::string(APP_VERSION));
    } else if (command == "plugin:app|name") {
        ok(std::string(PRODUCT_NAME));
    } else if (command == "plugin:app|identifier") {
        ok(std::string(IDENTIFIER));
    } else if (command == "plugin:process|restart") {
        // Asked before before_restart runs, so a refused restart leaves the program untouched.
        if (dispatcher_)
            if (auto refused = app::restart_refusal(*dispatcher_->app().state))
                return fail(*refused);
        if (before_restart) before_restart();
        // execv wants writable pointers and a null at the end. They point into `args_`, which
        // stays alive through the call.
        std::vector<char*> argv;
        for (auto& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        // execv returns only when it failed. The process then goes on, with before_restart already
        // run.
        fail("restart failed: " + process::error_text(errno));
    } else if (command.starts_with("plugin:updater|")) {
        if (!dispatcher_) return fail(updater::unavailable_message());
        // The progress channel: a callback the page registered.
        updater::OnMessage on_message;
        // Without a usable "onEvent" the function stays empty. The lambda holds a share of the
        // desktop, so that object lasts as long as progress can still be reported.
        if (auto ch = args.find("onEvent"); ch != args.end() && ch->is_number_unsigned())
            on_message = [desktop = desktop_, id = ch->get<uint64_t>()](
                             const nlohmann::ordered_json& m) { desktop->send_to_callback(id, m); };
        if (!app::run_update_command(dispatcher_->app(), command, args, std::move(on_message),
                                     later(reply, ctx)))
            fail(app::command_not_found(command));
    } else {
        fail(app::command_not_found(command));
    }
}

// Builds the native file dialog and shows it without waiting; the answer is sent from
// on_dialog_response.
void Bridge::dialog(bool save, const nlohmann::json& options, WebKitScriptMessageReply* reply,
                    JSCContext* ctx) {
    // The dialog's options are hints: a value of another type is not given.
    auto flag = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && json_read::read_bool(*it).value_or(false);
    };
    bool directory = flag("directory");
    // Saving names a single file, so "multiple" is ignored there, just as the action below puts
    // `save` ahead of `directory`.
    bool multiple = !save && flag("multiple");
    std::string title = text_member(options, "title", "").value_or("");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), desktop_->window(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // An existing folder is simply opened. Otherwise "/tmp/out/a.txt" opens /tmp/out if that
    // exists; a save dialog then proposes the name a.txt, while an open dialog selects the whole
    // path.
    if (auto dp = options.find("defaultPath"); dp != options.end() && dp->is_string()) {
        std::string path = dp->get<std::string>();
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else {
            gchar* dir = g_path_get_dirname(path.c_str());
            gchar* base = g_path_get_basename(path.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR))
                gtk_file_chooser_set_current_folder(chooser, dir);
            if (save)
                gtk_file_chooser_set_current_name(chooser, base);
            else
                gtk_file_chooser_set_filename(chooser, path.c_str());
            g_free(dir);
            g_free(base);
        }
    }
    // Filters choose among files, so a request for a folder gets none.
    if (!directory) add_filters(chooser, options);

    // From here on the response handler owns both `pending` and the dialog. That is why nothing is
    // released after the show call.
    auto* pending = new DialogReply{later(reply, ctx), multiple};
    g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace webview
