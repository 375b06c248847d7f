// The zoomed-in waveform: the strip drawn from the samples once the peaks no longer resolve it,
// the ruler, the time under the pointer, the hold band and the mouse wheel, measured in whole
// frames of the real main window on a file with bursts at known times.
#include "app_frame.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <imgui.h>
#include <pel/audio/decode.hpp>
#include <pel/ui/panels/waveform_columns.hpp>
#include <pel/ui/panels/waveform_zoom.hpp>
#include <string>
#include <vector>

namespace pel::waveform_zoom_test {
namespace {

namespace fs = std::filesystem;
using ui::test::AppRig;
using ui::test::find_text;
using ui::waveform::Columns;
using ui::waveform::View;

// 4 s at 8000 frames per second is 32000 frames. The tone spans frames 16000–16800 and the DC step
// spans 24000–24400.
constexpr double rate = 8000.0;
constexpr double duration = 4.0;

// Silence but for two bursts: a 1 kHz tone of 0.8 on the left from 2.0 to 2.1 s, and -0.5
// on the right from 3.0 to 3.05 s. `between` is inclusive, so each covers one frame more.
struct Bursts {
    pel::test::TempDir dir;
    // The WAV is written inside the temporary directory, and every test that uses the fixture
    // opens it from there.
    fs::path file = dir / "bursts.wav";
    Bursts() {
        EXPECT_TRUE(pel::test::make_media(
            file, "aevalsrc=if(between(t\\,2\\,2.1)\\,0.8*sin(2*PI*1000*t)\\,0)|"
                  "if(between(t\\,3\\,3.05)\\,-0.5\\,0):s=8000:d=4"));
    }
};

// The strip's left edge and width, from the region lines of a whole-track region at 1×.
struct Geometry {
    // These are filled in by measure from a drawn frame, not taken from the app's settings.
    double left = 0.0, width = 0.0;
    float y = 0.0f; // the strip's middle
    View view(const AppRig& rig) const {
        // Zoom and offset are read at each call, so the view follows any change the frames have
        // made.
        return {left, width, rig.app.state.zoom, rig.app.state.view_start};
    }
    ImVec2 at(double fraction) const {
        return {static_cast<float>(left + fraction * width), y};
    }
    // Where the pointer lands near `fraction`: the toolkit keeps it on whole points.
    ImVec2 pointer(double fraction) const {
        // The tests put this floored x into t_of, because it is the x the app itself sees.
        return {std::floor(at(fraction).x), y};
    }
};

Geometry measure(AppRig& rig) {
    // A frame is needed before the strip's box can be read.
    rig.frame();
    const ui::test::Box strip = rig.strip();
    // The drawn box and the app's own idea of the strip width must agree to within a point.
    EXPECT_NEAR(strip.x1 - strip.x0, rig.state().waveform_width, 1.0);
    // A line's vertices sit half a point right of where it was asked for.
    return {strip.x0 - 0.5, strip.x1 - strip.x0, (strip.y0 + strip.y1) / 2};
}

// Frames until the strip shows the sample columns.
bool until_samples(AppRig& rig) {
    // Each try draws a frame, so a computation finishing on another thread gets the chance to
    // show.
    return pel::test::eventually([&] {
        rig.frame();
        return rig.state().waveform_detail.shown().samples;
    });
}

// Puts time `t` at the strip's left edge at `zoom`.
void show_from(AppRig& rig, const Geometry& g, double zoom, double t) {
    rig.state().zoom = zoom;
    // The offset is in points of the magnified strip. For example, a 1000-point strip at 4x from
    // 1.8 s gives 1.8 ÷ 4 × 1000 × 4 = 1800.
    rig.state().view_start = t / duration * g.width * zoom;
}

// The columns the strip was drawn from, for the view of the latest frame.
const Columns* drawn_columns(AppRig& rig, const Geometry& g) {
    const View v = g.view(rig);
    const double total = v.zoom * v.width; // headless frames: one pixel per point
    const auto first = static_cast<std::int64_t>(std::llround(v.view_start));
    // Columns are looked up by the magnified strip's total pixels and the pixel span in view. At
    // 4x on 1000 points from 1.8 s, that is total 4000 and columns 1800 to 2800.
    return rig.state().waveform_detail.columns.get(
        total, first, first + static_cast<std::int64_t>(std::lround(v.width)));
}

// [SECTION] Samples past the peaks

TEST(ZoomSamples, PastThePeaksTheStripShowsEachColumnsLowestAndHighestSample) {
    Bursts fixture;
    AppRig rig;
    rig.open(fixture.file, false);
    const Geometry g = measure(rig);
    ASSERT_EQ(rig.state().peaks.size(), 2000u);
    // beyond_peaks needs more than two pixels per peak, so 4x must give more than 4000 pixels for
    // 2000 peaks.
    ASSERT_GT(g.width * 4, 2 * 2000.0) << "4x must be past the peaks for this fixture";
    ui::waveform::Detail& detail = rig.state().waveform_detail;

    // At 1× nothing is computed and the strip is the peaks' bars.
    rig.frame();
    EXPECT_FALSE(detail.shown().samples);
    // At 1x the peaks suffice, so no sample columns are computed at all.
    EXPECT_EQ(detail.columns.computations(), 0);

    // 4× from 1.8 s: the first frame still draws the peaks, and asks for a frame to come.
    show_from(rig, g, 4.0, 1.8);
    const int strip_before = rig.state().waveform_strip.rebuilds();
    rig.frame();
    EXPECT_FALSE(detail.shown().samples);
    // While the columns are computed, the first zoomed frame redraws the picture from the peaks
    // rather than leave a blank strip.
    EXPECT_EQ(rig.state().waveform_strip.rebuilds(), strip_before + 1) << "no blank strip";
    EXPECT_EQ(detail.columns.computations(), 1);
    // The computation runs off the frame, so the app must ask for a later frame to pick up the
    // result.
    ASSERT_TRUE(rig.repaint.after.has_value()) << "a finished computation needs a frame";
    ASSERT_TRUE(until_samples(rig));

    const Columns* c = drawn_columns(rig, g);
    ASSERT_NE(c, nullptr);
    const double total = c->total;
    const std::shared_ptr<const DecodedAudio> audio = rig.app.audio.current();
    ASSERT_EQ(audio->channels.size(), 2u);
    ASSERT_EQ(audio->frames(), static_cast<std::size_t>(duration * rate));
    // A column's first frame is floor(col × frames ÷ total). At total 4000, column 2000 starts at
    // frame 2000 × 32000 ÷ 4000 = 16000, which is 2.0 s.
    const auto frame_of = [&](std::int64_t col) {
        return static_cast<std::int64_t>(
            std::floor(static_cast<double>(col) * duration * rate / total));
    };
    // The view and a view's width either side: 0.8 s to 3.8 s, both bursts inside.
    ASSERT_LE(frame_of(c->first), 16000);
    ASSERT_GE(frame_of(c->last()), 24400);
    int tone = 0, dc = 0, silent = 0;
    for (std::int64_t col = c->first; col < c->last(); ++col) {
        // A column narrower than a frame still reads the one frame it starts in, so it is never
        // empty.
        const std::int64_t f0 = frame_of(col), f1 = std::max(frame_of(col + 1), f0 + 1);
        const auto i = static_cast<std::size_t>(col - c->first);
        // Against the samples read directly.
        float lo = 1.0f, hi = -1.0f;
        for (const auto& ch : audio->channels)
            for (std::int64_t f = f0; f < f1; ++f) {
                lo = std::min(lo, ch[static_cast<std::size_t>(f)]);
                hi = std::max(hi, ch[static_cast<std::size_t>(f)]);
            }
        // The comparison is exact, because a column is the plain minimum and maximum over all
        // channels and frames with no smoothing.
        ASSERT_EQ(c->lo[i], lo) << "column " << col;
        ASSERT_EQ(c->hi[i], hi) << "column " << col;
        // And against the shape the file was made with.
        if (f0 >= 16000 && f1 <= 16801) {
            ++tone;
            EXPECT_GE(std::max(-c->lo[i], c->hi[i]), 0.5f) << "column " << col;
            EXPECT_LE(std::max(-c->lo[i], c->hi[i]), 0.8f + 1e-4f);
        } else if (f0 >= 24000 && f1 <= 24401) {
            ++dc;
            EXPECT_NEAR(c->lo[i], -0.5f, 1e-4f) << "column " << col;
            // The DC step is on the right channel only, so the left channel's silence sets the
            // maximum to 0.
            EXPECT_EQ(c->hi[i], 0.0f) << "the silent left channel";
        } else if (f1 <= 16000 || (f0 > 16800 && f1 <= 24000) || f0 > 24400) {
            ++silent;
            EXPECT_EQ(c->lo[i], 0.0f) << "column " << col;
            EXPECT_EQ(c->hi[i], 0.0f) << "column " << col;
        }
    }
    // These counts make sure each branch actually ran on enough columns.
    EXPECT_GT(tone, 100);
    EXPECT_GT(dc, 50);
    EXPECT_GT(silent, 1000);

    // The picture: tall where the tone is, a hairline in the silence, all from 1.8 s on.
    const ui::waveform::StripImage& img = detail.picture.image();
    ASSERT_EQ(img.width, static_cast<int>(std::lround(g.width)));
    // At 4x one second fills the strip, so time t lands (t − 1.8) ÷ 4 × total pixels in. total is
    // the whole magnified track.
    const auto x_at = [&](double t) { return static_cast<int>((t - 1.8) / duration * total); };
    const int mid = img.height / 2;
    // A column counts as tall when it has ink at least half of the 95 % reach away from the middle
    // row.
    const int reach = static_cast<int>(0.95 * img.height / 2);
    for (int x = x_at(2.01); x < x_at(2.09); ++x) {
        bool tall = false;
        for (int y = 0; y < img.height; ++y)
            tall = tall || (std::abs(y - mid) >= reach / 2 && img.at(x, y) > 0);
        EXPECT_TRUE(tall) << "x " << x;
    }
    for (double t : {1.85, 2.5, 2.75}) {
        SCOPED_TRACE(t);
        // Rows 3 pixels off the middle stay empty in silence, while the middle row keeps a
        // hairline.
        EXPECT_EQ(img.at(x_at(t), mid - 3), 0);
        EXPECT_EQ(img.at(x_at(t), mid + 3), 0);
        EXPECT_GT(img.at(x_at(t), mid), 0) << "silence still shows as a line";
    }
}

TEST(ZoomSamples, AStreamedFileIsDrawnFromItsDecodeAsIfItWereInMemory) {
    Bursts fixture;
    AppRig rig;
    rig.app.audio.set_stream_from(1.0); // the 4 s fixture counts as a long file
    rig.open(fixture.file, false);
    // A streamed file has a stream and no in-memory decode. Both are checked so the test cannot
    // quietly run the in-memory path.
    ASSERT_TRUE(rig.app.audio.current_stream()) << "the file must be streamed for this test";
    ASSERT_FALSE(rig.app.audio.current());
    const Geometry g = measure(rig);
    show_from(rig, g, 4.0, 1.8);
    ASSERT_TRUE(until_samples(rig));

    const Columns* c = drawn_columns(rig, g);
    ASSERT_NE(c, nullptr);
    // A full decode of the same file gives the reference samples for the streamed columns.
    auto whole = decode_path(fixture.file);
    ASSERT_TRUE(whole);
    const DecodedAudio& audio = whole.value();
    const double frames = static_cast<double>(audio.frames());
    int loud = 0;
    for (std::int64_t col = c->first; col < c->last(); ++col) {
        const auto f0 = static_cast<std::size_t>(std::floor(double(col) * frames / c->total));
        const auto f1 = std::max(
            static_cast<std::size_t>(std::floor(double(col + 1) * frames / c->total)), f0 + 1);
        float lo = 1.0f, hi = -1.0f;
        for (const auto& ch : audio.channels)
            for (std::size_t f = f0; f < f1 && f < ch.size(); ++f) {
                lo = std::min(lo, ch[f]);
                hi = std::max(hi, ch[f]);
            }
        const auto i = static_cast<std::size_t>(col - c->first);
        ASSERT_EQ(c->lo[i], lo) << "column " << col;
        ASSERT_EQ(c->hi[i], hi) << "column " << col;
        // Columns whose maximum is above 0.5 can only come from the tone, since the DC step is
        // negative.
        loud += hi > 0.5f;
    }
    EXPECT_GT(loud, 100) << "the tone burst is in view";
}

TEST(ZoomSamples, ColumnsAreKeptPerZoomAndComputedAgainOnlyOutsideWhatIsKept) {
    Bursts fixture;
    AppRig rig;
    rig.open(fixture.file, false);
    const Geometry g = measure(rig);
    ui::waveform::Detail& detail = rig.state().waveform_detail;
    show_from(rig, g, 4.0, 1.8);
    ASSERT_TRUE(until_samples(rig));
    ASSERT_EQ(detail.columns.computations(), 1);

    struct Step {
        const char* what;
        double zoom, from; // the view: zoom, and the time at its left edge
        bool computes;
    };
    // At 4x the kept span runs from 0.8 to 3.8 s, so a view from 2.3 s stays inside it. A view
    // from 3.0 s reaches 4.0 s and must compute again. A different zoom has its own columns, and
    // going back to 4x finds the first ones still kept.
    const Step steps[] = {
        {"pan within the kept span", 4.0, 2.3, false},
        {"pan back", 4.0, 1.8, false},
        {"another zoom", 8.0, 2.0, true},
        {"back to the first zoom", 4.0, 1.8, false},
        {"pan past the kept span", 4.0, 3.0, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = detail.columns.computations();
        show_from(rig, g, s.zoom, s.from);
        rig.frame();
        EXPECT_EQ(detail.columns.computations(), before + (s.computes ? 1 : 0));
        // Kept columns show in the same frame. A new computation leaves that frame on the peaks.
        EXPECT_EQ(detail.shown().samples, !s.computes) << "kept columns show at once";
        // Each step waits for the samples, so the next step starts from a settled strip.
        ASSERT_TRUE(until_samples(rig));
    }

    // Another file, silent throughout: nothing kept is its, and the picture is of it.
    pel::test::TempDir dir;
    const fs::path silent = dir / "silent.wav";
    ASSERT_TRUE(pel::test::make_media(silent, "aevalsrc=0|0:s=8000:d=4"));
    // Columns kept for the first file must not be reused for the second file, even at the same
    // zoom and span.
    rig.open(silent, false);
    show_from(rig, g, 4.0, 1.8);
    rig.frame();
    EXPECT_FALSE(detail.shown().samples);
    ASSERT_TRUE(until_samples(rig));
    const ui::waveform::StripImage& img = detail.picture.image();
    // At 4x from 1.8 s, 2.05 s lies a quarter of the way across. Row height ÷ 4 is halfway between
    // the top and the middle, where the first file's tone would have reached.
    const int tone_x = static_cast<int>((2.05 - 1.8) * g.width);
    EXPECT_EQ(img.at(tone_x, img.height / 4), 0) << "where the first file had its tone";
}

// [SECTION] Columns on a small fixture

// Eight frames of two channels, as a reader hands them out.
struct Fixture final : ui::waveform::SampleReader {
    std::vector<float> left{0, 1, -2, 3, 0, 0, 5, -1};
    std::vector<float> right{0, 0, 0, 0, -4, 0, 0, 0};
    std::size_t channels() const override { return 2; }
    std::size_t frames() const override { return left.size(); }
    std::size_t read(std::size_t first, std::size_t n, std::span<float* const> out) override {
        // A read past the end is cut short to the frames that are left, and the count returned
        // says how many were copied.
        n = std::min(n, frames() - first);
        std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(first), n, out[0]);
        std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(first), n, out[1]);
        return n;
    }
};

TEST(ZoomColumns, EachColumnSpansItsFramesAndNarrowOnesTakeTheFrameTheyStartIn) {
    struct Case {
        const char* what;
        double total;
        std::int64_t first, last;
        std::vector<float> lo, hi;
    };
    // Column c starts at frame floor(c × 8 ÷ total). So total 3 gives column starts at 0, 2 and 5,
    // that is 2, 3 and 3 frames. Total 16 gives two columns per frame: columns 4 and 5 both read
    // frame 2. Columns past frame 8 read as zero.
    const Case cases[] = {
        {"two frames a column", 4, 0, 4, {0, -2, -4, -1}, {1, 3, 0, 5}},
        {"uneven: 2, 3 and 3 frames", 3, 0, 3, {0, -4, -1}, {1, 3, 5}},
        {"a span from the middle", 4, 2, 4, {-4, -1}, {0, 5}},
        {"two columns a frame", 16, 4, 8, {-2, -2, 0, 0}, {0, 0, 3, 3}},
        {"past the end", 4, 3, 6, {-1, 0, 0}, {5, 0, 0}},
    };
    Fixture reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = ui::waveform::compute_columns(reader, c.total, c.first, c.last);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->first, c.first);
        EXPECT_EQ(got->lo, c.lo);
        EXPECT_EQ(got->hi, c.hi);
    }
    std::stop_source stop;
    stop.request_stop();
    // A stop requested before the start makes the computation give up and return nothing.
    EXPECT_FALSE(ui::waveform::compute_columns(reader, 4, 0, 4, stop.get_token()));
}

