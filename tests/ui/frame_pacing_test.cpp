// When frames are drawn while playing, and how much of the window each one redraws.
#include "app_frame.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <optional>
#include <pel/ui/frame/frame_pacer.hpp>
#include <pel/ui/platform/frame_damage.hpp>
#include <string>

namespace pel::ui {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

// [SECTION] Pacer

TEST(FramePacer, NextVisibleChangeIsTheSoonerOfPixelAndText) {
    // A 5-minute track on a 1200-point strip: 4 pixels per second at 1x.
    struct Case {
        const char* what;
        // Fields in order: position in seconds, playback rate, pixels per second of the strip, and
        // the step of the time text in seconds; a zero for either of the last two means that part
        // shows no motion.
        Motion m;
        // Seconds of playback until the next visible change, or empty when none will come.
        std::optional<double> seconds;
    };
    // Traced: at 10.1 s and 4 px/s the playhead is at pixel 40.4, so the edge at 41 is 0.6 / 4 =
    // 0.15 s away; half rate doubles that to 0.30; at 200 px/s, 10.101 s is pixel 2020.2, so 0.8 /
    // 200 = 0.004; at 0.0105 s and rate 2 the next millisecond is 0.0005 / 2 = 0.00025 away. When
    // both apply the sooner wins: at 10.9 s whole-second text reaches 11 in 0.1 s, while the pixel
    // at 0.5 px/s needs 1.1 s.
    const Case cases[] = {
        {"on a pixel edge: the whole next pixel", {10.0, 1.0, 4.0, 0.0}, 0.25},
        {"inside a pixel: the rest of it", {10.1, 1.0, 4.0, 0.0}, 0.15},
        {"half speed takes twice as long", {10.1, 0.5, 4.0, 0.0}, 0.30},
        {"zoomed 50x: pixels come quicker", {10.101, 1.0, 200.0, 0.0}, 0.004},
        {"milliseconds shown: the next one", {10.1, 1.0, 0.0, 0.001}, 0.001},
        {"mid-millisecond at double speed", {0.0105, 2.0, 0.0, 0.001}, 0.00025},
        {"text sooner than the pixel", {10.1, 1.0, 4.0, 0.001}, 0.001},
        {"whole seconds shown: the pixel first", {10.1, 1.0, 4.0, 1.0}, 0.15},
        {"whole seconds shown: the text first", {10.9, 1.0, 0.5, 1.0}, 0.1},
        {"standing still", {10.1, 0.0, 4.0, 0.001}, std::nullopt},
        {"nothing shown moves", {10.1, 1.0, 0.0, 0.0}, std::nullopt},
        {"no position", {std::nan(""), 1.0, 4.0, 0.001}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = FramePacer::next_change(c.m);
        // The presence check is fatal, so the dereference below only runs when both sides hold a
        // value; the tolerance absorbs rounding in the divisions.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) EXPECT_NEAR(*got, *c.seconds, 1e-9);
    }
}

TEST(FramePacer, PlayingDrawsAtMostThirtyTimesASecondAndAskedFramesComeAtDisplayPace) {
    // The argument is the display refresh interval: every case that asks for a frame expects it
    // one such interval after now.
    const FramePacer pacer(16ms);
    // An epoch time point; only the distance of each result from it is checked.
    const Clock::time_point t0{};
    const Motion every_ms{10.1, 1.0, 4.0, 0.001};
    const Motion per_pixel{10.1, 1.0, 4.0, 0.0}; // next pixel in 150 ms
    const Motion still{10.1, 0.0, 4.0, 0.001};
    struct Case {
        const char* what;
        bool asap;
        std::optional<Motion> motion;
        std::optional<Clock::duration> after;
    };
    // Without a request a frame is due at the later of the next visible change and
    // playing_interval, so a playhead changing every millisecond is held to that interval, while
    // one whose next pixel is 150 ms away waits the full 150 ms. A request brings the next refresh
    // at 16 ms in every case here, even when the motion alone would wait longer or never come.
    const Case cases[] = {
        {"nothing moves, nothing asked", false, std::nullopt, std::nullopt},
        {"paused", false, still, std::nullopt},
        {"asked for: the next refresh", true, std::nullopt, 16ms},
        {"changes every millisecond: held to 30 a second", false, every_ms,
         FramePacer::playing_interval},
        {"next pixel later than that: then", false, per_pixel, 150ms},
        {"asked for while the playhead waits", true, per_pixel, 16ms},
        {"asked for while paused", true, still, 16ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto due = pacer.next(t0, c.asap, c.motion);
        ASSERT_EQ(due.has_value(), c.after.has_value());
        // Both sides become seconds as doubles, since 150 ms derived from floating-point motion
        // need not land on a whole clock tick.
        if (due) EXPECT_NEAR(std::chrono::duration<double>(*due - t0).count(),
                             std::chrono::duration<double>(*c.after).count(), 1e-6);
    }
    // An interval of at least 1/30 s is what caps playing frames at thirty a second.
    EXPECT_GE(FramePacer::playing_interval, std::chrono::duration<double>(1.0 / 30.0));
}

TEST(FramePacer, APlayingFrameTellsWhatMovesAndAPausedOneNothing) {
    test::Media m; // a 2-second file
    test::AppRig rig;
    // Opening leaves the track paused, so the first frame reports no motion.
    rig.open(m.a, false);
    rig.frame();
    EXPECT_FALSE(rig.repaint.motion) << "paused";
    rig.transport().toggle_play_pause();
    struct Case {
        double speed, zoom;
    };
    // Each case sets speed as a percentage and a zoom, then seeks back to 0.5 s so the reported
    // position is known exactly.
    for (const Case c : {Case{100, 1}, Case{50, 1}, Case{50, 8}, Case{300, 50}}) {
        SCOPED_TRACE(testing::Message() << c.speed << " % at " << c.zoom << "x");
        rig.transport().set_speed(c.speed);
        rig.state().zoom = c.zoom;
        rig.transport().seek(0.5);
        rig.frame();
        ASSERT_TRUE(rig.repaint.motion);
        const Motion& got = *rig.repaint.motion;
        EXPECT_DOUBLE_EQ(got.position, 0.5);
        // Speed is a percentage, so 300 % gives a rate of 3.0.
        EXPECT_DOUBLE_EQ(got.rate, c.speed / 100.0);
        const double width = rig.state().waveform_strip.width();
        // A strip wider than 500 points keeps the pixel-rate check from passing on a degenerate
        // layout.
        ASSERT_GT(width, 500.0);
        // The 2-second file spans the strip at 1x, so the rate is width times zoom over the
        // duration: a 1000-point strip at 8x gives 4000 pixels per second.
        EXPECT_DOUBLE_EQ(got.pixels_per_second, width * c.zoom / 2.0);
        EXPECT_DOUBLE_EQ(got.text_step, 0.001) << "the time text shows milliseconds";
    }
    rig.transport().toggle_play_pause();
    rig.frame();
    rig.drain();
    EXPECT_FALSE(rig.repaint.motion);
}

// [SECTION] Damage

TEST(Damage, UnionKeepsWholeAndGrowsRectangles) {
    // A Damage holds a whole flag and a rectangle as x0, y0, x1, y1; the default is not whole and
    // covers nothing, and a and b overlap.
    const Damage none{}, a{false, {10, 10, 20, 20}}, b{false, {15, 5, 40, 12}};
    struct Case {
        Damage left, right, result;
    };
    // The union of a and b is their bounding box, x 10 to 40 and y 5 to 20; an empty side leaves
    // the other unchanged instead of stretching it to the origin, and whole absorbs anything.
    const Case cases[] = {
        {none, none, none},
        {none, a, a},
        {a, none, a},
        {a, b, {false, {10, 5, 40, 20}}},
        {a, Damage::everything(), Damage::everything()},
        {Damage::everything(), none, Damage::everything()},
    };
    for (const Case& c : cases) {
        Damage d = c.left;
        d |= c.right;
        EXPECT_EQ(d, c.result);
    }
}

// Frames of two windows: one holding a line at `line_x` and a time text, and on demand another
// shape; beside it one holding a fixed box.
class Frames : public ::testing::Test {
  protected:
    // Each test gets its own current context on the shared atlas; a null IniFilename keeps ImGui
    // from reading or writing a settings file, and NewFrame needs a positive DeltaTime.
    void SetUp() override {
        ctx_ = test::headless_context();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {800.0f, 600.0f};
        io.DeltaTime = 1.0f / 60.0f;
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    // Builds one frame from line_x, text and extra, so a test changes those fields between calls
    // to make the next frame differ; the side window spans x 550 to 800 and its box never changes,
    // which lets tests check that damage stays off it.
    const ImDrawData& frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({550, 0});
        ImGui::SetNextWindowSize({250, 600});
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::GetWindowDrawList()->AddRectFilled({600, 400}, {700, 500}, IM_COL32(200, 100, 50, 255));
        ImGui::End();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({500, 600});
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddLine({line_x, 100}, {line_x, 220}, IM_COL32(255, 255, 255, 255), 2.0f);
        ImGui::SetCursorScreenPos({100, 300});
        ImGui::TextUnformatted(text.c_str());
        if (extra) dl->AddRectFilled({400, 50}, {450, 80}, IM_COL32(0, 0, 255, 255));
        ImGui::End();
        ImGui::Render();
        return *ImGui::GetDrawData();
    }

    ImGuiContext* ctx_ = nullptr;
    float line_x = 100.0f;
    std::string text = "00:01.000";
    bool extra = false;
};

// Half-open: the low edges count as inside and the high edges do not.
bool covers(const PixelRect& r, int x, int y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; }

// With no earlier frame there is nothing to compare, so the first take is whole; an identical
// second frame gives nothing.
TEST_F(Frames, FirstFrameIsWholeAndAnUnchangedOneIsNothing) {
    FrameDamage damage;
    EXPECT_TRUE(damage.take(frame()).whole);
    EXPECT_TRUE(damage.take(frame()).none());
    damage.invalidate();
    EXPECT_TRUE(damage.take(frame()).whole) << "after an expose or a new texture";
    EXPECT_TRUE(damage.take(frame()).none());
    ImGui::GetIO().DisplaySize = {900.0f, 600.0f};
    EXPECT_TRUE(damage.take(frame()).whole) << "a resized window";
}

// The line is 2 points wide, spans y 100 to 220, and moves from x 100 to 130.
TEST_F(Frames, AMovedLineDamagesWhereItWasAndWhereItIsOnly) {
    FrameDamage damage;
    damage.take(frame());
    line_x = 130.0f;
    const Damage d = damage.take(frame());
    ASSERT_FALSE(d.whole);
    EXPECT_TRUE(covers(d.rect, 100, 160)) << "the old place is painted over";
    EXPECT_TRUE(covers(d.rect, 130, 100));
    EXPECT_TRUE(covers(d.rect, 130, 219));
    EXPECT_FALSE(covers(d.rect, 650, 450)) << "the fixed box stays";
    EXPECT_FALSE(covers(d.rect, 105, 305)) << "the text stays";
    // Keeps the rectangle to the two line positions plus a small margin, not the whole window.
    EXPECT_LE(d.rect.x1 - d.rect.x0, 40);
}

TEST_F(Frames, ChangedTextDamagesOnlyTheGlyphsThatDiffer) {
    FrameDamage damage;
    damage.take(frame());
    text = "00:01.007";
    const Damage d = damage.take(frame());
    ASSERT_FALSE(d.whole);
    ASSERT_FALSE(d.rect.empty());
    const float width = ImGui::CalcTextSize("00:01.000").x;
    // The text begins at x 100, so starting past 70 % of its width leaves only the last glyph.
    EXPECT_GT(d.rect.x0, 100 + static_cast<int>(width * 0.7f)) << "only the last digit";
    EXPECT_LT(d.rect.y0, 300 + static_cast<int>(ImGui::GetFontSize()));
    EXPECT_FALSE(covers(d.rect, 130, 160)) << "the line stays";
}

TEST_F(Frames, AnAddedShapeDamagesTheWindowsDrawing) {
    FrameDamage damage;
    damage.take(frame());
    extra = true;
    const Damage d = damage.take(frame());
    ASSERT_FALSE(d.whole);
    // Another layout of the window's list: everything that window draws counts, its
    // background too, and nothing of the window beside it.
    EXPECT_TRUE(covers(d.rect, 425, 60));
    EXPECT_TRUE(covers(d.rect, 10, 590));
    EXPECT_FALSE(covers(d.rect, 650, 450));
    EXPECT_LT(d.rect.x1, 550) << "stops before the window beside it";
    // Removing the shape changes the layout again, so that take is not checked; only the frame
    // after it must be unchanged.
    extra = false;
    damage.take(frame());
    EXPECT_TRUE(damage.take(frame()).none());
}

// A scale of 2 doubles every coordinate: the old line at 100 points is pixel 200, the new one at
// 130 is pixel 260, and y 160 and 219 become 320 and 438.
TEST_F(Frames, DamageIsInFramebufferPixels) {
    ImGui::GetIO().DisplayFramebufferScale = {2.0f, 2.0f};
    FrameDamage damage;
    damage.take(frame());
    line_x = 130.0f;
    const Damage d = damage.take(frame());
    ASSERT_FALSE(d.whole);
    EXPECT_TRUE(covers(d.rect, 200, 320));
    EXPECT_TRUE(covers(d.rect, 260, 438));
    // Pixel x 130 is left of the old line at pixel 200, yet a rectangle left in points, about 99
    // to 131, would cover it.
    EXPECT_FALSE(covers(d.rect, 130, 320)) << "points left of the old line, in pixels";
}

} // namespace
} // namespace pel::ui
