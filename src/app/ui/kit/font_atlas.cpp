#include <pel/ui/kit/font_atlas.hpp>

#include "icon_glyphs.hpp"
#include "installed_fonts.hpp"

#include <pel/ui/kit/fonts.hpp>

#include <imgui_freetype.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace pel::ui::theme {

namespace {

constexpr std::array<FontSpec, 12> atlas_font_table{{
    {Family::Proportional, 11.0f},
    {Family::Proportional, 13.5f},
    {Family::Proportional, 16.0f},
    {Family::Proportional, 18.0f},
    {Family::Semibold, 13.0f},
    {Family::Semibold, 13.5f},
    {Family::Semibold, 14.0f},
    {Family::Semibold, 15.0f},
    {Family::Semibold, 18.0f},
    {Family::Semibold, 30.0f},
    {Family::Monospace, 13.0f},
    {Family::Monospace, 17.0f},
}};

// Latin, punctuation, arrows, maths, the rest of Miscellaneous Technical, geometric shapes (play),
// the gear's neighbours and check marks. ImGui only rasterises code points listed here, once per
// atlas size, so the list stays short. The transport symbols and the gear are drawn by
// icon_glyphs and are not taken from the fonts.
const ImWchar glyph_ranges[] = {
    0x0020, 0x024F, // Basic Latin, Latin-1, Latin Extended-A and -B
    0x2000, 0x206F, // General Punctuation
    0x2070, 0x209F, // superscripts and subscripts
    0x20AC, 0x20AC, // euro sign
    0x2190, 0x21FF, // Arrows
    0x2200, 0x22FF, // Mathematical Operators
    0x2300, 0x23E8, // Miscellaneous Technical, around ⏩ ⏪ ⏮ ⏸ ⏹
    0x23EB, 0x23ED, //
    0x23EF, 0x23F7, //
    0x23FA, 0x23FF, //
    0x25A0, 0x25FF, // Geometric Shapes
    0x2690, 0x2698, // the gear's neighbours
    0x269A, 0x269F, //
    0x2713, 0x2718, // check marks and crosses
    0xFFFD, 0xFFFD, // replacement character
    0,
};

std::vector<std::string_view> family_fonts(Family f) {
    switch (f) {
    case Family::Proportional: return fonts::proportional_family();
    case Family::Monospace: return fonts::monospace_family();
    case Family::Semibold: return fonts::semibold_family();
    }
    return fonts::proportional_family();
}

// Height of ascender plus descender per em. ImGui's FreeType builder sizes a font by that height,
// so fonts with tall line metrics (the symbol fonts) would come out with a small em; merged fonts
// are sized to share the em of the family's first font instead.
float height_per_em(const fonts::EmbeddedFont& f) {
    static std::vector<std::pair<std::string_view, float>> cache;
    for (const auto& [name, value] : cache)
        if (name == f.name) return value;
    float value = 1.0f;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, f.data.data(), static_cast<FT_Long>(f.data.size()), 0,
                               &face) == 0) {
            if (face->units_per_EM > 0 && face->ascender - face->descender > 0)
                value = static_cast<float>(face->ascender - face->descender) /
                        static_cast<float>(face->units_per_EM);
            FT_Done_Face(face);
        }
        FT_Done_FreeType(library);
    }
    cache.emplace_back(f.name, value);
    return value;
}

// The fonts of one family at one size as the atlas takes them: the first font sized by the
// text size, the rest merged into it at the same em.
void add_family_configs(std::vector<ImFontConfig>& out, Family family, float size,
                        float pixels_per_point) {
    bool first = true;
    float em_pixels = 0.0f;
    for (auto name : family_fonts(family)) {
        const fonts::EmbeddedFont* f = fonts::find(name);
        if (!f) continue;
        // The rasteriser takes whole pixel heights; whole line heights also keep every line of
        // wrapped text on the pixel grid.
        float pixels = std::round(size * pixels_per_point);
        if (first)
            em_pixels = pixels / height_per_em(*f);
        else
            pixels = std::max(1.0f, std::round(em_pixels * height_per_em(*f)));
        ImFontConfig cfg;
        cfg.FontData = const_cast<unsigned char*>(f->data.data());
        cfg.FontDataSize = static_cast<int>(f->data.size());
        cfg.FontDataOwnedByAtlas = false; // the bytes live in the program image
        cfg.SizePixels = pixels;
        cfg.GlyphRanges = glyph_ranges;
        cfg.MergeMode = !first;
        cfg.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
        std::snprintf(cfg.Name, sizeof cfg.Name, "%.*s %.1f", static_cast<int>(name.size()),
                      name.data(), static_cast<double>(size));
        out.push_back(cfg);
        first = false;
    }
}

