// pel-render as a real process on real files made by ffmpeg, its output read back by the
// decoder.
#include <gtest/gtest.h>

#include <cmath>

#include <pel/audio/decode.hpp>

#include "audio_fixtures.hpp"

namespace pel {
namespace {

using testing::ProcessResult;
using testing::TempDir;

ProcessResult render(std::vector<std::string> args) {
    args.insert(args.begin(), PEL_RENDER_PATH);
    return testing::run_process(args);
}

class PelRender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::make_tone_file(
            input, {.channel_hz = {440.0, 440.0}, .sample_rate = 44100, .seconds = 2.0, .codec_args = {}}));
    }
    DecodedAudio read(const std::filesystem::path& p) {
        auto r = decode_path(p);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
        return r.ok() ? std::move(r).value() : DecodedAudio{};
    }

    TempDir dir;
    std::filesystem::path input = dir / "tone.wav";
    std::filesystem::path output = dir / "out.wav";
};

TEST_F(PelRender, PlaysOnePassOfTheRegionAtTheGivenSpeedAndPitch) {
    const auto r = render({input.string(), output.string(), "--speed", "50", "--pitch", "1200",
                           "--region", "0.5", "1.5"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const DecodedAudio out = read(output);
    EXPECT_EQ(out.sample_rate, 48000u);
    ASSERT_EQ(out.channels.size(), 2u);
    EXPECT_EQ(out.frames(), 2u * 48000u); // one second of region at half speed
    const std::span<const float> steady(out.channels[1].data() + 24000, 48000);
    EXPECT_NEAR(testing::estimate_frequency(steady, 48000), 880.0, 880.0 * 0.005);
}

TEST_F(PelRender, HonoursTheDeviceFormatAndLength) {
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
    ASSERT_TRUE(testing::make_tone_file(input, {.channel_hz = {1000.0}, .sample_rate = 44100, .seconds = 1.0, .codec_args = {}}));
    const auto flat = render({input.string(), output.string(), "--eq", "0,0,0,0,0"});
    ASSERT_EQ(flat.exit_code, 0) << flat.output;
    const double flat_rms = testing::rms(std::span(read(output).channels[0]).subspan(9600, 28800));
    const auto boosted = render({input.string(), output.string(), "--eq", "0,0,12,0,0"});
    ASSERT_EQ(boosted.exit_code, 0) << boosted.output;
    const double boosted_rms =
        testing::rms(std::span(read(output).channels[0]).subspan(9600, 28800));
    EXPECT_NEAR(boosted_rms / flat_rms, std::pow(10.0, 12.0 / 20.0), 0.2);
}

TEST_F(PelRender, FailuresAreReportedWithTheirText) {
    const auto missing = render({(dir / "nope.wav").string(), output.string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.output.find("failed to open audio file: "), std::string::npos)
        << missing.output;
    EXPECT_FALSE(std::filesystem::exists(output));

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
