/*
 * Keeps in memory what it is asked to show, so that a caller can look at it afterwards. Calls may
 * come from several threads: one mutex guards the recorded lists, counts and tray state, and the
 * readers return copies taken under it. `emit` appends an event and wakes `wait_for`, which
 * searches the same list.
 */
#include "shell/desktop.hpp"

#include <chrono>

namespace shell {

void RecordingDesktop::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    Event e{event, payload};
    // The observer first: whoever waits for this event finds it handled
    // (vontrel-ipc prints it before it may exit).
    if (on_event) on_event(e);
    {
        std::lock_guard lock(mu_);
        events_.push_back(e);
    }
    // Notified after the lock is released, so that a woken `wait_for` can take the mutex at once.
    cv_.notify_all();
}

void RecordingDesktop::show_main() {
    std::lock_guard lock(mu_);
    ++shows_;
}

void RecordingDesktop::hide_main() {
    std::lock_guard lock(mu_);
    ++hides_;
}

// `fn` has finished, on the caller's thread, when this returns; no lock is held, so it may call
// back into this object.
std::expected<void, std::string> RecordingDesktop::post(std::function<void()> fn) {
    // No main loop here: run at once.
    fn();
    return {};
}

std::expected<void, std::string> RecordingDesktop::notify(const std::string& title,
                                                          const std::string& body) {
    std::lock_guard lock(mu_);
    if (!notify_error.empty()) return std::unexpected(notify_error);
    notes_.emplace_back(title, body);
    return {};
}

std::expected<void, std::string> RecordingDesktop::set_tray(const TrayModel& model) {
    std::lock_guard lock(mu_);
    if (!tray_error.empty()) return std::unexpected(tray_error);
    tray_ = true;
    tray_model_ = model;
    ++tray_draws_;
    return {};
}

// The last model and the draw count outlive the removal; only the presence flag changes.
void RecordingDesktop::remove_tray() {
    std::lock_guard lock(mu_);
    tray_ = false;
}

std::vector<RecordingDesktop::Event> RecordingDesktop::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

// The search starts at the first recorded event, so one emitted before the call counts too and is
// found even with `ms` 0.
bool RecordingDesktop::wait_for(const std::string& name, const std::string& kind, int ms) const {
    std::unique_lock lock(mu_);
    // Each wake-up looks only at the events emitted since the last one.
    size_t seen = 0;
    auto match = [&] {
        for (; seen < events_.size(); ++seen) {
            const auto& e = events_[seen];
            if (e.name != name) continue;
            if (kind.empty()) return true;
            // `e` is const, and operator[] on a const JSON object must not be given a missing key,
            // so `contains` comes first.
            if (e.payload.is_object() && e.payload.contains("kind") && e.payload["kind"] == kind)
                return true;
        }
        return false;
    };
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), match);
}

int RecordingDesktop::shows() const {
    std::lock_guard lock(mu_);
    return shows_;
}
int RecordingDesktop::hides() const {
    std::lock_guard lock(mu_);
    return hides_;
}
std::vector<std::pair<std::string, std::string>> RecordingDesktop::notifications() const {
    std::lock_guard lock(mu_);
    return notes_;
}
TrayModel RecordingDesktop::tray_model() const {
    std::lock_guard lock(mu_);
    return tray_model_;
}
int RecordingDesktop::tray_draws() const {
    std::lock_guard lock(mu_);
    return tray_draws_;
}
bool RecordingDesktop::tray_present() const {
    std::lock_guard lock(mu_);
    return tray_;
}

}  // namespace shell
