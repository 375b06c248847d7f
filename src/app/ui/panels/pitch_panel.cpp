// The pitch card: ±12 semitones, shown and stepped in semitones or cents.
#include "panel_layout.hpp"

#include <imgui.h>
#include <pel/audio/transport.hpp>
#include <pel/core/pitch_parser.hpp>
#include <pel/ui/kit/field_widgets.hpp>
#include <pel/ui/panels/panels.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <string>

namespace pel::ui::pitch {

void panel(Transport& t, PitchUnit& unit, FieldState& pitch_field) {
    // The pitch and the unit are read once, so every control in this frame works from the same
    // values.
    const double c = t.pitch();
    const PitchUnit u = unit;

    theme::card_title("Pitch");
    // The width is measured on "Reset", which has the same width as "Reset##pitch" because
    // CalcTextSize is asked to hide everything after "##".
    layout::same_line_right(layout::small_button_width("Reset"));
    ImGui::BeginDisabled(!reset_enabled(c));
    if (ImGui::SmallButton("Reset##pitch")) t.set_pitch(0.0);
    ImGui::EndDisabled();

    if (ImGui::Button("-##pitch")) t.set_pitch(stepped(c, u, -1));
    ImGui::SameLine();
    if (auto text =
            widgets::text_field("pitch", pitch_field, pitch_parser::format(c, u), 60.0f, c)) {
        // The pitch changes only when typed returns a value for the text, using the field's
        // snapshot.
        if (auto r = typed(*text, pitch_field.snapshot, u)) t.set_pitch(*r);
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110.0f);
    const std::string name{pitch_unit::name(u)};
    if (ImGui::BeginCombo("##pitch_unit", name.c_str())) {
        for (PitchUnit option : {PitchUnit::Semitones, PitchUnit::Cents}) {
            const std::string label{pitch_unit::name(option)};
            // Changing the unit changes only how the pitch is shown and stepped, never the pitch
            // itself.
            if (ImGui::Selectable(label.c_str(), option == u)) unit = option;
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button("+##pitch")) t.set_pitch(stepped(c, u, +1));

    if (auto line = echo(c, u)) theme::weak_text(*line);
}

} // namespace pel::ui::pitch
