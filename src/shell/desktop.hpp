// The one seam between the core and the desktop: events to the page, the
// window, the tray and notifications. The window build implements it over
// GTK; tests and the command-line tool use the recorder.
#pragma once

#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace shell {

// What the tray shows; built by the tray module, drawn by the desktop.
struct TrayModel {
    struct Entry {
        std::string id;
        std::string label;
        bool enabled = true;
        bool separator = false;
    };
    std::vector<Entry> entries;
    std::string tooltip;
    bool attention = false;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // Sends an event to every listener of the page. Never fails for the
    // caller; `payload` null means no payload.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

    // Window "main": show, restore and focus it / hide it. Any thread.
    virtual void show_main() = 0;
    virtual void hide_main() = 0;

    // Runs `fn` on the desktop's main loop without waiting for it.
    virtual std::expected<void, std::string> post(std::function<void()> fn) = 0;

    // A desktop notification.
    virtual std::expected<void, std::string> notify(const std::string& title,
                                                    const std::string& body) = 0;

    // The tray icon: created or updated from a model, or removed. Each tray
    // item the user activates comes back through `on_tray`.
    virtual std::expected<void, std::string> set_tray(const TrayModel& model) = 0;
    virtual void remove_tray() = 0;
    std::function<void(const std::string& item)> on_tray;
};

// Records everything asked of the desktop, for tests and vontrel-ipc.
class RecordingDesktop : public Desktop {
public:
    struct Event {
        std::string name;
        nlohmann::ordered_json payload;
    };

    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    void show_main() override;
    void hide_main() override;
    std::expected<void, std::string> post(std::function<void()> fn) override;
    std::expected<void, std::string> notify(const std::string& title,
                                            const std::string& body) override;
    std::expected<void, std::string> set_tray(const TrayModel& model) override;
    void remove_tray() override;

    // Called for every event as it is emitted (under no lock of ours).
    std::function<void(const Event&)> on_event;

    std::vector<Event> events() const;
    // Waits until an event named `name` (and, when `kind` is not empty,
    // whose payload's "kind" equals it) has been emitted, or `ms` passed.
    bool wait_for(const std::string& name, const std::string& kind, int ms) const;

    int shows() const;
    int hides() const;
    std::vector<std::pair<std::string, std::string>> notifications() const;
    bool tray_present() const;
    // The model the tray was last drawn from, and how many times it was.
    TrayModel tray_model() const;
    int tray_draws() const;

    // When set, `notify` fails with this text; `set_tray` with `tray_error`.
    std::string notify_error;
    std::string tray_error;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
    std::vector<std::pair<std::string, std::string>> notes_;
    int shows_ = 0;
    int hides_ = 0;
    bool tray_ = false;
    TrayModel tray_model_;
    int tray_draws_ = 0;
};

}  // namespace shell
