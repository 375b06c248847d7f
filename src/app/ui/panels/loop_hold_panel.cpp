// The loop card (pause before each repeat) and the hold card (a short window on repeat).
#include "panel_layout.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <pel/audio/transport.hpp>
#include <pel/ui/kit/field_widgets.hpp>
#include <pel/ui/panels/panels.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>

namespace pel::ui::loop_hold {

namespace {

// The card title with a checkbox "Enabled" at the right end; true when toggled.
bool title_with_switch(const char* title, const char* id, bool on) {
    // The title's text on the switch's line, so the two read as one row.
    ImGui::AlignTextToFramePadding();
    theme::card_title(title);
    layout::same_line_right(layout::checkbox_width(id));
    bool checked = on;
    // Checkbox flips only a local copy; callers act on the returned toggle and flip the real
    // setting themselves.
    return ImGui::Checkbox(id, &checked);
}

// A caption above a 36-point integer field, in one group, limited to 0..loop::max_part in steps of
// 1; the value comes back only when int_field yields one.
std::optional<std::int64_t> labelled_part(const char* label, const char* id, FieldState& field,
                                          std::int64_t value) {
    ImGui::BeginGroup();
    widgets::int_field_caption(label, 36.0f);
    auto r = widgets::int_field(id, field, value, 0, loop::max_part, 1, 36.0f);
    ImGui::EndGroup();
    return r;
}

} // namespace

void loop_panel(Transport& t, FieldState& delay_seconds_field, FieldState& delay_ms_field) {
    if (title_with_switch("Loop", "Enabled##loop", t.loop_enabled()))
        t.set_loop_enabled(!t.loop_enabled());
    // While looping is off, the card shows a hint and no delay fields.
    if (!t.loop_enabled()) {
        theme::weak_text("Repeats the region while playing.");
        return;
    }
    theme::weak_text("Delay");
    if (auto s = labelled_part("sec", "loop_sec", delay_seconds_field, t.loop_delay_seconds()))
        loop::set_delay_seconds(t, *s);
    // Keeps the "ms" caption level with "sec" instead of dropping to the baseline of the framed
    // field.
    layout::same_line_column(16.0f);
    if (auto m = labelled_part("ms", "loop_ms", delay_ms_field, t.loop_delay_milliseconds()))
        loop::set_delay_milliseconds(t, *m);
}

void hold_panel(Transport& t, FieldState& window_field) {
    if (title_with_switch("Hold", "Enabled##hold", t.hold_enabled())) t.toggle_hold();

    const bool on = t.hold_enabled();
    // Only the step buttons are disabled when hold is off; the window length can still be edited.
    ImGui::BeginDisabled(!on);
    if (ImGui::Button("Step <")) t.hold_step_back();
    ImGui::SameLine();
    if (ImGui::Button("Step >")) t.hold_step_forward();
    ImGui::EndDisabled();
    widgets::vertical_separator();
    ImGui::AlignTextToFramePadding();
    theme::weak_text("Window");
    ImGui::SameLine();
    // Only a value that int_field hands back goes to hold::set_window, limited to the hold bounds.
    if (auto n =
            widgets::int_field("hold_window", window_field, t.hold_window_ms(), hold::min_window_ms,
                               hold::max_window_ms, hold::window_step_ms, 48.0f))
        hold::set_window(t, *n);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    theme::weak_text("ms");
}

} // namespace pel::ui::loop_hold
