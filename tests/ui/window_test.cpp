// The real window path: SDL, an OpenGL 3 context and the ImGui backends on a private Xvfb server.
#include <pel/ui/windows/help.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/platform/window.hpp>

#include <SDL.h>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "x_screen.hpp"
#include <imgui.h>
#include <stb_image.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so the server inherits the test's environment.
extern char** environ;

// SDL's X11 video keeps a libdbus connection that libdbus never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {
// Mesa unloads its software GL driver with the last context; the blocks its globals still pointed
// to would then read as leaks at exit. Keeping the driver resident keeps them reachable.
[[maybe_unused]] const bool keep_gl_driver_loaded = [] {
    // RTLD_NODELETE keeps the library mapped even after its last user unloads it. If the file is
    // absent, dlopen returns null and only this flag is false; nothing else reads it.
    return dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE) != nullptr;
}();
} // namespace

namespace pel::ui {
namespace {

using namespace std::chrono_literals;

// Each test gets its own X server and points DISPLAY at it; the server is stopped again in
// TearDown.
class XvfbDisplay : public ::testing::Test {
protected:
    // With -displayfd the server picks a free display number and writes it, newline-terminated, to
    // the given descriptor. Reading up to the newline both waits until the server is ready and
    // learns the number; "1\n" gives DISPLAY ":1".
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::string fd = std::to_string(fds[1]);
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"),
                        const_cast<char*>(fd.c_str()), const_cast<char*>("-screen"),
                        const_cast<char*>("0"), const_cast<char*>("1024x768x24"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
                        const_cast<char*>("-noreset"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the read end is closed and stderr goes to /dev/null, so server messages do
        // not mix into the test output.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // When the spawn fails, pid_ of -1 skips the read loop and keeps TearDown from signalling
        // anything.
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, read returns 0 if the server exits without
        // reporting, instead of blocking for ever.
        close(fds[1]);
        std::string display;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') display += c;
        close(fds[0]);
        // An empty number means the server never started or died before reporting.
        if (display.empty()) PEL_SKIP_OR_FAIL("Xvfb could not be started");
        // Replaces any inherited DISPLAY, so SDL connects to this server.
        setenv("DISPLAY", (":" + display).c_str(), 1);
    }
    void TearDown() override {
        if (pid_ > 0) {
            // waitpid reaps the child after SIGTERM, so no zombie process is left between tests.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Fits inside the 1024x768 screen the server is started with.
    static WindowOptions small_window() {
        WindowOptions o;
        o.width = 640;
        o.height = 560;
        o.min_width = 320;
        o.min_height = 240;
        return o;
    }

    pid_t pid_ = -1;
};

// Reads row-major RGBA at 4 bytes per pixel and packs it as 0xRRGGBB, dropping alpha. For example,
// (1, 0) starts at byte 4. No bounds are checked, so x and y must lie inside the image.
std::uint32_t pixel(const Image& img, int x, int y) {
    const std::uint8_t* p = img.rgba.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

TEST_F(XvfbDisplay, RendersTheThemedHelpWindowThroughOpenGL) {
    auto opened = Window::open(small_window());
    ASSERT_TRUE(opened) << opened.error();
    Window& window = **opened;
    // The dark preference is forced, so the colours compared below are the dark palette's.
    theme::install(window.context(), window.pixels_per_point());
    theme::set_preference(window.context(), ThemeChoice::Dark);
    bool open = true;
    Image shot;
    // Several frames let the help window settle before the capture. The capture is read after
    // render and before present, while the buffer still holds the last frame.
    for (int i = 0; i < 4; ++i) {
        window.pump_events(0ms);
        window.begin_frame();
        ImGui::SetNextWindowPos({20, 20});
        help::window(open, "0.1.3");
        window.render();
        if (i == 3) shot = window.read_pixels();
        window.present();
    }
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 560);
    // Outside the help window: the cleared background in the dark palette's bg.
    EXPECT_EQ(pixel(shot, 630, 550), theme::dark_palette.bg.rgb());
    // Inside it: text drawn from the uploaded font atlas, in the strong and plain text colours.
    int strong = 0, plain = 0;
    // Counts exact colour matches over a region that starts at the help window's position.
    for (int y = 20; y < 560; ++y)
        for (int x = 20; x < 460; ++x) {
            strong += pixel(shot, x, y) == theme::dark_palette.text_strong.rgb();
            plain += pixel(shot, x, y) == theme::dark_palette.text.rgb();
        }
    // Anti-aliased glyphs reach the exact colour only in their solid cores.
    EXPECT_GT(strong, 50);
    EXPECT_GT(plain, 50);

    // The process id in the name keeps parallel runs from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("pel-ui-window-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "help.png").string();
    ASSERT_TRUE(save_png(shot, path));
    int w = 0, h = 0, n = 0;
    // Passing 4 forces RGBA output whatever the PNG stores, so the result compares byte for byte
    // with shot.rgba.
    unsigned char* back = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 560);
    EXPECT_TRUE(std::equal(back, back + static_cast<std::size_t>(w) * h * 4, shot.rgba.begin()));
    stbi_image_free(back);
    std::filesystem::remove_all(dir);
}

TEST_F(XvfbDisplay, AFrameRedrawsWhatChangedAndTheScreenShowsItWithoutTrails) {
    auto opened = Window::open(small_window());
    ASSERT_TRUE(opened) << opened.error();
    Window& window = **opened;
    theme::install(window.context());
    // Reads from the X window itself, so it shows what was presented rather than what was
    // rendered. 0xFFFFFFFF stands for an unreadable pixel and never equals a 24-bit value.
    auto on_screen = [&](int x, int y) {
        return test::x_window_pixel(window.native(), x, y).value_or(0xFFFFFFFF);
    };
    constexpr ImU32 red = IM_COL32(200, 30, 30, 255), blue = IM_COL32(30, 30, 200, 255);
    // The same colours in pixel()'s packing: 200 is 0xC8 and 30 is 0x1E.
    constexpr std::uint32_t red_rgb = 0xC81E1E, blue_rgb = 0x1E1EC8;
    // A fixed red square, and a blue one at `x`.
    auto frame = [&](float x) {
        window.pump_events(0ms);
        window.begin_frame();
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        dl->AddRectFilled({400, 300}, {500, 400}, red);
        dl->AddRectFilled({x, 100}, {x + 50, 150}, blue);
        // render returns whether it drew anything; unchanged frames are expected to report false.
        const bool drawn = window.render();
        window.present();
        return drawn;
    };
    ASSERT_TRUE(frame(100));
    // Sampled at a corner where nothing is drawn, after the first frame has been presented.
    const std::uint32_t bg = on_screen(20, 20);
    EXPECT_EQ(on_screen(125, 125), blue_rgb);
    EXPECT_FALSE(frame(100)) << "an unchanged frame draws nothing";
    EXPECT_EQ(on_screen(125, 125), blue_rgb) << "and the screen keeps it";

    // Moving the blue square means its old area, x 100 to 150, must be cleared back to bg.
    ASSERT_TRUE(frame(250));
    const Image shot = window.read_pixels();
    EXPECT_EQ(pixel(shot, 125, 125), bg) << "no trail where the square was";
    EXPECT_EQ(pixel(shot, 275, 125), blue_rgb);
    EXPECT_EQ(pixel(shot, 450, 350), red_rgb) << "what did not change is still there";
    EXPECT_EQ(on_screen(125, 125), bg);
    EXPECT_EQ(on_screen(275, 125), blue_rgb);
    EXPECT_EQ(on_screen(450, 350), red_rgb);
    EXPECT_EQ(on_screen(20, 20), bg);
}

TEST_F(XvfbDisplay, RunDrivesTheAppUntilTheWindowIsClosed) {
    struct Log {
        std::vector<std::string> events;
        int frames = 0;
    } log;
    class App : public WindowApp {
    public:
        explicit App(Log& log) : log_(log) {}
        ~App() override { log_.events.push_back("dropped"); }
        void update(Window& window) override {
            // Only the first frame is logged, so the log shows the order of creation, frames, exit
            // and destruction.
            if (++log_.frames == 1) log_.events.push_back("first frame");
            ImGui::Begin("app");
            ImGui::TextUnformatted("hello");
            ImGui::End();
            // Frames 1 and 2 ask for another frame. Frame 3 asks for none and pushes SDL_QUIT
            // instead, so exactly three frames are expected.
            if (log_.frames < 3) {
                window.request_repaint();
            } else if (log_.frames == 3) {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        }
        void on_exit() override { log_.events.push_back("exit"); }

    private:
        Log& log_;
    };
    // The expected order shows the factory runs first, and on_exit is called before the app is
    // destroyed.
    auto result = run(small_window(), [&](Window& window) -> std::unique_ptr<WindowApp> {
        log.events.push_back("created");
        theme::install(window.context());
        return std::make_unique<App>(log);
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(log.events, (std::vector<std::string>{"created", "first frame", "exit", "dropped"}));
    EXPECT_EQ(log.frames, 3);
}

// Draws frames until the window has nothing more to draw.
void settle(Window& window) {
    // The cap of 100 keeps a window that always wants frames from hanging the test.
    for (int i = 0; i < 100 && window.frame_due(); ++i) {
        window.pump_events(0ms);
        window.begin_frame();
        window.render();
        window.present();
        // Collects any events queued while drawing, which may make another frame due before the
        // loop checks again.
        if (!window.frame_due()) window.pump_events(0ms);
    }
}

TEST_F(XvfbDisplay, IdleWindowWakesForAWakeCallAndForADueRepaint) {
    auto opened = Window::open(small_window());
    ASSERT_TRUE(opened) << opened.error();
    Window& window = **opened;
    theme::install(window.context());
    settle(window);
    // Precondition: the window is idle, so only the wake call can end the wait below.
    ASSERT_FALSE(window.frame_due());

    // Another thread (the desktop-appearance watcher, say) ends the wait.
    std::thread waker([] {
        std::this_thread::sleep_for(50ms);
        Window::wake();
    });
    // The 60 s timeout only bounds a hang; the wake from the other thread after 50 ms should end
    // the wait.
    EXPECT_TRUE(window.pump_events(60s));
    waker.join();
    EXPECT_TRUE(window.frame_due());
    settle(window);

    // No other thread is involved this time; the pending repaint alone has to end the wait.
    window.request_repaint_after(50ms);
    EXPECT_TRUE(window.pump_events(60s));
    EXPECT_TRUE(window.frame_due());
}

// The key is derived from the scancode through the current keymap, and the pressed or released
// state follows from the event type.
SDL_Event key_event(Uint32 type, SDL_Scancode sc, Uint16 mod, Uint32 window_id) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window_id;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    return e;
}

TEST_F(XvfbDisplay, EveryQuickKeyPressReachesAFrameWithItsOwnModifiers) {
    auto opened = Window::open(small_window());
    ASSERT_TRUE(opened) << opened.error();
    Window& window = **opened;
    theme::install(window.context());
    settle(window);
    const Uint32 id = SDL_GetWindowID(window.native());
    // Two taps of Ctrl+Up as some keyboards (and xdotool) send them, Ctrl released before Up,
    // then a bare tap of Up: all queued before the window looks.
    for (int i = 0; i < 2; ++i) {
        // Ctrl goes down, then Up with Ctrl held, then Ctrl is released before Up.
        for (auto e : {key_event(SDL_KEYDOWN, SDL_SCANCODE_LCTRL, KMOD_LCTRL, id),
                       key_event(SDL_KEYDOWN, SDL_SCANCODE_UP, KMOD_LCTRL, id),
                       key_event(SDL_KEYUP, SDL_SCANCODE_LCTRL, KMOD_NONE, id),
                       key_event(SDL_KEYUP, SDL_SCANCODE_UP, KMOD_NONE, id)})
            SDL_PushEvent(&e);
    }
    for (auto e : {key_event(SDL_KEYDOWN, SDL_SCANCODE_UP, KMOD_NONE, id),
                   key_event(SDL_KEYUP, SDL_SCANCODE_UP, KMOD_NONE, id)})
        SDL_PushEvent(&e);

    std::vector<bool> presses; // one entry per frame in which Up went down: with Ctrl or not
    // Twenty frames are more than enough to drain all ten queued events.
    for (int frame = 0; frame < 20; ++frame) {
        window.pump_events(0ms);
        window.begin_frame();
        const ImGuiIO& io = ImGui::GetIO();
        // A duration of zero marks the first frame in which the key is down, so each press is
        // counted once.
        if (io.KeysDown[SDL_SCANCODE_UP] && io.KeysDownDuration[SDL_SCANCODE_UP] == 0.0f)
            presses.push_back(io.KeyCtrl);
        window.render();
    }
    // Three separate presses: the first two with Ctrl, the bare one without.
    EXPECT_EQ(presses, (std::vector<bool>{true, true, false}));
}

// A plain test with no server: DISPLAY names a display that does not exist.
TEST(WindowWithoutDisplay, OpeningFailsWithTheToolkitsReason) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    setenv("DISPLAY", ":pellorin-no-such-display", 1);
    auto opened = Window::open({});
    ASSERT_FALSE(opened);
    // The error message must contain "could not".
    EXPECT_NE(opened.error().find("could not"), std::string::npos) << opened.error();
    // Puts back the previous DISPLAY when one was set.
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
} // namespace pel::ui
