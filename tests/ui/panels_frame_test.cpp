// The panels and shortcuts driven through real ImGui frames without a window: input goes in
// through ImGuiIO as the SDL backend would put it, commands come out of the queue.
#include "app_frame.hpp"
#include "transport_rig.hpp"

#include <SDL_scancode.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <pel/ui/kit/field_widgets.hpp>
#include <pel/ui/panels/panels.hpp>
#include <pel/ui/frame/shortcuts.hpp>
#include <pel/ui/kit/theme.hpp>
#include <vector>

namespace pel::ui {
namespace {

using test::Rig;
using testing::ElementsAre;
using testing::IsEmpty;

class PanelFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = test::headless_context();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {1280.0f, 900.0f};
        io.DeltaTime = 1.0f / 60.0f;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard; // as the window loop sets it
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
        io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
        io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
        io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
        io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
        io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    // One frame with `draw` inside a fixed window at (0, 0).
    const ImDrawData* frame(const std::function<void()>& draw) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1000, 800});
        ImGui::Begin("panels", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        ImGui::Render();
        return ImGui::GetDrawData();
    }

    void key(int scancode, bool down) { ImGui::GetIO().KeysDown[scancode] = down; }
    void type(const char* text) { ImGui::GetIO().AddInputCharactersUTF8(text); }
    // A key pressed for one frame, released before the next.
    void tap(int scancode, const std::function<void()>& draw) {
        key(scancode, true);
        frame(draw);
        key(scancode, false);
    }
    // The same, with a frame that sees the key up, so it can be pressed again at once.
    void tap_release(int scancode, const std::function<void()>& draw) {
        tap(scancode, draw);
        frame(draw);
    }

    ImGuiContext* ctx_ = nullptr;
};

// [SECTION] Integer field: empty on click, commit on losing focus

TEST_F(PanelFrames, IntFieldTakesTypedTextOnEnterAndClampsIt) {
    FieldState f;
    std::optional<std::int64_t> result;
    bool focus = true;
    std::int64_t value = 12;
    auto draw = [&] {
        if (focus) ImGui::SetKeyboardFocusHere(1); // past the "-" button
        focus = false;
        result = widgets::int_field("sec", f, value, 0, 59, 1, 28.0f);
    };
    frame(draw);
    for (int i = 0; i < 3 && !f.editing; ++i)
        frame(draw);
    ASSERT_TRUE(f.editing);
    EXPECT_EQ(f.text, "");
    // The widget itself shows an empty field, not the old value.
    const ImGuiInputTextState* st = &ctx_->InputTextState;
    EXPECT_EQ(st->CurLenA, 0);

    type("75");
    frame(draw);
    EXPECT_EQ(result, std::nullopt) << "nothing is taken while the field has focus";
    EXPECT_EQ(f.text, "75");

    tap(SDL_SCANCODE_RETURN, draw);
    EXPECT_EQ(result, 59);
    EXPECT_FALSE(f.editing);
    value = 59;
    frame(draw);
    EXPECT_EQ(f.text, "59");
}

TEST_F(PanelFrames, IntFieldRejectedTextLeavesTheValue) {
    FieldState f;
    std::optional<std::int64_t> result;
    bool focus = true;
    auto draw = [&] {
        if (focus) ImGui::SetKeyboardFocusHere(1); // past the "-" button
        focus = false;
        result = widgets::int_field("min", f, 3, 0, 999, 1, 32.0f);
    };
    for (int i = 0; i < 4 && !f.editing; ++i)
        frame(draw);
    ASSERT_TRUE(f.editing);
    type("abc");
    frame(draw);
    tap(SDL_SCANCODE_RETURN, draw);
    EXPECT_EQ(result, std::nullopt);
    frame(draw);
    EXPECT_EQ(f.text, "3");
}

