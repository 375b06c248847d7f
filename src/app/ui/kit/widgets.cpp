#include <pel/ui/kit/widgets.hpp>

#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>

#include <imgui.h>
#include <imgui_internal.h>

namespace pel::ui::widgets {

void vertical_separator() {
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0.0f, 6.0f);
}

void error_text(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text,
                          theme::visuals_of_ctx(ImGui::GetCurrentContext()).error_text.vec4());
    const bool wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos < 0.0f;
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void tooltip(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    // Icon buttons draw their glyph in a larger font; the tip is ordinary text.
    theme::FontScope body(theme::TextStyle::Body);
    ImGui::SetTooltip("%s", text);
}

void spinner(float radius) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float h = ImGui::GetFrameHeight();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy({radius * 2 + 2, h});
    const ImVec2 c{pos.x + radius + 1, pos.y + h / 2};
    const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
    w->DrawList->PathArcTo(c, radius, t, t + IM_PI * 1.5f, 24);
    w->DrawList->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
}

bool link(std::string_view text, const char* id) {
    const theme::Palette& p = theme::of_ctx();
    const char* begin = text.data();
    const char* end = begin + text.size();
    const ImVec2 size = ImGui::CalcTextSize(begin, end);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushID(id);
    const bool clicked = ImGui::InvisibleButton("link", size);
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(pos, p.blue.u32(), begin, end);
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        dl->AddLine({pos.x, pos.y + size.y}, {pos.x + size.x, pos.y + size.y}, p.blue.u32());
    }
    return clicked;
}

} // namespace pel::ui::widgets
