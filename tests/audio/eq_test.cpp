#include "audio_fixtures.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <pel/audio/eq.hpp>
#include <random>
#include <span>
#include <vector>

namespace pel {
namespace {

constexpr float rate = 44100.0f;

// Steady-state gain of the equaliser on a sine at `hz` (second half of one second).
double sine_gain(Eq& eq, double hz) {
    std::vector<float> x = testing::sine(hz, rate, 44100, 0.2f);
    const double in = testing::rms(std::span<const float>(x).subspan(22050));
    eq.clear_memory();
    const std::span<float> outs[1] = {x};
    eq.process(outs, x.size());
    return testing::rms(std::span<const float>(x).subspan(22050)) / in;
}

double db(double gain) {
    return 20.0 * std::log10(gain);
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    std::vector<float> v(n);
    for (float& s : v)
        s = d(gen);
    return v;
}

TEST(EqTest, ZeroDecibelsIsTransparent) {
    Eq eq;
    eq.configure(2, rate);
    eq.set_enabled(true);
    for (std::size_t b = 0; b < Eq::band_count; ++b)
        eq.set_band(b, 0.0);
    const auto left = noise(4096, 1), right = noise(4096, 2);
    std::vector<float> l = left, r = right;
    const std::span<float> outs[2] = {l, r};
    eq.process(outs, l.size());
    EXPECT_EQ(l, left);
    EXPECT_EQ(r, right);
}

TEST(EqTest, BoostAndCutAtOneKilohertz) {
    Eq eq;
    eq.configure(1, rate);
    eq.set_enabled(true);
    eq.set_band(2, 12.0);
    EXPECT_NEAR(sine_gain(eq, 1000.0), std::pow(10.0, 12.0 / 20.0), 3.98 * 0.02);
    // One octave wide: half the boost (in dB) half an octave either side.
    EXPECT_NEAR(db(sine_gain(eq, 1000.0 / std::sqrt(2.0))), 6.0, 0.75);
    EXPECT_NEAR(db(sine_gain(eq, 1000.0 * std::sqrt(2.0))), 6.0, 0.75);
    EXPECT_LT(sine_gain(eq, 4000.0), 1.25);
    EXPECT_LT(sine_gain(eq, 250.0), 1.25);

    eq.set_band(2, -12.0);
    EXPECT_NEAR(sine_gain(eq, 1000.0), std::pow(10.0, -12.0 / 20.0), 0.251 * 0.02);
}

TEST(EqTest, EachBandActsAtItsOwnFrequency) {
    for (std::size_t b = 0; b < Eq::band_count; ++b) {
        SCOPED_TRACE(Eq::band_hz[b]);
        Eq eq;
        eq.configure(1, rate);
        eq.set_enabled(true);
        eq.set_band(b, 6.0);
        EXPECT_NEAR(db(sine_gain(eq, Eq::band_hz[b])), 6.0, 0.3);
        EXPECT_EQ(eq.gain(b), 6.0);
    }
}

TEST(EqTest, OffPassesThroughAndKeepsGainsForWhenItIsOn) {
    Eq eq;
    eq.configure(1, rate);
    eq.set_band(2, 12.0); // changed while off
    EXPECT_FALSE(eq.enabled());
    EXPECT_EQ(sine_gain(eq, 1000.0), 1.0);
    eq.set_enabled(true);
    EXPECT_NEAR(sine_gain(eq, 1000.0), 3.98, 0.08);
    // Reconfiguring for a new file keeps gains and the switch.
    eq.configure(2, 48000.0f);
    EXPECT_TRUE(eq.enabled());
    EXPECT_EQ(eq.gain(2), 12.0);
}

TEST(EqTest, NoSampleRateMeansIdentity) {
    for (float r : {0.0f, -44100.0f}) {
        const Eq::Coefficients c = Eq::coefficients(1000.0, 12.0, r);
        EXPECT_EQ(c.b0, 1.0);
        EXPECT_EQ(c.b1, 0.0);
        EXPECT_EQ(c.b2, 0.0);
        EXPECT_EQ(c.a1, 0.0);
        EXPECT_EQ(c.a2, 0.0);
    }
    Eq eq;
    eq.configure(1, 0.0f);
    eq.set_enabled(true);
    eq.set_band(0, 12.0);
    const auto original = noise(512, 3);
    std::vector<float> x = original;
    const std::span<float> outs[1] = {x};
    eq.process(outs, x.size());
    EXPECT_EQ(x, original);
}

TEST(EqTest, ClearMemoryStopsTheRingingOfEarlierAudio) {
    Eq eq;
    eq.configure(1, rate);
    eq.set_enabled(true);
    eq.set_band(0, 12.0);
    std::vector<float> x(256, 0.0f);
    x[0] = 1.0f;
    const std::span<float> outs[1] = {x};
    eq.process(outs, x.size());

    std::vector<float> after(256, 0.0f);
    const std::span<float> tail[1] = {after};
    eq.process(tail, after.size());
    EXPECT_GT(testing::rms(after), 0.0) << "a 60 Hz band still rings 256 samples on";

    eq.clear_memory();
    std::fill(after.begin(), after.end(), 0.0f);
    eq.process(tail, after.size());
    EXPECT_EQ(testing::rms(after), 0.0);
}

TEST(EqTest, ProcessesOnlyConfiguredChannelsAndFrames) {
    Eq eq;
    eq.configure(1, rate);
    eq.set_enabled(true);
    eq.set_band(3, 12.0);
    const auto original = noise(300, 4);
    std::vector<float> a = original, b = original;
    const std::span<float> outs[2] = {a, b};
    eq.process(outs, 200);
    EXPECT_NE(std::vector<float>(a.begin(), a.begin() + 200),
              std::vector<float>(original.begin(), original.begin() + 200));
    EXPECT_EQ(std::vector<float>(a.begin() + 200, a.end()),
              std::vector<float>(original.begin() + 200, original.end()));
    EXPECT_EQ(b, original); // no memory for a second channel

    eq.set_band(Eq::band_count, 12.0); // out of range: ignored
    EXPECT_EQ(eq.gain(3), 12.0);
}

} // namespace
} // namespace pel
