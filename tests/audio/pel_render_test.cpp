// pel-render as a real process on real files made by ffmpeg, its output read back by the
// decoder.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/core.h>

#include <pel/audio/decode.hpp>
#include <pel/audio/stream.hpp>
#include <pel/audio/transport.hpp>

#include "audio_fixtures.hpp"

namespace pel {
namespace {

using testing::ProcessResult;
using testing::TempDir;

// Puts the tool's built-in path in front of the given arguments so each test passes only the
// tool's own options. The result holds the exit code and the captured text.
ProcessResult render(std::vector<std::string> args) {
    args.insert(args.begin(), PEL_RENDER_PATH);
    return testing::run_process(args);
}

// Each test gets a new temporary directory holding tone.wav, a two-second 44.1 kHz stereo 440 Hz
// tone, and out.wav for the tool to write. `dir` is declared before `input` and `output`, so it is
// built first and the paths can be made from it.
class PelRender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::make_tone_file(
            input, {.channel_hz = {440.0, 440.0}, .sample_rate = 44100, .seconds = 2.0, .codec_args = {}}));
    }
    // If decoding fails, this records a non-fatal failure with the decoder's message and returns
    // an empty DecodedAudio. The test then goes on and fails on its later checks.
    DecodedAudio read(const std::filesystem::path& p) {
        auto r = decode_path(p);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
        return r.ok() ? std::move(r).value() : DecodedAudio{};
    }

    TempDir dir;
    std::filesystem::path input = dir / "tone.wav";
    std::filesystem::path output = dir / "out.wav";
};

