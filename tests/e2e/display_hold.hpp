#pragma once
// One connection to the test display, open for as long as this lives. An X server started
// without -noreset resets whenever its last client leaves, which each xdotool poll does; an app
// connecting in that moment finds no display, and SDL then quietly runs it without a window.

#include <string>

namespace pel::e2e {

class DisplayHold {
public:
    /// Connects to `display`, trying for up to 15 s while the server comes up.
    explicit DisplayHold(const std::string& display);
    ~DisplayHold();
    DisplayHold(const DisplayHold&) = delete;
    DisplayHold& operator=(const DisplayHold&) = delete;

    bool held() const { return display_ != nullptr; }

private:
    void* display_ = nullptr;
};

} // namespace pel::e2e
