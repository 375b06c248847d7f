#pragma once
// The native window: SDL2 with an OpenGL 3 context, Dear ImGui on top. All members run on the
// ui thread unless marked otherwise.

#include <pel/core/result.hpp>
#include <pel/ui/platform/drops.hpp>
#include <pel/ui/platform/frame_damage.hpp>

#include <SDL_events.h>

#include <chrono>
#include <optional>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

struct ImGuiContext;
struct SDL_Window;

namespace pel::ui {

class TextureStore;
namespace gl_surface {
class Canvas;
}

struct WindowOptions {
    std::string app_name = "Pellorin"; // identifies the application to the window system
    std::string title = "Pellorin";
    int width = 1200; // logical points
    int height = 860;
    int min_width = 900;
    int min_height = 640;
    bool visible = true;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // top row first
};

class Window {
public:
    // Creates the window, its GL context and an ImGui context wired to both. Fails with the
    // toolkit's description of what went wrong.
    static Result<std::unique_ptr<Window>, std::string> open(const WindowOptions& options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    ImGuiContext* context() const { return imgui_; }
    SDL_Window* native() const { return window_; }

    // Drawable pixels per logical point (above 1 on HiDPI screens).
    float pixels_per_point() const;

    // Handles waiting input, blocking up to `wait` when none is there and no repaint is due.
    // False once the user asked to close the window.
    bool pump_events(std::chrono::milliseconds wait);

    // True when a frame should be drawn now: input arrived or a repaint came due.
    bool frame_due() const;

    void begin_frame();
    // Draws the frame; read_pixels() then sees it. Only what changed since the last frame is
    // drawn again; false when nothing did, and present() then leaves the screen as it is.
    bool render();
    Image read_pixels() const;
    void present();

    // Ask for another frame, now or after a delay (the play position moves without input).
    void request_repaint();
    void request_repaint_after(std::chrono::milliseconds delay);

    // The first file of the latest drop on the window that nobody has taken yet.
    Drops& drops() { return drops_; }

    // Brings the window to the front (a second start of the app asked for it).
    void raise();

    // The title bar's text.
    void set_title(const std::string& title);

    // One refresh of the display the window is on; a 60 Hz refresh when the display does not
    // say.
    std::chrono::steady_clock::duration refresh_interval() const;

    // Ends the loop after this frame as if the user closed the window: on_exit still runs.
    void close();

    // [any thread] Ends a wait in pump_events, e.g. when the desktop theme changed.
    static void wake();

private:
    Window() = default;
    SDL_Window* window_ = nullptr;
    void* gl_ = nullptr;
    ImGuiContext* imgui_ = nullptr;
    bool backends_ = false;
    int frames_owed_ = 2; // ImGui settles hover and layout over a couple of frames
    std::chrono::steady_clock::time_point repaint_at_ = std::chrono::steady_clock::time_point::max();
    // The key event that would follow a press within one batch waits for the next frame, so
    // every frame sees each press with its own modifiers.
    std::optional<SDL_Event> deferred_;
    Drops drops_;
    FrameDamage damage_;
    std::unique_ptr<TextureStore> textures_; // GL textures for pictures drawn on the CPU
    std::unique_ptr<gl_surface::Canvas> canvas_; // the last frame, kept off screen
    Damage shown_;          // what render() drew again, for present() to show
    bool rendered_ = false; // render() drew something present() has not shown yet
    std::string title_;
    // Where the pointer is and which buttons are down, as the events fed so far tell it.
    struct Pointer {
        bool known = false;
        float x = 0, y = 0;
        bool down[3] = {false, false, false};
    } pointer_;
};

// Writes RGBA pixels as a PNG file.
bool save_png(const Image& image, const std::string& path);

// The per-frame application interface the window loop drives.
class WindowApp {
public:
    virtual ~WindowApp() = default;
    virtual void update(Window& window) = 0;
    virtual void on_exit() {}
};

using AppCreator = std::function<std::unique_ptr<WindowApp>(Window& window)>;

// Opens the window, calls `creator` once before the first frame, then draws frames until the
// user closes the window; on_exit runs before the app is dropped. Fails only when the window or
// its graphics context cannot be created.
Result<std::monostate, std::string> run(const WindowOptions& options, const AppCreator& creator);

} // namespace pel::ui
