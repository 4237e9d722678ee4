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
#include "webview/manifest.hpp"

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

// A window's size in device-independent pixels.
struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The size a window of `ws` first opens at within `area` (the work area of
// the monitor it opens on): the manifest's size where it fits, else, in each
// direction, the whole of the area, never less than the minimum size.
WindowSize first_size(const WindowSettings& ws, WindowSize area);

// Creates the window of the manifest (main loop), at its first size on the
// monitor it opens on. `app` may be null (tests).
// With `automation` a WebDriver session may drive the view (never by default).
std::unique_ptr<MainWindow> create_main_window(GtkApplication* app, std::vector<std::string> args,
                                               bool automation);

// The program: answers the process exit status.
int run(int argc, char** argv);

}  // namespace webview
