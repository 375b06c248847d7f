#pragma once

#include <string_view>

namespace pel {

/// Which style the window uses: the desktop's light or dark setting, or one of them always.
enum class ThemeChoice { System, Light, Dark };

namespace theme_choice {
/// "system", "light" or "dark", as the store keeps it.
std::string_view name(ThemeChoice choice);
/// "dark" and "light" exactly; anything else (other letter case included) follows the system.
ThemeChoice parse(std::string_view stored);
} // namespace theme_choice

} // namespace pel