TEST_F(PanelFrames, IntFieldStepButtonsLineUpWithTheFieldAtTheStartOfALine) {
    FieldState f;
    const ImDrawData* d = frame([&] { widgets::int_field("sec", f, 5, 0, 59, 1, 28.0f); });
    const auto minus = test::find_text(d, "-"), plus = test::find_text(d, "+");
    const auto value = test::find_text(d, "5");
    ASSERT_TRUE(minus && plus && value);
    EXPECT_NEAR(minus->y, plus->y, 2.0f); // glyph shapes differ by a point
    EXPECT_NEAR(minus->y, value->y, 2.0f) << "the buttons' text sits with the field's";
}

// [SECTION] Shortcuts through the frame's input

struct ShortcutHost {
    Rig rig{10, 0, 10};
    bool show_url_sheet = false;
    std::optional<std::string> url_error = "old error";
    bool open_file = false;
    void handle(ImGuiContext* ctx) {
        open_file =
            shortcuts::handle(ctx, rig.t, 5.0, PitchUnit::Semitones, show_url_sheet, url_error);
    }
};

TEST_F(PanelFrames, InAFocusedFieldHTypesAndSpaceStillPlays) {
    ShortcutHost host;
    std::array<char, 32> buf{};
    bool focus = true;
    auto draw = [&] {
        host.handle(ctx_);
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##field", buf.data(), buf.size());
    };
    for (int i = 0; i < 3; ++i)
        frame(draw);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);

    // The backend reports the key and the character it typed in the same frame.
    key(SDL_SCANCODE_H, true);
    type("h");
    frame(draw);
    key(SDL_SCANCODE_H, false);
    EXPECT_FALSE(host.rig.t.hold_enabled());
    EXPECT_STREQ(buf.data(), "h");
    EXPECT_THAT(host.rig.drain(), IsEmpty());

    key(SDL_SCANCODE_SPACE, true);
    type(" ");
    frame(draw);
    key(SDL_SCANCODE_SPACE, false);
    frame(draw);
    EXPECT_TRUE(host.rig.t.playing());
    EXPECT_STREQ(buf.data(), "h") << "the consumed Space types nothing";
    EXPECT_THAT(host.rig.drain(), ElementsAre("SetHold false 0 0", "SetRegion 0 10", "Play 0"));

    // Held down, the key does not fire again until it repeats.
    key(SDL_SCANCODE_SPACE, true);
    frame(draw);
    frame(draw);
    key(SDL_SCANCODE_SPACE, false);
    EXPECT_THAT(host.rig.drain(), ElementsAre("Pause"));
    frame(draw);
    EXPECT_THAT(host.rig.drain(), IsEmpty());
}

TEST_F(PanelFrames, CtrlShiftOOpensTheUrlSheetAndCtrlOTheDialog) {
    ShortcutHost host;
    auto draw = [&] { host.handle(ctx_); };
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = io.KeyShift = true;
    tap_release(SDL_SCANCODE_O, draw);
    EXPECT_TRUE(host.show_url_sheet);
    EXPECT_EQ(host.url_error, std::nullopt);
    EXPECT_FALSE(host.open_file);

    host.show_url_sheet = false;
    io.KeyShift = false;
    tap(SDL_SCANCODE_O, draw);
    EXPECT_TRUE(host.open_file);
    EXPECT_FALSE(host.show_url_sheet);

    // Ctrl+Up changes the pitch only; the plain Up of the speed stays quiet.
    tap(SDL_SCANCODE_UP, draw);
    io.KeyCtrl = false;
    EXPECT_THAT(host.rig.drain(), ElementsAre("SetPitchCents 100"));
}

TEST_F(PanelFrames, KeypadZeroGoesToTheRegionStartLikeZero) {
    ShortcutHost host;
    host.rig.t.set_region(2, host.rig.t.region_end());
    for (int sc : {SDL_SCANCODE_0, SDL_SCANCODE_KP_0}) {
        host.rig.t.seek(7);
        tap_release(sc, [&] { host.handle(ctx_); });
        EXPECT_DOUBLE_EQ(host.rig.t.position(), 2) << sc;
    }
}

