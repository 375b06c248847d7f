#pragma once
// The application's look on top of Dear ImGui: colours, spacing and visuals, the light and dark
// choice, and installing all of it on a context. Fonts are in font_atlas.hpp, the drawing
// helpers in cards.hpp.
//
// [SECTION] Colours and palettes
// [SECTION] Spacing and widget visuals
// [SECTION] Theme preference (system / light / dark)
// [SECTION] Installing the theme on a context
//
// Everything here runs on the ui thread.

#include <cstdint>
#include <functional>

#include <pel/core/theme_choice.hpp>

#include <imgui.h>

namespace pel::ui::theme {

// [SECTION] Colours and palettes

struct Color {
    std::uint8_t r = 0, g = 0, b = 0;

    static constexpr Color hex(std::uint32_t rgb) {
        return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                static_cast<std::uint8_t>(rgb)};
    }
    constexpr std::uint32_t rgb() const {
        return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | std::uint32_t{b};
    }
    ImVec4 vec4(float alpha = 1.0f) const { return {r / 255.0f, g / 255.0f, b / 255.0f, alpha}; }
    ImU32 u32(float alpha = 1.0f) const { return ImGui::ColorConvertFloat4ToU32(vec4(alpha)); }
    friend constexpr bool operator==(Color, Color) = default;
};

// Twenty opaque colours; panels name their colours by these entries.
struct Palette {
    Color bg;             // window and panel background, non-interactive widgets
    Color surface;        // faint background, code background, top bar, cards
    Color sunken;         // text-entry fields and other sunken areas
    Color control;        // interactive widgets at rest
    Color control_hover;  // hovered and open widgets
    Color control_active; // pressed widgets
    Color border;         // outline of resting widgets
    Color border_strong;  // outline of hovered, pressed and open widgets; window outline
    Color text_strong;    // emphasised text
    Color text;           // ordinary text
    Color text_alt;       // extra text colour for panels
    Color red;            // error text
    Color green;
    Color yellow;         // warning text
    Color blue;           // hyperlinks
    Color purple;
    Color orange;         // text cursor
    Color accent_red;
    Color accent_blue;    // selection background
    Color accent_orange;  // primary button fill

    friend constexpr bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr Palette light_palette{
    Color::hex(0xf5eed9), Color::hex(0xfaf4e3), Color::hex(0xfcf9ee), Color::hex(0xe9dfc6),
    Color::hex(0xd9cdb1), Color::hex(0xc5b89c), Color::hex(0xded3b9), Color::hex(0xc6b99b),
    Color::hex(0x282828), Color::hex(0x3c3836), Color::hex(0x665c54), Color::hex(0x9d0006),
    Color::hex(0x79740e), Color::hex(0xb57614), Color::hex(0x076678), Color::hex(0x8f3f71),
    Color::hex(0xaf3a03), Color::hex(0xcc241d), Color::hex(0x458588), Color::hex(0xd65d0e),
};

inline constexpr Palette dark_palette{
    Color::hex(0x32302f), Color::hex(0x3c3836), Color::hex(0x1d2021), Color::hex(0x504945),
    Color::hex(0x665c54), Color::hex(0x7c6f64), Color::hex(0x504945), Color::hex(0x665c54),
    Color::hex(0xfbf1c7), Color::hex(0xebdbb2), Color::hex(0xfbf1c7), Color::hex(0xfb4934),
    Color::hex(0xb8bb26), Color::hex(0xfabd2f), Color::hex(0x83a598), Color::hex(0xd3869b),
    Color::hex(0xfe8019), Color::hex(0xcc241d), Color::hex(0x458588), Color::hex(0xd65d0e),
};

constexpr const Palette& palette(bool dark) { return dark ? dark_palette : light_palette; }

// The colour a fraction `t` of the way from `a` to `b`, channel by channel.
Color mix(Color a, Color b, float t);

// [SECTION] Spacing and widget visuals

struct Spacing {
    ImVec2 item_spacing{8.0f, 8.0f};
    ImVec2 button_padding{10.0f, 5.0f};
    ImVec2 interact_size{40.0f, 26.0f}; // minimum size of interactive widgets
    float window_margin = 14.0f;
    float menu_margin = 8.0f;
};
inline const Spacing spacing{};

// Sets the spacing (and the frame padding that gives widgets their minimum height with body
// text) on one ImGui style. Colours and radii come from apply().
void style(ImGuiStyle& style);

// Look of one widget state.
struct WidgetVisuals {
    Color bg_fill;
    float outline_width;
    Color outline;
    Color text;
    float rounding;
    friend constexpr bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Visuals {
    bool dark = false;
    WidgetVisuals noninteractive{}; // labels, frames
    WidgetVisuals inactive{};       // resting interactive widgets
    WidgetVisuals hovered{};
    WidgetVisuals active{};         // pressed
    WidgetVisuals open{};           // menus, combo boxes
    Color selection_bg;
    Color error_text;
    Color faint_bg;
    Color extreme_bg; // text entries
    Color window_fill;
    float window_stroke_width = 1.0f;
    Color window_stroke;
    float window_rounding = 10.0f;
    float menu_rounding = 8.0f;
    bool slider_trailing_fill = true;
    Color strong_text; // text_strong of the palette
    Color weak_text;   // ordinary text faded towards the background
};

Visuals visuals(const Palette& p, bool dark);

// Writes the visuals into an ImGui style's colours and corner radii.
void apply(const Visuals& v, ImGuiStyle& style);

// [SECTION] Theme preference (system / light / dark)

// Dark when chosen, or when following a desktop that is dark.
constexpr bool dark_in_effect(ThemeChoice c, bool system_dark) {
    return c == ThemeChoice::Dark || (c == ThemeChoice::System && system_dark);
}

// [SECTION] Installing the theme on a context

// Fonts, families, text styles, spacing and both styles; the style in use is then chosen before
// every frame from the preference. Call once per context, before the first frame and before the
// renderer uploads the font atlas. `pixels_per_point` rasterises the fonts for HiDPI screens.
// An atlas shared between contexts that already holds these fonts at this scale is kept.
void install(ImGuiContext* ctx, float pixels_per_point = 1.0f);

void set_preference(ImGuiContext* ctx, ThemeChoice choice);
ThemeChoice preference(ImGuiContext* ctx);

// Where the desktop's dark setting is read for ThemeChoice::System (called once per frame;
// must be cheap). Without a source the system counts as light.
void set_system_dark_source(ImGuiContext* ctx, std::function<bool()> source);

// Makes ThemeChoice::System follow the desktop's setting through the desktop portal, watched on
// a thread of its own until the context is destroyed. `on_change` runs on that thread when the
// setting changes (pass Window::wake so an idle window redraws).
void follow_system(ImGuiContext* ctx, std::function<void()> on_change = {});

// True when the dark style is the one in use for the current frame.
bool dark_in_use(ImGuiContext* ctx);

// The palette and visuals in force. Falls back to light when the theme is not installed.
const Palette& of_ctx(ImGuiContext* ctx);
const Visuals& visuals_of_ctx(ImGuiContext* ctx);
inline const Palette& of_ctx() { return of_ctx(ImGui::GetCurrentContext()); }

} // namespace pel::ui::theme
