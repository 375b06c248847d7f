// The waveform card: view buttons, then the strip with its bars, region and playhead.
#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>
#include <pel/audio/transport.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/panels/panels.hpp>
#include <pel/ui/panels/sections.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>

namespace pel::ui::waveform {

namespace {

// The magnifier is painted: this ImGui build cannot rasterise U+1F50D.
bool magnifier_button(const char* id, bool plus, bool enabled, const char* tooltip) {
    // Draws an unlabelled button, then paints over its rectangle a lens circle, a handle at 45°, a
    // minus bar, and a vertical bar as well when plus is set. The paint uses the text colour, or
    // the disabled text colour when the button is disabled.
    const float h = ImGui::GetFrameHeight();
    const ImVec2 size{std::max(theme::spacing.interact_size.x, h + 8.0f), h};
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(id, size);
    ImGui::EndDisabled();
    widgets::tooltip(tooltip);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImVec4 colour = ImGui::GetStyleColorVec4(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
    const ImU32 col = ImGui::ColorConvertFloat4ToU32(colour);
    const float r = h * 0.26f;
    // The lens centre is pulled up and to the left by 0.35 of its radius, so the lens and handle
    // together sit near the button's middle.
    const ImVec2 c{(a.x + b.x) / 2.0f - r * 0.35f, (a.y + b.y) / 2.0f - r * 0.35f};
    dl->AddCircle(c, r, col, 20, 1.5f);
    // k is cos 45°, which puts the handle's start on the circle at its lower right.
    const float k = 0.7071f;
    dl->AddLine({c.x + r * k, c.y + r * k}, {c.x + r * k + r * 0.9f, c.y + r * k + r * 0.9f}, col,
                2.0f);
    const float s = r * 0.5f;
    dl->AddLine({c.x - s, c.y}, {c.x + s, c.y}, col, 1.5f);
    if (plus) dl->AddLine({c.x, c.y - s}, {c.x, c.y + s}, col, 1.5f);
    return clicked;
}

bool button(const char* label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label, theme::button_size(label));
    ImGui::EndDisabled();
    return clicked;
}

// Each button maps the view as it was at the start of the frame to a new zoom and offset. The
// result is written both to v and to the caller's zoom and view_start, so the strip drawn below in
// this frame already uses it.
void controls(View& v, double& zoom, double& view_start, const Transport& t) {
    const double d = t.duration();
    // The zoom buttons keep the region's start in view, given as a fraction of the track. With no
    // track the fraction is 0.
    const double c = d > 0.0 ? t.region_start() / d : 0.0;
    const Buttons on = enabled(v, d);
    // The label shows the zoom as it was before any click in this frame.
    const double shown = v.zoom;
    auto set = [&](ZoomPan zp) {
        zoom = v.zoom = zp.zoom;
        view_start = v.view_start = zp.view_start;
    };
    // Every button judges from the view at the start of the frame.
    const View start = v;
    if (magnifier_button("##zoom_in", true, on.zoom_in, "Zoom in")) set(zoom_in(start, c));
    ImGui::SameLine();
    if (magnifier_button("##zoom_out", false, on.zoom_out, "Zoom out")) set(zoom_out(start, c));
    ImGui::SameLine();
    if (button("Fit track", on.fit_track)) set(fit_track());
    ImGui::SameLine();
    if (button("Fit region", on.fit_region))
        set(fit_region(start, t.region_start(), t.region_end(), d));
    widgets::vertical_separator();
    if (button("< Pan", on.pan_left)) set(pan_left(start));
    ImGui::SameLine();
    if (button("Pan >", on.pan_right)) set(pan_right(start));
    ImGui::SameLine();
    theme::FontScope mono(theme::TextStyle::Monospace);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(zoom_text(shown).c_str());
}

} // namespace

// Lays out the control row and then the strip. The caller keeps zoom, view_start and drag across
// frames, and marks and detail are optional layers drawn when they are not null.
void panel(Transport& t, std::span<const float> peaks, double& zoom, double& view_start,
           std::optional<Drag>& drag, Strip& strip, sections::State* marks, Detail* detail) {
    const theme::Palette& p = theme::of_ctx();
    const float W = ImGui::GetContentRegionAvail().x;
    // left is filled in only once the strip's screen position is known, after the controls row.
    View v{0.0, W, zoom, view_start};

    controls(v, zoom, view_start, t);

    // Strip.
    const ImVec2 a = ImGui::GetCursorScreenPos();
    v.left = a.x;
    const ImVec2 b{a.x + W, a.y + strip_height};
    // Before the strip's own item: a press on a marker's handle is the handle's.
    if (marks) sections::strip_handles(*marks, t, v, a.y);
    // At least one point wide, so that the strip's item exists even when the panel has no width.
    ImGui::InvisibleButton("##strip", {std::max(W, 1.0f), strip_height});
    if (detail) detail->begin();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, p.sunken.u32(), 2.0f);

