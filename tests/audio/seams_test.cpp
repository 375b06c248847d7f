// What happens where playback jumps: the stretcher's tail at a pass end, clicks at loop, hold,
// seek and mute seams, and the untouched file at normal speed.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <random>
#include <string_view>

#include "playback_helpers.hpp"

// A namespace of its own: the test files of this folder are compiled together in some builds.
namespace pel::seams_test {
namespace {

using playtest::make_audio;
using playtest::Rig;

constexpr std::uint32_t rate = 48000;

/// Power of `hz` in `x` (Goertzel), normalised so a full-scale sine gives about 0.25.
double tone_power(std::span<const float> x, double hz) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double k = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
        const double s0 = double(v) + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double p = s1 * s1 + s2 * s2 - k * s1 * s2;
    const double n = double(x.size());
    return p / (n * n);
}

// ---------------------------------------------------------------------------------------------
// The window's last frames

// A 440 Hz region whose last 100 ms are a 1500 Hz tone; the file goes on in 440 Hz after it.
constexpr double region_start = 0.5, region_end = 1.5, tail_tone = 1500.0, body_tone = 440.0;

SharedAudio tail_fixture() {
    auto x = playtest::sine(body_tone, 2.5, rate);
    const auto tone = playtest::sine(tail_tone, 2.5, rate);
    for (std::size_t i = std::size_t((region_end - 0.1) * rate); i < std::size_t(region_end * rate);
         ++i)
        x[i] = tone[i];
    return make_audio({std::move(x)}, rate);
}

struct TailCase {
    double speed;
    double cents;
    bool loop; // with a one-second pause; off: the region ends in a stop
};
std::ostream& operator<<(std::ostream& os, const TailCase& c) {
    return os << c.speed << "% " << c.cents << " cents " << (c.loop ? "loop pause" : "loop off");
}

class RegionTail : public ::testing::TestWithParam<TailCase> {};

// The stretcher holds the last ~0.1 s of the region when the region ends. It must come out
// before the pause or the stop, and never after the pause.
TEST_P(RegionTail, IsHeardBeforeThePauseOrTheStopAndNotAfter) {
    const auto [speed, cents, loop] = GetParam();
    Rig rig;
    rig.load_and_play(tail_fixture(), speed, cents, region_start, region_end);
    rig.push(cmd::SetLoop{loop});
    rig.push(cmd::SetLoopDelay{1.0});
    const double pass = (region_end - region_start) * 100.0 / speed;
    const auto out = rig.render(std::size_t((pass + 1.0 + 1.0) * rate), 1, 480)[0];
    const double heard_tone = tail_tone * std::pow(2.0, cents / 1200.0);
    const double heard_body = body_tone * std::pow(2.0, cents / 1200.0);

    // The pause (or the stop) is the first long run of exact silence after the start.
    std::size_t quiet_from = 0, run = 0, sound_from = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0.0f) {
            if (!sound_from) sound_from = i;
            run = 0;
            continue;
        }
        if (sound_from && ++run == rate / 2) {
            quiet_from = i + 1 - run;
            break;
        }
    }
    ASSERT_GT(quiet_from, 0u) << "no pause or stop found";
    // The whole region was played: its length at this speed, allowing for a short start.
    EXPECT_NEAR(double(quiet_from - sound_from) / rate, pass, 0.03);

    const std::size_t tail = std::size_t(0.08 * rate * 100.0 / speed);
    const std::span<const float> before(out.data() + quiet_from - tail - rate / 100, tail);
    EXPECT_GT(tone_power(before, heard_tone), 10.0 * tone_power(before, heard_body))
        << "the region's last frames before the silence";
    if (!loop) {
        EXPECT_FALSE(rig.shared->is_playing());
        EXPECT_EQ(std::count(out.begin() + quiet_from, out.end(), 0.0f),
                  std::ptrdiff_t(out.size() - quiet_from));
        return;
    }
    std::size_t resume = quiet_from;
    while (resume < out.size() && out[resume] == 0.0f) ++resume;
    ASSERT_LT(resume + rate / 4, out.size());
    EXPECT_NEAR(double(resume - quiet_from) / rate, 1.0, 0.03) << "the pause's length";
    const std::span<const float> after(out.data() + resume, rate / 4);
    EXPECT_LT(tone_power(after, heard_tone), 0.01 * tone_power(after, heard_body))
        << "the next pass starts at the region start, not with the old tail";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RegionTail,
    ::testing::Values(TailCase{80, 0, true}, TailCase{50, 0, true}, TailCase{150, 300, true},
                      TailCase{100, 0, true}, TailCase{80, 0, false}, TailCase{200, -500, false},
                      TailCase{100, 0, false}));

