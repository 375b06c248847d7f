/*
 * Keeps an Xlib connection open: the constructor retries XOpenDisplay for up to 15 s, and the
 * destructor closes it.
 */
#include "display_hold.hpp"

#include <X11/Xlib.h>

#include "e2e_support.hpp"

namespace pel::e2e {

DisplayHold::DisplayHold(const std::string& display) {
    wait_for(
        [&] {
            display_ = XOpenDisplay(display.c_str());
            return display_ != nullptr;
        },
        15s);
}

DisplayHold::~DisplayHold() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

} // namespace pel::e2e
