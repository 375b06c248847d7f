#include <pel/ui/kit/fonts.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pel::ui::theme {
namespace {

struct PaletteRow {
    const char* name;
    Color Palette::*entry;
    std::uint32_t light;
    std::uint32_t dark;
};

TEST(Palette, EveryEntryHasItsLightAndDarkValue) {
    const std::vector<PaletteRow> rows{
        {"bg", &Palette::bg, 0xf5eed9, 0x32302f},
        {"surface", &Palette::surface, 0xfaf4e3, 0x3c3836},
        {"sunken", &Palette::sunken, 0xfcf9ee, 0x1d2021},
        {"control", &Palette::control, 0xe9dfc6, 0x504945},
        {"control_hover", &Palette::control_hover, 0xd9cdb1, 0x665c54},
        {"control_active", &Palette::control_active, 0xc5b89c, 0x7c6f64},
        {"border", &Palette::border, 0xded3b9, 0x504945},
        {"border_strong", &Palette::border_strong, 0xc6b99b, 0x665c54},
        {"text_strong", &Palette::text_strong, 0x282828, 0xfbf1c7},
        {"text", &Palette::text, 0x3c3836, 0xebdbb2},
        {"text_alt", &Palette::text_alt, 0x665c54, 0xfbf1c7},
        {"red", &Palette::red, 0x9d0006, 0xfb4934},
        {"green", &Palette::green, 0x79740e, 0xb8bb26},
        {"yellow", &Palette::yellow, 0xb57614, 0xfabd2f},
        {"blue", &Palette::blue, 0x076678, 0x83a598},
        {"purple", &Palette::purple, 0x8f3f71, 0xd3869b},
        {"orange", &Palette::orange, 0xaf3a03, 0xfe8019},
        {"accent_red", &Palette::accent_red, 0xcc241d, 0xcc241d},
        {"accent_blue", &Palette::accent_blue, 0x458588, 0x458588},
        {"accent_orange", &Palette::accent_orange, 0xd65d0e, 0xd65d0e},
    };
    ASSERT_EQ(rows.size() * sizeof(Color), sizeof(Palette)) << "a palette entry has no row";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ((light_palette.*r.entry).rgb(), r.light);
        EXPECT_EQ((dark_palette.*r.entry).rgb(), r.dark);
    }
    EXPECT_EQ(&palette(false), &light_palette);
    EXPECT_EQ(&palette(true), &dark_palette);
}

TEST(Palette, ColourConversionsKeepChannels) {
    const Color c = Color::hex(0xd65d0e);
    EXPECT_EQ(c.r, 0xd6);
    EXPECT_EQ(c.g, 0x5d);
    EXPECT_EQ(c.b, 0x0e);
    EXPECT_EQ(c.u32(), IM_COL32(0xd6, 0x5d, 0x0e, 0xff));
}

TEST(ThemeChoice, SystemFollowsTheDesktopAndTheOthersIgnoreIt) {
    EXPECT_TRUE(dark_in_effect(ThemeChoice::System, true));
    EXPECT_FALSE(dark_in_effect(ThemeChoice::System, false));
    EXPECT_TRUE(dark_in_effect(ThemeChoice::Dark, false));
    EXPECT_FALSE(dark_in_effect(ThemeChoice::Light, true));
}

TEST(TextStyles, SizesAndFamilies) {
    EXPECT_EQ(text_style(TextStyle::Heading), (TextStyleSpec{18.0f, Family::Semibold}));
    EXPECT_EQ(text_style(TextStyle::Body), (TextStyleSpec{13.5f, Family::Proportional}));
    EXPECT_EQ(text_style(TextStyle::Button), (TextStyleSpec{13.5f, Family::Proportional}));
    EXPECT_EQ(text_style(TextStyle::Monospace), (TextStyleSpec{13.0f, Family::Monospace}));
    EXPECT_EQ(text_style(TextStyle::Small), (TextStyleSpec{11.0f, Family::Proportional}));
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
        ASSERT_GT(f->data.size(), 10000u);
        // sfnt magic: TrueType outlines (00 01 00 00) or CFF outlines ("OTTO").
        const std::string magic(reinterpret_cast<const char*>(f->data.data()), 4);
        EXPECT_TRUE(magic == std::string("\0\1\0\0", 4) || magic == "OTTO");
    }
    EXPECT_EQ(fonts::find("Ubuntu"), nullptr);
    EXPECT_EQ(fonts::all().size(), 6u);
}

TEST(Visuals, WidgetStatesFollowThePalette) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const Palette& p = palette(dark);
        const Visuals v = visuals(p, dark);
        EXPECT_EQ(v.dark, dark);
        EXPECT_EQ(v.noninteractive, (WidgetVisuals{p.bg, p.bg, 1, p.border, 1, p.text, 6}));
        EXPECT_EQ(v.inactive, (WidgetVisuals{p.control, p.control, 1, p.border, 1, p.text, 6}));
        EXPECT_EQ(v.hovered, (WidgetVisuals{p.control_hover, p.control_hover, 1, p.border_strong,
                                            1.5f, p.text_strong, 6}));
        EXPECT_EQ(v.active, (WidgetVisuals{p.control_active, p.control_active, 1, p.border_strong,
                                           1.5f, p.text_strong, 6}));
        EXPECT_EQ(v.open, (WidgetVisuals{p.control_hover, p.control_hover, 1, p.border_strong, 1,
                                         p.text_strong, 6}));
        EXPECT_EQ(v.selection_bg, p.accent_blue);
        EXPECT_EQ(v.selection_stroke, Color::hex(0xfbf1c7));
        EXPECT_EQ(v.selection_stroke_width, 1.0f);
        EXPECT_EQ(v.hyperlink, p.blue);
        EXPECT_EQ(v.warn_text, p.yellow);
        EXPECT_EQ(v.error_text, p.red);
        EXPECT_EQ(v.faint_bg, p.surface);
        EXPECT_EQ(v.code_bg, p.surface);
        EXPECT_EQ(v.extreme_bg, p.sunken);
        EXPECT_EQ(v.window_fill, p.bg);
        EXPECT_EQ(v.panel_fill, p.bg);
        EXPECT_EQ(v.window_stroke, p.border_strong);
        EXPECT_EQ(v.window_stroke_width, 1.0f);
        EXPECT_EQ(v.window_rounding, 10.0f);
        EXPECT_EQ(v.menu_rounding, 8.0f);
        EXPECT_EQ(v.text_cursor, p.orange);
        EXPECT_TRUE(v.slider_trailing_fill);
    }
}

TEST(Visuals, ImGuiColoursComeFromTheVisuals) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const Palette& p = palette(dark);
        ImGuiStyle st;
        apply(visuals(p, dark), st);
        auto rgb = [&](ImGuiCol c) {
            const ImVec4 v = st.Colors[c];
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
    EXPECT_FLOAT_EQ(std::round(text_style(TextStyle::Body).size) + 2 * st.FramePadding.y, 26.0f);
    EXPECT_EQ(spacing.menu_margin, 8.0f);
    EXPECT_EQ(spacing.interact_size.x, 40.0f);
}

} // namespace
} // namespace pel::ui::theme
