#pragma once
// Between the theme, which owns each context's installed fonts, and the font atlas, which builds
// and picks them. Private to the kit.

#include <pel/ui/kit/font_atlas.hpp>

#include <utility>
#include <vector>

namespace pel::ui::theme::detail {

using InstalledFonts = std::vector<std::pair<FontSpec, ImFont*>>;

// Adds every font of atlas_fonts() to `atlas`, rasterised for `pixels_per_point`, after clearing
// it; an atlas shared between contexts that already holds exactly these fonts is kept.
InstalledFonts build_atlas(ImFontAtlas& atlas, float pixels_per_point);

// The fonts installed on `ctx`; null when the theme is not installed there.
const InstalledFonts* installed_fonts(ImGuiContext* ctx);

} // namespace pel::ui::theme::detail
