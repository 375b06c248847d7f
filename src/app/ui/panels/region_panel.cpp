// The region card: start and end typed to the millisecond.
#include "panel_layout.hpp"

#include <imgui.h>
#include <pel/audio/transport.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/kit/field_widgets.hpp>
#include <pel/ui/panels/panels.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>

namespace pel::ui::region {

namespace {

// One labelled column: the small label above an integer field.
std::optional<std::int64_t> part(const char* label, const char* id, FieldState& field,
                                 std::int64_t value, time_picker::Range range, float width) {
    // Grouping the caption with its field makes them one item, so same_line_column places the next
    // column beside the whole pair. The result of int_field is passed through unchanged: empty
    // means this field gave no new value this frame.
    ImGui::BeginGroup();
    widgets::int_field_caption(label, width);
    auto r = widgets::int_field(id, field, value, range.lo, range.hi, 1, width);
    ImGui::EndGroup();
    return r;
}

} // namespace

// A blank line in the small font fills the caption row, so the colon lines up with the fields
// below it. The colon is drawn centred in a frame's height. The cursor then goes back, and a Dummy
// of that full height gives the group the same height as the field rows.
void separator() {
    ImGui::BeginGroup();
    {
        theme::FontScope small(theme::TextStyle::Small);
        ImGui::TextUnformatted(" ");
    }
    const float h = ImGui::GetFrameHeight();
    const ImVec2 at = ImGui::GetCursorPos();
    const ImVec2 size = ImGui::CalcTextSize(":");
    ImGui::SetCursorPos({at.x, at.y + (h - size.y) / 2.0f});
    ImGui::TextUnformatted(":");
    ImGui::SetCursorPos({at.x, at.y});
    ImGui::Dummy({size.x, h});
    ImGui::EndGroup();
}

std::optional<double> time_picker(const char* id, TimePicker& picker, double seconds) {
    using namespace time_picker;
    // Each field edits one part of this split. An edited part replaces its slot, and combine
    // rebuilds the seconds from all three parts.
    Parts parts = split(seconds);
    bool changed = false;
    // The ID scope keeps the fixed "min"/"sec"/"ms" IDs of the start picker apart from those of
    // the end picker.
    ImGui::PushID(id);
    if (auto v = part("min", "min", picker.minutes, parts.minutes, minutes_range, 32.0f)) {
        parts.minutes = *v;
        changed = true;
    }
    layout::same_line_column();
    separator();
    layout::same_line_column();
    if (auto v = part("sec", "sec", picker.seconds, parts.seconds, seconds_range, 28.0f)) {
        parts.seconds = *v;
        changed = true;
    }
    layout::same_line_column();
    separator();
    layout::same_line_column();
    if (auto v =
            part("ms", "ms", picker.milliseconds, parts.milliseconds, milliseconds_range, 36.0f)) {
        parts.milliseconds = *v;
        changed = true;
    }
    ImGui::PopID();
    // Empty when no field changed, so the caller writes to the transport only on an edit.
    if (!changed) return std::nullopt;
    return combine(parts);
}

void panel(Transport& t, TimePicker& start_picker, TimePicker& end_picker) {
    // The bounds are read once. The start edit is clamped against the current end, and the end
    // edit against this start and the duration.
    const double s = t.region_start(), e = t.region_end(), d = t.duration();
    theme::card_title("Region");
    theme::weak_text("Start");
    if (auto v = time_picker("start", start_picker, s)) {
        const double start = region_rules::clamp_start(*v, e);
        // Only the start moves here; the end passes through as read.
        region_change::set(t, start, e);
    }
    theme::weak_text("End");
    if (auto v = time_picker("end", end_picker, e)) {
        const double end = region_rules::clamp_end(*v, s, d);
        region_change::set(t, s, end);
    }
}

} // namespace pel::ui::region
