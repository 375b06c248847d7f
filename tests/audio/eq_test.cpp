#include "audio_fixtures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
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

// How loud a gain change clicks. A steady sine runs through the equaliser while it changes;
// the output is high-passed by an eighth-order Butterworth well above the sine (over 110 dB
// down there), which leaves what a change adds beyond the sine's own slow swell or fade. The
// residual's peak after the first change, relative to the sine's amplitude at the input, in dB.
struct Click {
    double sine_hz;
    double highpass_hz;
    std::size_t lead_in = 22050; // long enough for the sine's start to have died away
};

class HighPass {
  public:
    HighPass(double hz, double sample_rate) {
        // Q of each second-order section of an eighth-order Butterworth.
        for (std::size_t k = 0; k < 4; ++k) {
            const double q = 1.0 / (2.0 * std::cos(std::numbers::pi * double(2 * k + 1) / 16.0));
            const double w0 = 2.0 * std::numbers::pi * hz / sample_rate;
            const double alpha = std::sin(w0) / (2.0 * q), c = std::cos(w0);
            const double a0 = 1.0 + alpha;
            stages_[k] = {(1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0,
                          -2.0 * c / a0, (1.0 - alpha) / a0};
        }
    }
    double operator()(double x) {
        for (auto& s : stages_) {
            const double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
            s.x2 = s.x1, s.x1 = x, s.y2 = s.y1, s.y1 = y;
            x = y;
        }
        return x;
    }

  private:
    struct Stage {
        double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    std::array<Stage, 4> stages_{};
};

// Runs `changes` (each called with the equaliser, then followed by `frames_between` frames)
// after the lead-in and returns the click level in dB.
template <class Change>
double click_db(Eq& eq, const Click& c, std::size_t changes, std::size_t frames_between,
                Change&& change) {
    constexpr float amplitude = 0.25f;
    const std::size_t tail = 8820; // 200 ms after the last change: a late jump is caught too
    const std::size_t total = c.lead_in + changes * frames_between + tail;
    std::vector<float> x = testing::sine(c.sine_hz, rate, total, amplitude);
    auto run = [&](std::size_t from, std::size_t n) {
        const std::span<float> outs[1] = {std::span<float>(x).subspan(from, n)};
        eq.process(outs, n);
    };
    run(0, c.lead_in);
    std::size_t at = c.lead_in;
    for (std::size_t i = 0; i < changes; ++i, at += frames_between) {
        change(eq, i);
        // Odd sizes, as the scheduler's blocks come.
        for (std::size_t done = 0; done < frames_between;) {
            const std::size_t n = std::min<std::size_t>(173, frames_between - done);
            run(at + done, n);
            done += n;
        }
    }
    run(at, total - at);
    HighPass hp(c.highpass_hz, rate);
    double peak = 0.0;
    for (std::size_t n = 0; n < total; ++n) {
        const double y = hp(x[n]);
        if (n >= c.lead_in) peak = std::max(peak, std::abs(y));
    }
    return 20.0 * std::log10(std::max(peak, 1e-12) / amplitude);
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

// The goal for every change below: a click no louder than this relative to the signal.
constexpr double click_goal_db = -75.0;

TEST(EqTest, AStepInGainDoesNotClick) {
    struct Case {
        std::size_t band;
        double from_db, to_db;
        Click at;
    };
    const Case cases[] = {
        {2, 0.0, 12.0, {1000.0, 6000.0}}, {2, 12.0, -12.0, {1000.0, 6000.0}},
        {0, 0.0, 12.0, {60.0, 1000.0}},   {1, -12.0, 12.0, {250.0, 2000.0}},
        {3, 0.0, 12.0, {1000.0, 6000.0}}, {4, 12.0, 0.0, {1000.0, 6000.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << Eq::band_hz[c.band] << " Hz band " << c.from_db << " -> " << c.to_db
                     << " dB on a " << c.at.sine_hz << " Hz sine");
        Eq eq;
        eq.set_band(c.band, c.from_db);
        eq.set_enabled(true);
        eq.configure(1, rate);
        const double level =
            click_db(eq, c.at, 1, 4410, [&](Eq& e, std::size_t) { e.set_band(c.band, c.to_db); });
        EXPECT_LE(level, click_goal_db);
        EXPECT_EQ(eq.gain(c.band), c.to_db);
    }
}

// A slider dragged: half-decibel steps, one per interface frame (about 16 ms).
TEST(EqTest, DraggingASliderDoesNotClick) {
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up ? "up" : "down");
        Eq eq;
        eq.set_enabled(true);
        eq.configure(1, rate);
        const double level = click_db(eq, {1000.0, 6000.0}, 24, 706, [&](Eq& e, std::size_t i) {
            e.set_band(2, (up ? 0.5 : -0.5) * double(i + 1));
        });
        EXPECT_LE(level, click_goal_db);
        EXPECT_EQ(eq.gain(2), up ? 12.0 : -12.0);
    }
}

// Switching on glides every band up from 0 dB; switching off fades to the dry signal; either
// may come while the other is still under way.
TEST(EqTest, SwitchingOnAndOffDoesNotClick) {
    struct Case {
        const char* what;
        bool starts_on;
        std::vector<bool> switches;
        std::size_t frames_between;
    };
    const Case cases[] = {
        {"on", false, {true}, 4410},
        {"off", true, {false}, 4410},
        {"off and back on while gliding to 0 dB", true, {false, true, false}, 300},
        {"off and back on while fading to the dry signal", true, {false, true}, 1000},
        {"on and back off halfway through the glide", false, {true, false, true}, 300},
        {"off, then on once faded out", true, {false, true}, 2205},
    };
    constexpr std::array<double, Eq::band_count> gains = {-6.0, 9.0, 12.0, -12.0, 6.0};
    for (const Case& c : cases) {
        for (const Click& at : {Click{1000.0, 6000.0}, Click{250.0, 2000.0}}) {
            SCOPED_TRACE(::testing::Message() << c.what << " on a " << at.sine_hz << " Hz sine");
            Eq eq;
            for (std::size_t b = 0; b < Eq::band_count; ++b)
                eq.set_band(b, gains[b]);
            eq.set_enabled(c.starts_on);
            eq.configure(1, rate);
            const double level =
                click_db(eq, at, c.switches.size(), c.frames_between,
                         [&](Eq& e, std::size_t i) { e.set_enabled(c.switches[i]); });
            EXPECT_LE(level, click_goal_db);
        }
    }
}

// The switch still means what it did: off is the input itself once faded, however the
// switching went, and on is the filter.
TEST(EqTest, SwitchedOffFadesToTheUntouchedInputAndOnReachesTheFilter) {
    struct Switch {
        bool on;
        std::size_t frames_after;
    };
    struct Case {
        const char* what;
        std::vector<Switch> switches;
    };
    const Case cases[] = {
        {"off", {{false, 0}}},
        {"off, on while fading out, off while fading back in",
         {{false, 1000}, {true, 100}, {false, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Eq eq;
        eq.set_band(2, 12.0);
        eq.set_enabled(true);
        eq.configure(1, rate);
        const std::vector<float> original = testing::sine(1000.0, rate, 13230, 0.2f);
        std::vector<float> x = original;
        std::size_t at = 0;
        auto run = [&](std::size_t n) {
            const std::span<float> outs[1] = {std::span<float>(x).subspan(at, n)};
            eq.process(outs, n);
            at += n;
        };
        run(4410);
        const std::size_t switched_off = at;
        for (const Switch& s : c.switches) {
            eq.set_enabled(s.on);
            run(s.frames_after);
        }
        run(x.size() - at);
        EXPECT_NE(x[switched_off + 1], original[switched_off + 1]) << "fades rather than cuts";
        EXPECT_TRUE(std::equal(x.end() - 4410, x.end(), original.end() - 4410))
            << "the dry signal, bit for bit, once faded out";
    }
    Eq eq;
    eq.set_band(2, 12.0);
    eq.configure(1, rate);
    eq.set_enabled(true);
    EXPECT_NEAR(sine_gain(eq, 1000.0), 3.98, 0.08);
}

// A new source's engine takes the settings of the one it replaces, and every play restarts the
// filter from silence: both start right at the target gains, even mid-glide or mid-fade,
// exactly as an equaliser configured with those gains would.
TEST(EqTest, ANewEngineAndEveryPlayStartAtTheTargets) {
    struct Case {
        const char* what;
        bool on_after;
    };
    for (const Case& c : {Case{"gliding", true}, Case{"fading out", false}}) {
        SCOPED_TRACE(c.what);
        Eq old;
        old.set_enabled(true);
        old.configure(2, rate);
        std::vector<float> scratch = testing::sine(440.0, rate, 1000);
        const std::span<float> busy[1] = {scratch};
        old.process(busy, 500);
        old.set_band(2, -9.0);
        old.set_band(4, 7.5);
        old.set_enabled(c.on_after);
        old.process(busy, 100); // changes under way

        auto settled = [&](float at_rate) {
            Eq eq;
            eq.set_band(2, -9.0);
            eq.set_band(4, 7.5);
            eq.set_enabled(c.on_after);
            eq.configure(1, at_rate);
            return eq;
        };
        Eq next;
        next.configure(1, 48000.0f);
        next.take_settings(old);

        const std::vector<float> input = noise(2048, 5);
        auto through = [&](Eq& eq) {
            std::vector<float> x = input;
            const std::span<float> outs[1] = {x};
            eq.process(outs, x.size());
            return x;
        };
        Eq reference = settled(48000.0f);
        EXPECT_EQ(through(next), through(reference)) << "new engine";
        reference = settled(rate);
        old.clear_memory();
        EXPECT_EQ(through(old), through(reference)) << "play";
    }
}

} // namespace
} // namespace pel
