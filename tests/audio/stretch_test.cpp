#include "audio_fixtures.hpp"
#include "playback_helpers.hpp"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <pel/audio/rubberband_stretcher.hpp>
#include <span>
#include <vector>

namespace pel {
namespace {

using testing::AllocationCounter;
using testing::estimate_frequency;
using testing::rms;
using testing::sine;

constexpr double rate = 44100.0;
const double tone_rms = 0.5 / std::sqrt(2.0); // of sine()'s default amplitude

// Drives a stretcher the way the scheduler does: device blocks of `block` output frames, each
// fed round(speed x block) source frames.
struct Driven {
    std::vector<std::vector<float>> out; // per channel
    std::vector<double> heard_at_block;  // heard source position after each call
    std::vector<double> latency;         // reported input latency after each call
    std::size_t fed = 0;
};

Driven drive(RubberBandStretcher& s, const std::vector<std::vector<float>>& src, double speed,
             std::size_t block, std::size_t blocks) {
    const std::size_t ch = src.size();
    Driven run;
    run.out.assign(ch, {});
    std::vector<std::vector<float>> buf(ch, std::vector<float>(block));
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto n = static_cast<std::size_t>(std::lround(speed * static_cast<double>(block)));
        if (run.fed + n > src[0].size()) break;
        std::vector<std::span<const float>> in;
        std::vector<std::span<float>> out;
        for (std::size_t c = 0; c < ch; ++c) {
            in.emplace_back(src[c].data() + run.fed, n);
            out.emplace_back(buf[c]);
        }
        s.process(in, n, out, block);
        run.fed += n;
        for (std::size_t c = 0; c < ch; ++c)
            run.out[c].insert(run.out[c].end(), buf[c].begin(), buf[c].end());
        run.latency.push_back(static_cast<double>(s.input_latency()));
        run.heard_at_block.push_back(static_cast<double>(run.fed) - run.latency.back());
    }
    return run;
}

std::unique_ptr<RubberBandStretcher> make(std::size_t channels, double pitch_cents = 0.0) {
    auto s = RubberBandStretcher::create();
    EXPECT_NE(s, nullptr);
    s->set_pitch_cents(pitch_cents);
    s->configure(channels, static_cast<float>(rate));
    return s;
}

// Index of the first sample above a clear signal level; size() when there is none.
std::size_t first_sound(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.05f) return i;
    return x.size();
}

TEST(RubberBandStretcherTest, TransposeFactorIsTwoToTheCentsOverTwelveHundred) {
    EXPECT_EQ(RubberBandStretcher::transpose_factor(0.0), 1.0f);
    EXPECT_EQ(RubberBandStretcher::transpose_factor(1200.0), 2.0f);
    EXPECT_EQ(RubberBandStretcher::transpose_factor(-1200.0), 0.5f);
    const float fifth = RubberBandStretcher::transpose_factor(700.0);
    EXPECT_LT(fifth, 1.5f);
    EXPECT_NEAR(fifth, 1.4983071f, 1e-6f);
}

// Each speed must keep the tone's frequency, play exactly the source fed, start soon after
// the library's look-ahead and never drop out once started.
TEST(RubberBandStretcherTest, SpeedChangesTempoButNotPitch) {
    for (double speed : {0.5, 1.0, 2.0, 0.25, 3.0}) {
        SCOPED_TRACE(speed);
        auto s = make(1);
        const std::vector<std::vector<float>> src{sine(440.0, rate, 8 * 44100)};
        const std::size_t block = 512;
        const auto blocks = static_cast<std::size_t>(2.0 * rate / speed / block);
        const Driven run = drive(*s, src, speed, block, blocks);
        const auto& out = run.out[0];

        const std::size_t onset = first_sound(out);
        ASSERT_LT(onset, out.size() / 2);
        // Skip the fade-in; measure over the rest.
        const std::span<const float> steady(out.data() + onset + 4096, out.size() - onset - 4096);
        EXPECT_NEAR(estimate_frequency(steady, rate), 440.0, 440.0 * 0.005);
        EXPECT_NEAR(20.0 * std::log10(rms(steady) / tone_rms), 0.0, 1.0) << "level kept";
        EXPECT_EQ(s->underrun_frames(), 0u);
        for (std::size_t at = 0; at + 1024 <= steady.size(); at += 1024)
            ASSERT_GT(rms(steady.subspan(at, 1024)), 0.25) << "gap at output frame " << at;
    }
}

