#pragma once
// The application object the window loop drives, the start-up error screen, and the app
// creator that builds one or the other. [ui thread]

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <pel/app/audio_host.hpp>
#include <pel/app/persistence.hpp>
#include <pel/ui/state.hpp>
#include <pel/ui/window.hpp>
#include <string>

namespace pel {

class App : public ui::WindowApp {
  public:
    App(AppState state, AudioHost audio, Persistence persistence, UpdaterHost updater);

    void update(ui::Window& window) override;
    // Writes the open file's live settings.
    void on_exit() override;

    // A file handed over by the desktop (command line, drop, another start): opened as a
    // Recent entry is, so the file's saved settings come back.
    void open_from_desktop(const std::filesystem::path& path);
    // Opens the first file of a drop on the window, if one came.
    void open_dropped(ui::Drops& drops);

    // Fields in release order.
    AppState state;
    AudioHost audio;
    Persistence persistence;
    UpdaterHost updater;

  private:
    std::chrono::steady_clock::duration frame_interval_{}; // one display refresh
};

// Shown instead of the app when no audio output could be started.
class StartupError : public ui::WindowApp {
  public:
    explicit StartupError(std::string message) : message(std::move(message)) {}
    void update(ui::Window& window) override;
    // The heading, the message in the error colour and the hint; no input.
    static void draw(const std::string& message);

    std::string message;
};

// The app creator: theme, stores, theme preference, audio output, audio host, state, then
// the load of `file` when one was given. Returns a StartupError when the audio output cannot
// be started.
std::unique_ptr<ui::WindowApp> create_app(ui::Window& window,
                                          const std::optional<std::filesystem::path>& file = {});

} // namespace pel
