/*
 * Draws card panels and themed widget wrappers on top of Dear ImGui. Calls to begin_card and
 * end_card must be paired. begin_card splits the window's draw list into two channels and draws
 * the content on the upper one. It also narrows the window's work and content rectangles to the
 * card's inner edge and opens a group. end_card closes the group and restores the rectangles. It
 * then paints the card's fill and border underneath, merges the channels, and reserves the card's
 * area. Open cards live on a file-level stack indexed by card_depth, so nested cards each have
 * their own splitter. The slider wrappers use the same two-channel layering to put a fill under
 * ImGui's slider.
 */
#include <pel/ui/kit/cards.hpp>

#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace pel::ui::theme {

namespace {

// What one open card carries from begin_card to end_card: where and how wide it is, and the two
// window edges it overrides so they can be put back.
struct CardFrame {
    ImDrawListSplitter splitter;
    ImDrawList* draw_list = nullptr;
    ImVec2 start;
    float width = 0.0f;
    float saved_work_max_x = 0.0f;
    float saved_content_max_x = 0.0f;
};

// Used as padding on every side of the content; twice this value is also the smallest card width,
// so the inner width never goes negative.
constexpr float card_margin = 12.0f;
constexpr float card_rounding = 8.0f;

// Cards nest; frames are kept between frames so their buffers are reused.
std::vector<std::unique_ptr<CardFrame>> card_stack;
// Number of cards currently open. Frames at or above this index in card_stack are idle and wait to
// be reused; the stack never shrinks.
std::size_t card_depth = 0;

// ImGui's Button and CalcTextSize need NUL-terminated strings, which a string_view does not
// promise, so the label is copied.
std::string label_text(std::string_view s) { return std::string(s); }

} // namespace

void begin_card() {
    // A frame is allocated only the first time this nesting depth is reached. unique_ptr keeps
    // each frame at one address when the vector reallocates.
    if (card_depth == card_stack.size()) card_stack.push_back(std::make_unique<CardFrame>());
    CardFrame& f = *card_stack[card_depth++];
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    f.draw_list = w->DrawList;
    f.start = ImGui::GetCursorScreenPos();
    // With only 10 pixels available the card is still 24 wide, so its inner right edge (start.x +
    // 12) is never left of where content starts.
    f.width = std::max(ImGui::GetContentRegionAvail().x, 2 * card_margin);
    // Content draws on the upper channel; the frame goes underneath once its height is known.
    f.splitter.Split(f.draw_list, 2);
    // Channel 1 is merged after channel 0, so content drawn now ends up above the frame painted
    // later.
    f.splitter.SetCurrentChannel(f.draw_list, 1);
    // Narrow the window's usable width so the content wraps and fills inside the margin.
    f.saved_work_max_x = w->WorkRect.Max.x;
    f.saved_content_max_x = w->ContentRegionRect.Max.x;
    // Both edges move so wrapped text and width-filling items stop card_margin short of the card's
    // right side. For example, start.x 100 and width 300 give an inner edge at 388.
    w->WorkRect.Max.x = w->ContentRegionRect.Max.x = f.start.x + f.width - card_margin;
    ImGui::SetCursorScreenPos({f.start.x + card_margin, f.start.y + card_margin});
    // The group makes the whole content one item, so end_card can read its bounding box.
    ImGui::BeginGroup();
}

void end_card() {
    IM_ASSERT(card_depth > 0 && "end_card without begin_card");
    // Cards close innermost first; the frame popped here is the one the matching begin_card
    // filled.
    CardFrame& f = *card_stack[--card_depth];
    ImGui::EndGroup();
    // Read right after EndGroup, before any other item replaces the last item rectangle.
    const ImVec2 content_max = ImGui::GetItemRectMax();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Restored before anything else is laid out, so items after the card get the full width again.
    w->WorkRect.Max.x = f.saved_work_max_x;
    w->ContentRegionRect.Max.x = f.saved_content_max_x;

    const Palette& p = of_ctx();
    // The card extends one margin below the content. For example, start.y 50 with content ending
    // at 130 gives a card from 50 to 142.
    const ImVec2 max{f.start.x + f.width, content_max.y + card_margin};
    f.splitter.SetCurrentChannel(f.draw_list, 0);
    f.draw_list->AddRectFilled(f.start, max, p.surface.u32(), card_rounding);
    // Insetting by half a pixel puts the 1-pixel outline on pixel centres, inside the filled area.
    f.draw_list->AddRect({f.start.x + 0.5f, f.start.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f},
                         p.border.u32(), card_rounding, 0, 1.0f);
    f.splitter.Merge(f.draw_list);

    // The cursor returns to the card's corner, and a Dummy of the card's full size is submitted so
    // layout moves past the card as a single item.
    ImGui::SetCursorScreenPos(f.start);
    ImGui::Dummy({f.width, max.y - f.start.y});
}