TEST(ZoomColumns, OnlyPastOnePeakPerTwoPixelsAndNeverAtOneX) {
    struct Case {
        double zoom, pixels;
        std::size_t peaks;
        bool beyond;
    };
    const Case cases[] = {
        {1.0, 9000, 2000, false}, {2.0, 4000, 2000, false}, {2.0, 4001, 2000, true},
        {50.0, 60000, 2000, true}, {4.0, 8000, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::waveform::beyond_peaks(c.zoom, c.pixels, c.peaks), c.beyond)
            << c.zoom << "x " << c.pixels << " px " << c.peaks << " peaks";
}

// [SECTION] The wheel

struct Wheel {
    AppRig& rig;
    void turn(ImVec2 at, float notches, bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        // The pointer is moved one frame before the wheel, so the strip already knows it is
        // hovered. The last frame clears the wheel and Shift so they do not carry into later
        // steps.
        io.MousePos = at;
        rig.frame();
        io.KeyShift = shift;
        io.MouseWheel = notches;
        rig.frame();
        io.MouseWheel = 0.0f;
        io.KeyShift = false;
        rig.frame();
    }
};

TEST(ZoomWheel, ZoomsAroundThePointerKeepingTheTimeUnderIt) {
    Bursts fixture;
    AppRig rig;
    rig.open(fixture.file, false);
    const Geometry g = measure(rig);
    Wheel wheel{rig};
    rig.drain();
    struct Step {
        double pointer; // fraction of the strip's width
        float notches;
        double zoom;
    };
    const double r2 = std::sqrt(2.0);
    // Each notch multiplies the zoom by √2, so 3 notches from √2 reach 4. Zoom in caps at 50, and
    // 3 notches back give 50 ÷ 2√2.
    const Step steps[] = {
        {0.3, 1, r2}, {0.3, 3, 4.0}, {0.7, 2, 8.0}, {0.5, -1, 8.0 / r2}, {0.2, 20, 50.0},
        {0.9, -3, 50.0 / (2 * r2)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.notches << " at " << s.pointer);
        const ImVec2 p = g.pointer(s.pointer);
        const double before = ui::waveform::t_of(g.view(rig), p.x, duration);
        wheel.turn(p, s.notches);
        EXPECT_NEAR(rig.state().zoom, s.zoom, 1e-9);
        // The time under the pointer must be the same before and after each zoom.
        EXPECT_NEAR(ui::waveform::t_of(g.view(rig), p.x, duration), before, 1e-9);
    }

    // Out past 1×: the whole track again.
    wheel.turn(g.at(0.5), -30);
    // Zooming out floors at 1x and resets the offset to show the whole track.
    EXPECT_EQ(rig.state().zoom, 1.0);
    EXPECT_EQ(rig.state().view_start, 0.0);
    // Near the start the view stops at the track's start rather than leave it.
    wheel.turn(g.pointer(0.01), 4);
    EXPECT_NEAR(rig.state().zoom, 4.0, 1e-9);
    // Zooming at the far left would put the view before the start, so the offset is clamped at 0.
    EXPECT_GE(rig.state().view_start, 0.0);
    // The wheel only changes the view; nothing is queued for the rest of the app.
    EXPECT_TRUE(rig.drain().empty()) << "the wheel sends nothing";
}

TEST(ZoomWheel, ShiftWheelPansByAFifthOfTheStripAndStopsAtTheEnds) {
    Bursts fixture;
    AppRig rig;
    rig.open(fixture.file, false);
    const Geometry g = measure(rig);
    Wheel wheel{rig};
    show_from(rig, g, 4.0, 2.0);
    // At 4x the offset ends at width × (zoom − 1), which is 3 widths.
    const double start = rig.state().view_start, end = 3.0 * g.width;
    struct Step {
        float notches;
        double view_start;
    };
    const Step steps[] = {
        {-1, start + 0.2 * g.width}, {-2, start + 0.6 * g.width}, {3, start},
        {-40, end}, {40, 0.0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.notches);
        wheel.turn(g.at(0.5), s.notches, true);
        EXPECT_EQ(rig.state().zoom, 4.0);
        EXPECT_NEAR(rig.state().view_start, s.view_start, 1e-9);
    }
    // Away from the strip the wheel leaves the view alone.
    wheel.turn({g.at(0.5).x, g.y + 200.0f}, 2);
    EXPECT_EQ(rig.state().zoom, 4.0);
}

// [SECTION] Ruler, hover time and hold band

TEST(ZoomRuler, LabelsReadTheirTimesAndNeverOverlapAtAnyZoom) {
    Bursts fixture;
    AppRig rig;
    rig.open(fixture.file, false);
    const Geometry g = measure(rig);
    const ui::waveform::Detail& detail = rig.state().waveform_detail;
    rig.frame();
    EXPECT_TRUE(detail.shown().ruler.empty()) << "no ruler at 1x";

    double last_step = 1e9;
    for (double zoom : {1.5, 2.0, 3.0, 6.0, 12.0, 25.0, 50.0}) {
        SCOPED_TRACE(testing::Message() << zoom << "x");
        // The view starts at 1.3 s unless the end of the track would come into view, which happens
        // at low zoom. At 1.5x, for example, 4 − 4 ÷ 1.5 ≈ 1.33 is above 1.3, so 1.3 s is kept.
        show_from(rig, g, zoom, std::min(1.3, duration - duration / zoom));
        rig.frame();
        std::vector<ui::waveform::Tick> labelled;
        for (const auto& t : detail.shown().ruler)
            if (!t.label.empty()) labelled.push_back(t);
        ASSERT_GE(labelled.size(), 2u);
        std::sort(labelled.begin(), labelled.end(),
                  [](const auto& a, const auto& b) { return a.x < b.x; });
        // The step is taken from the first two labels in x order, and later labels must keep the
        // same spacing.
        const double step = labelled[1].time - labelled[0].time;
        EXPECT_LE(step, last_step) << "closer zooms never take coarser steps";
        last_step = step;
        for (std::size_t i = 0; i < labelled.size(); ++i) {
            const auto& t = labelled[i];
            EXPECT_GE(t.label_x0, g.left);
            EXPECT_LE(t.label_x1, g.left + g.width);
            if (i > 0) {
                // Neighbouring labels must leave at least label_gap between them.
                EXPECT_LE(labelled[i - 1].label_x1 + ui::waveform::label_gap, t.label_x0)
                    << labelled[i - 1].label << " / " << t.label;
                EXPECT_NEAR(t.time - labelled[i - 1].time, step, 1e-9) << "even steps";
            }
            // m:ss[.fff] reads back as the tick's time.
            const auto colon = t.label.find(':');
            ASSERT_NE(colon, std::string::npos) << t.label;
            // Minutes and seconds are parsed separately, so a label such as 1:01.5 reads back as
            // 61.5 s.
            const double read = std::stod(t.label.substr(0, colon)) * 60.0 +
                                std::stod(t.label.substr(colon + 1));
            EXPECT_NEAR(read, t.time, 1e-6) << t.label;
            EXPECT_NEAR(t.x, ui::waveform::x_of(g.view(rig), t.time, duration), 1e-3);
        }
        // The label must actually be drawn in the frame, not just computed.
        EXPECT_TRUE(find_text(rig.last, labelled.back().label)) << labelled.back().label;
    }
}

TEST(ZoomRuler, StepsAreOneTwoFiveInSecondsThenMinutes) {
    // A fixed 7 points per character keeps the label widths independent of any font.
    const auto width_of = [](const std::string& s) { return 7.0f * static_cast<float>(s.size()); };
    struct Case {
        double duration, zoom;
        double step;
        const char* first_label;
    };
    // A 1000-point strip, 7 points a character, labels 8 points apart.
    const Case cases[] = {
        {3600, 1.0, 300, "0:00"},     {3600, 50.0, 5, "0:00"},
        {4, 50.0, 0.01, "0:00.00"},   {4, 1.0, 0.2, "0:00.0"},
        {600, 1.0, 30, "0:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duration << " s at " << c.zoom << "x");
        const auto ticks =
            ui::waveform::ruler_ticks(View{0, 1000, c.zoom, 0}, c.duration, width_of);
        std::vector<ui::waveform::Tick> majors;
        for (const auto& t : ticks)
            if (t.major) majors.push_back(t);
        ASSERT_GE(majors.size(), 2u);
        EXPECT_NEAR(majors[1].time - majors[0].time, c.step, 1e-9);
        EXPECT_EQ(majors[0].label, c.first_label);
    }
    struct Label {
        double seconds, step;
        const char* text;
    };
    const Label labels[] = {
        {0, 1, "0:00"},          {61.5, 0.5, "1:01.5"},    {3600, 60, "60:00"},
        {1.234, 0.001, "0:01.234"}, {59.99, 0.01, "0:59.99"}, {119.9999, 1, "2:00"},
    };
    for (const Label& l : labels)
        EXPECT_EQ(ui::waveform::ruler_label(l.seconds, l.step), l.text) << l.seconds;
}

TEST(ZoomHover, TheTimeUnderThePointerInTheAppsTimeFormat) {
    Bursts fixture;
    AppRig rig;
    rig.open(fixture.file, false);
    const Geometry g = measure(rig);
    const ui::waveform::Detail& detail = rig.state().waveform_detail;
    ImGuiIO& io = ImGui::GetIO();

    io.MousePos = g.at(0.5);
    rig.frame();
    EXPECT_FALSE(detail.shown().hover) << "nothing at 1x";

    show_from(rig, g, 4.0, 1.8);
    io.MousePos = g.pointer(0.125);
    rig.frame();
    rig.frame();
    ASSERT_TRUE(detail.shown().hover);
    // At 4x one second fills the strip, so an eighth of the way in from 1.8 s is 1.925 s. Flooring
    // the pointer x moves this by less than a millisecond.
    const double under = ui::waveform::t_of(g.view(rig), io.MousePos.x, duration);
    ASSERT_NEAR(under, 1.925, 0.001);
    // The hover text uses the app's general time format, not the ruler's label format.
    EXPECT_EQ(*detail.shown().hover, ui::time_text(under));
    EXPECT_TRUE(find_text(rig.last, *detail.shown().hover));

    // 300 points below the strip is outside it, so the hover text goes away.
    io.MousePos = {g.at(0.5).x, g.y + 300.0f};
    rig.frame();
    EXPECT_FALSE(detail.shown().hover);
}

TEST(ZoomHold, TheBandSpansTheHoldWindowWhileHoldIsOn) {
    Bursts fixture;
    AppRig rig;
    rig.open(fixture.file, false);
    const Geometry g = measure(rig);
    const ui::waveform::Detail& detail = rig.state().waveform_detail;
    Transport& t = rig.transport();
    t.seek(2.2);
    t.toggle_hold();
    ASSERT_TRUE(t.hold_enabled());
    ASSERT_DOUBLE_EQ(t.hold_start(), 2.2);
    rig.frame();
    EXPECT_FALSE(detail.shown().hold_band) << "nothing at 1x";

    show_from(rig, g, 4.0, 1.8); // one second in view: 0.1 s is a tenth of the strip
    struct Case {
        std::int64_t ms;
        double x0, x1; // fractions of the strip
    };
    // The hold starts at 2.2 s, which is 0.4 of the way across. 80 ms reaches 0.48 and 500 ms
    // reaches 0.9. 2000 ms would end at 4.2 s, past the view, so the band is clipped at the
    // strip's right edge.
    const Case cases[] = {{80, 0.4, 0.48}, {500, 0.4, 0.9}, {2000, 0.4, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        t.set_hold_window_ms(c.ms);
        rig.frame();
        ASSERT_TRUE(detail.shown().hold_band);
        EXPECT_NEAR(detail.shown().hold_band->first, g.at(c.x0).x, 0.01);
        EXPECT_NEAR(detail.shown().hold_band->second, g.at(c.x1).x, 0.01);
    }
    t.toggle_hold();
    rig.frame();
    // Turning hold off removes the band in the next frame.
    EXPECT_FALSE(detail.shown().hold_band);
}

} // namespace
} // namespace pel::waveform_zoom_test
