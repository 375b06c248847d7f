#pragma once
// What the X server shows in a window. Apart from the tests: X11's macros clash with
// googletest's names.

#include <cstdint>
#include <optional>

struct SDL_Window;

namespace pel::ui::test {

// The 0xRRGGBB pixel at x, y of the window as the server has it, once everything the
// window's connection sent has arrived; nothing when the window is not an X11 window.
std::optional<std::uint32_t> x_window_pixel(SDL_Window* window, int x, int y);

} // namespace pel::ui::test