TEST(RubberBandStretcherTest, PitchShiftMovesTheToneByTheTransposeFactor) {
    for (double cents : {700.0, -1200.0, 1200.0, -350.0}) {
        SCOPED_TRACE(cents);
        auto s = make(1, cents);
        const std::vector<std::vector<float>> src{sine(440.0, rate, 4 * 44100)};
        const Driven run = drive(*s, src, 1.0, 512, 300);
        const auto& out = run.out[0];
        const std::size_t onset = first_sound(out);
        ASSERT_LT(onset, out.size() / 2);
        const std::span<const float> steady(out.data() + onset + 4096, out.size() - onset - 4096);
        const double want = 440.0 * std::pow(2.0, cents / 1200.0);
        EXPECT_NEAR(estimate_frequency(steady, rate), want, want * 0.005);
        EXPECT_NEAR(20.0 * std::log10(rms(steady) / tone_rms), 0.0, 1.0) << "level kept";
    }
}

// An octave up reads the stretched audio twice as fast: a 15 kHz tone would land at 30 kHz,
// above Nyquist, and must be filtered away rather than fold back as a 14.1 kHz whistle.
TEST(RubberBandStretcherTest, ShiftingUpDoesNotAlias) {
    auto s = make(1, 1200.0);
    const std::vector<std::vector<float>> src{sine(15000.0, rate, 3 * 44100)};
    const Driven run = drive(*s, src, 1.0, 512, 200);
    const std::span<const float> tail = std::span<const float>(run.out[0]).last(44100);
    EXPECT_LT(rms(tail), 0.5 / std::sqrt(2.0) * 0.03);
}

// Amplitude of the `hz` component, by a Blackman-Harris windowed DFT bin: its side lobes
// (-92 dB) keep a strong tone a few hundred hertz away out of the reading.
double amplitude_at(std::span<const float> x, double hz) {
    std::complex<double> acc = 0.0;
    double weight = 0.0;
    const double n = static_cast<double>(x.size() - 1);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / n;
        const double w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) -
                         0.01168 * std::cos(3.0 * a);
        weight += w;
        acc += static_cast<double>(x[i]) * w *
               std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    }
    return 2.0 * std::abs(acc) / weight;
}

// Tones near the top through the pitch resampler. Shifting up reads the library's output
// faster, so what lands above Nyquist must be filtered away instead of folding back; shifting
// down reads it slower, so the images above the old Nyquist must not fold into the top octave.
// What is wanted and still below the top must come through at its level.
TEST(RubberBandStretcherTest, PitchResamplerNeitherAliasesNorImages) {
    struct Case {
        double cents;
        double in_hz;
        double wanted_hz; // 0: the shifted tone is above Nyquist, nothing should be heard
        double spurious_hz;
    };
    const Case cases[] = {
        {1200.0, 11500.0, 0.0, 2 * 22050.0 - 23000.0},
        {1200.0, 12000.0, 0.0, 2 * 22050.0 - 24000.0},
        {700.0, 15500.0, 0.0, 2 * 22050.0 - 15500.0 * std::pow(2.0, 700.0 / 1200.0)},
        {1200.0, 9000.0, 18000.0, 0.0},
        {-1200.0, 20000.0, 10000.0, (44100.0 - 20000.0) / 2},
        {-1200.0, 21500.0, 0.0, (44100.0 - 21500.0) / 2},
        {-1200.0, 18000.0, 9000.0, (44100.0 - 18000.0) / 2},
    };
    const double level = 0.5; // sine()'s default amplitude
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cents << " cents, " << c.in_hz << " Hz");
        auto s = make(1, c.cents);
        const std::vector<std::vector<float>> src{sine(c.in_hz, rate, 4 * 44100)};
        const Driven run = drive(*s, src, 1.0, 512, 330);
        const std::span<const float> tail = std::span<const float>(run.out[0]).last(32768);
        if (c.spurious_hz > 0.0) {
            const double db = 20.0 * std::log10(amplitude_at(tail, c.spurious_hz) / level);
            EXPECT_LT(db, -80.0) << "spurious tone at " << c.spurious_hz << " Hz";
        }
        if (c.wanted_hz > 0.0) {
            const double db = 20.0 * std::log10(amplitude_at(tail, c.wanted_hz) / level);
            EXPECT_NEAR(db, 0.0, 3.0) << "wanted tone at " << c.wanted_hz << " Hz";
        }
    }
}