// ---------------------------------------------------------------------------------------------
// Clicks

/// Two cascaded second-order Butterworth high-passes at 2 kHz: a 103 Hz sine comes out
/// 100 dB down, a step (a click) nearly whole.
std::vector<double> high_pass(std::span<const float> x) {
    const double k = std::tan(std::numbers::pi * 2000.0 / rate);
    const double q = std::numbers::sqrt2 / 2.0;
    const double norm = 1.0 / (1.0 + k / q + k * k);
    const double b0 = norm, b1 = -2.0 * norm, b2 = norm;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
    std::vector<double> y(x.begin(), x.end());
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

/// Loudest high-passed sample after the filter has settled, in dB re the signal's peak.
double click_db(std::span<const float> x, float signal_peak) {
    const auto y = high_pass(x);
    double peak = 0.0;
    for (std::size_t i = rate / 50; i < y.size(); ++i) peak = std::max(peak, std::abs(y[i]));
    return 20.0 * std::log10(std::max(peak, 1e-12) / signal_peak);
}

constexpr float amp = 0.5f;
constexpr double low = 103.0;

struct SeamCase {
    const char* what;
    double speed;
    // Sets up the seams once the sine plays from 0.2 s; returns commands to send every
    // `every` frames (may be none).
    void (*setup)(Rig&);
    void (*repeat)(Rig&, int);
};
std::ostream& operator<<(std::ostream& os, const SeamCase& c) {
    return os << c.what << " at " << c.speed << "%";
}

class SeamClick : public ::testing::TestWithParam<SeamCase> {};

// Every seam joins two unrelated phases of a low sine: a hard cut is a click about 6 dB below
// the signal, a good crossfade leaves nothing near 2 kHz.
TEST_P(SeamClick, StaysFortyFiveDecibelsBelowTheSignal) {
    const SeamCase& c = GetParam();
    Rig rig;
    if (std::string_view(c.what) == "mute") {
        auto a = make_audio({playtest::sine(low, 4.0, rate, amp / 2)}, rate);
        auto b = make_audio({playtest::sine(low * 1.5, 4.0, rate, amp / 2)}, rate);
        rig.push(rig.load_stems({a, b}, {false, false}));
        rig.push(cmd::SetRegion{0.0, 4.0});
        rig.push(cmd::SetSpeed{c.speed});
        rig.push(cmd::Play{0.2});
    } else {
        rig.load_and_play(make_audio({playtest::sine(low, 4.0, rate, amp)}, rate), c.speed, 0.0,
                          0.2, 4.0);
    }
    c.setup(rig);
    std::vector<float> out;
    for (int block = 0; block < 300; ++block) {
        if (c.repeat) c.repeat(rig, block);
        const auto part = rig.render(480)[0];
        out.insert(out.end(), part.begin(), part.end());
    }
    // Skip the stretcher's start, which is a fade-in of its own.
    const std::size_t from = c.speed == 100.0 ? 0 : rate / 2;
    EXPECT_LE(click_db(std::span<const float>(out).subspan(from), amp), -45.0);
}

INSTANTIATE_TEST_SUITE_P(
    Seams, SeamClick,
    ::testing::Values(
        SeamCase{"loop", 100.0, [](Rig& r) { r.push(cmd::SetRegion{0.2, 0.5037}); }, nullptr},
        SeamCase{"loop", 80.0, [](Rig& r) { r.push(cmd::SetRegion{0.2, 0.5037}); }, nullptr},
        SeamCase{"hold 20 ms", 100.0,
                 [](Rig& r) {
                     r.push(cmd::SetHold{true, 0.3, 0.02});
                     r.push(cmd::Play{0.3});
                 },
                 nullptr},
        SeamCase{"hold 300 ms", 100.0,
                 [](Rig& r) {
                     r.push(cmd::SetHold{true, 0.3, 0.3});
                     r.push(cmd::Play{0.3});
                 },
                 nullptr},
        SeamCase{"seek", 100.0, [](Rig&) {},
                 [](Rig& r, int block) {
                     if (block % 37 == 36) r.push(cmd::Play{0.2 + 0.0071 * block});
                 }},
        SeamCase{"mute", 100.0, [](Rig&) {},
                 [](Rig& r, int block) {
                     if (block % 29 == 28) r.push(cmd::SetStemMuted{1, block % 58 == 28});
                 }}));

// ---------------------------------------------------------------------------------------------
// Normal speed

// At 100 % and 0 cents with the equaliser off the output is the file, sample for sample. A
// loop repeat crossfades the first few milliseconds of the new pass: those frames are the only
// ones left out of the comparison, and they are checked to be a blend, not silence.
TEST(Bypass, NormalSpeedIsTheFileBitForBitAroundLoopSeams) {
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    std::vector<float> left(3 * rate), right(3 * rate);
    for (auto& v : left) v = dist(noise);
    for (auto& v : right) v = dist(noise);
    Rig rig;
    auto audio = make_audio({left, right}, rate);
    rig.load_and_play(audio, 100.0, 0.0, 0.3, 1.7);
    const auto start = std::size_t(0.3 * rate), length = std::size_t(1.4 * rate);
    const std::size_t fade = Scheduler::fade_frames_at(rate);

    const auto out = rig.render(4 * rate, 2, 333);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < out[0].size(); ++i) {
        const std::size_t pass = i / length, at = i % length;
        if (pass > 0 && at < fade) {
            ASSERT_NE(out[0][i], 0.0f) << i;
            continue;
        }
        ASSERT_EQ(out[0][i], left[start + at]) << "frame " << i;
        ASSERT_EQ(out[1][i], right[start + at]) << "frame " << i;
        ++compared;
    }
    EXPECT_EQ(compared, 4 * rate - 2 * fade);
    EXPECT_NEAR(rig.shared->position(), 0.3 + double(4 * rate - 2 * length) / rate, 1e-9);
}

