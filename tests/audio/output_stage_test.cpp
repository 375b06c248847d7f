// The output's channel mode and volume: what each mode puts on each side, the volume's level,
// and changes of either while playing without a click.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "playback_helpers.hpp"

// A namespace of its own: the test files of this folder are compiled together in some builds.
namespace pel::output_stage_test {
namespace {

using playtest::make_audio;
using playtest::Rig;

constexpr std::uint32_t rate = 48000;
constexpr std::size_t settled = rate / 50; // past any 10 ms glide

double rms(std::span<const float> x) {
    double s = 0.0;
    for (float v : x) s += double(v) * v;
    return std::sqrt(s / double(x.size()));
}

// Left 440 Hz at 0.5, right 660 Hz at 0.25, played at normal speed (the file itself).
struct Played {
    std::vector<float> left = playtest::sine(440.0, 1.0, rate, 0.5f);
    std::vector<float> right = playtest::sine(660.0, 1.0, rate, 0.25f);
};

struct ModeCase {
    ChannelMode mode;
    float ll, lr, rl, rr; // left out from (left, right), right out from (left, right)
};

TEST(ChannelMode, EachModePutsWhatItSaysOnEachSide) {
    for (const ModeCase c : {ModeCase{ChannelMode::Stereo, 1, 0, 0, 1},
                             ModeCase{ChannelMode::LeftOnly, 1, 0, 1, 0},
                             ModeCase{ChannelMode::RightOnly, 0, 1, 0, 1},
                             ModeCase{ChannelMode::Mono, 0.5f, 0.5f, 0.5f, 0.5f},
                             ModeCase{ChannelMode::CentreRemoved, 1, -1, -1, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const Played in;
        Rig rig;
        rig.push(cmd::SetChannelMode{c.mode});
        rig.load_and_play(make_audio({in.left, in.right}, rate));
        const auto out = rig.render(rate / 2, 2, 480);
        for (std::size_t i = settled; i < out[0].size(); ++i) {
            ASSERT_NEAR(out[0][i], c.ll * in.left[i] + c.lr * in.right[i], 1e-6) << i;
            ASSERT_NEAR(out[1][i], c.rl * in.left[i] + c.rr * in.right[i], 1e-6) << i;
        }
    }
}

// The classic use: a part mixed in the centre (the same on both sides) disappears, what is
// only on one side stays.
TEST(ChannelMode, CentreRemovalCancelsWhatBothSidesShare) {
    const auto centre = playtest::sine(330.0, 1.0, rate, 0.4f);
    const auto side = playtest::sine(990.0, 1.0, rate, 0.2f);
    std::vector<float> left = centre, right = centre;
    for (std::size_t i = 0; i < left.size(); ++i) left[i] += side[i];
    Rig rig;
    rig.push(cmd::SetChannelMode{ChannelMode::CentreRemoved});
    rig.load_and_play(make_audio({left, right}, rate));
    const auto out = rig.render(rate / 2, 2, 480);
    const std::span<const float> l(out[0].data() + settled, out[0].size() - settled);
    const std::span<const float> s(side.data() + settled, l.size());
    double residual = 0.0;
    for (std::size_t i = 0; i < l.size(); ++i) residual = std::max(residual, std::abs(double(l[i]) - s[i]));
    EXPECT_LT(20.0 * std::log10(std::max(residual, 1e-12) / 0.4), -60.0) << "centre left over";
    EXPECT_NEAR(rms(l), rms(s), 1e-4) << "the side part stays";
}

TEST(Volume, IsTheLevelAskedForAfterItsGlide) {
    const Played in;
    for (const double db : {0.0, -6.0, -20.0, -0.5, 6.0}) {
        SCOPED_TRACE(db);
        Rig rig;
        rig.push(cmd::SetVolume{db});
        rig.load_and_play(make_audio({in.left, in.right}, rate));
        const auto out = rig.render(rate / 2, 2, 480);
        const double measured = 20.0 * std::log10(rms(std::span(out[0]).subspan(settled)) /
                                                  rms(std::span(in.left).subspan(settled, rate / 2 - settled)));
        EXPECT_NEAR(measured, db, 0.1);
    }
    Rig rig;
    rig.push(cmd::SetVolume{-INFINITY});
    rig.load_and_play(make_audio({in.left, in.right}, rate));
    const auto out = rig.render(rate / 2, 2, 480);
    EXPECT_EQ(std::count(out[0].begin() + settled, out[0].end(), 0.0f),
              std::ptrdiff_t(out[0].size() - settled))
        << "minus infinity is silence";
}

/// Two cascaded Butterworth high-passes at 2 kHz: a low sine leaves nearly nothing, a click
/// nearly all of itself. The loudest sample past the filter's start, in dB re `peak`.
double click_db(std::span<const float> x, double peak) {
    const double k = std::tan(std::numbers::pi * 2000.0 / rate), q = std::numbers::sqrt2 / 2.0;
    const double n = 1.0 / (1.0 + k / q + k * k);
    const double a1 = 2.0 * (k * k - 1.0) * n, a2 = (1.0 - k / q + k * k) * n;
    std::vector<double> y(x.begin(), x.end());
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double o = n * v - 2.0 * n * x1 + n * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = o, v = o;
        }
    }
    double top = 0.0;
    for (std::size_t i = rate / 50; i < y.size(); ++i) top = std::max(top, std::abs(y[i]));
    return 20.0 * std::log10(std::max(top, 1e-12) / peak);
}

// Changes land mid-block on a low sine: a jump in level or mix would be a click.
TEST(OutputChanges, GlideWithoutAClick) {
    struct Change {
        const char* what;
        AudioCommand (*command)();
    };
    const auto low = playtest::sine(103.0, 2.0, rate, 0.5f);
    const auto other = playtest::sine(151.0, 2.0, rate, 0.3f);
    for (const Change& c : {
             Change{"volume 0 to -20 dB", [] { return AudioCommand{cmd::SetVolume{-20.0}}; }},
             Change{"volume 0 to silence", [] { return AudioCommand{cmd::SetVolume{-INFINITY}}; }},
             Change{"volume 0 to +6 dB", [] { return AudioCommand{cmd::SetVolume{6.0}}; }},
             Change{"to centre removed",
                    [] { return AudioCommand{cmd::SetChannelMode{ChannelMode::CentreRemoved}}; }},
             Change{"to right only",
                    [] { return AudioCommand{cmd::SetChannelMode{ChannelMode::RightOnly}}; }}}) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.load_and_play(make_audio({low, other}, rate));
        auto out = rig.render(rate / 4, 2, 333);
        rig.push(c.command());
        const auto after = rig.render(rate / 2, 2, 333);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            out[ch].insert(out[ch].end(), after[ch].begin(), after[ch].end());
            EXPECT_LE(click_db(out[ch], 0.5), -60.0) << "channel " << ch;
        }
    }
}

} // namespace
} // namespace pel::output_stage_test
