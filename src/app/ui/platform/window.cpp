#include <pel/ui/platform/window.hpp>

#include "gl_surface.hpp"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <SDL.h>
#include <GL/gl.h>

#include <pel/ui/kit/textures.hpp>

#include <stb_image_write.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string_view>

#include <langinfo.h>

namespace pel::ui {

namespace {
constexpr const char* glsl_version = "#version 150";

std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

class GlTextures final : public TextureStore {
  public:
    explicit GlTextures(FrameDamage& damage) : damage_(damage) {}
    ImTextureID replace(ImTextureID old, int width, int height, const std::uint8_t* rgba) override {
        GLuint tex = 0;
        glGenTextures(1, &tex); // before the old one goes, so the id differs
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, tex);
        // Drawn at its own size: pixels are taken as they are.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        if (old) release(old);
        damage_.invalidate();
        return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex));
    }
    void release(ImTextureID id) override {
        const auto tex = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
        glDeleteTextures(1, &tex);
    }

  private:
    FrameDamage& damage_;
};
} // namespace

Result<std::unique_ptr<Window>, std::string> Window::open(const WindowOptions& options) {
    SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Only real desktops: left to itself SDL falls back to its offscreen driver when no display
    // answers, and the app runs for ever with no window. A user's SDL_VIDEODRIVER still wins.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11,wayland", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        // Which display was tried is what a user without a window needs to know.
        const char* display = std::getenv("DISPLAY");
        return Err{sdl_error("could not initialise video") +
                   (display && *display ? std::string(" (DISPLAY=") + display + ")"
                                        : std::string(" (DISPLAY is not set)"))};
    }

    std::unique_ptr<Window> w(new Window());
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= options.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    w->title_ = options.title;
    w->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
    if (!w->window_) return Err{sdl_error("could not create the window")};
    SDL_SetWindowMinimumSize(w->window_, options.min_width, options.min_height);

    w->gl_ = SDL_GL_CreateContext(w->window_);
    if (!w->gl_) return Err{sdl_error("could not create the OpenGL context")};
    SDL_GL_MakeCurrent(w->window_, w->gl_);
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    w->imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(w->imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // window positions are not persisted to a file in the working folder
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    if (!ImGui_ImplSDL2_InitForOpenGL(w->window_, w->gl_))
        return Err{std::string("could not attach the GUI to the window")};
    if (!ImGui_ImplOpenGL3_Init(glsl_version)) {
        ImGui_ImplSDL2_Shutdown();
        return Err{std::string("could not initialise the OpenGL renderer")};
    }
    w->backends_ = true;
    w->textures_ = std::make_unique<GlTextures>(w->damage_);
    w->canvas_ = std::make_unique<gl_surface::Canvas>();
    set_texture_store(w->textures_.get());
    return w;
}