// Into and out of the stretcher while playing: no silence gap on the way back, and the
// cursor goes on from what was heard rather than jumping ahead by the stretcher's latency.
TEST(Bypass, LeavingTheStretcherForNormalSpeedKeepsPlayingFromWhatWasHeard) {
    Rig rig;
    rig.load_and_play(make_audio({playtest::sine(low, 6.0, rate, amp)}, rate), 80.0);
    rig.render(rate, 1, 480);
    const double heard = rig.shared->position();
    rig.push(cmd::SetSpeed{100.0});
    const auto out = rig.render(rate / 2, 1, 480)[0];
    EXPECT_NEAR(rig.shared->position(), heard + 0.5, 0.01);
    EXPECT_LE(click_db(out, amp), -45.0);
    EXPECT_LT(std::count(out.begin(), out.end(), 0.0f), 8);
}

struct LeaveCase {
    double speed;
    double cents;
};
std::ostream& operator<<(std::ostream& os, const LeaveCase& c) {
    return os << c.speed << "% " << c.cents << " cents";
}

class LeavingNormalSpeed : public ::testing::TestWithParam<LeaveCase> {};

// Out of the bypass while playing: the stretcher is started ahead and takes over on the same
// material, so the sound neither stops nor clicks and the cursor never jumps back.
TEST_P(LeavingNormalSpeed, HandsOverToTheStretcherWithoutAGap) {
    const auto [speed, cents] = GetParam();
    Rig rig;
    rig.load_and_play(make_audio({playtest::sine(low, 8.0, rate, amp)}, rate), 100.0);
    rig.render(rate / 2, 1, 480);
    rig.push(cmd::SetSpeed{speed});
    rig.push(cmd::SetPitchCents{cents});
    std::vector<float> out;
    double last = rig.shared->position();
    for (int block = 0; block < 200; ++block) {
        const auto part = rig.render(480)[0];
        out.insert(out.end(), part.begin(), part.end());
        EXPECT_GE(rig.shared->position(), last) << block;
        last = rig.shared->position();
    }
    EXPECT_LT(std::count(out.begin(), out.end(), 0.0f), 8);
    EXPECT_LE(click_db(out, amp), -45.0);
    // The stretcher did take over: the cursor moves at the new speed by the end.
    const double before = rig.shared->position();
    rig.render(rate / 2, 1, 480);
    EXPECT_NEAR(rig.shared->position() - before, 0.5 * speed / 100.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Changes, LeavingNormalSpeed,
                         ::testing::Values(LeaveCase{95, 0}, LeaveCase{50, 0}, LeaveCase{300, 0},
                                           LeaveCase{100, 100}, LeaveCase{100, -1200}));

} // namespace
} // namespace pel::seams_test
