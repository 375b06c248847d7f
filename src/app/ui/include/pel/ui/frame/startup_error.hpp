#pragma once
// The one screen shown instead of the app when no audio output could be started. [ui thread]

#include <pel/ui/platform/window.hpp>

#include <string>
#include <utility>

namespace pel::ui {

class StartupError : public WindowApp {
  public:
    explicit StartupError(std::string message) : message(std::move(message)) {}
    void update(Window& window) override;
    // The heading, the message in the error colour and the hint; no input.
    static void draw(const std::string& message);

    std::string message;
};

} // namespace pel::ui