void card_title(std::string_view text) {
    FontScope semibold(Family::Semibold, 13.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, of_ctx().text_strong.vec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// Each dimension is the largest of the text plus frame padding on both sides, min_size, and
// spacing.interact_size. For example, 60-wide text with 8 padding gives 76 unless a minimum is
// larger. The `true` argument leaves any "##" suffix out of the measurement.
ImVec2 button_size(std::string_view label, ImVec2 min_size) {
    const std::string l = label_text(label);
    const ImVec2 text = ImGui::CalcTextSize(l.c_str(), nullptr, true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    return {std::max({text.x + 2 * pad.x, min_size.x, spacing.interact_size.x}),
            std::max({text.y + 2 * pad.y, min_size.y, spacing.interact_size.y})};
}

namespace {

// A semibold label in fbf1c7 on `fill`, lighter under the pointer and darker while pressed.
bool filled_button(std::string_view text, Color fill, ImVec2 min_size) {
    FontScope semibold(Family::Semibold, text_style(TextStyle::Button).size);
    ImGui::PushStyleColor(ImGuiCol_Button, fill.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, mix(fill, Color::hex(0xffffff), 0.12f).vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, mix(fill, Color::hex(0x000000), 0.15f).vec4());
    ImGui::PushStyleColor(ImGuiCol_Border, mix(fill, Color::hex(0x000000), 0.1f).vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, Color::hex(0xfbf1c7).vec4());
    const std::string l = label_text(text);
    const bool clicked = ImGui::Button(l.c_str(), button_size(text, min_size));
    // The count must match the five pushes above.
    ImGui::PopStyleColor(5);
    return clicked;
}

} // namespace

bool primary(std::string_view text, ImVec2 min_size) {
    return filled_button(text, of_ctx().accent_orange, min_size);
}

bool destructive(std::string_view text, ImVec2 min_size) {
    // Unlike primary, this colour is fixed and does not come from the palette.
    return filled_button(text, Color::hex(0xcc241d), min_size);
}

bool slider_float(const char* label, float* value, float min, float max, const char* format) {
    const Visuals& v = visuals_of_ctx(ImGui::GetCurrentContext());
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // The plain slider is used when the trailing fill is turned off. It is also used when the
    // window skips items, because then no item rectangle exists to measure.
    if (!v.slider_trailing_fill || w->SkipItems)
        return ImGui::SliderFloat(label, value, min, max, format);
    // The slider draws its outline, handle and text on top; its track and the fill go underneath.
    ImDrawListSplitter splitter;
    splitter.Split(w->DrawList, 2);
    splitter.SetCurrentChannel(w->DrawList, 1);
    const float frame_w = ImGui::CalcItemWidth(); // before the slider consumes the next width
    const ImVec4 clear{0, 0, 0, 0};
    // All three frame states are cleared because ImGui picks one by hover and active state; the
    // track drawn on channel 0 takes their place.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, clear);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, clear);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, clear);
    const bool changed = ImGui::SliderFloat(label, value, min, max, format);
    ImGui::PopStyleColor(3);
    const ImGuiStyle& st = ImGui::GetStyle();
    // The frame is the item minus its label.
    const ImVec2 frame_min = ImGui::GetItemRectMin();
    const ImVec2 frame_max{frame_min.x + frame_w, ImGui::GetItemRectMax().y};
    // The track uses the same state-dependent colour ImGui would have used, so only the fill
    // differs from a plain slider.
    const ImGuiCol track = ImGui::IsItemActive()    ? ImGuiCol_FrameBgActive
                           : ImGui::IsItemHovered() ? ImGuiCol_FrameBgHovered
                                                    : ImGuiCol_FrameBg;
    // Same handle geometry as ImGui's slider: a 2-pixel inset, the handle GrabMinSize wide.
    const float inset = 2.0f;
    // On a very narrow slider the handle shrinks. For example, frame_w 10 with GrabMinSize 12
    // gives a handle 6 wide and usable 0.
    const float grab = std::min(st.GrabMinSize, frame_w - 2 * inset);
    const float usable = frame_w - 2 * inset - grab;
    // An empty or reversed range gives 0, so there is no division by zero; out-of-range values pin
    // to an end. For example, min 0, max 10, value 2.5, frame_w 200 and grab 10 give usable 186
    // and handle_x = frame_min.x + 53.5.
    const float t = max > min ? std::clamp((*value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
    const float handle_x = frame_min.x + inset + grab / 2 + t * usable;
    splitter.SetCurrentChannel(w->DrawList, 0);
    w->DrawList->AddRectFilled(frame_min, frame_max, ImGui::GetColorU32(track), st.FrameRounding);
    // The fill stops at the handle's centre; only its left corners are rounded.
    w->DrawList->AddRectFilled(frame_min, {handle_x, frame_max.y}, v.selection_bg.u32(0.55f),
                               st.FrameRounding, ImDrawFlags_RoundCornersLeft);
    splitter.Merge(w->DrawList);
    return changed;
}

bool vslider_float(const char* label, ImVec2 size, float* value, float min, float max,
                   const char* format) {
    const Visuals& v = visuals_of_ctx(ImGui::GetCurrentContext());
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    if (!v.slider_trailing_fill || w->SkipItems)
        return ImGui::VSliderFloat(label, size, value, min, max, format);
    // As the horizontal one: outline, handle and text above; track and fill underneath.
    ImDrawListSplitter splitter;
    splitter.Split(w->DrawList, 2);
    splitter.SetCurrentChannel(w->DrawList, 1);
    const ImVec4 clear{0, 0, 0, 0};
    ImGui::PushStyleColor(ImGuiCol_FrameBg, clear);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, clear);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, clear);
    const bool changed = ImGui::VSliderFloat(label, size, value, min, max, format);
    ImGui::PopStyleColor(3);
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 frame_min = ImGui::GetItemRectMin();
    const ImVec2 frame_max{frame_min.x + size.x, frame_min.y + size.y};
    const ImGuiCol track = ImGui::IsItemActive()    ? ImGuiCol_FrameBgActive
                           : ImGui::IsItemHovered() ? ImGuiCol_FrameBgHovered
                                                    : ImGuiCol_FrameBg;
    // ImGui's vertical handle: a 2-pixel inset, GrabMinSize tall, the maximum at the top.
    const float inset = 2.0f;
    const float grab = std::min(st.GrabMinSize, size.y - 2 * inset);
    const float usable = size.y - 2 * inset - grab;
    const float t = max > min ? std::clamp((*value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
    // Measured from the top with 1 - t, so t = 1 puts the handle at frame_min.y + inset + grab /
    // 2.
    const float handle_y = frame_min.y + inset + grab / 2 + (1.0f - t) * usable;
    splitter.SetCurrentChannel(w->DrawList, 0);
    w->DrawList->AddRectFilled(frame_min, frame_max, ImGui::GetColorU32(track), st.FrameRounding);
    // The fill runs from the handle down to the bottom, where its corners are rounded.
    w->DrawList->AddRectFilled({frame_min.x, handle_y}, frame_max, v.selection_bg.u32(0.55f),
                               st.FrameRounding, ImDrawFlags_RoundCornersBottom);
    splitter.Merge(w->DrawList);
    return changed;
}

void align_right(float item_width) {
    ImGui::SameLine();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float right = ImGui::GetContentRegionMaxAbs().x;
    // std::max stops the cursor from moving back over the previous item on the line; if that item
    // already reaches past right - item_width, the next item follows it directly.
    w->DC.CursorPos.x = std::max(w->DC.CursorPos.x, right - item_width);
}

void add_space(float points) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Moves the cursor without submitting an item, so no ItemSpacing is added; negative values
    // move it up.
    w->DC.CursorPos.y += points;
}

void separator(float total) {
    // ImGui's separator has no spacing of its own: reserve `total` and draw in the middle.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Floor plus 0.5 centres the 1-pixel line on a pixel row. For example, cursor y 100.3 and
    // total 9 give y = 104.5.
    const float y = std::floor(w->DC.CursorPos.y + total / 2) + 0.5f;
    // Ends at WorkRect.Max.x, so inside a card the line stops at the inner margin.
    w->DrawList->AddLine({w->DC.CursorPos.x, y}, {w->WorkRect.Max.x, y},
                         ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    ImGui::Dummy({0.0f, total});
}

bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags) {
    // The list window takes its vertical padding from WindowPadding when it opens.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {spacing.menu_margin, spacing.menu_margin});
    const bool open = ImGui::BeginCombo(label, preview, flags);
    ImGui::PopStyleVar();
    return open;
}

bool begin_window(const char* title, bool* open, ImGuiWindowFlags flags) {
    const Visuals& v = visuals_of_ctx(ImGui::GetCurrentContext());
    // The colour is pushed only around Begin, so widgets inside the window keep the normal border
    // colour.
    ImGui::PushStyleColor(ImGuiCol_Border, v.window_stroke.vec4());
    const bool visible = ImGui::Begin(title, open, flags);
    ImGui::PopStyleColor();
    return visible;
}

void strong_text(std::string_view text) {
    FontScope semibold(Family::Semibold, text_style(TextStyle::Body).size);
    ImGui::PushStyleColor(ImGuiCol_Text, of_ctx().text_strong.vec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void weak_text(std::string_view text) {
    // Uses the style's disabled-text colour rather than a palette entry.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

} // namespace pel::ui::theme
