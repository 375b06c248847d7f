// Markers on the waveform strip: their handles, lines and names, and the selected section.
#include <algorithm>
#include <imgui.h>
#include <imgui_internal.h>
#include <pel/audio/transport.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/panels/sections.hpp>

namespace pel::ui::sections {

namespace {

// Flag sizes are in points: a flag is 16 tall, has 4 of text padding on each side, and is never
// narrower than 12.
constexpr float flag_height = 16.0f;
constexpr float flag_padding = 4.0f;
constexpr float flag_min_width = 12.0f;

// The marker's name on its flag; long names are cut so a flag never covers half the strip.
constexpr float flag_max_text = 120.0f;

// Measures the name in the small text style that strip_marks draws names in, capped at
// flag_max_text. The drawn text is clipped to the flag.
float name_width(std::string_view name) {
    theme::FontScope f(theme::TextStyle::Small);
    const float w = ImGui::CalcTextSize(name.data(), name.data() + name.size()).x;
    return std::min(w, flag_max_text);
}

// Flags hang to the right of their line, or to its left where the strip would cut them.
Flag placed(double line_x, float top, std::string_view name, float right) {
    // Example: a name 40 wide makes w 48. A line at 980 with the strip's right edge at 1000 would
    // put the flag's end at 1028, so the flag spans [932, 980] instead.
    const float w = std::max(flag_min_width, name_width(name) + 2.0f * flag_padding);
    Flag f = flag_of(line_x, top, name);
    if (f.x1 > right) {
        f.x1 = static_cast<float>(line_x);
        f.x0 = f.x1 - w;
    }
    return f;
}

// One point of slack on each side keeps a line that sits exactly on the strip's edge drawn.
bool visible(double x, const waveform::View& v) {
    return x >= v.left - 1.0 && x <= v.left + v.width + 1.0;
}

} // namespace

Flag flag_of(double line_x, float top, std::string_view name) {
    const float x = static_cast<float>(line_x);
    const float w = std::max(flag_min_width, name_width(name) + 2.0f * flag_padding);
    return {x, top, x + w, top + flag_height};
}

// Puts an invisible button over each visible flag, and over the dragged one even when it is
// off-screen, so the drag keeps its item. A press records the grab offset, dragging moves the
// marker within [0, duration], and on release a moved marker is re-sorted and marked unsaved.
void strip_handles(State& s, Transport& t, const waveform::View& v, float top) {
    const double d = t.duration();
    if (!(d > 0.0) || s.markers.empty()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const auto right = static_cast<float>(v.left + v.width);
    ImGui::PushID("marker_handles");
    // The drag refers to its marker by index. Markers are re-sorted only on release, so the index
    // stays valid for the whole drag.
    for (std::size_t i = 0; i < s.markers.size(); ++i) {
        Marker& m = s.markers[i];
        const double x = waveform::x_of(v, m.position, d);
        const bool held = s.drag && s.drag->marker == i;
        if (!visible(x, v) && !held) continue;
        const Flag f = placed(x, top, m.name, right);
        ImGui::PushID(static_cast<int>(i));
        ImGui::SetCursorScreenPos({f.x0, f.y0});
        ImGui::InvisibleButton("##handle", {f.x1 - f.x0, f.y1 - f.y0});
        if (ImGui::IsItemHovered() || ImGui::IsItemActive())
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (ImGui::IsItemActivated()) s.drag = HandleDrag{i, io.MouseClickedPos[0].x - x, false};
        if (held && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
            // The line follows the pointer as it was held, not the pointer's tip.
            const double to = waveform::t_of(v, io.MousePos.x - s.drag->grab_offset, d);
            m.position = std::clamp(to, 0.0, d);
            s.drag->moved = true;
        }
        if (ImGui::IsItemDeactivated() && s.drag && s.drag->marker == i) {
            if (s.drag->moved) {
                sort_markers(s.markers);
                s.unsaved = true;
            } else {
                t.seek(m.position); // a click on the flag goes to the marker
            }
            s.drag.reset();
        }
        ImGui::PopID();
    }
    ImGui::PopID();
    // Restores the cursor so that these buttons do not shift the layout of what follows.
    ImGui::SetCursorScreenPos(cursor);
}

// Draws the selected section as a tinted band with a stronger bar along its bottom. Then, for each
// visible marker, it draws a line and a flag placed the same way strip_handles places its buttons,
// so each flag lies under its button.
void strip_marks(const State& s, const Transport& t, const waveform::View& v, float top) {
    const double d = t.duration();
    if (!(d > 0.0) || s.markers.empty()) return;
    const theme::Palette& p = theme::of_ctx();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto left = static_cast<float>(v.left);
    const auto right = static_cast<float>(v.left + v.width);
    const float bottom = top + waveform::strip_height;

    const std::vector<Section> all = split(s.markers, d);
    // The band is drawn only when selected finds a section for the transport's current region.
    if (const auto i = selected(all, t.region_start(), t.region_end())) {
        const float x0 =
            std::clamp(static_cast<float>(waveform::x_of(v, all[*i].start, d)), left, right);
        // x1 is clamped to at least x0, so a section lying off one side collapses to zero width at
        // the edge instead of drawing reversed.
        const float x1 =
            std::clamp(static_cast<float>(waveform::x_of(v, all[*i].end, d)), x0, right);
        dl->AddRectFilled({x0, top}, {x1, bottom}, p.accent_blue.u32(0.16f));
        dl->AddRectFilled({x0, bottom - 3.0f}, {x1, bottom}, p.accent_blue.u32(0.9f));
    }

    theme::FontScope small(theme::TextStyle::Small);
    for (const Marker& m : s.markers) {
        const double x = waveform::x_of(v, m.position, d);
        if (!visible(x, v)) continue;
        const auto fx = static_cast<float>(x);
        dl->AddLine({fx, top}, {fx, bottom}, p.purple.u32(), 1.0f);
        const Flag f = placed(x, top, m.name, right);
        // Whether placed kept the flag on the right decides which corners are rounded, so the
        // square side always meets the line.
        const bool on_right = f.x0 >= fx - 0.5f;
        dl->AddRectFilled({f.x0, f.y0}, {f.x1, f.y1}, p.purple.u32(), 3.0f,
                          on_right ? ImDrawFlags_RoundCornersRight : ImDrawFlags_RoundCornersLeft);
        const ImVec2 size = ImGui::CalcTextSize(m.name.c_str());
        // Clipped on the GPU: clipping on the CPU would bend the glyphs' texture coordinates.
        dl->PushClipRect({f.x0, f.y0}, {f.x1 - flag_padding, f.y1}, true);
        dl->AddText({f.x0 + flag_padding, f.y0 + (flag_height - size.y) / 2.0f}, p.bg.u32(),
                    m.name.c_str());
        dl->PopClipRect();
    }
}

} // namespace pel::ui::sections
