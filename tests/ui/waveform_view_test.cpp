/*
 * Checks the pure geometry behind the waveform panel. x_of and t_of convert between seconds and
 * screen x for a View made of left edge, width, zoom and view_start, and the bar, zoom, pan,
 * button and drag helpers are each tested with views built from that same mapping. Most cases use
 * one fixed strip, so expected values can be worked by hand from x = left + t ÷ duration × width ×
 * zoom − view_start. The tests keep no state between them and can run in any order.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <pel/ui/panels/waveform_view.hpp>
#include <vector>

namespace pel::ui::waveform {
namespace {

using Kind = Drag::Kind;

// A 1000-point strip starting at x = 100 over a 100 s track: 10 points per second at 1x.
constexpr double left = 100.0, width = 1000.0, duration = 100.0;
// The offset is in points of the magnified strip, which is width × zoom points long, so at 2x it
// runs from 0 to 1000.
View view(double zoom = 1.0, double offset = 0.0) {
    return {left, width, zoom, offset};
}

TEST(WaveformMapping, TimeAndXAreInversesAcrossZoomAndOffset) {
    struct Case {
        double zoom, offset, t, x;
    };
    // Each row is checked both ways. For example, at zoom 2 and offset 500, t = 25 gives 100 + 25
    // ÷ 100 × 2000 − 500 = 100, and t_of maps x = 100 back to 25.
    const Case cases[] = {
        {1, 0, 0, 100},    {1, 0, 100, 1100},  {1, 0, 25, 350},        {2, 0, 25, 600},
        {2, 500, 25, 100}, {2, 500, 75, 1100}, {50, 49000, 100, 1100}, {50, 0, 1, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " offset " << c.offset);
        const View v = view(c.zoom, c.offset);
        EXPECT_DOUBLE_EQ(x_of(v, c.t, duration), c.x);
        EXPECT_DOUBLE_EQ(t_of(v, c.x, duration), c.t);
    }
}

TEST(WaveformMapping, DegenerateInputsGiveTheTrackStart) {
    EXPECT_DOUBLE_EQ(x_of(view(), 5.0, 0.0), left); // no duration: t ÷ d taken as 0
    EXPECT_DOUBLE_EQ(x_of(view(), 5.0, -1.0), left);
    // A strip of zero width cannot be divided by, so t_of falls back to the track start rather
    // than dividing.
    EXPECT_DOUBLE_EQ(t_of(View{left, 0.0, 1.0, 0.0}, 500.0, duration), 0.0); // zero width
    // Right of the strip the time stops at the duration; left of it, it goes negative.
    EXPECT_DOUBLE_EQ(t_of(view(), 5000.0, duration), duration);
    // x = 0 is 100 points left of the strip, which gives (0 − 100) ÷ 1000 × 100 = −10 s, so there
    // is no clamp on this side.
    EXPECT_LT(t_of(view(), 0.0, duration), 0.0);
}

// Bar i is centred at time duration × (i + 0.5) ÷ n. With 2000 bars on 1000 points, half a bar is
// 0.25 point, so the first centre lands at x = 100.25.
TEST(WaveformBars, AtOneXTheOuterBarsSitHalfABarFromTheEdges) {
    const int n = 2000;
    const View v = view();
    EXPECT_DOUBLE_EQ(x_of(v, duration * 0.5 / n, duration) - left, width / (2.0 * n));
    EXPECT_DOUBLE_EQ(left + width - x_of(v, duration * (n - 0.5) / n, duration), width / (2.0 * n));
    // The range is half-open, so last equals n when every bar is in view.
    const BarRange r = visible_bars(v, n);
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.last, n);
}

TEST(WaveformBars, OnlyBarsInsideTheStripAreVisited) {
    // Compare with testing every bar's x, for views that cut bars at both edges.
    const int n = 2000;
    const View views[] = {view(1, 0),      view(2, 0),          view(2, 1000), view(7.3, 2345.6),
                          view(50, 49000), view(50, 12345.678), view(3, 0.25)};
    for (const View& v : views) {
        SCOPED_TRACE(testing::Message() << v.zoom << " " << v.view_start);
        std::vector<int> expected;
        for (int i = 0; i < n; ++i) {
            const double x = x_of(v, duration * (i + 0.5) / n, duration);
            // A bar counts as visible when its centre lies inside the strip, edges included.
            // visible_bars must return exactly this set without testing each bar.
            if (x >= left && x <= left + width) expected.push_back(i);
        }
        const BarRange r = visible_bars(v, n);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(r.first, expected.front());
        EXPECT_EQ(r.last, expected.back() + 1);
        EXPECT_EQ(r.last - r.first, static_cast<int>(expected.size()));
    }
    // With no bars the range is empty rather than reaching past the data.
    EXPECT_EQ(visible_bars(view(), 0).last, 0);
}

TEST(WaveformBars, HalfHeightHasAFloorAndFillsNinetyFivePercent) {
    // Silence keeps a half-point floor so a bar never vanishes. Otherwise the height scales the
    // peak against 95 % of a 60-point half strip, so 0.5 gives 28.5.
    EXPECT_FLOAT_EQ(bar_half_height(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(bar_half_height(1.0f), 0.95f * 60.0f);
    EXPECT_FLOAT_EQ(bar_half_height(0.5f), 0.5f * 0.95f * 60.0f);
}

TEST(WaveformView, ZoomFitAndPanOffsets) {
    struct Case {
        const char* name;
        ZoomPan got, expect;
    };
    // Zoom in doubles and zoom out halves. The offset puts the region start 50 points (5 % of the
    // strip) in from the left, clamped to the range 0 to width × (zoom − 1). fit_region takes 90 %
    // of duration ÷ span, so 30 s gives 100 ÷ 30 × 0.9 = 3. Pans move by half the strip, 500
    // points. Invalid regions or no track leave the view as it was.
    const Case cases[] = {
        // Region at 0: no blank lead-in before the track start.
        {"zoom in, region at 0", zoom_in(view(), 0.0), {2, 0}},
        // Region start at 25 %: 2 × 1000 × 0.25 − 50.
        {"zoom in leads in 5 %", zoom_in(view(), 0.25), {2, 450}},
        {"zoom in caps at 50", zoom_in(view(32, 0), 0.0), {50, 0}},
        // Region near the end: the offset stops where the strip's end is in view.
        {"zoom in kept inside", zoom_in(view(), 0.99), {2, 1000}},
        {"zoom out", zoom_out(view(4, 0), 0.25), {2, 450}},
        {"zoom out to 1 resets", zoom_out(view(2, 700), 0.5), {1, 0}},
        {"zoom out floor", zoom_out(view(1.5, 0), 0.5), {1, 0}},
        {"fit track", fit_track(), {1, 0}},
        // Region of 1 s in a 100 s track: 90 capped at 50.
        {"fit region caps", fit_region(view(), 10, 11, duration), {50, 50 * 1000 * 0.1 - 50}},
        {"fit region 30 s", fit_region(view(), 20, 50, duration), {3, 3 * 1000 * 0.2 - 50}},
        {"fit region whole track", fit_region(view(4, 100), 0, 100, duration), {1, 0}},
        {"fit region empty", fit_region(view(4, 123), 10, 10, duration), {4, 123}},
        {"fit region inverted", fit_region(view(4, 123), 20, 10, duration), {4, 123}},
        {"fit region no track", fit_region(view(4, 123), 0, 10, 0), {4, 123}},
        {"pan left", pan_left(view(4, 1200)), {4, 700}},
        {"pan left stops at 0", pan_left(view(4, 300)), {4, 0}},
        {"pan right", pan_right(view(4, 1200)), {4, 1700}},
        {"pan right stops at the end", pan_right(view(4, 2800)), {4, 3000}},
    };
    // Zoom and offset are compared separately, so a failure shows which one drifted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.got.zoom, c.expect.zoom);
        EXPECT_DOUBLE_EQ(c.got.view_start, c.expect.view_start);
    }
}

TEST(WaveformView, ButtonStates) {
    struct Case {
        const char* name;
        View v;
        double duration;
        Buttons expect;
    };
    // zoom_in, zoom_out, fit_track, fit_region, pan_left, pan_right
    const Case cases[] = {
        {"whole track", view(1, 0), duration, {true, false, false, true, false, false}},
        {"zoomed at the start", view(2, 0), duration, {true, true, true, true, false, true}},
        {"zoomed in the middle", view(4, 1500), duration, {true, true, true, true, true, true}},
        {"zoomed at the end", view(4, 3000), duration, {true, true, true, true, true, false}},
        {"at 50x", view(50, 100), duration, {false, true, true, true, true, true}},
        {"no track", view(1, 0), 0.0, {true, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(enabled(c.v, c.duration), c.expect);
    }
    // 32x → 50x, after which zooming in is off.
    const ZoomPan z = zoom_in(view(32, 0), 0.0);
    // The cap itself must disable the button, not just a zoom above 50.
    EXPECT_FALSE(enabled(view(z.zoom, z.view_start), duration).zoom_in);
}

TEST(WaveformView, ZoomReadout) {
    // The zoom readout always has one decimal, even for whole numbers.
    EXPECT_EQ(zoom_text(1.0), "1.0x");
    EXPECT_EQ(zoom_text(2.0), "2.0x");
    EXPECT_EQ(zoom_text(12.5), "12.5x");
    EXPECT_EQ(zoom_text(50.0), "50.0x");
}

TEST(WaveformDrag, GrabbingPicksTheNearerEdgeAndTiesGoToTheStart) {
    struct Case {
        const char* name;
        double start, end, pointer_x;
        Drag expect;
    };
    // Region edges at x = 100 + 10 × seconds.
    const Case cases[] = {
        {"on the start line", 20, 60, 300, {Kind::StartEdge, 0}},
        {"8 points off the start", 20, 60, 308, {Kind::StartEdge, 0}},
        {"9 points off the start", 20, 60, 291, {Kind::NewRegion, 19.1}},
        {"near the end only", 20, 60, 695, {Kind::EndEdge, 0}},
        {"both near, end nearer", 20, 21, 307, {Kind::EndEdge, 0}},
        {"both near, start nearer", 20, 21, 303, {Kind::StartEdge, 0}},
        {"both near, tie", 20, 21, 305, {Kind::StartEdge, 0}},
        {"empty region grabs the start", 20, 20, 300, {Kind::StartEdge, 0}},
        {"elsewhere", 20, 60, 500, {Kind::NewRegion, 40}},
        {"left of the strip anchors at 0", 20, 60, 50, {Kind::NewRegion, 0}},
        {"right of the strip anchors at the end", 20, 60, 5000, {Kind::NewRegion, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drag d = begin_drag(view(), c.pointer_x, c.start, c.end, duration);
        EXPECT_EQ(d.kind, c.expect.kind);
        EXPECT_NEAR(d.anchor, c.expect.anchor, 1e-9);
    }
}

TEST(WaveformDrag, DragsClampToTheTrackAndKeepEdgesApart) {
    struct Case {
        const char* name;
        Drag drag;
        double pointer_x;
        Region from, expect;
    };
    const Drag start{Kind::StartEdge, 0}, end{Kind::EndEdge, 0};
    // With edges at 20 and 60 s, a pointer at x = 200 reads 10 s. An edge dragged past the other
    // stops 0.01 s short of it, so the region never inverts. A new region is ordered from the
    // anchor and the pointer time, whichever side the pointer is on.
    const Case cases[] = {
        {"start moves", start, 200, {20, 60}, {10, 60}},
        {"start past the end stops 0.01 before", start, 900, {20, 60}, {59.99, 60}},
        {"start left of the strip stops at 0", start, -500, {20, 60}, {0, 60}},
        {"end moves", end, 900, {20, 60}, {20, 80}},
        {"end before the start stops 0.01 after", end, 150, {20, 60}, {20, 20.01}},
        {"end right of the strip stops at the track end", end, 5000, {20, 60}, {20, 100}},
        {"new region left to right", {Kind::NewRegion, 30}, 600, {20, 60}, {30, 50}},
        {"new region right to left", {Kind::NewRegion, 50}, 400, {20, 60}, {30, 50}},
        {"new region not moved yet is empty", {Kind::NewRegion, 30}, 400, {20, 60}, {30, 30}},
        {"new region beyond both ends", {Kind::NewRegion, 30}, -500, {20, 60}, {0, 30}},
        {"new region beyond the end", {Kind::NewRegion, 30}, 5000, {20, 60}, {30, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Region r = drag_to(c.drag, view(), c.pointer_x, c.from, duration);
        EXPECT_NEAR(r.start, c.expect.start, 1e-9);
        EXPECT_NEAR(r.end, c.expect.end, 1e-9);
    }
}

TEST(WaveformDrag, ClickTargetAndEdgeDistanceFollowTheView) {
    EXPECT_DOUBLE_EQ(click_target(view(), 350, duration), 25.0);
    // At 2x with offset 500, x = 350 reads (350 − 100 + 500) ÷ 2000 × 100 = 37.5 s.
    EXPECT_DOUBLE_EQ(click_target(view(2, 500), 350, duration), 37.5);
    // The start line is at x = 300 and the end line at 700, so each pointer is 10 points from the
    // nearer edge.
    EXPECT_DOUBLE_EQ(edge_distance(view(), 310, 20, 60, duration), 10.0);
    EXPECT_DOUBLE_EQ(edge_distance(view(), 690, 20, 60, duration), 10.0);
}

} // namespace
} // namespace pel::ui::waveform
