#pragma once
// Whole frames of the real main window without a window or GPU: an `App` on stores in a
// temporary folder and an audio host without a device, whose command queue the test drains in
// place of the audio thread. Input goes in through ImGuiIO as the SDL backend puts it.

#include "headless_context.hpp"
#include "test_support.hpp"

#include <SDL_scancode.h>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <optional>
#include <pel/app/app.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/kit/theme.hpp>
#include <string>
#include <thread>
#include <vector>

namespace pel::ui::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the glyph run of `code_points` in `font` was drawn, counting matches down in `nth`
// (which carries on across calls) to the one wanted. Text is found by the atlas coordinates of
// its glyph quads, four vertices per visible glyph.
inline std::optional<ImVec2> find_glyph_run(const ImDrawData* data,
                                            const std::vector<unsigned>& code_points,
                                            ImFont* font, int& nth) {
    std::vector<ImVec2> uvs;
    for (unsigned c : code_points) {
        const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        if (!g) return std::nullopt;
        uvs.push_back({g->U0, g->V0});
    }
    if (uvs.empty()) return std::nullopt;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 4 * static_cast<int>(uvs.size()) <= v.Size; ++i) {
            bool match = true;
            for (std::size_t k = 0; k < uvs.size() && match; ++k) {
                const ImDrawVert& q = v[i + 4 * static_cast<int>(k)];
                match = q.uv.x == uvs[k].x && q.uv.y == uvs[k].y;
            }
            if (!match || --nth > 0) continue;
            const ImVec2 first = v[i].pos;
            const ImVec2 last = v[i + 4 * static_cast<int>(uvs.size()) - 2].pos;
            return ImVec2{(first.x + last.x) / 2, (first.y + last.y) / 2};
        }
    }
    return std::nullopt;
}

// The visible characters of `text`: spaces draw no glyph.
inline std::vector<unsigned> glyph_code_points(const std::string& text) {
    std::vector<unsigned> code_points;
    for (const char* s = text.c_str(); *s;) {
        unsigned c = 0;
        s += ImTextCharFromUtf8(&c, s, nullptr);
        if (c != ' ') code_points.push_back(c);
    }
    return code_points;
}

// Where `text` was drawn: the centre of its glyph run, searched in every atlas font.
inline std::optional<ImVec2> find_text(const ImDrawData* data, const std::string& text,
                                       int nth = 1) {
    const std::vector<unsigned> code_points = glyph_code_points(text);
    for (const theme::FontSpec& spec : theme::atlas_fonts())
        if (auto at = find_glyph_run(data, code_points, theme::font(spec.family, spec.size), nth))
            return at;
    return std::nullopt;
}

// Where `text` was drawn in one font only.
inline std::optional<ImVec2> find_text_in(const ImDrawData* data, const std::string& text,
                                          ImFont* font, int nth = 1) {
    return find_glyph_run(data, glyph_code_points(text), font, nth);
}

// The bounds of every vertex of one colour in a draw list.
struct Box {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    int vertices = 0;
};

inline Box vertices_of(const ImDrawList& list, ImU32 colour) {
    Box b;
    for (const ImDrawVert& v : list.VtxBuffer)
        if (v.col == colour) {
            b.x0 = std::min(b.x0, v.pos.x);
            b.y0 = std::min(b.y0, v.pos.y);
            b.x1 = std::max(b.x1, v.pos.x);
            b.y1 = std::max(b.y1, v.pos.y);
            ++b.vertices;
        }
    return b;
}

struct AppRig {
    pel::test::TempDir dir;
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    App app{AppState{}, AudioHost(Transport(std::move(channel.sink), shared), std::nullopt),
            Persistence::open_in(dir / "store"), UpdaterHost{}};
    ImGuiContext* ctx = headless_context();
    ImDrawData* last = nullptr;
    Repaint repaint;
    // The frame's time for the autosave; the steady clock while unset.
    std::optional<persistence::Clock::time_point> clock;

