#pragma once
// Small widgets the panels and windows share. Needs theme::install on the context. [ui thread]

#include <string_view>

namespace pel::ui::widgets {

// A vertical line between two items of one row, 6 points clear of each.
void vertical_separator();

// Shows `text` in body text while the last item is hovered, also when it is disabled (a disabled
// button still says what it would do).
void tooltip(const char* text);

// Text in the theme's error colour, wrapped at the window's edge unless a wrap position is
// already pushed.
void error_text(std::string_view text);

// A turning arc one frame high, in the text colour: work in progress.
void spinner(float radius = 7.0f);

// A line of link-coloured text, underlined under the pointer. `id` keeps links with equal texts
// apart. True when clicked.
bool link(std::string_view text, const char* id);

} // namespace pel::ui::widgets
