#pragma once
// Small widgets the panels and windows share. Needs theme::install on the context. [ui thread]

#include <string>
#include <string_view>

namespace pel::ui::widgets {

// A vertical line between two items of one row, 6 points clear of each.
void vertical_separator();

// Shows `text` in body text while the last item is hovered, also when it is disabled (a disabled
// button still says what it would do).
void tooltip(const char* text);

// While one with `quiet` set is alive, tooltip() shows nothing: a view under an open floating
// window (Help, Settings) keeps its hints down instead of leaving them over that window.
class QuietTooltips {
public:
    explicit QuietTooltips(bool quiet);
    ~QuietTooltips();
    QuietTooltips(const QuietTooltips&) = delete;
    QuietTooltips& operator=(const QuietTooltips&) = delete;

private:
    bool previous_;
};

// Text in the theme's error colour, wrapped at the window's edge unless a wrap position is
// already pushed.
void error_text(std::string_view text);

// A turning arc one frame high, in the text colour: work in progress.
void spinner(float radius = 7.0f);

// A line of link-coloured text, underlined under the pointer. `id` keeps links with equal texts
// apart. True when clicked.
bool link(std::string_view text, const char* id);

// `text` as it fits in `max_width` in the current font: whole when it fits, otherwise its
// beginning and its end around "…" (a file name keeps its extension). Never cuts a character.
std::string middle_ellipsis(std::string_view text, float max_width);

// A label cut to `max_width` with middle_ellipsis; the whole text is its tooltip when cut.
void fitted_label(std::string_view text, float max_width);

} // namespace pel::ui::widgets
