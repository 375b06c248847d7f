/*
 * Declares the font files compiled into the program, names them in one table, and builds each
 * family's fallback order. find looks a font up by its exact name and returns nullptr when it is
 * unknown. Each family starts with its text font, followed by NotoSansSymbols2, NotoSansSymbols
 * and NotoSansMath; the semibold family puts InterSemiBold in front of the whole proportional
 * list.
 */
#include <pel/ui/kit/fonts.hpp>

#include <array>
#include <cstddef>

namespace pel::ui::embedded {
// For each symbol, declares a byte array and its length that are defined outside this file and
// joined at link time.
#define PEL_EMBEDDED(sym)                                                                          \
    extern const unsigned char sym[];                                                              \
    extern const std::size_t sym##_size;
PEL_EMBEDDED(inter_regular)
PEL_EMBEDDED(inter_semibold)
PEL_EMBEDDED(jetbrains_mono)
PEL_EMBEDDED(noto_sans_math)
PEL_EMBEDDED(noto_sans_symbols2)
PEL_EMBEDDED(noto_sans_symbols)
#undef PEL_EMBEDDED
} // namespace pel::ui::embedded

namespace pel::ui::fonts {
namespace {

namespace e = pel::ui::embedded;

// The table is built once, on the first call, as a function-local static.
const std::array<EmbeddedFont, 6>& table() {
    static const std::array<EmbeddedFont, 6> fonts{{
        {"Inter", {e::inter_regular, e::inter_regular_size}},
        {"InterSemiBold", {e::inter_semibold, e::inter_semibold_size}},
        {"JetBrainsMono", {e::jetbrains_mono, e::jetbrains_mono_size}},
        {"NotoSansMath", {e::noto_sans_math, e::noto_sans_math_size}},
        {"NotoSansSymbols2", {e::noto_sans_symbols2, e::noto_sans_symbols2_size}},
        {"NotoSansSymbols", {e::noto_sans_symbols, e::noto_sans_symbols_size}},
    }};
    return fonts;
}

// The toolkit's own fallbacks, kept behind the application fonts in both families.
std::vector<std::string_view> toolkit_defaults() { return {"NotoSansSymbols2", "NotoSansSymbols"}; }

} // namespace

std::span<const EmbeddedFont> all() { return table(); }

const EmbeddedFont* find(std::string_view name) {
    // Linear search; the first entry with a matching name wins.
    for (const auto& f : table())
        if (f.name == name) return &f;
    return nullptr;
}

std::vector<std::string_view> proportional_family() {
    auto family = toolkit_defaults();
    family.insert(family.begin(), "Inter");
    family.push_back("NotoSansMath");
    return family;
}

std::vector<std::string_view> monospace_family() {
    auto family = toolkit_defaults();
    family.insert(family.begin(), "JetBrainsMono");
    family.push_back("NotoSansMath");
    return family;
}

std::vector<std::string_view> semibold_family() {
    auto family = proportional_family();
    // Gives InterSemiBold, Inter, NotoSansSymbols2, NotoSansSymbols, NotoSansMath.
    family.insert(family.begin(), "InterSemiBold");
    return family;
}

} // namespace pel::ui::fonts
