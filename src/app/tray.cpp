/*
 * Turns the last watch report into the tray's menu, tooltip and attention flag, keeps the
 * desktop's tray in step with them, and carries out the clicks on its entries. The lock in
 * `tray_menu` guards whether the tray is present and stays held while the desktop draws or removes
 * it, so creating, refreshing and removing cannot interleave. Creation copies the stored report
 * under that report's own lock and lets go before taking the menu's, so the two are not nested
 * here.
 */
#include "app/tray.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/setup.hpp"
#include "app/watch_run.hpp"
#include "shell/i18n.hpp"
#include "shell/text.hpp"
#include "shell/units.hpp"

namespace app {

namespace {

// With the disk low, this much to free calls for attention even below the user's threshold.
constexpr uint64_t LOW_DISK_ATTENTION = 104857600;  // 100 MiB

// Read from the settings each time, so a changed threshold counts from the next redraw.
uint64_t threshold_of(const AppState& state) {
    return watch::threshold_bytes(watch::from_settings(state.settings->load()));
}

}  // namespace

// Works from its arguments and the current language alone, without touching the state. The
// cleaning entry is enabled, and names a size, from exactly `TRAY_MIN_BYTES` up: 40 MiB reads as
// nothing to clean, 60 MiB is offered.
shell::TrayModel tray_model(const std::optional<watch::WatchReport>& report, uint64_t threshold) {
    std::string info;
    std::string clean = i18n::tr("Nettoyer…", "Clean up…");
    bool clean_on = false;
    if (!report) {
        info = i18n::tr("Veille active · première vérification à venir",
                        "Watch on · first check coming up");
    } else if (report->totalBytes < TRAY_MIN_BYTES) {
        info = i18n::tr("Rien à nettoyer pour le moment", "Nothing to clean up right now");
    } else {
        std::string size = units::human(report->totalBytes);
        info =
            text::subst(i18n::tr("{} récupérables sans risque", "{} can be safely freed"), {size});
        clean = text::subst(i18n::tr("Nettoyer {}…", "Clean up {}…"), {size});
        clean_on = true;
    }
    std::string trash_word = i18n::tr("Corbeille", "Trash");
    std::string trash;
    bool trash_on = false;
    // The trash size may be missing from a report; that counts like a small trash, and the entry
    // stays visible but disabled.
    if (report && report->trashBytes && *report->trashBytes >= TRAY_MIN_BYTES) {
        trash = text::subst(i18n::tr("Vider la {} ({})…", "Empty the {} ({})…"),
                            {trash_word, units::human(*report->trashBytes)});
        trash_on = true;
    } else {
        trash = text::subst(i18n::tr("Vider la {}…", "Empty the {}…"), {trash_word});
    }

    shell::TrayModel m;
    // Each entry is its id, label, whether it is enabled and whether it is a separator. The ids
    // are those `on_tray_item` compares, so change them in both places; "info" is permanently
    // disabled and has no action there.
    m.entries = {
        {"info", info, false, false},
        {"clean", clean, clean_on, false},
        {"empty-trash", trash, trash_on, false},
        {"", "", true, true},
        {"check", i18n::tr("Vérifier maintenant", "Check now"), true, false},
        {"open", i18n::tr("Ouvrir Vontrel", "Open Vontrel"), true, false},
        {"tray-check-updates", i18n::tr("Rechercher les mises à jour", "Check for updates"), true,
         false},
        {"", "", true, true},
        {"quit", i18n::tr("Quitter Vontrel", "Quit Vontrel"), true, false},
    };
    m.tooltip = "Vontrel · " + info;
    // With a threshold of 1 GiB, 150 MiB to free calls for attention only if the disk is low,
    // while 1 GiB does so on any disk. A trash that reaches the threshold is enough by itself.
    // Without a report there is no attention.
    m.attention = report && (report->totalBytes >= threshold ||
                             (report->totalBytes >= LOW_DISK_ATTENTION && report->lowDisk) ||
                             (report->trashBytes && *report->trashBytes >= threshold));
    return m;
}

namespace {

// Paints every pixel of the clipped box around (cx, cy) that lies within
// `radius` of it.
void paint_disc(std::vector<uint8_t>& px, int w, int h, int cx, int cy, int radius,
                const uint8_t (&colour)[4]) {
    // Squares are compared in 64 bits, which avoids both a square root and an overflow of `int`.
    const int64_t r2 = int64_t{radius} * radius;
    // Clipping to the image keeps each write below inside the buffer, even when the disc hangs
    // over an edge.
    const int x0 = std::max(cx - radius, 0), x1 = std::min(cx + radius, w - 1);
    const int y0 = std::max(cy - radius, 0), y1 = std::min(cy + radius, h - 1);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const int64_t dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy > r2) continue;
            // Four bytes per pixel, row after row: in an icon 22 wide, x = 3 and y = 2 start at
            // byte 4 * (2 * 22 + 3) = 188. The pixel is replaced, not blended.
            std::copy(std::begin(colour), std::end(colour),
                      px.begin() + 4 * (static_cast<size_t>(y) * w + x));
        }
    }
}

}  // namespace

