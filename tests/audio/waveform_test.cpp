#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <pel/audio/waveform.hpp>
#include <vector>

namespace pel {
namespace {

DecodedAudio audio_of(std::vector<std::vector<float>> channels, std::uint32_t rate = 44100) {
    DecodedAudio a;
    a.channels = std::move(channels);
    a.sample_rate = rate;
    return a;
}

struct CountCase {
    std::size_t frames;
    std::size_t buckets;
    std::size_t expected;
};

TEST(WaveformTest, BucketCountFollowsTheIntegerDivision) {
    const CountCase cases[] = {
        {7'938'000, 2000, 2000}, // 180 s at 44.1 kHz: 3969 frames per bucket
        {10'001, 2000, 2001},    // 5 per bucket and a last bucket of one frame
        {1500, 2000, 1500},      // fewer frames than buckets: one value per frame
        {4000, 2000, 2000},      {1, 2000, 1}, {5, 0, 0}, {0, 2000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames, " << c.buckets << " buckets");
        // A little noise so every bucket differs from zero.
        std::vector<float> x(c.frames);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = (i % 7 == 0) ? 0.5f : -0.25f;
        const auto peaks = waveform::generate(audio_of({x}), c.buckets);
        EXPECT_EQ(peaks.size(), c.expected);
    }
    EXPECT_TRUE(waveform::generate(DecodedAudio{}, 2000).empty());
}

TEST(WaveformTest, ValuesAreBucketMeansScaledToTheLargest) {
    // 7 frames, 2 buckets: 3 per bucket and a last bucket of one frame.
    const auto peaks =
        waveform::generate(audio_of({{1.0f, -2.0f, 3.0f, 4.0f, -5.0f, 6.0f, -7.0f}}), 2);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_FLOAT_EQ(peaks[0], 2.0f / 7.0f);
    EXPECT_FLOAT_EQ(peaks[1], 5.0f / 7.0f);
    EXPECT_EQ(peaks[2], 1.0f);
}

TEST(WaveformTest, MixesDownBeforeTakingTheMagnitude) {
    // Left 0.5, right -0.1: the mix is 0.2, not the 0.3 of per-channel magnitudes. The
    // second bucket is the reference at 0.4.
    const auto peaks =
        waveform::generate(audio_of({{0.5f, 0.5f, 0.4f, 0.4f}, {-0.1f, -0.1f, 0.4f, 0.4f}}), 2);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_FLOAT_EQ(peaks[0], 0.5f);
    EXPECT_EQ(peaks[1], 1.0f);

    // Six channels of which two cancel: the mean over c channels, not over the loud ones.
    std::vector<std::vector<float>> six(6, std::vector<float>(10, 0.0f));
    six[0].assign(10, 0.6f);
    six[1].assign(10, -0.6f);
    six[2].assign(10, 0.3f);
    six[5][9] = 0.3f; // the last frame is twice as loud as the rest
    const auto p6 = waveform::generate(audio_of(six), 10);
    ASSERT_EQ(p6.size(), 10u);
    EXPECT_FLOAT_EQ(p6[0], 0.5f);
    EXPECT_EQ(p6[9], 1.0f);
}

TEST(WaveformTest, SilenceAndCancellingChannelsGiveZeros) {
    const auto silent = waveform::generate(audio_of({std::vector<float>(5000, 0.0f)}), 100);
    ASSERT_EQ(silent.size(), 100u);
    for (float v : silent)
        EXPECT_EQ(v, 0.0f);

    std::vector<float> left(5000), right(5000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = std::sin(static_cast<float>(i) * 0.05f);
        right[i] = -left[i];
    }
    const auto cancelled = waveform::generate(audio_of({left, right}), 100);
    ASSERT_EQ(cancelled.size(), 100u);
    for (float v : cancelled)
        EXPECT_EQ(v, 0.0f);
}

TEST(WaveformTest, LoudestBucketIsExactlyOne) {
    // x * (1 / x) rounds to 0.99999994 for this value in float.
    const float x = 0x1.0731dcp-10f;
    ASSERT_NE(x * (1.0f / x), 1.0f);
    const auto peaks = waveform::generate(audio_of({{x, x / 2.0f, -x / 4.0f}}), 2000);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0], 1.0f);
    EXPECT_FLOAT_EQ(peaks[1], 0.5f);
    EXPECT_FLOAT_EQ(peaks[2], 0.25f);
}

TEST(WaveformTest, NotANumberBucketIsSkippedWhenScaling) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto peaks = waveform::generate(audio_of({{0.2f, 0.2f, nan, 0.1f, 0.4f, 0.4f}}), 3);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_FLOAT_EQ(peaks[0], 0.5f);
    EXPECT_TRUE(std::isnan(peaks[1]));
    EXPECT_EQ(peaks[2], 1.0f);
}

TEST(WaveformTest, ChannelShorterThanTheFirstIsNotReadPastItsEnd) {
    EXPECT_TRUE(waveform::generate(audio_of({{0.1f, 0.2f, 0.3f}, {0.1f}}), 2).empty());
}

} // namespace
} // namespace pel
