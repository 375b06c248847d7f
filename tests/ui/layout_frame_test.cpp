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
    // The folder is declared before the path, so it exists when the path is built from it and
    // outlives the file made in it.
    pel::test::TempDir dir;
    fs::path file = dir / "etude.wav";
    Track() {
        // The failure is only recorded and the constructor still finishes, so a missing file shows
        // up again later as text that was not drawn.
        EXPECT_TRUE(pel::test::make_media(file, "sine=frequency=330:duration=70:sample_rate=8000"));
    }
};

// Four frames give ImGui time to settle sizes that depend on earlier frames before any position is
// read from rig.last.
void settle(AppRig& rig) {
    for (int i = 0; i < 4; ++i)
        rig.frame();
}

// Returns where the nth drawing of the text is in the last frame, counting from 1. If the text is
// absent, it records a failure and returns a point far off screen, so later comparisons fail
// instead of reading nothing.
ImVec2 at(AppRig& rig, const std::string& text, int nth = 1) {
    const auto p = find_text(rig.last, text, nth);
    EXPECT_TRUE(p) << "\"" << text << "\" #" << nth << " is not drawn";
    return p.value_or(ImVec2{-1000.0f, -1000.0f});
}

// Matches by substring because ImGui builds a child window's name from its parent's name. Returns
// null when the practice view is not drawn.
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
    } rows[] = {{"Hold", "Enabled", 1}, {"Trainer", "Enabled", 2}, {"Loop", "Enabled", 3},
                {"Equalizer", "On", 1}};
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
    // The region splits into 17 s 234 ms and 48 s 876 ms, and the delay into 13 s 345 ms, so each
    // field draws its own number.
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
        // The sec and ms captions repeat, so nth picks them in drawing order: region start, region
        // end, loop delay.
        const ImVec2 caption = at(rig, c.caption, c.nth), number = at(rig, c.number);
        EXPECT_LT(caption.y, number.y) << "above it";
        EXPECT_NEAR(caption.x, number.x, 6.0) << "over the number, not over the \"-\" before it";
    }
}

TEST(PracticeLayout, ColumnsKeepTheirPlaceWhenTheScrollbarAppears) {
    Track track;
    AppRig rig;
    ImGuiIO& io = ImGui::GetIO();
    // At 1600 high every card fits, so the scroll child starts with no vertical scrollbar.
    io.DisplaySize = {1200.0f, 1600.0f};
    rig.open(track.file, false);
    settle(rig);
    const ImGuiWindow* scroll = practice_scroll();
    ASSERT_TRUE(scroll);
    ASSERT_FALSE(scroll->ScrollbarY) << "everything fits";
    const char* titles[] = {"Speed", "Region", "Loop", "Pitch"}; // on screen at both heights
    std::vector<float> before;
    for (const char* t : titles) before.push_back(at(rig, t).x);

    // At 640 the scrollbar appears. Exact equality of x shows that no column moved to make room
    // for it.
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

        // The member pointer sets whichever window flag this row names. shows() renders a frame
        // and reports whether the text is in it.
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
        // A gap of more than 20 pixels from the current box's right edge starts a new band.
        // Vertices inside one slider lie closer together than that.
        if (bands.empty() || p.x - bands.back().x1 > 20.0f) bands.push_back({}); // columns 48 apart
        test::Box& b = bands.back();
        b.x0 = std::min(b.x0, p.x);
        b.x1 = std::max(b.x1, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.y1 = std::max(b.y1, p.y);
    }
    ASSERT_EQ(bands.size(), 5u) << "every band's slider has its fill";
    for (std::size_t i = 1; i < bands.size(); ++i) {
        // y1 is the lowest vertex, the shared bottom. y0 is the top of the fill, which must rise
        // with each step in gain from -12 to 12 dB.
        EXPECT_EQ(bands[i].y1, bands[0].y1) << "all from the same bottom";
        EXPECT_LT(bands[i].y0, bands[i - 1].y0) << "a higher gain fills higher";
    }
    // 0 dB fills to the middle of the travel, halfway between the two ends.
    EXPECT_NEAR(bands[2].y0, (bands[0].y0 + bands[4].y0) / 2, 1.0);
    // Screen y grows downward, so the -12 dB top minus the +12 dB top is the height the fill spans
    // between the two gain ends.
    const float travel = bands[0].y0 - bands[4].y0;
    EXPECT_GT(travel, 60.0f) << "the fill follows the handle over most of the slider";
}

