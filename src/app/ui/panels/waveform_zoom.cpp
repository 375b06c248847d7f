/*
 * Lays out and draws the zoomed detail view of a waveform: a time ruler whose step comes from a
 * fixed ladder, wheel zoom and pan, the hold band and a hover time readout. A View holds the
 * panel's left edge, width, zoom and view_start; x_of and t_of map between track time and screen x
 * for that view. ruler_ticks tries steps from finest to coarsest and keeps the first whose labels
 * fit. Each Detail drawing method also writes what it drew into shown_. wheel writes the new zoom
 * and offset both into the View and into the caller's variables.
 */
#include <pel/ui/panels/waveform_zoom.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/core.h>
#include <pel/audio/transport.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>

namespace pel::ui::waveform {

namespace {

// Each entry is a major step in seconds and the number of parts it splits into for minor ticks.
// Entries run finest to coarsest, and ruler_ticks relies on that order.
constexpr std::array<RulerStep, 22> ruler_step_table{{
    {0.001, 5}, {0.002, 4}, {0.005, 5}, {0.01, 5}, {0.02, 4}, {0.05, 5}, {0.1, 5}, {0.2, 4},
    {0.5, 5}, {1, 5}, {2, 4}, {5, 5}, {10, 5}, {20, 4}, {30, 3}, {60, 4}, {120, 4}, {300, 5},
    {600, 5}, {1200, 4}, {1800, 3}, {3600, 4},
}};

} // namespace

std::span<const RulerStep> ruler_steps() { return ruler_step_table; }

std::string ruler_label(double seconds, double step) {
    // Decimals follow the step, not the time. For example, step 0.05 gives 2 decimals with unit
    // 100, so 75.456 s becomes u = 7546 and prints as "1:15.46".
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    const long long unit = decimals == 0 ? 1 : decimals == 1 ? 10 : decimals == 2 ? 100 : 1000;
    // The time is rounded in the chosen unit before it is split, so 59.9996 s at 3 decimals
    // becomes 60000 and prints as "1:00.000", not "0:60.000". Negative times print as zero.
    const long long u = std::llround(std::max(0.0, seconds) * static_cast<double>(unit));
    const long long whole = u / unit;
    std::string text = fmt::format("{}:{:02}", whole / 60, whole % 60);
    if (decimals > 0) text += fmt::format(".{:0{}}", u % unit, decimals);
    return text;
}

std::vector<Tick> ruler_ticks(const View& v, double duration,
                              const std::function<float(const std::string&)>& width_of) {
    std::vector<Tick> ticks;
    // span is the width in points of the whole track at this zoom, so per_point is seconds per
    // point. A zero, negative or NaN duration or span yields no ticks.
    const double span = v.zoom * v.width;
    if (!(duration > 0.0) || !(span > 0.0)) return ticks;
    const double per_point = duration / span;
    const double t0 = std::max(0.0, t_of(v, v.left, duration));
    const double t1 = std::min(duration, t_of(v, v.left + v.width, duration));
    const float right = static_cast<float>(v.left + v.width);
    // Steps whose spacing cannot hold even the shortest label plus label_gap are skipped without
    // laying anything out. The last step is always tried.
    const float narrowest = width_of("0:00");
    for (std::size_t s = 0; s < ruler_step_table.size(); ++s) {
        const RulerStep step = ruler_step_table[s];
        const double apart = step.seconds / per_point;
        if (apart < narrowest + label_gap && s + 1 < ruler_step_table.size()) continue;
        ticks.clear();
        bool fits = true;
        float last_x1 = -1e30f;
        // The 1e-9 slack keeps a tick that lands exactly on t0 or t1 despite rounding error.
        const auto k0 = static_cast<long long>(std::ceil(t0 / step.seconds - 1e-9));
        const auto k1 = static_cast<long long>(std::floor(t1 / step.seconds + 1e-9));
        for (long long k = k0; k <= k1 && fits; ++k) {
            Tick tick;
            tick.time = static_cast<double>(k) * step.seconds;
            tick.x = static_cast<float>(x_of(v, tick.time, duration));
            tick.major = true;
            std::string label = ruler_label(tick.time, step.seconds);
            const float x0 = tick.x + 3.0f, x1 = x0 + width_of(label);
            // A label starts 3 points right of its tick. A label that would cross the right edge
            // is dropped, but its tick is kept. Two labels closer than label_gap reject the whole
            // step.
            if (x1 <= right) {
                if (x0 < last_x1 + label_gap) fits = false;
                last_x1 = x1;
                tick.label = std::move(label);
                tick.label_x0 = x0;
                tick.label_x1 = x1;
            }
            ticks.push_back(std::move(tick));
        }
        // When no step fits, the last one is still used even though its labels overlap.
        if (!fits && s + 1 < ruler_step_table.size()) continue;
        // Minor ticks, where they stand far enough apart to read.
        const double minor = step.seconds / step.parts;
        // Minor ticks appear only when at least 5 points apart. Multiples of parts are skipped
        // because a major tick already stands there.
        if (minor / per_point >= 5.0) {
            const auto m0 = static_cast<long long>(std::ceil(t0 / minor - 1e-9));
            const auto m1 = static_cast<long long>(std::floor(t1 / minor + 1e-9));
            for (long long m = m0; m <= m1; ++m) {
                if (m % step.parts == 0) continue;
                Tick tick;
                tick.time = static_cast<double>(m) * minor;
                tick.x = static_cast<float>(x_of(v, tick.time, duration));
                ticks.push_back(std::move(tick));
            }
        }
        break;
    }
    return ticks;
}

// Keeps the track fraction under the pointer fixed. For example, width 100, zoom 2, view_start 50
// and a pointer 25 in give f = 75/200 = 0.375. At zoom 4 the new start is 0.375*400-25 = 125,
// clamped to [0, 300]. Reaching min_zoom resets the offset to 0.
ZoomPan wheel_zoom(const View& v, double pointer_x, double notches) {
    const double z = std::clamp(v.zoom * std::pow(zoom_per_notch, notches), min_zoom, max_zoom);
    if (z <= min_zoom) return {min_zoom, 0.0};
    const double p = pointer_x - v.left;
    const double span = v.zoom * v.width;
    const double f = span > 0.0 ? (v.view_start + p) / span : 0.0;
    return {z, std::clamp(f * z * v.width - p, 0.0, (z - 1.0) * v.width)};
}

// Each notch moves the view by pan_per_notch of its width, and positive notches move toward the
// start. The upper bound is floored at 0 for zoom below 1.
ZoomPan wheel_pan(const View& v, double notches) {
    const double o = v.view_start - notches * pan_per_notch * v.width;
    return {v.zoom, std::clamp(o, 0.0, std::max(0.0, (v.zoom - 1.0) * v.width))};
}

// Acts only while the last item is hovered. Shift turns the vertical wheel into pan. Zoom is
// applied first, and pan then works from the zoomed result.
void Detail::wheel(View& v, double& zoom, double& view_start, double duration) {
    if (!(duration > 0.0) || !ImGui::IsItemHovered()) return;
    const ImGuiIO& io = ImGui::GetIO();
    double turn = io.MouseWheel, pan = io.MouseWheelH;
    if (io.KeyShift) {
        pan += turn;
        turn = 0.0;
    }
    if (turn == 0.0 && pan == 0.0) return;
    ZoomPan zp{v.zoom, v.view_start};
    if (turn != 0.0) zp = wheel_zoom(v, io.MousePos.x, turn);
    if (pan != 0.0) zp = wheel_pan({v.left, v.width, zp.zoom, zp.view_start}, pan);
    zoom = v.zoom = zp.zoom;
    view_start = v.view_start = zp.view_start;
}

// Returns a texture only when a reader exists and beyond_peaks says the zoom outruns the peaks.
// Otherwise the caller keeps drawing peaks. pixels is the whole track's width in physical pixels,
// and first is the first visible column.
std::optional<ImTextureID> Detail::samples(const View& v, std::size_t peaks, float scale) {
    columns.poll();
    const double pixels = v.zoom * v.width * static_cast<double>(scale);
    if (!columns.has_reader() || !beyond_peaks(v.zoom, pixels, peaks)) return std::nullopt;
    const int width = std::max(1, static_cast<int>(std::lround(v.width * scale)));
    const auto first = static_cast<std::int64_t>(std::llround(v.view_start * scale));
    const Columns* c = columns.get(pixels, first, first + width);
    if (!c) return std::nullopt; // the peaks stand in until the columns are there
    shown_.samples = true;
    return picture.texture(*c, first, width, scale);
}

// The band's end is clipped to the duration and then to [a.x, b.x]. An edge line is drawn only
// where the real edge lies inside the panel. shown_ records the clipped range.
void Detail::hold_band(const Transport& t, const View& v, ImVec2 a, ImVec2 b) {
    const double d = t.duration();
    if (v.zoom <= min_zoom || !t.hold_enabled() || !(d > 0.0)) return;
    const float x0 = static_cast<float>(x_of(v, t.hold_start(), d));
    const float x1 = static_cast<float>(x_of(v, std::min(d, t.hold_start() + t.hold_seconds()), d));
    const float c0 = std::max(x0, a.x), c1 = std::min(x1, b.x);
    if (c1 <= c0) return;
    const theme::Palette& p = theme::of_ctx();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled({c0, a.y}, {c1, b.y}, p.yellow.u32(0.22f));
    if (x0 >= a.x) dl->AddLine({x0, a.y}, {x0, b.y}, p.yellow.u32(0.8f), 1.0f);
    if (x1 <= b.x) dl->AddLine({x1, a.y}, {x1, b.y}, p.yellow.u32(0.8f), 1.0f);
    shown_.hold_band = std::pair{c0, c1};
}

void Detail::ruler_and_hover(const View& v, ImVec2 a, ImVec2 b, double duration, bool hovered) {
    if (v.zoom <= min_zoom || !(duration > 0.0)) return;
    const theme::Palette& p = theme::of_ctx();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    {
        // Labels are measured inside this font scope, so widths match the small font they are
        // drawn in.
        theme::FontScope small(theme::TextStyle::Small);
        shown_.ruler = ruler_ticks(v, duration, [](const std::string& s) {
            return ImGui::CalcTextSize(s.c_str()).x;
        });
        const float bottom = a.y + ruler_height;
        // Dims the waveform under the labels so they read on any part of it.
        dl->AddRectFilled(a, {b.x, bottom}, p.sunken.u32(0.85f), 2.0f, ImDrawFlags_RoundCornersTop);
        dl->AddLine({a.x, bottom}, {b.x, bottom}, p.border.u32(), 1.0f);
        const float text_y = a.y + (ruler_height - ImGui::GetFontSize()) / 2.0f;
        for (const Tick& tick : shown_.ruler) {
            // Major ticks span the full ruler height, and minor ticks are 4 points long.
            const float len = tick.major ? ruler_height : 4.0f;
            dl->AddLine({tick.x, bottom - len}, {tick.x, bottom},
                        p.text_alt.u32(tick.major ? 0.6f : 0.4f), 1.0f);
            if (!tick.label.empty())
                dl->AddText({tick.label_x0, text_y}, p.text.u32(), tick.label.c_str());
        }
    }
    if (!hovered) return;
    const float mx = ImGui::GetIO().MousePos.x;
    if (mx < a.x || mx > b.x) return;
    theme::FontScope mono(theme::TextStyle::Monospace);
    std::string text = time_text(std::max(0.0, t_of(v, mx, duration)));
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const float pad = 4.0f;
    float x = mx + 10.0f;
    // The box sits 10 points right of the pointer and flips to its left when it would pass the
    // panel's right edge.
    if (x + size.x + 2 * pad > b.x) x = mx - 10.0f - size.x - 2 * pad;
    const ImVec2 box0{x, b.y - size.y - 2 * pad - 4.0f};
    const ImVec2 box1{x + size.x + 2 * pad, b.y - 4.0f};
    dl->AddRectFilled(box0, box1, p.surface.u32(0.92f), 3.0f);
    dl->AddRect(box0, box1, p.border_strong.u32(), 3.0f);
    dl->AddText({box0.x + pad, box0.y + pad}, p.text.u32(), text.c_str());
    shown_.hover = std::move(text);
}

} // namespace pel::ui::waveform
