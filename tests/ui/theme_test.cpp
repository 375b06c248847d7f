/*
 * Checks the theme kit's fixed values: how colour channels pack, how a theme choice combines with
 * the desktop's dark flag, that every text style has a matching atlas font, the font fallback
 * orders and embedded font data, and that the ImGui style takes its colours, rounding and spacing
 * from the palette and spacing constants.
 */
#include <pel/ui/kit/fonts.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pel::ui::theme {
namespace {

TEST(Palette, ColourConversionsKeepChannels) {
    // 0xd65d0e splits into r 0xd6, g 0x5d and b 0x0e, and u32 packs these with full alpha 0xff.
    const Color c = Color::hex(0xd65d0e);
    EXPECT_EQ(c.r, 0xd6);
    EXPECT_EQ(c.g, 0x5d);
    EXPECT_EQ(c.b, 0x0e);
    EXPECT_EQ(c.u32(), IM_COL32(0xd6, 0x5d, 0x0e, 0xff));
}

// Only System consults the desktop flag; Dark and Light are each paired with the opposite flag to
// show the flag is ignored.
TEST(ThemeChoice, SystemFollowsTheDesktopAndTheOthersIgnoreIt) {
    EXPECT_TRUE(dark_in_effect(ThemeChoice::System, true));
    EXPECT_FALSE(dark_in_effect(ThemeChoice::System, false));
    EXPECT_TRUE(dark_in_effect(ThemeChoice::Dark, false));
    EXPECT_FALSE(dark_in_effect(ThemeChoice::Light, true));
}

TEST(TextStyles, EveryTextStyleIsInTheAtlas) {
    for (TextStyle s : {TextStyle::Heading, TextStyle::Body, TextStyle::Button, TextStyle::Monospace,
                        TextStyle::Small}) {
        const TextStyleSpec spec = text_style(s);
        bool found = false;
        for (const FontSpec& f : atlas_fonts())
            found = found || (f.family == spec.family && f.size == spec.size);
        EXPECT_TRUE(found) << spec.size;
    }
}

TEST(Fonts, FamiliesKeepTheApplicationFontFirstAndMathLast) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(fonts::proportional_family(),
              (V{"Inter", "NotoSansSymbols2", "NotoSansSymbols", "NotoSansMath"}));
    EXPECT_EQ(fonts::monospace_family(),
              (V{"JetBrainsMono", "NotoSansSymbols2", "NotoSansSymbols", "NotoSansMath"}));
    EXPECT_EQ(fonts::semibold_family(), (V{"InterSemiBold", "Inter", "NotoSansSymbols2",
                                           "NotoSansSymbols", "NotoSansMath"}));
}

TEST(Fonts, EmbeddedFilesAreRealFonts) {
    for (auto name : {"Inter", "InterSemiBold", "JetBrainsMono", "NotoSansMath", "NotoSansSymbols2",
                      "NotoSansSymbols"}) {
        SCOPED_TRACE(name);
        const fonts::EmbeddedFont* f = fonts::find(name);
        ASSERT_NE(f, nullptr);
        // More than 10000 bytes rules out empty or truncated embeds before the header is read.
        ASSERT_GT(f->data.size(), 10000u);
        // sfnt magic: TrueType outlines (00 01 00 00) or CFF outlines ("OTTO").
        const std::string magic(reinterpret_cast<const char*>(f->data.data()), 4);
        EXPECT_TRUE(magic == std::string("\0\1\0\0", 4) || magic == "OTTO");
    }
    // A name that is not embedded gives null, and all() must list exactly the six names checked
    // above.
    EXPECT_EQ(fonts::find("Ubuntu"), nullptr);
    EXPECT_EQ(fonts::all().size(), 6u);
}

TEST(Visuals, ImGuiColoursComeFromTheVisuals) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const Palette& p = palette(dark);
        ImGuiStyle st;
        apply(visuals(p, dark), st);
        auto rgb = [&](ImGuiCol c) {
            const ImVec4 v = st.Colors[c];
            // Each float channel is scaled back to 0 to 255 and rounded by adding 0.5, so 0.839 *
            // 255 = 213.9 becomes 214.
            return Color{static_cast<std::uint8_t>(v.x * 255 + 0.5f),
                         static_cast<std::uint8_t>(v.y * 255 + 0.5f),
                         static_cast<std::uint8_t>(v.z * 255 + 0.5f)};
        };
        EXPECT_EQ(rgb(ImGuiCol_WindowBg), p.bg);
        EXPECT_EQ(rgb(ImGuiCol_PopupBg), p.bg);
        EXPECT_EQ(rgb(ImGuiCol_Text), p.text);
        EXPECT_EQ(rgb(ImGuiCol_FrameBg), p.sunken);
        EXPECT_EQ(rgb(ImGuiCol_Button), p.control);
        EXPECT_EQ(rgb(ImGuiCol_ButtonHovered), p.control_hover);
        EXPECT_EQ(rgb(ImGuiCol_ButtonActive), p.control_active);
        EXPECT_EQ(rgb(ImGuiCol_Border), p.border);
        EXPECT_EQ(rgb(ImGuiCol_TextSelectedBg), p.accent_blue);
        EXPECT_EQ(rgb(ImGuiCol_TableRowBgAlt), p.surface);
        EXPECT_EQ(st.WindowRounding, 10.0f);
        EXPECT_EQ(st.PopupRounding, 8.0f);
        EXPECT_EQ(st.FrameRounding, 6.0f);
        EXPECT_EQ(st.FrameBorderSize, 1.0f);
    }
}

TEST(Spacing, WidgetsReachTheMinimumHeightWithBodyText) {
    ImGuiStyle st;
    style(st);
    EXPECT_EQ(st.ItemSpacing.x, 8.0f);
    EXPECT_EQ(st.ItemSpacing.y, 8.0f);
    EXPECT_EQ(st.WindowPadding.x, 14.0f);
    EXPECT_EQ(st.WindowPadding.y, 14.0f);
    EXPECT_EQ(st.FramePadding.x, 10.0f);
    // Rounded body text size plus top and bottom frame padding must come to 26, so changing the
    // body size also means changing FramePadding.y.
    EXPECT_FLOAT_EQ(std::round(text_style(TextStyle::Body).size) + 2 * st.FramePadding.y, 26.0f);
    EXPECT_EQ(spacing.menu_margin, 8.0f);
    EXPECT_EQ(spacing.interact_size.x, 40.0f);
}

} // namespace
} // namespace pel::ui::theme