    AppRig() {
        ImGui::SetCurrentContext(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {1200.0f, 860.0f};
        io.DeltaTime = 1.0f / 60.0f;
        // As the window loop and the SDL backend set them.
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
        io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
        io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
        io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
        io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
        io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
        io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
        app.state.recent_files = app.persistence.recent.all();
    }
    ~AppRig() { ImGui::DestroyContext(ctx); }
    AppRig(const AppRig&) = delete;
    AppRig& operator=(const AppRig&) = delete;

    AppState& state() { return app.state; }
    Transport& transport() { return app.audio.transport(); }
    fs::path store() const { return dir / "store"; }

    const ImDrawData* frame() {
        ImGui::SetCurrentContext(ctx);
        ImGui::NewFrame();
        repaint = draw(ctx, app.state, app.audio, app.persistence, app.updater,
                       clock.value_or(persistence::Clock::now()));
        ImGui::Render();
        last = ImGui::GetDrawData();
        return last;
    }
    // Two frames: windows and pop-ups that size themselves stay hidden in their first frame.
    bool shows(const std::string& text) {
        frame();
        return find_text(frame(), text).has_value();
    }

    // Moves to `at`, presses and releases there, a frame each.
    void click_at(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    // Moves onto the text drawn in the latest frame and clicks it.
    void click(const std::string& text) {
        frame();
        frame();
        const auto at = find_text(last, text);
        ASSERT_TRUE(at) << "\"" << text << "\" is not on screen";
        click_at(*at);
    }
    // Presses at `from`, moves to `to` in two steps and releases there.
    void drag(ImVec2 from, ImVec2 to) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MousePos = {(from.x + to.x) / 2, (from.y + to.y) / 2};
        frame();
        io.MousePos = to;
        frame();
        io.MouseDown[0] = false;
        frame();
    }

    void key(int scancode, bool down) { ImGui::GetIO().KeysDown[scancode] = down; }
    void type(const char* text) { ImGui::GetIO().AddInputCharactersUTF8(text); }
    // A key down for one frame, then a frame that sees it up.
    void tap(int scancode) {
        key(scancode, true);
        frame();
        key(scancode, false);
        frame();
    }

    // The waveform strip in the latest frame, found by the region's start (green) and end
    // (red) lines; the region must span the whole track and the view must be unzoomed.
    Box strip() {
        const ImGuiWindow* central = ImGui::FindWindowByName("##central");
        EXPECT_TRUE(central);
        if (!central) return {};
        const theme::Palette& p = theme::of_ctx();
        const Box start = vertices_of(*central->DrawList, p.green.u32());
        const Box end = vertices_of(*central->DrawList, p.red.u32());
        EXPECT_EQ(start.vertices, 4) << "one region start line";
        EXPECT_EQ(end.vertices, 4) << "one region end line";
        return {(start.x0 + start.x1) / 2, start.y0, (end.x0 + end.x1) / 2, start.y1, 0};
    }
    // The point on the strip at `seconds` into a track of `duration` seconds.
    static ImVec2 at_time(const Box& strip, double seconds, double duration) {
        const auto f = static_cast<float>(seconds / duration);
        return {strip.x0 + f * (strip.x1 - strip.x0), (strip.y0 + strip.y1) / 2};
    }

    // Frames until the audio host has delivered the load (a failure counts too).
    void wait_loaded() {
        for (auto end = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(2ms)) {
            frame();
            // The tempo found after a load is recorded in a later frame: wait for it too, so
            // that no store write of the load lands in the middle of a test.
            if (!app.audio.loading() && !app.audio.tempo().detecting()) return;
        }
        FAIL() << "load did not finish";
    }
    void open(const fs::path& p, bool restore) {
        open_path(app.state, app.audio, app.persistence, p, restore);
        wait_loaded();
    }

    std::vector<AudioCommand> drain() {
        std::vector<AudioCommand> out;
        AudioCommand c;
        while (channel.source.pop(c))
            out.push_back(std::move(c));
        return out;
    }
};

struct Media {
    pel::test::TempDir dir;
    fs::path a = dir / "first take.wav";
    fs::path b = dir / "second.flac";
    Media() {
        EXPECT_TRUE(pel::test::make_media(a, "sine=frequency=440:duration=2:sample_rate=44100"));
        EXPECT_TRUE(pel::test::make_media(b, "sine=frequency=220:duration=3:sample_rate=22050"));
    }
};

// The open dialog's stand-in: counts its calls and chooses `chosen`.
struct ChooserStub {
    static inline int calls = 0;
    static inline std::optional<fs::path> chosen;
    static std::optional<fs::path> choose(std::string_view, std::string_view,
                                          std::span<const std::string_view>) {
        ++calls;
        return chosen;
    }
    FileChooser previous;
    explicit ChooserStub(std::optional<fs::path> file) : previous(replace_file_chooser(&choose)) {
        calls = 0;
        chosen = std::move(file);
    }
    ~ChooserStub() { replace_file_chooser(previous); }
};

/// A command by its name ("Play").
using Kind = std::string_view;

inline std::vector<Kind> kinds(const std::vector<AudioCommand>& cmds) {
    std::vector<Kind> out;
    for (const auto& c : cmds)
        out.push_back(command_name(c));
    return out;
}

} // namespace pel::ui::test
