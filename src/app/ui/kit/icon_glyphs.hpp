#pragma once
// The transport symbols and the gear, drawn by the program into the font atlas at every text
// size. The symbol fonts draw them far below the size asked for (the media symbols about half an
// em, the gear as a small sun); as glyphs of their own they stay text for every label, button
// and size. Private to the kit.

#include <imgui.h>

#include <span>

namespace pel::ui::theme::icons {

// The code points drawn here; the fonts' own glyphs for them are left out of the atlas.
std::span<const ImWchar> code_points();

// The glyph's box in pixels for a font `font_pixels` high, where it sits in the line (from the
// line's top left) and how far it advances.
struct Box {
    int width = 0;
    int height = 0;
    ImVec2 offset;
    float advance = 0.0f;
};
Box box(ImWchar c, float font_pixels);

// Coverage 0..255 of `c` drawn into its box, rows `stride` bytes apart.
void paint(ImWchar c, const Box& b, unsigned char* pixels, int stride);

} // namespace pel::ui::theme::icons