// The screen box of the first quad drawn with `c` of `font`.
std::optional<test::Box> glyph_box(const ImDrawData* data, ImFont* font, ImWchar c) {
    // FindGlyphNoFallback returns nothing for a missing glyph, so the fallback glyph's quads are
    // never mistaken for this one.
    const ImFontGlyph* g = font->FindGlyphNoFallback(c);
    if (!g) return std::nullopt;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        // A quad's first and third vertices are its top-left and bottom-right corners, recognised
        // by the glyph's atlas UVs. The i + 3 bound keeps all four vertices inside the buffer.
        for (int i = 0; i + 3 < v.Size; ++i)
            if (v[i].uv.x == g->U0 && v[i].uv.y == g->V0 && v[i + 2].uv.x == g->U1 &&
                v[i + 2].uv.y == g->V1)
                return test::Box{v[i].pos.x, v[i].pos.y, v[i + 2].pos.x, v[i + 2].pos.y, 4};
    }
    return std::nullopt;
}

TEST(PracticeLayout, TransportSymbolsAndTheGearDrawAtTheSizeTheThemeAsks) {
    Track track;
    AppRig rig;
    rig.open(track.file, false);
    rig.transport().toggle_play_pause(); // for the pause symbol
    settle(rig);
    const struct {
        const char* name;
        ImWchar c;
        float size; // the text size the row or bar asks for
    } symbols[] = {
        {"go to region start", 0x23EE, 16}, {"stop", 0x23F9, 16},   {"step back", 0x23EA, 16},
        {"step forward", 0x23E9, 16},       {"pause", 0x23F8, 18},  {"settings", 0x2699, 16},
    };
    for (const auto& s : symbols) {
        SCOPED_TRACE(s.name);
        // The font is fetched at the size the row asks for, so the UV match only finds the glyph
        // drawn at that size: 18 for pause, 16 for the rest.
        const auto b = glyph_box(rig.last, theme::font(theme::Family::Proportional, s.size), s.c);
        ASSERT_TRUE(b) << "not drawn";
        const float w = b->x1 - b->x0, h = b->y1 - b->y0;
        // The glyph must be at least 70% of the size high and 60% wide, and no larger than the
        // size. At 16 that means 11.2 to 16 high and 9.6 to 16 wide.
        EXPECT_GE(h, 0.7f * s.size);
        EXPECT_LE(h, s.size);
        EXPECT_GE(w, 0.6f * s.size);
        EXPECT_LE(w, s.size);
    }
}

TEST(PracticeLayout, TheGearHasTeethAroundAHole) {
    AppRig rig;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int tw = 0, th = 0;
    // Alpha8 gives one coverage byte per atlas pixel, indexed as y * tw + x.
    atlas->GetTexDataAsAlpha8(&pixels, &tw, &th);
    const ImFontGlyph* g = theme::font(theme::Family::Proportional, 16)->FindGlyphNoFallback(0x2699);
    ASSERT_TRUE(g);
    // Scaling the UVs by the texture size gives the glyph's pixel rectangle in the atlas; r is
    // half of its shorter side.
    const float x0 = g->U0 * tw, y0 = g->V0 * th;
    const float w = (g->U1 - g->U0) * tw, h = (g->V1 - g->V0) * th;
    const float cx = x0 + w / 2, cy = y0 + h / 2, r = std::min(w, h) / 2;
    auto coverage = [&](float radius, float angle) {
        const int x = static_cast<int>(cx + radius * std::cos(angle));
        const int y = static_cast<int>(cy + radius * std::sin(angle));
        return pixels[y * tw + x];
    };
    // Coverage below 64 out of 255 at the centre means the hole is open.
    EXPECT_LT(coverage(0, 0), 64) << "a hole in the middle";
    int solid = 0, runs = 0;
    // Seeding was_on from angle 0 keeps a tooth that straddles zero from being counted twice,
    // because a run only counts on a change from off to on.
    bool was_on = coverage(0.9f * r, 0) > 127;
    for (int i = 0; i < 360; ++i) {
        const float a = static_cast<float>(i) * 3.14159265f / 180.0f;
        // At 0.55 r the ring must be almost solid: more than 340 of the 360 one-degree samples
        // must be above 200.
        solid += coverage(0.55f * r, a) > 200 ? 1 : 0;
        // At 0.9 r the samples cross the teeth, and each rise above 127 starts one tooth.
        const bool on = coverage(0.9f * r, a) > 127;
        if (on && !was_on) ++runs;
        was_on = on;
    }
    EXPECT_GT(solid, 340) << "a closed ring";
    EXPECT_EQ(runs, 8) << "eight teeth";
}

} // namespace
} // namespace pel::ui