TEST_F(PanelFrames, KeyboardNavigationDoesNotAlsoActOnShortcutKeys) {
    ShortcutHost host;
    int clicks = 0;
    ImGuiID reset = 0;
    auto draw = [&] {
        host.handle(ctx_);
        if (ImGui::Button("Play")) ++clicks;
        if (ImGui::Button("Reset")) ++clicks;
        reset = ImGui::GetItemID();
    };
    frame(draw);
    frame(draw);
    const ImGuiID focused = ctx_->NavId;
    // Down is a speed key here, not a move of the keyboard focus.
    tap_release(SDL_SCANCODE_DOWN, draw);
    EXPECT_EQ(ctx_->NavId, focused);
    EXPECT_TRUE(ctx_->NavDisableHighlight);
    EXPECT_THAT(host.rig.drain(), ElementsAre("SetSpeed 95"));
    // With the focus on a button, as after Tab, Space plays and does not press the button.
    ctx_->NavId = reset;
    ctx_->NavDisableHighlight = false;
    tap_release(SDL_SCANCODE_SPACE, draw);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(host.rig.t.playing());
}

// [SECTION] Waveform strip

struct Box {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    int vertices = 0;
};

Box vertices_of(const ImDrawData* data, ImU32 colour) {
    Box b;
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
            if (v.col == colour) {
                b.x0 = std::min(b.x0, v.pos.x);
                b.y0 = std::min(b.y0, v.pos.y);
                b.x1 = std::max(b.x1, v.pos.x);
                b.y1 = std::max(b.y1, v.pos.y);
                ++b.vertices;
            }
    return b;
}

struct WaveformHost {
    Rig rig{100, 20, 60};
    std::vector<float> peaks = std::vector<float>(2000, 0.5f);
    double zoom = 1.0, view_start = 0.0;
    std::optional<waveform::Drag> drag;
    waveform::Strip strip;
    void draw() { waveform::panel(rig.t, peaks, zoom, view_start, drag, strip); }
};

TEST_F(PanelFrames, WaveformDragMovesTheEndEdgeAndAClickSeeks) {
    WaveformHost host;
    auto draw = [&] { host.draw(); };
    const Box strip = vertices_of(frame(draw), theme::of_ctx().sunken.u32());
    ASSERT_GT(strip.vertices, 0);
    const float w = strip.x1 - strip.x0, y = (strip.y0 + strip.y1) / 2;
    auto x_at = [&](double t) { return strip.x0 + static_cast<float>(t / 100.0) * w; };
    ImGuiIO& io = ImGui::GetIO();

    // Press 3 points right of the end line, drag to 80 s, release.
    io.MousePos = {x_at(60) + 3, y};
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MousePos = {x_at(80), y};
    frame(draw);
    frame(draw);
    ASSERT_TRUE(host.drag.has_value());
    EXPECT_EQ(host.drag->kind, waveform::Drag::Kind::EndEdge);
    EXPECT_NEAR(host.rig.t.region_end(), 80.0, 0.1);
    EXPECT_DOUBLE_EQ(host.rig.t.region_start(), 20.0);
    io.MouseDown[0] = false;
    frame(draw);
    EXPECT_FALSE(host.drag.has_value());
    auto commands = host.rig.drain();
    ASSERT_FALSE(commands.empty());
    EXPECT_THAT(commands.back(), testing::StartsWith("SetRegion 20 "));
    EXPECT_FALSE(host.rig.t.playing()) << "a drag never starts playback";

    // A click without moving seeks there.
    io.MousePos = {x_at(30), y};
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
    EXPECT_NEAR(host.rig.t.position(), 30.0, 0.1);
    EXPECT_THAT(host.rig.drain(), IsEmpty()) << "paused: only the cursor moves";
}