TEST(RubberBandStretcherTest, PitchSurvivesConfigureAndReset) {
    auto s = make(2, 700.0);
    s->configure(1, 48000.0f); // a new file at another rate
    s->reset();                // and a Play
    EXPECT_EQ(s->pitch_cents(), 700.0);
    const std::vector<std::vector<float>> src{sine(440.0, 48000.0, 4 * 48000)};
    const Driven run = drive(*s, src, 1.0, 480, 300);
    const auto& out = run.out[0];
    const std::size_t onset = first_sound(out);
    ASSERT_LT(onset, out.size() / 2);
    const std::span<const float> steady(out.data() + onset + 4096, out.size() - onset - 4096);
    const double want = 440.0 * std::pow(2.0, 700.0 / 1200.0);
    EXPECT_NEAR(estimate_frequency(steady, 48000.0), want, want * 0.005);
}

// Play to first sound: a tone that starts at the first source frame after a reset must be
// heard once the library has what it needs (its 2048-frame look-ahead at the input, its
// 2048-frame start delay at the output) plus the FIFO's cushion and one device block, and no
// later. When it is heard, the reported position must be the tone's start: what is published
// is what comes out.
TEST(RubberBandStretcherTest, FirstSoundAfterResetComesAsSoonAsTheLibraryAllows) {
    const std::size_t block = 512;
    const std::size_t cushion = 1024;
    for (double speed : {0.25, 0.5, 1.0, 3.0}) {
        SCOPED_TRACE(speed);
        auto s = make(1);
        s->reset();
        const std::vector<std::vector<float>> src{sine(1000.0, rate, 4 * 44100)};
        const Driven run = drive(*s, src, speed, block, 30);
        const std::size_t onset = first_sound(run.out[0]);
        const auto library_need = static_cast<std::size_t>(2048.0 / speed) + 2048;
        EXPECT_LE(onset, library_need + cushion + block);
        EXPECT_GE(onset, library_need - block) << "sound before the library could have made it";

        // Source frames played from the onset to the end of its block.
        ASSERT_LT(onset / block, run.heard_at_block.size());
        const double since_onset = static_cast<double>((onset / block + 1) * block - onset) * speed;
        EXPECT_NEAR(run.heard_at_block[onset / block], since_onset, 128.0);
    }
}

// Fed ahead until it wants no more, the stretcher sounds from the first frame of the next call,
// and what it reports as heard is where that sound comes from: the start of the feed, or the
// end of the warm-up when part of the feed was only to warm it up.
TEST(RubberBandStretcherTest, FedAheadItSoundsAtOnceFromWhereItWasFed) {
    const std::size_t block = 512;
    struct Case {
        double speed;
        double cents;
        std::size_t warm_up;
    };
    for (const Case c : {Case{0.25, 0, 0}, Case{0.5, 0, 0}, Case{1.0, 300, 0}, Case{3.0, 0, 0},
                         Case{0.5, 0, 2048}, Case{1.2, -700, 2048}}) {
        SCOPED_TRACE(::testing::Message() << c.speed << " " << c.cents << " " << c.warm_up);
        auto s = make(1, c.cents);
        s->reset();
        s->warm_up(c.warm_up);
        // A quiet tone bed with one click 1024 frames after the warm-up's end.
        std::vector<float> x = sine(330.0, rate, 20 * 44100);
        for (float& v : x) v *= 0.1f;
        const std::size_t click = c.warm_up + 1024;
        x[click] = 1.0f;
        std::size_t fed = 0;
        for (int guard = 0; s->ahead_wanted() > 0 && guard < 100; ++guard) {
            const std::size_t n = std::min<std::size_t>(s->ahead_wanted(), 512);
            const std::span<const float> in[] = {std::span<const float>(x.data() + fed, n)};
            s->feed_ahead(in, n, c.speed);
            fed += n;
        }
        ASSERT_EQ(s->ahead_wanted(), 0u);
        EXPECT_NEAR(double(s->input_latency()), double(fed - c.warm_up), 2.0);

        std::vector<float> out;
        std::vector<float> buf(block);
        for (int b = 0; b < 40; ++b) {
            const auto n = static_cast<std::size_t>(std::lround(c.speed * block));
            const std::span<const float> in[] = {std::span<const float>(x.data() + fed, n)};
            const std::span<float> o[] = {buf};
            s->process(in, n, o, block);
            fed += n;
            out.insert(out.end(), buf.begin(), buf.end());
        }
        EXPECT_EQ(s->underrun_frames(), 0u);
        // Sound from the first frames on (the bed fades in over a few), and the click where
        // the fed frames put it at this speed.
        std::size_t first = 0;
        while (first < out.size() && std::fabs(out[first]) < 0.01f) ++first;
        EXPECT_LT(first, 64u);
        // (A click smears too far at the extreme speeds to be timed; at half speed its onset
        // shows a few milliseconds early.)
        if (c.speed < 0.5 || c.speed > 2.0) continue;
        const auto onsets = playtest::onsets(out, 0.3f, 400);
        ASSERT_FALSE(onsets.empty());
        EXPECT_NEAR(double(onsets[0]), 1024.0 / c.speed, 0.008 * rate);
    }
}

