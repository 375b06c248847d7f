/*
 * Reads one pixel of an SDL window straight from the X server through Xlib, so tests can check
 * what actually reached the screen rather than what was drawn.
 */
#include "x_screen.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pel::ui::test {

std::optional<std::uint32_t> x_window_pixel(SDL_Window* window, int x, int y) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return std::nullopt;
    // Flushes the connection and waits until the server has processed its requests, so the image
    // is not taken before the last drawing lands.
    XSync(wm.info.x11.display, False);
    XImage* img = XGetImage(wm.info.x11.display, wm.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    const auto p = static_cast<std::uint32_t>(XGetPixel(img, 0, 0) & 0xFFFFFF);
    XDestroyImage(img);
    return p;
}

} // namespace pel::ui::test
