#pragma once
// Font files compiled into the program, and the order in which the families use them.

#include <span>
#include <string_view>
#include <vector>

namespace pel::ui::fonts {

struct EmbeddedFont {
    std::string_view name; // "Inter", "InterSemiBold", "JetBrainsMono", "NotoSansMath", ...
    std::span<const unsigned char> data;
};

// The four application fonts followed by the toolkit's own fallbacks (Noto Sans Symbols 2 and
// Noto Sans Symbols, which carry the transport and settings symbols).
std::span<const EmbeddedFont> all();

// Null when no embedded font has that name.
const EmbeddedFont* find(std::string_view name);

// Font names of each family, most preferred first.
std::vector<std::string_view> proportional_family();
std::vector<std::string_view> monospace_family();
std::vector<std::string_view> semibold_family();

} // namespace pel::ui::fonts
