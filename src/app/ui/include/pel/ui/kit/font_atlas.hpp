#pragma once
// The font atlas: the families, the text styles and every (family, size) pair rasterised when the
// theme is installed, and how a panel picks one of them. [ui thread]

#include <span>

#include <imgui.h>

namespace pel::ui::theme {

// A family is an ordered list of fonts; a glyph missing from one comes from the next.
//   Proportional: Inter, Noto Sans Symbols 2, Noto Sans Symbols, Noto Sans Math
//   Monospace:    JetBrains Mono, Noto Sans Symbols 2, Noto Sans Symbols, Noto Sans Math
//   Semibold:     Inter SemiBold, then the whole proportional list
enum class Family { Proportional, Monospace, Semibold };

enum class TextStyle { Heading, Body, Button, Monospace, Small };

struct TextStyleSpec {
    float size; // points
    Family family;
    friend constexpr bool operator==(const TextStyleSpec&, const TextStyleSpec&) = default;
};

constexpr TextStyleSpec text_style(TextStyle s) {
    switch (s) {
    case TextStyle::Heading: return {18.0f, Family::Semibold};
    case TextStyle::Body: return {13.5f, Family::Proportional};
    case TextStyle::Button: return {13.5f, Family::Proportional};
    case TextStyle::Monospace: return {13.0f, Family::Monospace};
    case TextStyle::Small: return {11.0f, Family::Proportional};
    }
    return {13.5f, Family::Proportional};
}

// The (family, size) pairs rasterised into the font atlas at install. ImGui 1.86 cannot scale a
// font crisply at draw time, so every size a panel asks for must be listed here.
struct FontSpec {
    Family family;
    float size;
};
std::span<const FontSpec> atlas_fonts();

// The font of `family` closest to `size` among atlas_fonts(). Needs theme::install.
ImFont* font(Family family, float size);
ImFont* font(TextStyle style);

// Pushes a font for the lifetime of the scope.
class FontScope {
public:
    FontScope(Family family, float size) { ImGui::PushFont(font(family, size)); }
    explicit FontScope(TextStyle style) { ImGui::PushFont(font(style)); }
    ~FontScope() { ImGui::PopFont(); }
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

} // namespace pel::ui::theme
