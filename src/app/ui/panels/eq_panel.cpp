// The equaliser card: on/off, reset, and five vertical gain sliders on a 0.5 dB grid.
#include "panel_layout.hpp"

#include <array>
#include <imgui.h>
#include <pel/audio/transport.hpp>
#include <pel/ui/panels/panels.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <string>

namespace pel::ui::eq {

namespace {
constexpr float column_width = 48.0f;
constexpr float slider_length = 96.0f;
constexpr float slider_width = 22.0f;

// x that centres an item `w` wide in the column starting at `x0`.
float centred(float x0, float w) {
    return x0 + (column_width - w) / 2.0f;
}
} // namespace

void panel(Transport& t) {
    // Sliders and labels of this frame work on the values as the frame began.
    const bool on = t.eq_enabled();
    const std::array<double, 5> gains = t.eq_gains();

    // The title's text on the switch's line, so the two read as one row.
    ImGui::AlignTextToFramePadding();
    theme::card_title("Equalizer");
    // Laid out from the right: "Reset" at the end, the switch to its left.
    const float reset_w = layout::small_button_width("Reset##eq");
    layout::same_line_right(reset_w + ImGui::GetStyle().ItemSpacing.x +
                            layout::checkbox_width("On##eq"));
    bool checked = on;
    if (ImGui::Checkbox("On##eq", &checked)) t.set_eq_enabled(checked);
    layout::same_line_right(reset_w);
    ImGui::BeginDisabled(!reset_enabled(gains));
    if (ImGui::SmallButton("Reset##eq")) t.reset_eq();
    ImGui::EndDisabled();

    if (!on) {
        theme::weak_text("Adjust the balance across five bands.");
        return;
    }

    for (std::uint32_t i = 0; i < band_hz.size(); ++i) {
        if (i > 0) ImGui::SameLine(0.0f, 0.0f);
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginGroup();
        const float x0 = ImGui::GetCursorPosX();
        const std::string label = band_label(band_hz[i]);
        ImGui::SetCursorPosX(centred(x0, ImGui::CalcTextSize(label.c_str()).x));
        ImGui::TextUnformatted(label.c_str());
        ImGui::SetCursorPosX(centred(x0, slider_width));
        float value = static_cast<float>(gains[i]);
        if (theme::vslider_float("##gain", {slider_width, slider_length}, &value,
                                 static_cast<float>(min_gain), static_cast<float>(max_gain), ""))
            set_band(t, i, value);
        const std::string text = gain_text(gains[i]);
        ImGui::SetCursorPosX(centred(x0, ImGui::CalcTextSize(text.c_str()).x));
        ImGui::TextUnformatted(text.c_str());
        ImGui::SetCursorPosX(x0);
        ImGui::Dummy({column_width, 0.0f});
        ImGui::EndGroup();
        ImGui::PopID();
    }
}

} // namespace pel::ui::eq
