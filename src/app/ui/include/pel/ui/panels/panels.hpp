#pragma once
// The practice cards' contents, one panel per source file. Each draws inside the card the
// caller has opened and acts on the transport in the same frame. They take only the pieces of
// interface state they edit. Call between ImGui::NewFrame and ImGui::Render. [ui thread]

#include <optional>
#include <pel/core/pitch_unit.hpp>
#include <pel/ui/kit/fields.hpp>
#include <pel/ui/panels/waveform_strip.hpp>
#include <pel/ui/panels/waveform_view.hpp>
#include <pel/ui/panels/waveform_zoom.hpp>
#include <span>

namespace pel {
class Transport;
}

namespace pel::ui {

namespace sections {
struct State;
}

namespace waveform {
/// View buttons, then the strip: bars, region edges, playhead; clicks seek, drags edit the
/// region. `zoom` and `view_start` are the view; `drag` is the gesture in progress; `strip`
/// keeps the bars' picture between frames.
/// `marks`: the markers drawn on the strip, their handles dragged there.
/// `detail`: what zooming in adds (the samples, the ruler, the hover time, the hold band) and
/// the mouse wheel.
void panel(Transport& t, std::span<const float> peaks, double& zoom, double& view_start,
           std::optional<Drag>& drag, Strip& strip, sections::State* marks = nullptr,
           Detail* detail = nullptr);
} // namespace waveform

namespace region {
/// Start and end to the millisecond; the region never gets shorter than 0.01 s.
void panel(Transport& t, TimePicker& start_picker, TimePicker& end_picker);
/// Minutes, seconds, milliseconds of `seconds`; the new time when a part changed this frame.
std::optional<double> time_picker(const char* id, TimePicker& picker, double seconds);
/// The ":" between two fields, lined up with them under the small labels.
void separator();
} // namespace region

namespace speed {
void panel(Transport& t, double& speed_step, bool& custom_step, FieldState& speed_field,
           FieldState& custom_step_field);
} // namespace speed

namespace pitch {
void panel(Transport& t, PitchUnit& unit, FieldState& pitch_field);
} // namespace pitch

namespace eq {
void panel(Transport& t);
} // namespace eq

namespace loop_hold {
void loop_panel(Transport& t, FieldState& delay_seconds_field, FieldState& delay_ms_field);
void hold_panel(Transport& t, FieldState& window_field);
} // namespace loop_hold

} // namespace pel::ui