Window::~Window() {
    if (textures_ && texture_store() == textures_.get()) set_texture_store(nullptr);
    textures_.reset();
    canvas_.reset(); // while the GL context is still there
    if (imgui_) {
        ImGui::SetCurrentContext(imgui_);
        if (backends_) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        ImGui::DestroyContext(imgui_);
    }
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

float Window::pixels_per_point() const {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    return w > 0 && dw > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
}

bool Window::pump_events(std::chrono::milliseconds wait) {
    ImGui::SetCurrentContext(imgui_);
    SDL_Event event;
    bool got = false;
    std::vector<SDL_Scancode> changed; // keys that went down or up in this batch
    bool press_seen = false;
    bool button_seen = false;
    // Feeds one event to ImGui. False when the window is to close; `stop` when the event was
    // held back for the next frame.
    auto feed = [&](const SDL_Event& e, bool& stop) {
        const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
        const bool button = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP;
        const bool pointer = button || e.type == SDL_MOUSEMOTION;
        // ImGui keeps only whether each key is down and one set of modifiers per frame, so a
        // batch ends after a press: the release that follows (of the key or of Ctrl, which some
        // keyboards send first) or the next press waits for the next frame. Otherwise a quick
        // tap vanishes, or Ctrl+Up arrives as a plain Up. Likewise a frame sees one button
        // change, at the place it happened: a drag's press, moves and release are not merged
        // into one click where the button came up.
        if ((key && (press_seen || std::find(changed.begin(), changed.end(),
                                             e.key.keysym.scancode) != changed.end())) ||
            (pointer && button_seen)) {
            deferred_ = e;
            stop = true;
            return true;
        }
        got = true;
        if (drops_.feed(e)) return true;
        if (key) changed.push_back(e.key.keysym.scancode);
        if (e.type == SDL_KEYDOWN) press_seen = true;
        if (e.type == SDL_MOUSEMOTION && e.motion.windowID == SDL_GetWindowID(window_)) {
            pointer_.known = true;
            pointer_.x = static_cast<float>(e.motion.x);
            pointer_.y = static_cast<float>(e.motion.y);
        }
        if (button && e.button.windowID == SDL_GetWindowID(window_)) {
            button_seen = true;
            pointer_.known = true;
            pointer_.x = static_cast<float>(e.button.x);
            pointer_.y = static_cast<float>(e.button.y);
            const int b = e.button.button == SDL_BUTTON_LEFT    ? 0
                          : e.button.button == SDL_BUTTON_RIGHT ? 1
                          : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                 : -1;
            if (b >= 0) pointer_.down[b] = e.type == SDL_MOUSEBUTTONDOWN;
        }
        // Exposed, resized, shown again: what is on screen can no longer be trusted.
        if (e.type == SDL_WINDOWEVENT && e.window.event != SDL_WINDOWEVENT_ENTER &&
            e.window.event != SDL_WINDOWEVENT_LEAVE && e.window.event != SDL_WINDOWEVENT_FOCUS_GAINED &&
            e.window.event != SDL_WINDOWEVENT_FOCUS_LOST)
            damage_.invalidate();
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE &&
            !pointer_.down[0] && !pointer_.down[1] && !pointer_.down[2])
            pointer_.known = false;
        ImGui_ImplSDL2_ProcessEvent(&e);
        if (key) {
            // The backend reads SDL's current modifier state, which already reflects events
            // still queued (Ctrl released right after Ctrl+O); the event's own state is the
            // one that belongs to this key.
            ImGuiIO& io = ImGui::GetIO();
            const Uint16 mod = e.key.keysym.mod;
            io.KeyShift = (mod & KMOD_SHIFT) != 0;
            io.KeyCtrl = (mod & KMOD_CTRL) != 0;
            io.KeyAlt = (mod & KMOD_ALT) != 0;
            io.KeySuper = (mod & KMOD_GUI) != 0;
        }
        if (e.type == SDL_QUIT) return false;
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
            e.window.windowID == SDL_GetWindowID(window_))
            return false;
        return true;
    };
    bool stop = false;
    if (deferred_) {
        const SDL_Event held = *deferred_;
        deferred_.reset();
        if (!feed(held, stop)) return false;
    }
    if (!got && !frame_due()) {
        const auto now = std::chrono::steady_clock::now();
        auto until = repaint_at_ == std::chrono::steady_clock::time_point::max()
                         ? wait
                         : std::chrono::ceil<std::chrono::milliseconds>(repaint_at_ - now);
        until = std::clamp(until, std::chrono::milliseconds(0), wait);
        if (SDL_WaitEventTimeout(&event, static_cast<int>(until.count())) == 1 && !feed(event, stop))
            return false;
    }
    while (!stop && SDL_PollEvent(&event))
        if (!feed(event, stop)) return false;
    if (got || deferred_) frames_owed_ = std::max(frames_owed_, 2);
    return true;
}

bool Window::frame_due() const {
    return frames_owed_ > 0 || std::chrono::steady_clock::now() >= repaint_at_;
}

void Window::begin_frame() {
    ImGui::SetCurrentContext(imgui_);
    if (frames_owed_ > 0) --frames_owed_;
    if (std::chrono::steady_clock::now() >= repaint_at_)
        repaint_at_ = std::chrono::steady_clock::time_point::max();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The backend asks SDL for the pointer's current global position and buttons, which runs
    // ahead of the events fed so far (and without a window manager can be off altogether);
    // the events themselves say where the pointer was and which buttons were down.
    ImGuiIO& io = ImGui::GetIO();
    if (pointer_.known) io.MousePos = {pointer_.x, pointer_.y};
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = pointer_.down[b];
    ImGui::NewFrame();
}

