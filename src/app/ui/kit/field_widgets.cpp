#include <array>
#include <cstring>
#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <pel/ui/kit/field_widgets.hpp>
#include <pel/ui/kit/font_atlas.hpp>

namespace pel::ui::widgets {

namespace {

struct Edit {
    bool gained = false;
    bool lost = false;
};

// One single-line entry on `field.text`. Numbers are short; longer pastes are cut.
Edit edit_text(const char* id, FieldState& field, float width) {
    std::array<char, 128> buf{};
    const std::size_t n = std::min(field.text.size(), buf.size() - 1);
    std::memcpy(buf.data(), field.text.data(), n);
    ImGui::SetNextItemWidth(width);
    ImGui::InputText(id, buf.data(), buf.size());
    Edit e{ImGui::IsItemActivated(), ImGui::IsItemDeactivated()};
    if (field.editing || e.gained) field.text.assign(buf.data());
    if (e.gained && !e.lost) {
        // The widget copied the idle text when it became active; start it empty instead.
        if (ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetItemID())) {
            st->ClearText();
            st->ClearSelection();
        }
    }
    return e;
}

// Between the "-" and the number, and the number and the "+".
constexpr float button_gap = 4.0f;

} // namespace

void int_field_caption(const char* caption, float width) {
    // The "-" is a small button in the body font: its text plus the horizontal padding.
    const float minus = ImGui::CalcTextSize("-").x + 2 * ImGui::GetStyle().FramePadding.x;
    theme::FontScope small(theme::TextStyle::Small);
    const float w = ImGui::CalcTextSize(caption).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + minus + button_gap + (width - w) / 2);
    ImGui::TextUnformatted(caption);
}

std::optional<std::int64_t> int_field(const char* id, FieldState& field, std::int64_t current,
                                      std::int64_t lo, std::int64_t hi, std::int64_t step,
                                      float width) {
    std::optional<std::int64_t> result;
    ImGui::PushID(id);
    // Small buttons sit on the line's text baseline; without a frame-height line the "-"
    // would ride high when it starts the line, out of line with the field and the "+".
    ImGui::AlignTextToFramePadding();
    if (ImGui::SmallButton("-")) result = fields::step(current, -step, lo, hi);
    ImGui::SameLine(0.0f, button_gap);
    fields::show_idle(field, fmt::format("{}", current));
    const Edit e = edit_text("##value", field, width);
    if (e.gained) fields::begin_edit(field, static_cast<double>(current));
    if (e.lost) {
        if (auto v = fields::commit_int(fields::end_edit(field), lo, hi)) result = v;
    }
    ImGui::SameLine(0.0f, button_gap);
    if (ImGui::SmallButton("+")) result = fields::step(current, step, lo, hi);
    ImGui::PopID();
    return result;
}

std::optional<std::string> text_field(const char* id, FieldState& field, std::string_view display,
                                      float width, double current) {
    std::optional<std::string> result;
    ImGui::PushID(id);
    fields::show_idle(field, display);
    const Edit e = edit_text("##text", field, width);
    if (e.gained) fields::begin_edit(field, current);
    if (e.lost) result = fields::end_edit(field);
    ImGui::PopID();
    return result;
}

} // namespace pel::ui::widgets
