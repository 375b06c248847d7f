#pragma once
// The two numeric entry widgets the practice cards share. Both empty themselves when clicked
// and take what was typed when they lose keyboard focus (Enter, or a click elsewhere).
// Call between ImGui::NewFrame and ImGui::Render. [ui thread]

#include <cstdint>
#include <optional>
#include <pel/ui/kit/fields.hpp>
#include <string>
#include <string_view>

namespace pel::ui::widgets {

/// "-", an integer text field `width` points wide, "+", in one row. Returns the new value,
/// kept in lo..hi, when a button was clicked or typed text was committed this frame; rejected
/// text returns nothing and the field shows `current` again. `id` must be unique in the window.
std::optional<std::int64_t> int_field(const char* id, FieldState& field, std::int64_t current,
                                      std::int64_t lo, std::int64_t hi, std::int64_t step,
                                      float width);

/// A caption in the small text style, centred over the number of the int_field `width` wide
/// that follows it on the next line (not over its "-").
void int_field_caption(const char* caption, float width);

/// A free-text field showing `display` while idle. When it gains focus `current` becomes the
/// field's snapshot; when it loses focus the typed text is returned for the caller to read.
std::optional<std::string> text_field(const char* id, FieldState& field, std::string_view display,
                                      float width, double current);

} // namespace pel::ui::widgets
