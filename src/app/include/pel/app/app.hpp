#pragma once
// The application object the window loop drives, and the app creator that builds it or the
// start-up error screen. [ui thread]

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <pel/host/audio_host.hpp>
#include <pel/host/persistence.hpp>
#include <pel/ui/platform/desktop_bus.hpp>
#include <pel/ui/frame/frame_pacer.hpp>
#include <pel/ui/frame/state.hpp>
#include <pel/ui/platform/window.hpp>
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

    // Acts on what came over the session bus since the last frame. True when it asked the app
    // to quit; `raise` brings the window to the front.
    bool serve_bus(const std::function<void()>& raise);
    // Tells the bus what the player shows after this frame.
    void publish_to_bus();

    // Fields in release order.
    AppState state;
    AudioHost audio;
    Persistence persistence;
    UpdaterHost updater;
    // Present while this copy holds the app's name on the session bus.
    std::unique_ptr<desktop::Session> bus;

  private:
    // The file the bus knows as the current track, and that track's number.
    std::optional<std::filesystem::path> bus_file_;
    std::uint64_t bus_track_ = 0;
    std::optional<double> bus_seeked_;
    std::optional<ui::FramePacer> pacer_; // knows the display's refresh once the window is up
};

// The app creator: theme, stores, theme preference, audio output, audio host, state, then
// the load of `file` when one was given; the app serves `bus` when this copy holds the name.
// Returns a ui::StartupError when the audio output cannot be started.
std::unique_ptr<ui::WindowApp> create_app(ui::Window& window,
                                          const std::optional<std::filesystem::path>& file = {},
                                          std::unique_ptr<desktop::Session> bus = nullptr);

} // namespace pel
