#pragma once
// Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW),
// since the test display runs no window manager.

#include <string>

namespace pel::e2e {
bool request_close(const std::string& display, unsigned long window);
}
