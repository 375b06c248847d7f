#pragma once
// The theme's drawing helpers: cards and their titles, the primary button, sliders with a
// trailing fill, spacing and alignment, combo boxes and windows in the theme's outline, strong
// and weak text. [ui thread]

#include <string_view>

#include <imgui.h>

namespace pel::ui::theme {

// Card frame: fill P.surface, 1 px outline P.border, radius 8, inner margin 12; as wide as the
// space available. Content goes between begin_card() and end_card().
void begin_card();
void end_card();
template <class Content> void card(Content&& content) {
    begin_card();
    content();
    end_card();
}

// The card's heading: semibold 13 pt in P.text_strong.
void card_title(std::string_view text);

// The main action of a view: semibold label in fbf1c7 on P.accent_orange. True when clicked.
bool primary(std::string_view text, ImVec2 min_size = {0.0f, 0.0f});

// An action that destroys something: semibold label in fbf1c7 on cc241d. True when clicked.
bool destructive(std::string_view text, ImVec2 min_size = {0.0f, 0.0f});

// Size of a button with this label in the current font, at least `min_size` and the minimum size
// of interactive widgets.
ImVec2 button_size(std::string_view label, ImVec2 min_size = {0.0f, 0.0f});

// ImGui::SliderFloat with the slider's trailing fill: the part of the track left of the handle is
// drawn in the selection colour, as the visuals ask. True when the value changed.
bool slider_float(const char* label, float* value, float min, float max, const char* format = "%.1f");

// ImGui::VSliderFloat with the trailing fill: the track from the bottom (the minimum) up to the
// handle is drawn in the selection colour. True when the value changed.
bool vslider_float(const char* label, ImVec2 size, float* value, float min, float max,
                   const char* format = "%.1f");

// Continues the current line with the next item's right edge at the right end of the space
// available (inside a card too, where ImGui::SameLine's offset counts from the group start).
void align_right(float item_width);

// Vertical space after the item spacing, as panels ask for it ("a space of 6").
void add_space(float points);

// Horizontal line taking `spacing` points of height in total (plus the usual item spacing).
void separator(float spacing);

// ImGui::BeginCombo whose list has the menu margin (8) instead of the window margin. Pair with
// ImGui::EndCombo() when it returns true.
bool begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);

// ImGui::Begin with the window outline of the theme (P.border_strong; widgets keep P.border).
// Pair with ImGui::End() whatever it returns, as with ImGui::Begin.
bool begin_window(const char* title, bool* open, ImGuiWindowFlags flags = 0);

// Text in the strong and weak text styles.
void strong_text(std::string_view text);
void weak_text(std::string_view text);

} // namespace pel::ui::theme
