// The measuring side on its own: a known signal played into the null sink by paplay must come
// back from the recording with its frequency and its click spacing.
#include <gtest/gtest.h>

#include <thread>

#include "e2e_support.hpp"

namespace pel::e2e {
namespace {

TEST(EndToEndHarness, RecordingOfAKnownSignalMeasuresRight) {
    Desktop desk(true);
    ASSERT_TRUE(desk.ready()) << desk.why_not_ready();
    const fs::path wav = desk.dir() / "clicks.wav";
    // 440 Hz with a 3 ms burst at 3 kHz every 0.5 s.
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                   "aevalsrc=0.3*sin(2*PI*440*t)+0.6*lt(mod(t\\,0.5)\\,0.003)*sin(2*PI*3000*t):s=44100:d=6",
                   "-ac", "2", wav.string()})
                  .exit_code,
              0);
    Spawned player({"paplay", wav.string()}, desk.env(), desk.dir() / "paplay.log");
    ASSERT_TRUE(player.started());
    // Skip the start, where the stream may not be flowing yet.
    wait_for([] { return false; }, 500ms);
    const auto x = desk.record(3.0);
    ASSERT_GT(x.size(), 44100u * 2);
    EXPECT_NEAR(dominant_frequency(x, 44100, 200, 2000), 440, 440 * 0.005);
    EXPECT_NEAR(median_gap(click_times(x, 44100)), 0.5, 0.01);
    EXPECT_GT(rms(x), 0.05);
}

} // namespace
} // namespace pel::e2e
