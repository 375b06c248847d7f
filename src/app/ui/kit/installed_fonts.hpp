#pragma once
// Between the theme, which owns each context's installed fonts, and the font atlas, which builds
// and picks them. Private to the kit.

#include <pel/ui/kit/font_atlas.hpp>

#include <utility>
#include <vector>

namespace pel::ui::theme::detail {

using InstalledFonts = std::vector<std::pair<FontSpec, ImFont*>>;

// Clears `atlas` and adds every font of atlas_fonts() to it, rasterised for `pixels_per_point`.
InstalledFonts build_atlas(ImFontAtlas& atlas, float pixels_per_point);

// The fonts installed on `ctx`; null when the theme is not installed there.
const InstalledFonts* installed_fonts(ImGuiContext* ctx);

} // namespace pel::ui::theme::detail