bool Window::render() {
    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    const Damage change = damage_.take(*data);
    const ImGuiIO& io = ImGui::GetIO();
    const int fb_w = static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x);
    const int fb_h = static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y);
    // The canvas keeps the last frame, so only what changed is drawn again: a software
    // renderer spends its time on pixels.
    const bool canvas = canvas_->bind(fb_w, fb_h);
    shown_ = canvas && !canvas_->fresh() ? change : Damage::everything();
    rendered_ = !shown_.none();
    if (!rendered_) {
        gl_surface::Canvas::unbind();
        return false;
    }
    glViewport(0, 0, fb_w, fb_h);
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(bg.x, bg.y, bg.z, 1.0f);
    if (shown_.whole) {
        glClear(GL_COLOR_BUFFER_BIT);
    } else {
        const PixelRect& r = shown_.rect;
        // Every command keeps to the changed rectangle; the rest of the canvas stays.
        const ImVec2 s = data->FramebufferScale, o = data->DisplayPos;
        const ImVec4 keep{o.x + r.x0 / s.x, o.y + r.y0 / s.y, o.x + r.x1 / s.x, o.y + r.y1 / s.y};
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (ImDrawCmd& c : data->CmdLists[l]->CmdBuffer)
                c.ClipRect = {std::max(c.ClipRect.x, keep.x), std::max(c.ClipRect.y, keep.y),
                              std::min(c.ClipRect.z, keep.z), std::min(c.ClipRect.w, keep.w)};
        glEnable(GL_SCISSOR_TEST);
        glScissor(r.x0, fb_h - r.y1, r.x1 - r.x0, r.y1 - r.y0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    ImGui_ImplOpenGL3_RenderDrawData(data);
    gl_surface::Canvas::unbind();
    return true;
}

Image Window::read_pixels() const {
    Image image;
    SDL_GL_GetDrawableSize(window_, &image.width, &image.height);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    std::vector<std::uint8_t> bottom_up(stride * static_cast<std::size_t>(image.height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The canvas holds the whole frame; without one the back buffer does.
    if (canvas_->ready())
        canvas_->bind_for_reading();
    else
        glReadBuffer(GL_BACK);
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    gl_surface::Canvas::unbind();
    image.rgba.resize(bottom_up.size());
    for (int y = 0; y < image.height; ++y)
        std::copy_n(bottom_up.data() + stride * static_cast<std::size_t>(image.height - 1 - y),
                    stride, image.rgba.data() + stride * static_cast<std::size_t>(y));
    return image;
}

void Window::present() {
    if (!rendered_) return; // the screen already shows this frame
    rendered_ = false;
    const ImGuiIO& io = ImGui::GetIO();
    const int fb_w = static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x);
    const int fb_h = static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y);
    if (!canvas_->ready()) {
        SDL_GL_SwapWindow(window_);
        return;
    }
    if (!shown_.whole) {
        const PixelRect& r = shown_.rect;
        canvas_->show(r.x0, r.y0, r.x1, r.y1);
        // Only the changed part goes to the screen, where the window system allows it.
        if (gl_surface::show_part(r.x0, r.y0, r.x1, r.y1, fb_h)) return;
    }
    canvas_->show(0, 0, fb_w, fb_h);
    SDL_GL_SwapWindow(window_);
}

void Window::request_repaint() { frames_owed_ = std::max(frames_owed_, 1); }

void Window::request_repaint_after(std::chrono::milliseconds delay) {
    repaint_at_ = std::min(repaint_at_, std::chrono::steady_clock::now() + delay);
}

void Window::set_title(const std::string& title) {
    // The window manager is told only of a change, not once per frame.
    if (title == title_) return;
    title_ = title;
    // X converts the title through the character locale; a process still in the C locale
    // (nothing has called setlocale) would leave the old title for any non-ASCII one, such as
    // "Pellorin — file". The title is UTF-8, so X is told so while it takes it.
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset && std::string_view(codeset) == "UTF-8";
    const std::string previous = utf8 ? std::string() : std::setlocale(LC_CTYPE, nullptr);
    if (!utf8) std::setlocale(LC_CTYPE, "C.UTF-8");
    SDL_SetWindowTitle(window_, title_.c_str());
    if (!utf8) std::setlocale(LC_CTYPE, previous.c_str());
}

void Window::raise() {
    // Restoring a maximised window would shrink it; only a minimised one needs it.
    if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
    SDL_RaiseWindow(window_);
}

std::chrono::steady_clock::duration Window::refresh_interval() const {
    using namespace std::chrono;
    SDL_DisplayMode mode{};
    const int hz = SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0
                       ? mode.refresh_rate
                       : 60;
    return duration_cast<steady_clock::duration>(duration<double>(1.0 / hz));
}

void Window::close() {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

void Window::wake() {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

bool save_png(const Image& image, const std::string& path) {
    if (image.width <= 0 || image.height <= 0) return false;
    return stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(),
                          image.width * 4) != 0;
}

Result<std::monostate, std::string> run(const WindowOptions& options, const AppCreator& creator) {
    auto opened = Window::open(options);
    if (!opened) return Err{opened.error()};
    Window& window = **opened;
    std::unique_ptr<WindowApp> app = creator(window);
    // An idle window wakes now and then anyway; nothing depends on it.
    constexpr std::chrono::milliseconds idle_wait{1000};
    while (window.pump_events(idle_wait)) {
        if (!window.frame_due()) continue;
        window.begin_frame();
        if (app) app->update(window);
        window.render();
        window.present();
    }
    if (app) app->on_exit();
    app.reset();
    return std::monostate{};
}

} // namespace pel::ui