std::vector<ImFontConfig> atlas_configs(float pixels_per_point) {
    std::vector<ImFontConfig> configs;
    for (const FontSpec& spec : atlas_font_table)
        add_family_configs(configs, spec.family, spec.size, pixels_per_point);
    return configs;
}

// An atlas shared by several contexts (ImGui::CreateContext(atlas)) holds these fonts from the
// first install on; rasterising is most of an install's cost, so it is kept as it is.
bool holds(const ImFontAtlas& atlas, const std::vector<ImFontConfig>& configs) {
    if (atlas.ConfigData.Size != static_cast<int>(configs.size())) return false;
    for (int i = 0; i < atlas.ConfigData.Size; ++i) {
        const ImFontConfig& have = atlas.ConfigData[i];
        const ImFontConfig& want = configs[static_cast<std::size_t>(i)];
        // The atlas may keep a copy of the font bytes; the name and size say which font it is.
        if (std::strcmp(have.Name, want.Name) != 0 || have.FontDataSize != want.FontDataSize ||
            have.SizePixels != want.SizePixels ||
            have.MergeMode != want.MergeMode || have.GlyphRanges != want.GlyphRanges ||
            have.FontBuilderFlags != want.FontBuilderFlags)
            return false;
    }
    return atlas.FontBuilderIO == ImGuiFreeType::GetBuilderForFreeType();
}

} // namespace

std::span<const FontSpec> atlas_fonts() { return atlas_font_table; }

ImFont* font(Family family, float size) {
    const detail::InstalledFonts* installed = detail::installed_fonts(ImGui::GetCurrentContext());
    if (!installed) return nullptr; // ImGui::PushFont(nullptr) falls back to the default font
    ImFont* best = nullptr;
    float best_distance = 0.0f;
    for (const auto& [spec, f] : *installed) {
        if (spec.family != family) continue;
        const float d = std::fabs(spec.size - size);
        if (!best || d < best_distance) {
            best = f;
            best_distance = d;
        }
    }
    return best;
}

ImFont* font(TextStyle style) {
    const TextStyleSpec spec = text_style(style);
    return font(spec.family, spec.size);
}

detail::InstalledFonts detail::build_atlas(ImFontAtlas& atlas, float pixels_per_point) {
    const std::vector<ImFontConfig> configs = atlas_configs(pixels_per_point);
    if (!holds(atlas, configs)) {
        atlas.Clear();
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        struct Icon {
            int rect;
            ImWchar c;
            icons::Box box;
        };
        std::vector<Icon> drawn;
        for (const ImFontConfig& cfg : configs) {
            ImFont* f = atlas.AddFont(&cfg);
            if (cfg.MergeMode) continue;
            for (ImWchar c : icons::code_points()) {
                const icons::Box b = icons::box(c, cfg.SizePixels);
                drawn.push_back({atlas.AddCustomRectFontGlyph(f, c, b.width, b.height, b.advance,
                                                              b.offset),
                                 c, b});
            }
        }
        // Built here rather than when the renderer asks, so the symbols can be drawn into it.
        atlas.Build();
        for (const Icon& icon : drawn) {
            const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(icon.rect);
            icons::paint(icon.c, icon.box, atlas.TexPixelsAlpha8 + r->Y * atlas.TexWidth + r->X,
                         atlas.TexWidth);
        }
    }
    // Each family starts with an unmerged font, in table order.
    InstalledFonts fonts;
    for (const ImFontConfig& cfg : atlas.ConfigData)
        if (!cfg.MergeMode)
            fonts.emplace_back(atlas_font_table[fonts.size()], cfg.DstFont);
    return fonts;
}

} // namespace pel::ui::theme
