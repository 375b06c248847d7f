#pragma once
// Geometry of the waveform strip: time <-> x, zoom, fit and pan, edge grabbing and the drag
// clamps. Pure functions of the view state; the panel draws with them. [ui thread]

#include <optional>
#include <string>

namespace pel::ui::waveform {

inline constexpr double min_zoom = 1.0;
inline constexpr double max_zoom = 50.0;
inline constexpr float strip_height = 120.0f;
inline constexpr float grab_tolerance = 8.0f; ///< points either side of an edge line
inline constexpr double min_region = 0.01;    ///< seconds kept by an edge drag

/// Where the strip is and how it is magnified. `view_start` is in points of the magnified
/// strip (zoom × width wide).
struct View {
    double left = 0.0;
    double width = 0.0;
    double zoom = 1.0;
    double view_start = 0.0;
};

/// x of time t in a track of `duration` seconds.
double x_of(const View& v, double t, double duration);
/// Time under x, never past the duration (it can be negative left of the track start).
double t_of(const View& v, double x, double duration);

/// Zoom and offset after one of the view buttons.
struct ZoomPan {
    double zoom = 1.0;
    double view_start = 0.0;
    friend bool operator==(const ZoomPan&, const ZoomPan&) = default;
};

/// Offset that puts the region start 5 % of the width from the left edge at zoom z, kept inside
/// the magnified strip. `start_fraction` is region start ÷ duration.
double lead_in_offset(double z, double width, double start_fraction);

ZoomPan zoom_in(const View& v, double start_fraction);
ZoomPan zoom_out(const View& v, double start_fraction);
ZoomPan fit_track();
/// Region start..end in a track of `duration`: the region fills 90 % of the width. An empty or
/// inverted region changes nothing.
ZoomPan fit_region(const View& v, double region_start, double region_end, double duration);
ZoomPan pan_left(const View& v);
ZoomPan pan_right(const View& v);

/// Enabled states of the view buttons, from the zoom at the start of the frame.
struct Buttons {
    bool zoom_in, zoom_out, fit_track, fit_region, pan_left, pan_right;
    friend bool operator==(const Buttons&, const Buttons&) = default;
};
Buttons enabled(const View& v, double duration);

/// The zoom readout: one decimal and "x" ("2.0x", "12.5x").
std::string zoom_text(double zoom);

/// The gesture in progress on the strip.
struct Drag {
    enum class Kind { StartEdge, EndEdge, NewRegion };
    Kind kind = Kind::NewRegion;
    double anchor = 0.0; ///< NewRegion: the time where the drag began
    /// The play position when the drag began. While the drag moves the region the audio thread
    /// reports positions kept inside it, so only this one says where playback really is.
    double play_position = 0.0;
    friend bool operator==(const Drag&, const Drag&) = default;
};

/// Which gesture a drag starting at `pointer_x` begins. Within 8 points of both lines the
/// nearer one wins; at equal distance the start line.
Drag begin_drag(const View& v, double pointer_x, double region_start, double region_end,
                double duration);

struct Region {
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const Region&, const Region&) = default;
};

/// The region while a drag is at `pointer_x`: edges keep 0.01 s apart and stay in the track;
/// a new region spans the anchor and the pointer in either direction.
Region drag_to(const Drag& d, const View& v, double pointer_x, Region current, double duration);

/// Time a click at `pointer_x` seeks to (the transport limits it to the track).
double click_target(const View& v, double pointer_x, double duration);

/// Distance from x to the nearer region edge line, for the hover pointer.
double edge_distance(const View& v, double x, double region_start, double region_end,
                     double duration);

/// Visible bars: the half-open index range whose bars lie inside left..left+width.
struct BarRange {
    int first = 0;
    int last = 0; ///< one past
};
BarRange visible_bars(const View& v, int bar_count);
/// Half-height of a bar of peak p in a strip `height` tall: at least half a point.
float bar_half_height(float peak, float height = strip_height);

} // namespace pel::ui::waveform