    const double d = t.duration();
    // With no track the strip shows a prompt, and any drag in progress is dropped so it cannot
    // carry on into the next file.
    if (d <= 0.0 || peaks.empty()) {
        theme::FontScope f(theme::Family::Proportional, 14.0f);
        const char* text = "Open an audio file to begin";
        const ImVec2 size = ImGui::CalcTextSize(text);
        dl->AddText({a.x + (W - size.x) / 2.0f, a.y + (strip_height - size.y) / 2.0f},
                    p.border_strong.u32(), text);
        drag.reset();
        return;
    }

    // The bars come from one picture, tinted in the region colours: three quads at most
    // instead of a line per bar, which a software renderer would otherwise fill every frame.
    if (detail) detail->wheel(v, zoom, view_start, d);
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    // Columns from detail replace the peak bars whenever detail supplies a texture.
    const std::optional<ImTextureID> samples =
        detail ? detail->samples(v, peaks.size(), scale) : std::nullopt;
    const ImTextureID bars = samples ? *samples : strip.texture(peaks, v, scale);
    const float rs = std::clamp(static_cast<float>(x_of(v, t.region_start(), d)), a.x, b.x);
    const float re = std::clamp(static_cast<float>(x_of(v, t.region_end(), d)), rs, b.x);
    // Each piece samples the same horizontal slice of the picture that it covers on screen, so the
    // three tints join without a seam. Example: with W 800 and a region spanning 200 to 400 from
    // the strip's left, the middle piece samples u from 0.25 to 0.5.
    auto piece = [&](float x0, float x1, ImU32 colour) {
        if (x1 <= x0 || W <= 0.0f) return;
        dl->AddImage(bars, {x0, a.y}, {x1, b.y}, {(x0 - a.x) / W, 0.0f}, {(x1 - a.x) / W, 1.0f},
                     colour);
    };
    piece(a.x, rs, p.border_strong.u32());
    piece(rs, re, p.blue.u32());
    piece(re, b.x, p.border_strong.u32());
    // Markers draw over the bars, and under the region edges and the playhead.
    if (marks) sections::strip_marks(*marks, t, v, a.y);
    auto line = [&](double time, ImU32 colour, float width) {
        const float x = static_cast<float>(x_of(v, time, d));
        if (x >= a.x - 1.0f && x <= b.x + 1.0f) dl->AddLine({x, a.y}, {x, b.y}, colour, width);
    };
    if (detail) detail->hold_band(t, v, a, b);
    line(t.region_start(), p.green.u32(), 1.5f);
    line(t.region_end(), p.red.u32(), 1.5f);
    line(t.position(), p.text_alt.u32(), 2.0f);
    if (detail) detail->ruler_and_hover(v, a, b, d, ImGui::IsItemHovered() || ImGui::IsItemActive());

    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        // The resize cursor shows when the pointer is within grab_tolerance of either region edge,
        // which is the same test begin_drag uses to pick an edge.
        const double dist = edge_distance(v, io.MousePos.x, t.region_start(), t.region_end(), d);
        ImGui::SetMouseCursor(dist <= grab_tolerance ? ImGuiMouseCursor_ResizeEW
                                                     : ImGuiMouseCursor_TextInput);
    }

    // Pressing the strip makes it the active item, which takes keyboard focus from any text
    // field, so the plain-key shortcuts work again at once.
    if (ImGui::IsItemActive() && !drag && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        // The gesture belongs where the button went down, not where the drag was recognised.
        drag = begin_drag(v, io.MouseClickedPos[0].x, t.region_start(), t.region_end(), d);
        drag->play_position = t.position();
    }
    if (drag && ImGui::IsItemActive()) {
        // The region is recomputed from the drag's kind on every frame, and set_region is called
        // only when it changes.
        const Region r = drag_to(*drag, v, io.MousePos.x, {t.region_start(), t.region_end()}, d);
        if (r.start != t.region_start() || r.end != t.region_end()) {
            t.set_region(r.start, r.end);
        }
    }
    // A release with no drag was a click, so it seeks. A release after a drag settles playback
    // against the new region, passing false only when the end edge was dragged.
    if (ImGui::IsItemDeactivated()) {
        if (!drag)
            t.seek(click_target(v, io.MousePos.x, d));
        else
            region_change::settle(t, drag->play_position, drag->kind != Drag::Kind::EndEdge);
        drag.reset();
    }
}

} // namespace pel::ui::waveform
