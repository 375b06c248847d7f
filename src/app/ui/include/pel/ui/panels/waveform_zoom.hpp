#pragma once
// What the strip adds once it is zoomed in, so that a note can be found in it: the samples
// themselves where the peaks no longer resolve, a time ruler, the time under the pointer, the
// hold window as a band, and the mouse wheel zooming around the pointer (Shift pans). At 1×
// the strip is drawn as without it. [ui thread]

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>
#include <pel/ui/panels/waveform_columns.hpp>
#include <pel/ui/panels/waveform_view.hpp>

namespace pel {
class Transport;
}

namespace pel::ui::waveform {

/// One step of the ruler: seconds between labelled ticks, and the unlabelled ticks within.
struct RulerStep {
    double seconds = 1.0;
    int parts = 5; ///< minor ticks divide a step into this many
};
/// Every step the ruler may take, finest first: 1-2-5 in seconds, then minutes.
std::span<const RulerStep> ruler_steps();

/// A ruler label: m:ss with as many decimals as `step` needs, minutes unbounded.
std::string ruler_label(double seconds, double step);

struct Tick {
    double time = 0.0;
    float x = 0.0f;
    bool major = false;
    std::string label;          ///< majors whose label fits in the strip
    float label_x0 = 0.0f, label_x1 = 0.0f;
};
/// Ticks of the ruler over the strip of view `v` (left..left + width) for a track of
/// `duration`: the finest step whose labels, `width_of` points wide, keep `label_gap` apart.
std::vector<Tick> ruler_ticks(const View& v, double duration,
                              const std::function<float(const std::string&)>& width_of);
inline constexpr float label_gap = 8.0f;
inline constexpr float ruler_height = 16.0f;

/// The view after `notches` of the wheel at `pointer_x`: the time under the pointer stays
/// under it (unless the view would leave the track). Up zooms in.
ZoomPan wheel_zoom(const View& v, double pointer_x, double notches);
/// The view after `notches` of Shift+wheel or a sideways wheel: up or left goes earlier.
ZoomPan wheel_pan(const View& v, double notches);
inline constexpr double zoom_per_notch = 1.4142135623730951; // two notches, one button click
inline constexpr double pan_per_notch = 0.2;                   // of the strip width

/// The strip's zoomed-in extras between frames, and what the last frame showed of them.
class Detail {
  public:
    SampleColumns columns;
    ColumnPicture picture;

    struct Shown {
        bool samples = false;       ///< the strip came from the sample columns
        std::vector<Tick> ruler;    ///< empty at 1×
        std::optional<std::string> hover; ///< the time under the pointer
        std::optional<std::pair<float, float>> hold_band; ///< x0, x1 on screen
    };
    const Shown& shown() const { return shown_; }

    /// At the start of the strip, before anything else of it.
    void begin() { shown_ = {}; }
    /// The wheel over the strip: zooms or pans `zoom`, `view_start` and `v` at once.
    void wheel(View& v, double& zoom, double& view_start, double duration);
    /// The picture of the sample columns when the view is beyond the peaks and they are
    /// ready; nothing means the peaks' bars. A texture may be null without a texture store.
    std::optional<ImTextureID> samples(const View& v, std::size_t peaks, float scale);
    /// The hold window as a band over the strip a..b, under the lines.
    void hold_band(const Transport& t, const View& v, ImVec2 a, ImVec2 b);
    /// The ruler along the top and the time under the pointer, over everything.
    void ruler_and_hover(const View& v, ImVec2 a, ImVec2 b, double duration, bool hovered);

  private:
    Shown shown_;
};

} // namespace pel::ui::waveform