std::vector<uint8_t> badged_icon(std::span<const uint8_t> rgba, int width, int height) {
    std::vector<uint8_t> out(rgba.begin(), rgba.end());
    // The painting relies on this size. The signs are tested first, because a negative side would
    // turn into a huge number in the casts.
    if (width <= 0 || height <= 0 ||
        out.size() != 4 * static_cast<size_t>(width) * static_cast<size_t>(height))
        return out;
    // For 64 × 64, the radius is 10 (10.24 rounded), the gap 10, the centre 44 and the outline 3,
    // so the ring ends at 57, inside the icon. The lower limits of 3 and 2 keep the dot visible on
    // very small icons.
    const int m = std::min(width, height);
    const int r = std::max(static_cast<int>(std::lround(static_cast<float>(m) * 0.16f)), 3);
    const int g = std::max(m / 6, 2);
    const int cx = width - g - r, cy = height - g - r;
    const int outline = static_cast<int>(std::ceil(static_cast<float>(r) * 0.22f));
    static constexpr uint8_t RING[4] = {6, 32, 34, 255};
    static constexpr uint8_t DOT[4] = {42, 197, 164, 255};
    // The ring is a full disc painted first; the smaller dot covers its middle and leaves only the
    // outline showing.
    paint_disc(out, width, height, cx, cy, r + outline, RING);
    paint_disc(out, width, height, cx, cy, r, DOT);
    return out;
}

std::expected<void, std::string> create_tray(const App& app) {
    if (!app.desktop) return std::unexpected(std::string("no desktop"));
    auto& state = *app.state;
    std::optional<watch::WatchReport> report;
    {
        std::lock_guard lock(state.last_watch_report.mu);
        report = state.last_watch_report.report;
    }
    std::lock_guard lock(state.tray_menu.mu);
    auto model = tray_model(report, threshold_of(state));
    // On failure, presence and attention keep their former values.
    if (auto made = app.desktop->set_tray(model); !made) return made;
    state.tray_menu.present = true;
    state.tray_attention.store(model.attention);
    return {};
}

void update_tray(const App& app, const std::optional<watch::WatchReport>& report) {
    if (!app.desktop) return;
    auto& state = *app.state;
    std::lock_guard lock(state.tray_menu.mu);
    // A check that ends after the watch was switched off must not bring the tray back.
    if (!state.tray_menu.present) return;
    auto model = tray_model(report, threshold_of(state));
    state.tray_attention.store(model.attention);
    // A failure to redraw leaves the tray as it was; nothing to tell.
    (void)app.desktop->set_tray(model);
}

bool tray_present(const App& app) {
    std::lock_guard lock(app.state->tray_menu.mu);
    return app.state->tray_menu.present;
}

void remove_tray(const App& app) {
    auto& state = *app.state;
    // Cleared even without a desktop, so no attention outlasts the tray.
    state.tray_attention.store(false);
    std::lock_guard lock(state.tray_menu.mu);
    if (app.desktop) app.desktop->remove_tray();
    state.tray_menu.present = false;
}

void rebuild_tray(const App& app) {
    {
        // Held for this test only, since `remove_tray` and `create_tray` take the same lock
        // themselves.
        std::lock_guard lock(app.state->tray_menu.mu);
        if (!app.state->tray_menu.present) return;
    }
    remove_tray(app);
    // If this fails the tray stays absent, and `update_tray` does nothing until a later creation
    // succeeds.
    if (auto made = create_tray(app); !made)
        std::fprintf(stderr, "Icône de veille après changement de langue : %s\n",
                     made.error().c_str());
}

// An id not listed here is ignored.
void on_tray_item(const App& app, const std::string& id, const std::function<void()>& quit) {
    if (id == "open") {
        show_main(app);
    } else if (id == "clean") {
        show_main(app);
        app.emit("watch-open", nullptr);
    } else if (id == "empty-trash") {
        show_main(app);
        app.emit("trash-open", nullptr);
    } else if (id == "check") {
        // Off the main loop: a check takes a while. A thread of the state, so
        // the exit step waits for it.
        auto started = app.state->threads.start([app] {
            op_guard(
                "Vérification de la veille", [&] { (void)run_watch(app, false); },
                [](const std::string&) {});
        });
        if (!started)
            std::fprintf(stderr, "Vérification de la veille impossible : %s\n",
                         started.error().c_str());
    } else if (id == "tray-check-updates") {
        check_updates(app);
    } else if (id == "quit") {
        // Calling an empty `std::function` would throw.
        if (quit) quit();
    }
}

}  // namespace app
