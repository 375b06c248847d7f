#include "icon_glyphs.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace pel::ui::theme::icons {

namespace {

constexpr ImWchar skip_back = 0x23EE; // ⏮
constexpr ImWchar rewind = 0x23EA;    // ⏪
constexpr ImWchar forward = 0x23E9;   // ⏩
constexpr ImWchar pause = 0x23F8;     // ⏸
constexpr ImWchar stop = 0x23F9;      // ⏹
constexpr ImWchar gear = 0x2699;      // ⚙

constexpr std::array<ImWchar, 6> all{skip_back, rewind, forward, pause, stop, gear};

constexpr double pi = 3.14159265358979323846;

// The symbols share one height, three quarters of the font size: about the height of the capital
// letters and digits beside them, with room in a line of text.
int symbol_height(float font_pixels) { return std::max(4, static_cast<int>(std::lround(font_pixels * 0.75f))); }
int triangle_width(int h) { return std::max(2, static_cast<int>(std::lround(h * 0.58))); }
int bar_width(int h) { return std::max(2, static_cast<int>(std::lround(h / 6.0))); }

// A triangle pointing right (or left) over x0..x0+w, the whole height tall at its base.
bool in_triangle(double x, double y, double x0, double w, double h, bool right) {
    if (x < x0 || x > x0 + w) return false;
    const double along = right ? (x - x0) / w : (x0 + w - x) / w;
    return std::abs(y - h / 2) <= h / 2 * (1.0 - along);
}

bool inside(ImWchar c, double x, double y, double w, double h) {
    switch (c) {
    case stop:
        return true; // the box is the square
    case pause: {
        const double bar = std::round(w * 0.36);
        return x <= bar || x >= w - bar;
    }
    case forward:
    case rewind: {
        const double t = w / 2;
        const bool right = c == forward;
        return in_triangle(x, y, 0, t, h, right) || in_triangle(x, y, t, t, h, right);
    }
    case skip_back: {
        const double bar = bar_width(static_cast<int>(h));
        const double t = (w - bar) / 2;
        return x <= bar || in_triangle(x, y, bar, t, h, false) ||
               in_triangle(x, y, bar + t, t, h, false);
    }
    case gear: {
        // Eight square teeth on a ring around a round hole.
        const double cx = w / 2, cy = h / 2;
        const double outer = std::min(w, h) / 2;
        const double ring = outer * 0.70, hole = outer * 0.30;
        const double dx = x - cx, dy = y - cy;
        const double r = std::sqrt(dx * dx + dy * dy);
        if (r < hole || r > outer) return false;
        if (r <= ring) return true;
        const double turn = (std::atan2(dy, dx) / (2 * pi) + 1.0) * 8.0;
        return std::fmod(turn + 0.25, 1.0) < 0.5;
    }
    default:
        return false;
    }
}

} // namespace

std::span<const ImWchar> code_points() { return all; }

Box box(ImWchar c, float font_pixels) {
    const int h = symbol_height(font_pixels);
    Box b;
    b.height = h;
    switch (c) {
    case stop:
        b.width = h;
        break;
    case pause:
        b.width = std::max(3, static_cast<int>(std::lround(h * 0.85)));
        break;
    case forward:
    case rewind:
        b.width = 2 * triangle_width(h);
        break;
    case skip_back:
        b.width = bar_width(h) + 2 * triangle_width(h);
        break;
    case gear:
        b.width = b.height = std::max(5, static_cast<int>(std::lround(font_pixels * 0.9f)));
        break;
    default:
        b.width = h;
        break;
    }
    // Centred in the line, with a little room on either side.
    const float side = std::max(1.0f, std::round(font_pixels * 0.1f));
    b.offset = {side, std::round((font_pixels - static_cast<float>(b.height)) / 2)};
    b.advance = static_cast<float>(b.width) + 2 * side;
    return b;
}

void paint(ImWchar c, const Box& b, unsigned char* pixels, int stride) {
    // Four by four samples a pixel: smooth edges at small sizes.
    constexpr int n = 4;
    const double w = b.width, h = b.height;
    for (int py = 0; py < b.height; ++py)
        for (int px = 0; px < b.width; ++px) {
            int hits = 0;
            for (int sy = 0; sy < n; ++sy)
                for (int sx = 0; sx < n; ++sx)
                    hits += inside(c, px + (sx + 0.5) / n, py + (sy + 0.5) / n, w, h) ? 1 : 0;
            pixels[py * stride + px] = static_cast<unsigned char>(hits * 255 / (n * n));
        }
}

} // namespace pel::ui::theme::icons
