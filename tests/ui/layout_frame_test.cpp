// Where the practice view puts things, measured in the draw data of whole frames of the real
// main window: rows that must share a line, captions over their fields, columns that must not
// move, hints that must go down, slider fills.
#include "app_frame.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <pel/ui/kit/theme.hpp>
#include <string>
#include <vector>

namespace pel::ui {
namespace {

namespace fs = std::filesystem;
using test::AppRig;
using test::find_text;

// A track long enough for region times with two-digit seconds.
struct Track {
    pel::test::TempDir dir;
    fs::path file = dir / "etude.wav";
    Track() {
        EXPECT_TRUE(pel::test::make_media(file, "sine=frequency=330:duration=70:sample_rate=8000"));
    }
};

void settle(AppRig& rig) {
    for (int i = 0; i < 4; ++i)
        rig.frame();
}

ImVec2 at(AppRig& rig, const std::string& text, int nth = 1) {
    const auto p = find_text(rig.last, text, nth);
    EXPECT_TRUE(p) << "\"" << text << "\" #" << nth << " is not drawn";
    return p.value_or(ImVec2{-1000.0f, -1000.0f});
}

const ImGuiWindow* practice_scroll() {
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("##practice_scroll") != std::string::npos) return w;
    return nullptr;
}

TEST(PracticeLayout, SwitchLabelsSitOnTheLineOfTheirCardTitles) {
    Track track;
    AppRig rig;
    rig.open(track.file, false);
    rig.transport().set_eq_enabled(true);
    settle(rig);
    const struct {
        const char* title;
        const char* label;
        int nth;
    } rows[] = {{"Hold", "Enabled", 1}, {"Loop", "Enabled", 2}, {"Equalizer", "On", 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        const ImVec2 title = at(rig, r.title), label = at(rig, r.label, r.nth);
        EXPECT_GT(label.x, title.x) << "the switch is on the title's row";
        EXPECT_NEAR(label.y, title.y, 1.0);
    }
}

TEST(PracticeLayout, FieldCaptionsSitOverTheirNumbers) {
    Track track;
    AppRig rig;
    rig.open(track.file, false);
    rig.transport().set_region(17.234, 48.876);
    rig.transport().set_loop_delay(13, 345);
    settle(rig);
    const struct {
        const char* name;
        const char* caption;
        int nth;
        const char* number;
    } cases[] = {
        {"region start seconds", "sec", 1, "17"}, {"region start milliseconds", "ms", 1, "234"},
        {"region end seconds", "sec", 2, "48"},   {"region end milliseconds", "ms", 2, "876"},
        {"loop delay seconds", "sec", 3, "13"},   {"loop delay milliseconds", "ms", 3, "345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImVec2 caption = at(rig, c.caption, c.nth), number = at(rig, c.number);
        EXPECT_LT(caption.y, number.y) << "above it";
        EXPECT_NEAR(caption.x, number.x, 6.0) << "over the number, not over the \"-\" before it";
    }
}

TEST(PracticeLayout, ColumnsKeepTheirPlaceWhenTheScrollbarAppears) {
    Track track;
    AppRig rig;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {1200.0f, 1600.0f};
    rig.open(track.file, false);
    settle(rig);
    const ImGuiWindow* scroll = practice_scroll();
    ASSERT_TRUE(scroll);
    ASSERT_FALSE(scroll->ScrollbarY) << "everything fits";
    const char* titles[] = {"Speed", "Region", "Loop", "Pitch"}; // on screen at both heights
    std::vector<float> before;
    for (const char* t : titles) before.push_back(at(rig, t).x);

    io.DisplaySize = {1200.0f, 640.0f};
    settle(rig);
    scroll = practice_scroll();
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(scroll->ScrollbarY) << "the cards no longer fit";
    for (std::size_t i = 0; i < std::size(titles); ++i)
        EXPECT_EQ(at(rig, titles[i]).x, before[i]) << titles[i];
}

TEST(PracticeLayout, WaveformHintsGoDownWhenHelpOrSettingsOpens) {
    Track track;
    const struct {
        const char* name;
        bool AppState::*shown;
    } windows[] = {{"Help", &AppState::show_help}, {"Settings", &AppState::show_settings}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        AppRig rig;
        rig.open(track.file, false);
        settle(rig);
        // The pointer rests on the first button of the waveform card, "Zoom in".
        const test::Box strip = rig.strip();
        ImGui::GetIO().MousePos = {strip.x0 + 10.0f, at(rig, "Fit track").y};
        EXPECT_TRUE(rig.shows("Zoom in"));

        rig.state().*w.shown = true;
        EXPECT_FALSE(rig.shows("Zoom in")) << "the hint does not stay over the window";
        rig.state().*w.shown = false;
        EXPECT_TRUE(rig.shows("Zoom in")) << "and comes back once it is closed";
    }
}

TEST(PracticeLayout, EqualiserSlidersFillFromTheBottomUpToTheirHandles) {
    Track track;
    AppRig rig;
    rig.open(track.file, false);
    Transport& t = rig.transport();
    t.set_eq_enabled(true);
    const double gains[] = {-12.0, -6.0, 0.0, 6.0, 12.0};
    for (std::size_t i = 0; i < std::size(gains); ++i)
        t.set_eq_band(i, gains[i]);
    settle(rig);

    // The fill's vertices, one cluster per band from left to right.
    const ImU32 fill = theme::visuals_of_ctx(rig.ctx).selection_bg.u32(0.55f);
    const ImGuiWindow* scroll = practice_scroll();
    ASSERT_TRUE(scroll);
    std::vector<ImVec2> points;
    for (const ImDrawVert& v : scroll->DrawList->VtxBuffer)
        if (v.col == fill) points.push_back(v.pos);
    std::sort(points.begin(), points.end(), [](ImVec2 a, ImVec2 b) { return a.x < b.x; });
    std::vector<test::Box> bands;
    for (const ImVec2& p : points) {
        if (bands.empty() || p.x - bands.back().x1 > 20.0f) bands.push_back({}); // columns 48 apart
        test::Box& b = bands.back();
        b.x0 = std::min(b.x0, p.x);
        b.x1 = std::max(b.x1, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.y1 = std::max(b.y1, p.y);
    }
    ASSERT_EQ(bands.size(), 5u) << "every band's slider has its fill";
    for (std::size_t i = 1; i < bands.size(); ++i) {
        EXPECT_EQ(bands[i].y1, bands[0].y1) << "all from the same bottom";
        EXPECT_LT(bands[i].y0, bands[i - 1].y0) << "a higher gain fills higher";
    }
    // 0 dB fills to the middle of the travel, halfway between the two ends.
    EXPECT_NEAR(bands[2].y0, (bands[0].y0 + bands[4].y0) / 2, 1.0);
    const float travel = bands[0].y0 - bands[4].y0;
    EXPECT_GT(travel, 60.0f) << "the fill follows the handle over most of the slider";
}

} // namespace
} // namespace pel::ui