TEST_F(PanelFrames, WaveformDrawsOnlyTheVisibleBarsInRegionColours) {
    WaveformHost host;
    auto draw = [&] { host.draw(); };
    const theme::Palette& p = theme::of_ctx();
    const ImDrawData* d = frame(draw);
    const Box strip = vertices_of(d, p.sunken.u32());
    const float w = strip.x1 - strip.x0;
    // The bars are one picture tinted by the region: 20..60 s of 100 s in the inside colour,
    // one quad.
    const Box inside = vertices_of(d, p.blue.u32());
    EXPECT_EQ(inside.vertices, 4);
    // The background's antialiased edge reaches half a point past the strip.
    EXPECT_NEAR(inside.x0, strip.x0 + 0.2f * w, 1.0f);
    EXPECT_NEAR(inside.x1, strip.x0 + 0.6f * w, 1.0f);
    EXPECT_EQ(host.strip.bars(), 2000);

    // At 4x from the start, a quarter of the track is in view: 0..25 s, so 500 bars, and the
    // region's 20..25 s fill the right fifth of the strip.
    host.zoom = 4.0;
    const ImDrawData* z = frame(draw);
    EXPECT_EQ(host.strip.bars(), 500);
    const Box zoomed = vertices_of(z, p.blue.u32());
    EXPECT_EQ(zoomed.vertices, 4);
    EXPECT_NEAR(zoomed.x0, strip.x0 + 0.8f * w, 1.0f);
    EXPECT_NEAR(zoomed.x1, strip.x1, 1.0f);
}

TEST_F(PanelFrames, EmptyWaveformShowsTheHintAndIgnoresInput) {
    WaveformHost host;
    host.peaks.clear();
    auto draw = [&] { host.draw(); };
    const Box strip = vertices_of(frame(draw), theme::of_ctx().sunken.u32());
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {(strip.x0 + strip.x1) / 2, (strip.y0 + strip.y1) / 2};
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
    EXPECT_DOUBLE_EQ(host.rig.t.position(), 20.0);
    EXPECT_THAT(host.rig.drain(), IsEmpty());
}

// [SECTION] Cards

TEST_F(PanelFrames, RegionPickerTypedEndBeforeTheStartStopsJustAfterIt) {
    Rig rig(100, 10, 20.5);
    TimePicker start, end;
    bool focus = true;
    auto draw = [&] {
        // The end's seconds field: past the start's nine items (three of "-", field, "+") and
        // the end's "-", minutes, "+" and "-".
        if (focus) ImGui::SetKeyboardFocusHere(13);
        focus = false;
        region::panel(rig.t, start, end);
    };
    for (int i = 0; i < 4 && !end.seconds.editing; ++i)
        frame(draw);
    ASSERT_TRUE(end.seconds.editing);
    type("0");
    frame(draw);
    tap(SDL_SCANCODE_RETURN, draw);
    EXPECT_DOUBLE_EQ(rig.t.region_end(), 10.01);
    EXPECT_DOUBLE_EQ(rig.t.region_start(), 10.0);
    EXPECT_DOUBLE_EQ(rig.t.position(), 10.0) << "editing the region does not seek";
    EXPECT_THAT(rig.drain(), ElementsAre("SetRegion 10 10.01"));
}

