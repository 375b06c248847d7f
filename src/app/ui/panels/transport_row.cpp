/*
 * Draws the transport row and its seek controls. The left side holds the region-start, play/pause
 * and stop buttons, followed by the position, the duration and the region pass count. The
 * right-hand group is measured first, then aligned right: the step buttons and the seek step with
 * its minus and plus. RowLine keeps the row on one centre line from its recorded top; texts of
 * different sizes are placed on one baseline. Everything is disabled together when enabled is
 * false.
 */
#include <algorithm>
#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>
#include <pel/ui/panels/transport_row.hpp>
#include <pel/ui/panels/trainer_panel.hpp>

namespace pel::ui::transport_row {

using theme::Family;

// Whole seconds are taken, truncating, then moved by delta, kept within 1 to 10 and turned back
// into milliseconds. Example: 2500 with +1 gives 3000, 500 with -1 gives 1000, and 10000 with +1
// stays 10000.
std::int64_t stepped_seek_ms(std::int64_t seek_step_ms, int delta) {
    const std::int64_t s = seek_step_ms / 1000;
    return std::clamp<std::int64_t>(s + delta, 1, 10) * 1000;
}

namespace {

constexpr float icon_button_min_h = 30.0f;
const ImVec2 icon_button_min{40.0f, icon_button_min_h};
const ImVec2 play_button_min{56.0f, icon_button_min_h};
const ImVec2 small_button_size{26.0f, 22.0f};

bool icon_button(const char* glyph, const char* tip, float size = 16.0f,
                 ImVec2 min = icon_button_min) {
    // The icon font and size apply only to this button.
    theme::FontScope f(Family::Proportional, size);
    const bool clicked = ImGui::Button(glyph, theme::button_size(glyph, min));
    widgets::tooltip(tip);
    return clicked;
}

// Items of the row share one centre line; texts of different sizes share one baseline.
struct RowLine {
    float top = 0.0f;
    float height = icon_button_min_h;

    void centre(float item_height) const {
        // The cursor moves vertically only, to centre an item of the given height between top and
        // top+height.
        ImGui::SetCursorScreenPos(
            {ImGui::GetCursorScreenPos().x, top + (height - item_height) / 2});
    }
    // Top of a line of text in the current font so that its baseline sits on `baseline`.
    void text_on(float baseline) const {
        const ImFont* f = ImGui::GetFont();
        // This scale turns the font's native ascent into the current drawing size.
        const float scale = ImGui::GetFontSize() / f->FontSize;
        ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, baseline - f->Ascent * scale});
        // Text after framed widgets is pushed down by their padding; the baseline is set here.
        ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0.0f;
    }
    float baseline_for_centred_text() const {
        const ImFont* f = ImGui::GetFont();
        const float scale = ImGui::GetFontSize() / f->FontSize;
        // The line box of the font is centred in the row, and the ascent gives its baseline.
        return top + (height - ImGui::GetFontSize()) / 2 + f->Ascent * scale;
    }
};

} // namespace

