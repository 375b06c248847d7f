/*
 * Holds the arithmetic of the zoomable strip. A View maps a track time to x as left plus the
 * time's fraction of width·zoom, minus view_start, so view_start is a pixel offset into a track
 * laid out zoom times the strip's width. x_of and t_of are inverses of each other, and the zoom
 * and pan functions keep that offset within [0, (zoom − 1)·width]. begin_drag and drag_to turn
 * pointer positions into region edits, and visible_bars finds which peaks' bars land on the strip.
 */
#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <pel/ui/panels/waveform_view.hpp>

namespace pel::ui::waveform {

namespace {

double clamp(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

// x of bar i of n, relative to the strip's left edge; the bar's time is (i + 0.5) ÷ n of the
// track, so the duration cancels out.
double bar_offset(const View& v, int i, int n) {
    return (static_cast<double>(i) + 0.5) / n * v.width * v.zoom - v.view_start;
}

} // namespace

// Example: with left 0, width 800, zoom 2 and view_start 400, time 30 of a 60 s track gives
// 0.5·1600 − 400 = 400. A non-positive duration puts every time at the track's start.
double x_of(const View& v, double t, double duration) {
    const double f = duration > 0.0 ? t / duration : 0.0;
    return v.left + f * v.width * v.zoom - v.view_start;
}

// Never returns more than duration. A pointer left of the track gives a negative time, which
// begin_drag and drag_to raise to 0.
double t_of(const View& v, double x, double duration) {
    const double span = v.zoom * v.width;
    const double f = span > 0.0 ? (v.view_start + (x - v.left)) / span : 0.0;
    return std::min(duration, duration * f);
}

// Puts the given fraction of the track 5% of the width in from the left edge, clamped into the
// scrollable range. Example: zoom 4, width 800 and fraction 0.5 give 1600 − 40 = 1560, which lies
// within [0, 2400].
double lead_in_offset(double z, double width, double start_fraction) {
    return clamp(z * width * start_fraction - 0.05 * width, 0.0, (z - 1.0) * width);
}

ZoomPan zoom_in(const View& v, double start_fraction) {
    const double z = std::min(2.0 * v.zoom, max_zoom);
    return {z, lead_in_offset(z, v.width, start_fraction)};
}

ZoomPan zoom_out(const View& v, double start_fraction) {
    const double z = std::max(v.zoom / 2.0, min_zoom);
    // Zooming back to 1 resets the offset to 0, because then nothing can scroll.
    return {z, z > 1.0 ? lead_in_offset(z, v.width, start_fraction) : 0.0};
}

ZoomPan fit_track() {
    return {1.0, 0.0};
}

ZoomPan fit_region(const View& v, double region_start, double region_end, double duration) {
    const double length = region_end - region_start;
    if (!(duration > 0.0) || !(length > 0.0)) return {v.zoom, v.view_start};
    // Zooms so that the region fills about 90% of the view. Example: a 10 s region in a 60 s track
    // gives 5.4 before clamping. An empty or reversed region, or no track, leaves the view as it
    // is.
    const double z = clamp(0.9 * duration / length, min_zoom, max_zoom);
    return {z, lead_in_offset(z, v.width, region_start / duration)};
}

ZoomPan pan_left(const View& v) {
    return {v.zoom, std::max(0.0, v.view_start - v.width / 2.0)};
}

ZoomPan pan_right(const View& v) {
    // Pans half a view at a time, stopping where the track's end meets the strip's right edge.
    return {v.zoom, std::min((v.zoom - 1.0) * v.width, v.view_start + v.width / 2.0)};
}

Buttons enabled(const View& v, double duration) {
    const double z = v.zoom;
    return {
        .zoom_in = z<max_zoom, .zoom_out = z> min_zoom,
        .fit_track = z > min_zoom,
        .fit_region = duration > 0.0,
        .pan_left = z > min_zoom && v.view_start > 0.0,
        .pan_right = z > min_zoom && v.view_start < (z - 1.0) * v.width,
    };
}

std::string zoom_text(double zoom) {
    return fmt::format("{:.1f}x", zoom);
}

Drag begin_drag(const View& v, double pointer_x, double region_start, double region_end,
                double duration) {
    const double p = pointer_x - v.left;
    const double ds = std::abs(p - (x_of(v, region_start, duration) - v.left));
    const double de = std::abs(p - (x_of(v, region_end, duration) - v.left));
    // When both edges are within tolerance, the start edge wins unless the end edge is strictly
    // nearer.
    if (ds <= grab_tolerance) {
        if (de <= grab_tolerance && de < ds) return {Drag::Kind::EndEdge, 0.0};
        return {Drag::Kind::StartEdge, 0.0};
    }
    if (de <= grab_tolerance) return {Drag::Kind::EndEdge, 0.0};
    // A press away from both edges starts a new region anchored at the time pressed.
    return {Drag::Kind::NewRegion, std::max(0.0, t_of(v, pointer_x, duration))};
}

Region drag_to(const Drag& d, const View& v, double pointer_x, Region r, double duration) {
    const double t = std::max(0.0, t_of(v, pointer_x, duration));
    switch (d.kind) {
    case Drag::Kind::StartEdge:
        // min_region keeps the two edges at least that far apart while either edge is dragged.
        r.start = std::max(0.0, std::min(t, r.end - min_region));
        break;
    case Drag::Kind::EndEdge:
        r.end = std::min(duration, std::max(t, r.start + min_region));
        break;
    case Drag::Kind::NewRegion:
        // A new region spans from the anchor to the pointer, on whichever side of the anchor the
        // pointer lies.
        r.start = std::max(0.0, std::min(t, d.anchor));
        r.end = std::min(duration, std::max(t, d.anchor));
        break;
    }
    return r;
}

double click_target(const View& v, double pointer_x, double duration) {
    return t_of(v, pointer_x, duration);
}

double edge_distance(const View& v, double x, double region_start, double region_end,
                     double duration) {
    return std::min(std::abs(x - x_of(v, region_start, duration)),
                    std::abs(x - x_of(v, region_end, duration)));
}

// A bar is visible when its centre offset lies within [0, width] of the strip.
BarRange visible_bars(const View& v, int n) {
    const double span = v.width * v.zoom;
    if (n <= 0 || !(span > 0.0)) return {0, 0};
    const auto visible = [&](int i) {
        const double x = bar_offset(v, i, n);
        return x >= 0.0 && x <= v.width;
    };
    // Estimate from the inverse mapping, then settle the rounding at both ends exactly.
    const double lo = v.view_start * n / span - 0.5;
    const double hi = (v.view_start + v.width) * n / span - 0.5;
    int first = static_cast<int>(clamp(std::ceil(lo), 0.0, n));
    int last = static_cast<int>(clamp(std::floor(hi) + 1.0, 0.0, n));
    while (first > 0 && visible(first - 1))
        --first;
    while (first < last && !visible(first))
        ++first;
    while (last < n && visible(last))
        ++last;
    while (last > first && !visible(last - 1))
        --last;
    return {first, std::max(first, last)};
}

// Never less than half a point, so silence still draws a line one point tall. A peak of 1 reaches
// 95% of half of height.
float bar_half_height(float peak, float height) {
    return std::max(0.5f, peak * 0.95f * height / 2.0f);
}

} // namespace pel::ui::waveform
