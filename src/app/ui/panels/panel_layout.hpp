#pragma once
// Small layout helpers shared by the practice cards. [ui thread]

#include <algorithm>
#include <imgui.h>
#include <imgui_internal.h>

namespace pel::ui::layout {

// Width of a small button with this label.
inline float small_button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Width of a checkbox with this label.
inline float checkbox_width(const char* label) {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
           ImGui::CalcTextSize(label, nullptr, true).x;
}

// Continues the current row so that the next `width` points end at the right edge of the
// space the card gives. Positions are absolute: SameLine's offset would count from the table
// column and the card's group, not from the card's edge.
inline void same_line_right(float width) {
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float right = at.x + ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos({std::max(at.x, right - width), at.y});
}

// Continues the row with a column whose first line is a label: without this the label would
// sit on the baseline of the framed widgets to its left and drop out of line with theirs.
inline void same_line_column(float spacing = -1.0f) {
    ImGui::SameLine(0.0f, spacing);
    ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0.0f;
}

} // namespace pel::ui::layout
