// The device side: rate conversion, channel mapping, sample formats and short buffers.
#include <gtest/gtest.h>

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

// The new source's engine brings buffers for its rate, but a source of the rate and channel
// count already playing keeps the resampler's frames in hand and its phase.
TEST(StreamRenderer, ANewSourceOfTheSameRateAndChannelsKeepsTheResamplerRunning) {
    DeviceRig rig(48000, 1);
    rig.play(make_audio({playtest::constant(0.5f, 44100)}, 44100));
    rig.fill(500, 1);
    rig.play(make_audio({playtest::constant(-0.25f, 44100)}, 44100));
    const auto out = rig.fill(500, 1);
    // Interpolated from the old source's last frame in hand; a reset would give -0.25.
    EXPECT_GT(out.front(), 0.0f);
    EXPECT_EQ(std::count(out.begin() + 4, out.end(), -0.25f), 496);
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
