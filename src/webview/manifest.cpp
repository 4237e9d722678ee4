#include "webview/manifest.hpp"

#include "services/updater.hpp"

#include <algorithm>
#include <cmath>

#ifndef VONTREL_UPDATE_HOST
#define VONTREL_UPDATE_HOST ""
#endif
#ifndef VONTREL_UPDATE_PUBKEY
#define VONTREL_UPDATE_PUBKEY ""
#endif

namespace webview {

std::string content_security_policy() {
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: " +
           std::string(HTTP_IPC_ORIGIN) +
           "; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

std::string update_endpoint() {
    return updater::endpoint_for(VONTREL_UPDATE_HOST);
}

std::string update_pubkey() {
    return VONTREL_UPDATE_PUBKEY;
}

std::string expand_update_url(std::string_view endpoint, std::string_view version,
                              std::string_view target, std::string_view arch,
                              std::string_view bundle_type) {
    return updater::expand_url(endpoint, version, target, arch, bundle_type);
}

namespace {

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Distance from (x, y) to the segment a-b.
double seg_dist(double x, double y, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    double px = ax + t * dx - x, py = ay + t * dy - y;
    return std::sqrt(px * px + py * py);
}

std::array<uint8_t, 32 * 32 * 4> draw_icon() {
    std::array<uint8_t, 32 * 32 * 4> px{};
    const Rgb navy{0x0B, 0x14, 0x2B};
    const Rgb deep{0x1D, 0x4E, 0xD8};
    const Rgb cyan{0x18, 0xE2, 0xC8};
    const double radius = 7.0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            double cx = x + 0.5, cy = y + 0.5;
            // Rounded square: distance outside the inner rectangle.
            double qx = std::max(std::abs(cx - 16.0) - (16.0 - radius), 0.0);
            double qy = std::max(std::abs(cy - 16.0) - (16.0 - radius), 0.0);
            double out = std::sqrt(qx * qx + qy * qy) - radius;
            double alpha = std::clamp(0.5 - out, 0.0, 1.0);
            Rgb c = navy;
            // The letter V: two strokes meeting at the bottom.
            double d = std::min(seg_dist(cx, cy, 8.5, 8.5, 15.5, 24.0),
                                seg_dist(cx, cy, 15.5, 24.0, 21.5, 11.0));
            double ink = std::clamp(2.2 - d, 0.0, 1.0);
            Rgb letter = mix(deep, cyan, (cx - 8.0) / 16.0 + (24.0 - cy) / 40.0);
            c = mix(c, letter, ink);
            // Particles breaking off the upper right of the letter.
            static constexpr int parts[][3] = {{22, 7, 2}, {25, 10, 2}, {26, 5, 1}, {23, 3, 1}};
            for (const auto& p : parts)
                if (x >= p[0] && x < p[0] + p[2] && y >= p[1] && y < p[1] + p[2]) c = cyan;
            uint8_t* o = &px[(y * 32 + x) * 4];
            o[0] = static_cast<uint8_t>(std::lround(c.r));
            o[1] = static_cast<uint8_t>(std::lround(c.g));
            o[2] = static_cast<uint8_t>(std::lround(c.b));
            o[3] = static_cast<uint8_t>(std::lround(alpha * 255));
        }
    }
    return px;
}

}  // namespace

const std::array<uint8_t, WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4>& window_icon_rgba() {
    static const auto icon = draw_icon();
    return icon;
}

}  // namespace webview
