/*
 * Converts a theme choice to and from its stored name; any stored name other than "dark" or
 * "light", the empty one included, reads as System.
 */
#include <pel/core/theme_choice.hpp>

namespace pel::theme_choice {

std::string_view name(ThemeChoice choice) {
    switch (choice) {
    case ThemeChoice::System: return "system";
    case ThemeChoice::Light: return "light";
    case ThemeChoice::Dark: return "dark";
    }
    return "system";
}

ThemeChoice parse(std::string_view stored) {
    if (stored == "dark") return ThemeChoice::Dark;
    if (stored == "light") return ThemeChoice::Light;
    return ThemeChoice::System;
}

} // namespace pel::theme_choice