// Over many calls n source frames must take m output frames: the lag between what was fed and
// what is heard stays put instead of drifting, and the reported lag points at the source
// frame actually coming out (a tone step at a known source frame).
TEST(RubberBandStretcherTest, ReportedLatencyTracksWhatIsHeard) {
    for (double speed : {0.5, 1.0, 1.5}) {
        SCOPED_TRACE(speed);
        auto s = make(1);
        const std::size_t step_at = 3 * 44100;
        std::vector<float> x = sine(440.0, rate, 8 * 44100);
        const auto hi = sine(1320.0, rate, x.size());
        std::copy(hi.begin() + step_at, hi.end(), x.begin() + step_at);
        const std::size_t block = 441;
        const Driven run =
            drive(*s, {x}, speed, block, static_cast<std::size_t>(6.0 * rate / speed / block));
        const auto& out = run.out[0];

        // Output frame where the higher tone starts: count crossings in short windows.
        std::size_t step_out = 0;
        for (std::size_t at = 0; at + 256 <= out.size(); at += 64) {
            if (estimate_frequency(std::span<const float>(out.data() + at, 256), rate) > 880.0) {
                step_out = at + 128;
                break;
            }
        }
        ASSERT_GT(step_out, 0u);
        // Heard position after the block holding the step; a block is at most 10 ms.
        const double heard = run.heard_at_block[step_out / block];
        EXPECT_NEAR(heard, static_cast<double>(step_at), 0.012 * rate);

        // The lag late in the run is the lag early in the run (no drift).
        const auto& lag = run.latency;
        EXPECT_NEAR(lag.back(), lag[lag.size() / 4], 0.01 * rate);
    }
}

// Speed and pitch changes while playing re-time what the library holds; the cushion must
// absorb that so the sound never breaks up. Only a jump to a drastic stretch may leave one
// faded gap, after which a full cushion is rebuilt.
TEST(RubberBandStretcherTest, ChangesWhilePlayingDoNotBreakTheSound) {
    auto s = make(2);
    const std::vector<std::vector<float>> src(2, sine(440.0, rate, 120 * 44100));
    const std::size_t block = 512;
    std::size_t fed = 0;
    std::vector<float> o1(block), o2(block);
    const std::span<float> out[2] = {o1, o2};
    auto play = [&](double speed, std::size_t blocks) {
        for (std::size_t b = 0; b < blocks; ++b) {
            const auto n = static_cast<std::size_t>(std::lround(speed * block));
            const std::span<const float> in[2] = {std::span<const float>(src[0]).subspan(fed, n),
                                                  std::span<const float>(src[1]).subspan(fed, n)};
            s->process(in, n, out, block);
            fed += n;
        }
    };
    play(1.0, 100);
    for (double speed : {0.5, 2.0, 0.25, 3.0, 0.8, 1.37, 1.0}) {
        SCOPED_TRACE(speed);
        play(speed, 150);
        EXPECT_EQ(s->underrun_frames(), 0u);
    }
    for (double cents : {700.0, -1200.0, 1200.0, -50.0, 0.0}) {
        SCOPED_TRACE(cents);
        s->set_pitch_cents(cents);
        play(1.0, 150);
        EXPECT_EQ(s->underrun_frames(), 0u);
    }

    play(0.05, 100);
    const std::size_t gap = s->underrun_frames();
    EXPECT_LT(gap, 8192u);
    play(0.05, 100);
    play(1.0, 100);
    play(0.8, 100);
    EXPECT_EQ(s->underrun_frames(), gap) << "one gap, then a full cushion";
}