TEST_F(PanelFrames, RegionEndTypedWhilePlayingRestartsOnlyWhenItLeavesThePositionOut) {
    const struct {
        const char* typed; // into the end's seconds, end 0:20.500
        double playing_at;
        std::vector<std::string> sent;
    } cases[] = {
        {"12", 15.0, {"SetRegion 10 12.5", "SetRegion 10 12.5", "Play 10"}},
        {"18", 11.0, {"SetRegion 10 18.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Rig rig(100, 10, 20.5);
        rig.play_from(c.playing_at);
        TimePicker start, end;
        bool focus = true;
        auto draw = [&] {
            if (focus) ImGui::SetKeyboardFocusHere(13); // the end's seconds, as above
            focus = false;
            region::panel(rig.t, start, end);
        };
        for (int i = 0; i < 4 && !end.seconds.editing; ++i)
            frame(draw);
        ASSERT_TRUE(end.seconds.editing);
        type(c.typed);
        frame(draw);
        tap_release(SDL_SCANCODE_RETURN, draw);
        EXPECT_EQ(rig.drain(), c.sent);
        EXPECT_TRUE(rig.t.playing());
    }
}

TEST_F(PanelFrames, SpeedFieldIsRelativeToTheValueShownWhenClicked) {
    Rig rig(100, 0, 100);
    rig.t.set_speed(80);
    rig.drain();
    double step = 5;
    bool custom = false;
    FieldState speed_field, custom_field;
    bool focus = true;
    auto draw = [&] {
        if (focus) ImGui::SetKeyboardFocusHere(2); // past "Reset" and "-"
        focus = false;
        speed::panel(rig.t, step, custom, speed_field, custom_field);
    };
    for (int i = 0; i < 4 && !speed_field.editing; ++i)
        frame(draw);
    ASSERT_TRUE(speed_field.editing);
    rig.t.set_speed(95); // changed by a key while the field is being edited
    rig.drain();
    type("+10");
    frame(draw);
    tap(SDL_SCANCODE_RETURN, draw);
    EXPECT_EQ(rig.t.speed(), 90);
    EXPECT_THAT(rig.drain(), ElementsAre("SetSpeed 90"));
}

TEST_F(PanelFrames, PressingTheWaveformCommitsTheFieldBeingEdited) {
    WaveformHost host;
    host.rig.t.set_speed(100);
    host.rig.drain();
    double step = 5;
    bool custom = false;
    FieldState speed_field, custom_field;
    bool focus = false;
    auto draw = [&] {
        host.draw();
        if (focus) ImGui::SetKeyboardFocusHere(2); // past "Reset" and "-"
        focus = false;
        speed::panel(host.rig.t, step, custom, speed_field, custom_field);
    };
    // The strip comes first, so it lies where it does when drawn alone (text fields share its
    // colour).
    const Box strip = vertices_of(frame([&] { host.draw(); }), theme::of_ctx().sunken.u32());
    focus = true;
    for (int i = 0; i < 4 && !speed_field.editing; ++i)
        frame(draw);
    ASSERT_TRUE(speed_field.editing);
    type("70");
    frame(draw);
    EXPECT_EQ(host.rig.t.speed(), 100);

    // Pressing the strip takes the keyboard focus away: the typed speed is taken at once.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {strip.x0 + 10, (strip.y0 + strip.y1) / 2};
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    EXPECT_FALSE(speed_field.editing);
    EXPECT_EQ(host.rig.t.speed(), 70);
    io.MouseDown[0] = false;
    frame(draw);
    EXPECT_THAT(host.rig.drain(), ElementsAre("SetSpeed 70"));
}

TEST_F(PanelFrames, CardsDrawInBothThemesWithoutSendingAnything) {
    Rig rig(180, 30, 90);
    double step = 7; // restored custom step
    bool custom = false;
    PitchUnit unit = PitchUnit::Semitones;
    FieldState speed_field, custom_field, pitch_field, loop_s, loop_ms, hold_window;
    TimePicker start, end;
    rig.t.set_eq_enabled(true);
    rig.drain();
    for (ThemeChoice pref : {ThemeChoice::Light, ThemeChoice::Dark}) {
        theme::set_preference(ctx_, pref);
        frame([&] {
            speed::panel(rig.t, step, custom, speed_field, custom_field);
            region::panel(rig.t, start, end);
            loop_hold::hold_panel(rig.t, hold_window);
            loop_hold::loop_panel(rig.t, loop_s, loop_ms);
            pitch::panel(rig.t, unit, pitch_field);
            eq::panel(rig.t);
        });
    }
    EXPECT_EQ(custom_field.text, "7") << "a restored step of 7 shows the custom field";
    EXPECT_EQ(start.minutes.text, "0");
    EXPECT_EQ(start.seconds.text, "30");
    EXPECT_EQ(end.minutes.text, "1");
    EXPECT_EQ(end.seconds.text, "30");
    EXPECT_EQ(hold_window.text, "80");
    EXPECT_THAT(rig.drain(), IsEmpty());
}

} // namespace
} // namespace pel::ui
