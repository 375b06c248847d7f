/*
 * Draws the transport row for the audio host's Transport and applies its clicks through the free
 * functions above, which change Transport fields and queue AudioCommand values. restart_at is the
 * shared path for resuming play from a new position: it re-sends the region, records the shared
 * generation and then queues play. go_to_region_start, step_forward and step_back call it only
 * while playing, so a paused transport just moves its shown position. The seek step is kept in
 * milliseconds but handled in whole seconds from 1 to 10. The right-hand group is measured first
 * so it can be right-aligned in one pass.
 */
#include <pel/ui/transport_row.hpp>

#include <pel/ui/main_window.hpp>
#include <pel/ui/theme.hpp>

#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace pel::ui::transport_row {

using theme::Family;

// Works in whole seconds: the stored step is truncated, shifted by delta, clamped to 1..10 and
// scaled back to ms. E.g. 2500 with +1 gives 2 + 1 = 3, so 3000; 10000 with +1 stays 10000; 500
// with -1 gives 0 - 1, clamped to 1000.
std::int64_t stepped_seek_ms(std::int64_t seek_step_ms, int delta) {
    const std::int64_t s = seek_step_ms / 1000;
    return std::clamp<std::int64_t>(s + delta, 1, 10) * 1000;
}

// The region is queued before play so the restart runs inside the current region bounds, and the
// generation is recorded before play is queued; playing is set to true even if it was already
// true.
void restart_at(Transport& t, double seconds) {
    t.push(AudioCommand::set_region(t.region_start, t.region_end));
    t.seen_seek_generation = t.shared().generation();
    t.push(AudioCommand::play(seconds));
    t.playing = true;
}

void go_to_region_start(Transport& t) {
    t.position = t.region_start;
    if (t.playing) restart_at(t, t.region_start);
}

void stop(Transport& t) {
    t.playing = false;
    // Stopping rewinds to the region start, not to zero.
    t.position = t.region_start;
    t.push(AudioCommand::stop());
}

void step_forward(Transport& t) {
    // Capped at region_end; landing exactly on it updates the position but queues no restart. E.g.
    // position 8.0, step 5000 ms, region_end 10.0 gives target 10.0 and no restart.
    const double target =
        std::min(t.position + static_cast<double>(t.seek_step_ms) / 1000.0, t.region_end);
    t.position = target;
    if (target < t.region_end && t.playing) restart_at(t, target);
}

void step_back(Transport& t) {
    const double target =
        std::max(t.position - static_cast<double>(t.seek_step_ms) / 1000.0, t.region_start);
    t.position = target;
    // Unlike step_forward, this restarts even when the target is clamped to region_start.
    if (t.playing) restart_at(t, target);
}

namespace {

const ImVec2 icon_button_min{40.0f, 30.0f};
const ImVec2 play_button_min{56.0f, 30.0f};

// The tooltip uses AllowWhenDisabled so it still appears while the row is disabled, and it is
// drawn in body text rather than the icon's font size.
bool icon_button(const char* glyph, const char* tip, float size = 16.0f,
                 ImVec2 min = icon_button_min) {
    theme::FontScope f(Family::Proportional, size);
    const bool clicked = ImGui::Button(glyph, theme::button_size(glyph, min));
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        theme::FontScope body(theme::TextStyle::Body);
        ImGui::SetTooltip("%s", tip);
    }
    return clicked;
}

// Leaves a 6-pixel gap on each side; the width sum in row counts these gaps.
void vertical_separator() {
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0.0f, 6.0f);
}

} // namespace

void row(bool enabled, AudioHost& audio) {
    Transport& t = audio.transport();
    const theme::Palette& p = theme::of_ctx();
    ImGui::PushID("transport_row");
    // Every control in the row sits inside this disabled block, which closes just before the ID
    // pop at the end.
    ImGui::BeginDisabled(!enabled);

    if (icon_button("\xE2\x8F\xAE", "Go to region start")) go_to_region_start(t);
    ImGui::SameLine();
    {
        ImGui::PushStyleColor(ImGuiCol_Text, p.text_strong.vec4());
        const char* glyph = t.playing ? "\xE2\x8F\xB8" : "\xE2\x96\xB6";
        // Both glyphs share one ID so the button keeps its state across the switch.
        ImGui::PushID("play");
        theme::FontScope f(Family::Proportional, 18.0f);
        const std::string label = std::string(glyph) + "##play_pause";
        const bool clicked =
            ImGui::Button(label.c_str(), theme::button_size(glyph, play_button_min));
        ImGui::PopID();
        ImGui::PopStyleColor();
        // Checked after the pops; it still refers to the play button, the last item drawn.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            theme::FontScope body(theme::TextStyle::Body);
            ImGui::SetTooltip("Play / pause (Space)");
        }
        if (clicked) t.toggle_play_pause();
    }
    ImGui::SameLine();
    if (icon_button("\xE2\x8F\xB9", "Stop and reset (Cmd/Ctrl+R)")) stop(t);

    vertical_separator();
    {
        theme::FontScope f(Family::Monospace, 17.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, p.text_strong.vec4());
        const std::string pos = time_text(t.position);
        ImGui::TextUnformatted(pos.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::SameLine();
    {
        theme::FontScope f(Family::Monospace, 13.0f);
        ImGui::AlignTextToFramePadding();
        theme::weak_text("/ " + time_text(t.duration));
    }

    // Right end. Widths first, then the items left to right from where they must start.
    const ImGuiStyle& st = ImGui::GetStyle();
    // The same truncation as stepped_seek_ms, so the label shows the step those buttons act on.
    const std::int64_t s = t.seek_step_ms / 1000;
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
    // Approximates a SmallButton width as its text plus horizontal padding; the "-" button is
    // assumed to be as wide as "+".
    const float small_w = ImGui::CalcTextSize("+").x + 2 * st.FramePadding.x;
    const float label_w = ImGui::CalcTextSize("Seek step").x;
    // The 12 is the two 6-pixel gaps of vertical_separator and the 1 is its line.
    const float total = icon_w * 2 + st.ItemSpacing.x + 12.0f + 1.0f + label_w + st.ItemSpacing.x +
                        small_w + st.ItemSpacing.x + value_w + st.ItemSpacing.x + small_w;
    theme::align_right(total);
    if (icon_button("\xE2\x8F\xAA", "Step back (\xE2\x86\x90)")) step_back(t);
    ImGui::SameLine();
    if (icon_button("\xE2\x8F\xA9", "Step forward (\xE2\x86\x92)")) step_forward(t);
    vertical_separator();
    ImGui::AlignTextToFramePadding();
    theme::weak_text("Seek step");
    ImGui::SameLine();
    // value was formatted before this click, so the new step shows from the next frame.
    if (ImGui::SmallButton("-")) t.seek_step_ms = stepped_seek_ms(t.seek_step_ms, -1);
    ImGui::SameLine();
    {
        theme::FontScope f(Family::Monospace, 13.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(value.c_str());
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("+")) t.seek_step_ms = stepped_seek_ms(t.seek_step_ms, +1);

    ImGui::EndDisabled();
    ImGui::PopID();
}

} // namespace pel::ui::transport_row