TEST(RubberBandStretcherTest, ChannelsStayApartAndResetStartsClean) {
    auto s = make(2);
    const std::vector<std::vector<float>> src{sine(440.0, rate, 3 * 44100),
                                              sine(660.0, rate, 3 * 44100)};
    Driven run = drive(*s, src, 1.0, 512, 200);
    const std::size_t onset = first_sound(run.out[0]);
    ASSERT_LT(onset, run.out[0].size() / 2);
    for (int c = 0; c < 2; ++c) {
        const std::span<const float> steady(run.out[c].data() + onset + 4096,
                                            run.out[c].size() - onset - 4096);
        EXPECT_NEAR(estimate_frequency(steady, rate), c == 0 ? 440.0 : 660.0, 3.0);
    }
    EXPECT_GT(s->input_latency(), 0u);

    s->reset();
    EXPECT_EQ(s->input_latency(), 0u);
    // After a reset nothing of the old audio may come out: silence first, then the new source
    // (here silence too).
    const std::vector<std::vector<float>> quiet(2, std::vector<float>(44100, 0.0f));
    run = drive(*s, quiet, 1.0, 512, 80);
    EXPECT_EQ(rms(run.out[0]), 0.0);
    EXPECT_EQ(rms(run.out[1]), 0.0);
}

TEST(RubberBandStretcherTest, UnconfiguredStretcherWritesSilence) {
    auto s = RubberBandStretcher::create();
    ASSERT_NE(s, nullptr);
    std::vector<float> buf(256, 1.0f);
    std::vector<std::span<float>> out{buf};
    s->process({}, 0, out, buf.size());
    EXPECT_EQ(rms(buf), 0.0);
}

TEST(RubberBandStretcherTest, FlushWritesOutWhatIsStillHeld) {
    auto s = make(1);
    const std::vector<std::vector<float>> src{sine(440.0, rate, 44100)};
    drive(*s, src, 1.0, 512, 40); // about 0.46 s fed
    std::vector<float> tail(2048, 1.0f);
    std::vector<std::span<float>> out{tail};
    s->flush(out, tail.size(), 1.0);
    EXPECT_GT(rms(tail), 0.2) << "the tone held inside the stretcher should come out";
}

// process, flush, set_pitch_cents and reset run on the audio thread: nothing may allocate
// once configure has sized everything, at any speed the scheduler asks for.
TEST(RubberBandStretcherTest, AudioThreadCallsNeverAllocate) {
    auto s = make(2, 300.0);
    std::vector<float> a(8192), b(8192), o1(4096), o2(4096);
    const auto tone = sine(440.0, rate, a.size());
    std::copy(tone.begin(), tone.end(), a.begin());
    std::copy(tone.begin(), tone.end(), b.begin());
    const std::span<const float> in_spans[2] = {a, b};
    const std::span<float> out_spans[2] = {o1, o2};

    AllocationCounter counter;
    for (int round = 0; round < 3; ++round) {
        for (double speed : {1.0, 0.05, 3.0, 0.5, 1.37, 2.0}) {
            for (std::size_t block : {512u, 64u, 4096u, 1u, 1000u}) {
                const auto n = std::max<std::size_t>(1, std::lround(speed * block));
                if (n > a.size()) continue;
                s->process(in_spans, n, out_spans, block);
            }
        }
        s->flush(out_spans, 1024, 1.0);
        s->reset();
        s->warm_up(1024);
        while (s->ahead_wanted() > 0) s->feed_ahead(in_spans, 700, 0.8);
        s->process(in_spans, 400, out_spans, 512);
        s->reset();
    }
    // Pitch changes while playing, across the whole range.
    for (double cents = -1200.0; cents <= 1200.0; cents += 150.0) {
        s->set_pitch_cents(cents);
        for (int i = 0; i < 20; ++i)
            s->process(in_spans, 700, out_spans, 512);
    }
    EXPECT_EQ(counter.count(), 0u)
        << (AllocationCounter::counts_malloc() ? "operator new and malloc counted"
                                               : "operator new counted");
}

} // namespace
} // namespace pel