// Worked numbers: the 0.5–1.5 s region is one second of source, and at speed 50 it lasts two
// seconds, or 2 × 48000 frames at the 48 kHz output. A pitch of +1200 cents doubles 440 Hz to 880
// Hz.
TEST_F(PelRender, PlaysOnePassOfTheRegionAtTheGivenSpeedAndPitch) {
    const auto r = render({input.string(), output.string(), "--speed", "50", "--pitch", "1200",
                           "--region", "0.5", "1.5"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const DecodedAudio out = read(output);
    EXPECT_EQ(out.sample_rate, 48000u);
    ASSERT_EQ(out.channels.size(), 2u);
    EXPECT_EQ(out.frames(), 2u * 48000u); // one second of region at half speed
    // Measures the right channel over one second that starts 0.5 s in, away from the start of
    // playback.
    const std::span<const float> steady(out.channels[1].data() + 24000, 48000);
    EXPECT_NEAR(testing::estimate_frequency(steady, 48000), 880.0, 880.0 * 0.005);
}

// A region is rendered from the pages around it, not from a whole decode: what comes out must
// still be the whole decode's region, sample for sample, at the output's 32-bit float.
TEST(PelRenderRegion, ARegionNearTheEndOfALongFileSoundsAsFromTheWholeDecode) {
    const testing::LongNoise& lf =
        testing::long_noise("noise.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100);
    ASSERT_GT(lf.whole.frames(), 0u);
    const auto whole = std::make_shared<const DecodedAudio>(lf.whole);
    // The region ends 0.4 s before the end of the file and starts 3.3 s before that.
    const double end = whole->duration_seconds() - 0.4, start = end - 3.3; // several pages
    TempDir dir;
    struct Case {
        const char* speed;
        const char* pitch;
    };
    for (const Case& c : {Case{"100", "0"}, Case{"80", "200"}}) {
        SCOPED_TRACE(::testing::Message() << c.speed << " % " << c.pitch << " cents");
        const auto out = dir / "region.wav";
        const auto r = testing::run_process({PEL_RENDER_PATH, lf.path.string(), out.string(),
                                             "--speed", c.speed, "--pitch", c.pitch, "--region",
                                             fmt::format("{}", start), fmt::format("{}", end)});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        auto got = decode_path(out);
        ASSERT_TRUE(got.ok());

        // The same steps in this process, from the whole decode.
        auto channel = make_command_channel();
        auto shared = std::make_shared<SharedPlayback>();
        StreamRenderer renderer(Scheduler(std::move(channel.source), shared), 48000, 2);
        Transport t(std::move(channel.sink), shared);
        t.install_file(cmd::LoadSingle{whole, Engine::for_single(whole, 48000)});
        t.set_region(start, end);
        t.seek(t.region_start());
        // The options are given as percent and cents strings, and the same numbers go to the
        // transport.
        t.set_speed(std::stod(c.speed));
        t.set_pitch(std::stod(c.pitch));
        t.set_loop_enabled(true);
        t.set_loop_delay(0, 0);
        t.toggle_play_pause();
        const std::size_t frames = got.value().frames();
        ASSERT_GT(frames, 48000u * 3);
        std::vector<float> buffer(512 * 2);
        // Renders in 512-frame blocks. The last block may run past the file, so frames are
        // compared only up to its length. Each comparison is exact, because the file is 32-bit
        // float.
        for (std::size_t done = 0; done < frames; done += 512) {
            renderer.fill_interleaved(buffer, 2);
            for (std::size_t i = 0; i < std::min<std::size_t>(512, frames - done); ++i)
                for (std::size_t ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(got.value().channels[ch][done + i], buffer[i * 2 + ch])
                        << "channel " << ch << " frame " << done + i;
        }
    }
}

TEST_F(PelRender, HonoursTheDeviceFormatAndLength) {
    // 0.5 s at 22050 Hz, mono, gives 11025 frames. The check below looks at the last 2205 frames,
    // which is 100 ms.
    const auto r = render({input.string(), output.string(), "--device-rate", "22050",
                           "--device-channels", "1", "--seconds", "0.5", "--no-loop",
                           "--hold", "0.2", "120", "--loop-delay", "0.25"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const DecodedAudio out = read(output);
    EXPECT_EQ(out.sample_rate, 22050u);
    EXPECT_EQ(out.channels.size(), 1u);
    EXPECT_EQ(out.frames(), 11025u);
    // The 120 ms hold window repeats past loop off and the loop pause: the end still sounds.
    EXPECT_GT(testing::rms(std::span(out.channels[0]).last(2205)), 0.05);
}

TEST_F(PelRender, TheEqualiserShapesTheOutput) {
    // Overwrites the fixture's input with a mono 1 kHz tone, at the same 1 kHz where the +12 dB
    // below is placed in band 2.
    ASSERT_TRUE(testing::make_tone_file(input, {.channel_hz = {1000.0}, .sample_rate = 44100, .seconds = 1.0, .codec_args = {}}));
    const auto flat = render({input.string(), output.string(), "--eq", "0,0,0,0,0"});
    ASSERT_EQ(flat.exit_code, 0) << flat.output;
    // Frames 9600 to 38400 at 48 kHz are 0.2–0.8 s, away from both ends. The expected ratio is
    // 10^(12/20) ≈ 3.98, within 0.2.
    const double flat_rms = testing::rms(std::span(read(output).channels[0]).subspan(9600, 28800));
    const auto boosted = render({input.string(), output.string(), "--eq", "0,0,12,0,0"});
    ASSERT_EQ(boosted.exit_code, 0) << boosted.output;
    const double boosted_rms =
        testing::rms(std::span(read(output).channels[0]).subspan(9600, 28800));
    EXPECT_NEAR(boosted_rms / flat_rms, std::pow(10.0, 12.0 / 20.0), 0.2);
}

TEST_F(PelRender, FailuresAreReportedWithTheirText) {
    // A file that cannot be opened is a runtime failure: exit code 1, the failure text, and no
    // output file.
    const auto missing = render({(dir / "nope.wav").string(), output.string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.output.find("failed to open audio file: "), std::string::npos)
        << missing.output;
    EXPECT_FALSE(std::filesystem::exists(output));

    // Argument errors give exit code 2 and the usage text: a missing output path, a speed that is
    // not a number, three EQ gains where five are needed, a region with one bound, and a volume
    // the tool rejects.
    for (const std::vector<std::string>& bad : {
             std::vector<std::string>{input.string()},
             {input.string(), output.string(), "--speed", "fast"},
             {input.string(), output.string(), "--eq", "1,2,3"},
             {input.string(), output.string(), "--region", "1"},
             {input.string(), output.string(), "--volume", "3"},
         }) {
        const auto r = render(bad);
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find("usage: pel-render"), std::string::npos);
    }
}

} // namespace
} // namespace pel
