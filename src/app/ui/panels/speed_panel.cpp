// The speed card: 5–300 % by step buttons or typed entry, and the step menu.
#include "panel_layout.hpp"

#include <fmt/core.h>
#include <imgui.h>
#include <pel/audio/transport.hpp>
#include <pel/ui/kit/field_widgets.hpp>
#include <pel/ui/panels/panels.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>

namespace pel::ui::speed {

void panel(Transport& t, double& speed_step, bool& custom_step, FieldState& speed_field,
           FieldState& custom_step_field) {
    // The speed is read once. Both step buttons step from this value, and the reset check uses it
    // too.
    const double v = t.speed();

    theme::card_title("Speed");
    layout::same_line_right(layout::small_button_width("Reset"));
    ImGui::BeginDisabled(!reset_enabled(v));
    // The reset is disabled whenever reset_enabled rejects the current speed.
    if (ImGui::SmallButton("Reset##speed")) t.set_speed(default_speed);
    ImGui::EndDisabled();

    // stepped receives the signed step, so minus and plus share one rule.
    if (ImGui::Button("-##speed")) t.set_speed(stepped(v, -speed_step));
    ImGui::SameLine();
    if (auto text = widgets::text_field("speed", speed_field, display(v), 52.0f, v)) {
        // typed reads the entry against the snapshot the field holds, so a relative entry applies
        // to that value. Text that does not parse leaves the speed unchanged.
        if (auto r = typed(*text, speed_field.snapshot)) t.set_speed(*r);
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("%");
    ImGui::SameLine();
    if (ImGui::Button("+##speed")) t.set_speed(stepped(v, speed_step));

    ImGui::AlignTextToFramePadding();
    theme::weak_text("Step");
    ImGui::SameLine();
    // custom is worked out before the menu is drawn, so a pick made in the menu shows its field
    // from the next frame.
    const bool custom = custom_mode(custom_step, speed_step);
    ImGui::SetNextItemWidth(90.0f);
    if (ImGui::BeginCombo("##speed_step", step_label(custom_step, speed_step).c_str())) {
        for (double preset : preset_steps) {
            const std::string label = fmt::format("{:.0f}%", preset);
            // A preset shows as chosen only outside custom mode and on an exact match.
            if (ImGui::Selectable(label.c_str(), !custom && speed_step == preset)) {
                speed_step = preset;
                custom_step = false;
            }
        }
        // Choosing Custom keeps the current step value and only shows the field.
        if (ImGui::Selectable("Custom", custom)) custom_step = true;
        ImGui::EndCombo();
    }
    if (custom) {
        ImGui::SameLine();
        if (auto text = widgets::text_field("custom_step", custom_step_field, display(speed_step),
                                            44.0f, 0.0)) {
            // A step that does not parse is ignored.
            if (auto s = typed_custom_step(*text)) speed_step = *s;
        }
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("%");
    }
}

} // namespace pel::ui::speed