void row(bool enabled, AudioHost& audio) {
    Transport& t = audio.transport();
    const theme::Palette& p = theme::of_ctx();
    ImGui::PushID("transport_row");
    ImGui::BeginDisabled(!enabled);
    RowLine line;
    // The top is recorded before any item is drawn, so every later placement works from it.
    line.top = ImGui::GetCursorScreenPos().y;

    if (icon_button("\xE2\x8F\xAE", "Go to region start")) t.go_to_region_start();
    ImGui::SameLine();
    {
        ImGui::PushStyleColor(ImGuiCol_Text, p.text_strong.vec4());
        // The glyph follows the playing state each frame.
        const char* glyph = t.playing() ? "\xE2\x8F\xB8" : "\xE2\x96\xB6";
        // Both glyphs share one ID so the button keeps its state across the switch.
        ImGui::PushID("play");
        theme::FontScope f(Family::Proportional, 18.0f);
        const std::string label = std::string(glyph) + "##play_pause";
        const bool clicked =
            ImGui::Button(label.c_str(), theme::button_size(glyph, play_button_min));
        ImGui::PopID();
        ImGui::PopStyleColor();
        widgets::tooltip("Play / pause (Space)");
        if (clicked) t.toggle_play_pause();
    }
    ImGui::SameLine();
    if (icon_button("\xE2\x8F\xB9", "Stop and reset (Cmd/Ctrl+R)")) t.stop();

    widgets::vertical_separator();
    float baseline = 0.0f;
    {
        theme::FontScope f(Family::Monospace, 17.0f);
        // The baseline comes from the large position font. The smaller duration and pass texts are
        // then placed on the same baseline.
        baseline = line.baseline_for_centred_text();
        line.text_on(baseline);
        ImGui::PushStyleColor(ImGuiCol_Text, p.text_strong.vec4());
        const std::string pos = time_text(t.position());
        ImGui::TextUnformatted(pos.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::SameLine();
    {
        theme::FontScope f(Family::Monospace, 13.0f);
        line.text_on(baseline);
        theme::weak_text("/ " + time_text(t.duration()));
    }
    // Passes of the region since Play, as the audio thread counted them.
    ImGui::SameLine(0.0f, 12.0f);
    {
        theme::FontScope f(Family::Monospace, 13.0f);
        line.text_on(baseline);
        ImGui::TextUnformatted(practice_tools::pass_count_text(t.passes()).c_str());
    }
    widgets::tooltip("Passes through the region since Play");

    // Right end. Widths first, then the items left to right from where they must start.
    const ImGuiStyle& st = ImGui::GetStyle();
    // The value shows whole seconds, truncated, matching what stepped_seek_ms works with.
    const std::int64_t s = t.seek_step_ms() / 1000;
    const std::string value = fmt::format("{} s", s);
    float value_w = 0.0f, icon_w = 0.0f;
    {
        theme::FontScope f(Family::Monospace, 13.0f);
        value_w = ImGui::CalcTextSize(value.c_str()).x;
    }
    {
        theme::FontScope f(Family::Proportional, 16.0f);
        icon_w = theme::button_size("\xE2\x8F\xAA", icon_button_min).x;
    }
    const float small_w = small_button_size.x;
    const float label_w = ImGui::CalcTextSize("Seek step").x;
    // This sum must match the items drawn below, in order, with their spacing, or the group will
    // not end at the right edge.
    const float total = icon_w * 2 + st.ItemSpacing.x + 12.0f + 1.0f + label_w + st.ItemSpacing.x +
                        small_w + st.ItemSpacing.x + value_w + st.ItemSpacing.x + small_w;
    theme::align_right(total);
    line.centre(icon_button_min_h);
    if (icon_button("\xE2\x8F\xAA", "Step back (\xE2\x86\x90)")) t.step_back();
    ImGui::SameLine();
    line.centre(icon_button_min_h);
    if (icon_button("\xE2\x8F\xA9", "Step forward (\xE2\x86\x92)")) t.step_forward();
    widgets::vertical_separator();
    line.text_on(line.baseline_for_centred_text());
    theme::weak_text("Seek step");
    // The smaller padding applies to both small buttons and is popped after the plus button.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4.0f, 2.0f});
    ImGui::SameLine();
    line.centre(small_button_size.y);
    // Each click moves the step by one second within 1 to 10 s.
    if (ImGui::Button("-", small_button_size)) t.set_seek_step_ms(stepped_seek_ms(t.seek_step_ms(), -1));
    ImGui::SameLine();
    {
        theme::FontScope f(Family::Monospace, 13.0f);
        line.text_on(line.baseline_for_centred_text());
        ImGui::TextUnformatted(value.c_str());
    }
    ImGui::SameLine();
    line.centre(small_button_size.y);
    if (ImGui::Button("+", small_button_size)) t.set_seek_step_ms(stepped_seek_ms(t.seek_step_ms(), +1));
    ImGui::PopStyleVar();
    // The row's height is the buttons'; texts placed lower must not grow it.
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, line.top + line.height});

    ImGui::EndDisabled();
    ImGui::PopID();
}

} // namespace pel::ui::transport_row
