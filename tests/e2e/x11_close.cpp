/*
 * Asks a window to close: sends it a WM_PROTOCOLS client message that carries WM_DELETE_WINDOW
 * over a fresh connection to the named display, and returns false if the display cannot be opened
 * or XSendEvent fails.
 */
#include "x11_close.hpp"

#include <X11/Xlib.h>

namespace pel::e2e {

bool request_close(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, window, False, NoEventMask, &ev) != 0;
    XFlush(d);
    XCloseDisplay(d);
    return sent;
}

} // namespace pel::e2e
