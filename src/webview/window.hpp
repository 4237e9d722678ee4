// Window "main" with its web view, the asset server of the custom scheme,
// and `run`, the whole program: single instance, start-up, event loop and
// exit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "webview/bridge.hpp"
#include "webview/desktop_gtk.hpp"

namespace webview {

// The window and its view, created hidden from the manifest. The page is
// not loaded until `load` so that the commands are wired first.
struct MainWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<GtkDesktop> desktop;
    std::unique_ptr<Bridge> bridge;
    // Started with the automation switch; `driven` once a driver took the view.
    bool automation = false;
    bool driven = false;
    gulong automation_handler = 0;

    MainWindow() = default;
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void load();
};

// Creates the window of the manifest (main loop). `app` may be null (tests).
// With `automation` a WebDriver session may drive the view (never by default).
std::unique_ptr<MainWindow> create_main_window(GtkApplication* app, std::vector<std::string> args,
                                               bool automation);

// The program: answers the process exit status.
int run(int argc, char** argv);

}  // namespace webview
