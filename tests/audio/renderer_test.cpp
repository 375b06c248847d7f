// The device side: rate conversion, channel mapping, sample formats and short buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

#include <fmt/format.h>

#include <pel/audio/stream.hpp>

#include "playback_helpers.hpp"

namespace pel {
namespace {

using playtest::make_audio;

struct DeviceRig {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    std::shared_ptr<playtest::PassThroughStretcher::Stats> stats =
        std::make_shared<playtest::PassThroughStretcher::Stats>();
    playtest::EngineMaker engines;
    StreamRenderer renderer;

    DeviceRig(std::uint32_t device_rate, std::uint16_t device_channels)
        : engines{stats, 0, device_rate},
          renderer(Scheduler(std::move(channel.source), shared,
                             std::make_unique<playtest::PassThroughStretcher>(stats)),
                   device_rate, device_channels) {}

    void play(const SharedAudio& audio) {
        channel.sink.push(engines.load_single(audio));
        channel.sink.push(cmd::SetRegion{0.0, audio->duration_seconds()});
        channel.sink.push(cmd::Play{0.0});
    }
    std::vector<float> fill(std::size_t samples, std::uint16_t channels) {
        std::vector<float> out(samples, 7.0f);
        renderer.fill_interleaved(out, channels);
        return out;
    }
};

TEST(StreamRenderer, SilenceBeforeAnythingIsLoaded) {
    DeviceRig rig(48000, 2);
    const auto out = rig.fill(1024, 2);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 1024);
}

TEST(StreamRenderer, A44100FileOnA48000DeviceConsumesAbout470FramesPerBuffer) {
    DeviceRig rig(48000, 2);
    // 441 Hz at 44.1 kHz repeats every 100 source frames.
    rig.play(make_audio({playtest::sine(441.0, 5.0, 44100)}, 44100));
    rig.fill(1024, 2);
    // Read from the cursor: at normal speed the source goes past the stretcher.
    const double before = rig.shared->position();
    std::vector<float> left;
    for (int i = 0; i < 100; ++i) {
        const auto out = rig.fill(1024, 2);
        for (std::size_t f = 0; f < 512; ++f) left.push_back(out[2 * f]);
    }
    EXPECT_NEAR((rig.shared->position() - before) * 44100.0 / 100.0, 512.0 * 44100.0 / 48000.0,
                1.0);
    EXPECT_NEAR(playtest::measure_frequency(left, 48000), 441.0, 441.0 * 0.001);
}

// In-place radix-2 FFT; `x.size()` is a power of two.
void fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const auto w = std::polar(1.0, -2.0 * std::numbers::pi / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto a = x[i + k];
                const auto b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

struct ToneReport {
    double gain_db;     // the tone's level against the source's
    double spurious_db; // the loudest other bin against the tone
};

// Plays a 0.5-amplitude sine at the source rate and looks at the device's output once the
// converter has settled. The tone sits exactly on an FFT bin of the device rate, so any energy
// outside that bin is something the conversion made, not window leakage.
ToneReport convert_tone(std::uint32_t source_rate, std::uint32_t device_rate, double hz) {
    constexpr std::size_t n = 16384;
    const double bin = std::round(hz * double(n) / device_rate);
    const double exact = bin * device_rate / double(n);
    DeviceRig rig(device_rate, 1);
    rig.play(make_audio({playtest::sine(exact, 1.5, source_rate)}, source_rate));
    std::vector<float> out;
    while (out.size() < 4096 + n) {
        const auto buffer = rig.fill(441, 1); // not a divisor of anything involved
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    std::vector<std::complex<double>> x(out.begin() + 4096, out.begin() + 4096 + n);
    fft(x);
    const auto k = static_cast<std::size_t>(bin);
    const double tone = std::abs(x[k]);
    double spur = 0.0;
    for (std::size_t i = 0; i <= n / 2; ++i)
        if (i != k) spur = std::max(spur, std::abs(x[i]));
    return {20.0 * std::log10(tone * 2.0 / double(n) / 0.5), 20.0 * std::log10(spur / tone)};
}

TEST(StreamRenderer, ConvertsRatesWithoutSpuriousTonesOrDroop) {
    struct Case {
        std::uint32_t source_rate;
        std::uint32_t device_rate;
        double hz;
    };
    for (const auto& [source_rate, device_rate, hz] : {
             Case{44100, 48000, 1000.0},
             Case{44100, 48000, 10000.0},
             Case{44100, 48000, 15000.0},
             Case{48000, 44100, 1000.0},
             Case{48000, 44100, 10000.0},
             Case{48000, 44100, 15000.0},
             Case{22050, 48000, 9000.0},
             Case{96000, 44100, 18000.0},
         }) {
        const auto r = convert_tone(source_rate, device_rate, hz);
        const auto what = fmt::format("{} Hz from {} to {}", hz, source_rate, device_rate);
        EXPECT_LE(r.spurious_db, -90.0) << what;
        EXPECT_NEAR(r.gain_db, 0.0, 0.1) << what;
    }
}

// What the converter needs to see ahead is rendered before the first device buffer and its
// delay dropped, so a source starts on the first device frame and a click in it is heard at
// the device frame its time maps to.
TEST(StreamRenderer, ConvertedAudioStartsOnTheFirstDeviceFrameAndKeepsItsTiming) {
    struct Case {
        std::uint32_t source_rate;
        std::uint32_t device_rate;
    };
    for (const auto& [source_rate, device_rate] :
         {Case{44100, 48000}, Case{48000, 44100}, Case{22050, 48000}, Case{32000, 44100}}) {
        DeviceRig rig(device_rate, 1);
        auto samples = playtest::constant(0.0f, source_rate);
        std::fill(samples.begin(), samples.begin() + source_rate / 100, 0.5f); // 10 ms
        // A click at 50 ms, on a source frame that is also a device frame.
        const std::size_t period = source_rate / std::gcd(source_rate, device_rate);
        const std::size_t click = source_rate / 20 / period * period;
        samples[click] = 1.0f;
        rig.play(make_audio({std::move(samples)}, source_rate));
        std::vector<float> out;
        for (int i = 0; i < 20; ++i) {
            const auto buffer = rig.fill(256, 1);
            out.insert(out.end(), buffer.begin(), buffer.end());
        }
        const std::string what = std::to_string(source_rate) + " to " + std::to_string(device_rate);
        // Sounding from the first frame (a band-limited edge rings a little), settled soon after.
        EXPECT_NEAR(out[0], 0.5f, 0.05f) << what;
        for (std::size_t i = 100; i < device_rate / 100 - 100; ++i)
            ASSERT_NEAR(out[i], 0.5f, 0.005f) << what << " frame " << i;
        const auto peak = std::max_element(out.begin() + device_rate / 40, out.end());
        const std::size_t heard_at =
            click / period * (device_rate / std::gcd(source_rate, device_rate));
        EXPECT_EQ(std::size_t(peak - out.begin()), heard_at) << what;
    }
}

// The converter needs a few hundred source frames ahead of what it puts out. The published
// position must still be what the device has played, at every buffer, not what was rendered.
TEST(StreamRenderer, ThePublishedPositionIsWhatTheDeviceHasPlayed) {
    struct Case {
        std::uint32_t source_rate;
        std::uint32_t device_rate;
        std::size_t buffer_frames;
    };
    for (const auto& [source_rate, device_rate, buffer_frames] :
         {Case{44100, 48000, 512}, Case{48000, 44100, 441}, Case{22050, 48000, 1024}}) {
        DeviceRig rig(device_rate, 2);
        rig.play(make_audio({playtest::sine(441.0, 5.0, source_rate)}, source_rate));
        double least = 1e9;
        double most = -1e9;
        for (std::size_t i = 1; i <= 200; ++i) {
            rig.fill(buffer_frames * 2, 2);
            const double heard = double(i * buffer_frames) / device_rate;
            const double ahead = (rig.shared->position() - heard) * source_rate; // frames
            least = std::min(least, ahead);
            most = std::max(most, ahead);
        }
        const std::string what = std::to_string(source_rate) + " to " + std::to_string(device_rate);
        EXPECT_GE(least, -0.5) << what;
        EXPECT_LE(most, 0.5) << what;
    }
}

TEST(StreamRenderer, MapsSourceChannelsOntoDeviceChannels) {
    struct Case {
        std::size_t source_channels;
        std::uint16_t device_channels;
        std::vector<float> frame; // what one device frame should hold
    };
    // Source channel c carries the constant (c + 1) / 10.
    for (const auto& [sc, dc, frame] : {
             Case{1, 2, {0.1f, 0.1f}},
             Case{2, 1, {0.1f}},
             Case{3, 2, {0.1f, 0.2f}},
             Case{2, 4, {0.1f, 0.2f, 0.2f, 0.2f}},
         }) {
        DeviceRig rig(48000, dc);
        std::vector<std::vector<float>> channels;
        for (std::size_t c = 0; c < sc; ++c)
            channels.push_back(playtest::constant(float(c + 1) / 10.0f, 48000));
        rig.play(make_audio(std::move(channels), 48000));
        const auto out = rig.fill(256 * dc, dc);
        for (std::size_t f = 0; f < 256; ++f)
            for (std::size_t j = 0; j < dc; ++j)
                ASSERT_EQ(out[f * dc + j], frame[j]) << sc << " into " << dc << " frame " << f;
    }
}

TEST(StreamRenderer, ABufferShorterThanOneFrameIsSilentAndConsumesNothing) {
    DeviceRig rig(48000, 4);
    rig.play(make_audio({playtest::constant(0.5f, 48000)}, 48000));
    const auto out = rig.fill(3, 4);
    EXPECT_EQ(out, std::vector<float>(3, 0.0f));
    EXPECT_EQ(rig.stats->fed, 0u);
    // A trailing partial frame is silent too.
    const auto longer = rig.fill(9, 4);
    EXPECT_EQ(std::count(longer.begin(), longer.begin() + 8, 0.5f), 8);
    EXPECT_EQ(longer[8], 0.0f);
}

TEST(StreamRenderer, ANewSourceRateDiscardsWhatWasBufferedForTheOldOne) {
    DeviceRig rig(48000, 1);
    rig.play(make_audio({playtest::constant(0.5f, 44100)}, 44100));
    rig.fill(500, 1);
    rig.play(make_audio({playtest::constant(-0.25f, 48000)}, 48000));
    const auto out = rig.fill(500, 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), -0.25f), 500);
}

// The new source's engine brings buffers and a converter for its rate, but a source of the
// rate and channel count already playing keeps the converter running with the frames in hand.
TEST(StreamRenderer, ANewSourceOfTheSameRateAndChannelsKeepsTheResamplerRunning) {
    DeviceRig rig(48000, 1);
    rig.play(make_audio({playtest::constant(0.5f, 44100)}, 44100));
    rig.fill(500, 1);
    rig.play(make_audio({playtest::constant(-0.25f, 44100)}, 44100));
    const auto out = rig.fill(2000, 1);
    // Still the old source's frames in hand; a reset would start at the new one at once.
    EXPECT_NEAR(out.front(), 0.5f, 0.005f);
    for (std::size_t i = 1000; i < out.size(); ++i)
        ASSERT_NEAR(out[i], -0.25f, 0.005f) << "frame " << i;
}

TEST(StreamRenderer, WhileTheOutputIsLostItWritesSilenceAndThePositionStandsStill) {
    DeviceRig rig(48000, 2);
    rig.play(make_audio({playtest::sine(441.0, 5.0, 48000)}, 48000));
    for (int i = 0; i < 20; ++i) rig.fill(1024, 2);
    const double frozen = rig.shared->position();
    const std::size_t fed = rig.stats->fed;
    ASSERT_GT(frozen, 0.1);

    for (int i = 0; i < 50; ++i) {
        std::vector<float> out(1024, 7.0f);
        rig.renderer.fill_silent(out);
        ASSERT_EQ(std::count(out.begin(), out.end(), 0.0f), 1024) << "buffer " << i;
    }
    EXPECT_EQ(rig.shared->position(), frozen);
    EXPECT_EQ(rig.stats->fed, fed) << "nothing may be rendered while lost";

    // Commands still get through, so the queue never fills while the device is gone.
    rig.channel.sink.push(cmd::Pause{});
    std::vector<float> out(1024);
    rig.renderer.fill_silent(out);
    EXPECT_FALSE(rig.shared->is_playing());
}

// After a lost output comes back, the same scheduler (its position, source and settings)
// goes on through a renderer for the new device, whose rate may be another.
TEST(StreamRenderer, ASchedulerHandedToAnotherDevicePlaysOnFromWhereItWas) {
    DeviceRig rig(48000, 2);
    rig.play(make_audio({playtest::sine(441.0, 5.0, 44100)}, 44100));
    for (int i = 0; i < 40; ++i) rig.fill(1024, 2);
    const double before = rig.shared->position();

    StreamRenderer next(std::move(rig.renderer.scheduler()), 22050, 1);
    std::vector<float> mono;
    for (int i = 0; i < 40; ++i) {
        std::vector<float> out(512);
        next.fill_interleaved(out, 1);
        mono.insert(mono.end(), out.begin(), out.end());
    }
    // 40 buffers of 512 frames at 22.05 kHz; what the old renderer had buffered is dropped.
    EXPECT_NEAR(rig.shared->position(), before + 40 * 512 / 22050.0, 0.01);
    EXPECT_NEAR(playtest::measure_frequency(mono, 22050), 441.0, 441.0 * 0.002);
}

TEST(SampleFormats, SixteenBitConversionTruncatesAndClamps) {
    struct Case {
        float in;
        std::int16_t i16;
        std::uint16_t u16;
    };
    for (const auto& [in, i16, u16] : {
             Case{1.0f, 32767, 65535},
             Case{-1.0f, -32768, 0},
             Case{0.0f, 0, 32768},
             Case{0.5f, 16384, 49152},
             Case{-0.00002f, 0, 32768}, // -0.655… truncates toward zero
             Case{2.0f, 32767, 65535},
             Case{-3.0f, -32768, 0},
         }) {
        EXPECT_EQ(to_i16(in), i16) << in;
        EXPECT_EQ(to_u16(in), u16) << in;
    }
    const float in[] = {1.0f, -1.0f};
    std::int16_t s[2];
    std::uint16_t u[2];
    float f[2];
    write_samples(in, SampleFormat::I16, s);
    write_samples(in, SampleFormat::U16, u);
    write_samples(in, SampleFormat::F32, f);
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], -32768);
    EXPECT_EQ(u[0], 65535);
    EXPECT_EQ(u[1], 0);
    EXPECT_EQ(f[1], -1.0f);
}

} // namespace
} // namespace pel
