// Once a source is installed the device callback must never touch the heap: the whole chain
// (commands, stem mixing, stretcher, equaliser, loop pause, hold, resampler) is driven here
// while every allocation on this thread is counted.
#include <gtest/gtest.h>

#include <pel/audio/stream.hpp>

#include "audio_fixtures.hpp"
#include "playback_helpers.hpp"

namespace pel {
namespace {

using playtest::make_audio;

struct Chain {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    StreamRenderer renderer{Scheduler(std::move(channel.source), shared), 48000, 2};
    std::vector<float> buffer = std::vector<float>(512 * 2);

    void push(AudioCommand c) { ASSERT_TRUE(channel.sink.push(std::move(c))); }
    /// Device buffers; returns the allocations made while filling them.
    std::size_t fill(int buffers) {
        testing::AllocationCounter counter;
        for (int i = 0; i < buffers; ++i) renderer.fill_interleaved(buffer, 2);
        return counter.count();
    }
};

void configure(Chain& chain, double region_end) {
    chain.push(cmd::SetRegion{0.1, region_end});
    chain.push(cmd::SetLoop{true});
    chain.push(cmd::SetLoopDelay{0.05});
    chain.push(cmd::SetEqEnabled{true});
    for (std::uint32_t band = 0; band < 5; ++band)
        chain.push(cmd::SetEqBand{band, band % 2 ? -6.0 : 9.5});
    chain.push(cmd::Play{0.1});
}

struct Setting {
    double speed;
    double cents;
};
constexpr Setting settings[] = {{100, 0}, {50, 700}, {200, -1200}, {25, 0},
                                {300, 1200}, {75, -350}, {5, 100}};

TEST(RealTime, StemsWithEverythingOnNeverAllocateOnceInstalled) {
    if (!testing::AllocationCounter::counts_malloc())
        GTEST_LOG_(INFO) << "only operator new is counted in this build";
    Chain chain;
    constexpr std::uint32_t rate = 44100;
    auto stereo = [&](double hz) {
        return make_audio({playtest::sine(hz, 2.0, rate), playtest::sine(hz * 1.5, 2.0, rate)},
                          rate);
    };
    auto mono = make_audio({playtest::sine(110.0, 2.0, rate)}, rate);
    chain.push(cmd::LoadStems{{stereo(220), mono, stereo(330)}, {false, false, true}});
    configure(chain, 0.6);
    chain.fill(1); // the install itself allocates

    for (const auto& [speed, cents] : settings) {
        chain.push(cmd::SetSpeed{speed});
        chain.push(cmd::SetPitchCents{cents});
        chain.push(cmd::SetStemMuted{2, speed > 100});
        chain.push(cmd::Play{0.2});
        EXPECT_EQ(chain.fill(120), 0u) << speed << "% " << cents << " cents";
    }

    // Hold, then back to the region; and a stop and restart.
    chain.push(cmd::SetHold{true, 0.3, 0.08});
    chain.push(cmd::Play{0.3});
    EXPECT_EQ(chain.fill(60), 0u) << "hold";
    chain.push(cmd::SetHold{false, 0.0, 0.0});
    chain.push(cmd::Stop{});
    chain.push(cmd::Play{0.15});
    EXPECT_EQ(chain.fill(60), 0u) << "after hold";
    EXPECT_TRUE(chain.shared->is_playing());
}

TEST(RealTime, ASingleFileAtAnotherRateNeverAllocatesOnceInstalled) {
    Chain chain;
    constexpr std::uint32_t rate = 22050;
    chain.push(cmd::LoadSingle{make_audio({playtest::sine(440.0, 2.0, rate)}, rate)});
    configure(chain, 0.4);
    chain.fill(1);
    for (const auto& [speed, cents] : settings) {
        chain.push(cmd::SetSpeed{speed});
        chain.push(cmd::SetPitchCents{cents});
        EXPECT_EQ(chain.fill(80), 0u) << speed << "% " << cents << " cents";
    }
}

// The paths a lost output takes: silence while the device is gone, then the same scheduler in
// a renderer for the device that replaces it.
TEST(RealTime, ALostOutputAndTheRendererOfItsNewDeviceNeverAllocate) {
    Chain chain;
    constexpr std::uint32_t rate = 44100;
    chain.push(cmd::LoadSingle{
        make_audio({playtest::sine(440.0, 2.0, rate), playtest::sine(660.0, 2.0, rate)}, rate)});
    configure(chain, 0.9);
    chain.fill(1);

    {
        testing::AllocationCounter counter;
        for (int i = 0; i < 60; ++i) chain.renderer.fill_silent(chain.buffer);
        EXPECT_EQ(counter.count(), 0u) << "lost";
    }
    chain.push(cmd::Pause{});
    StreamRenderer next(std::move(chain.renderer.scheduler()), 22050, 1);
    chain.push(cmd::Play{0.3});
    std::vector<float> mono(480);
    testing::AllocationCounter counter;
    for (int i = 0; i < 120; ++i) next.fill_interleaved(mono, 1);
    EXPECT_EQ(counter.count(), 0u) << "new device";
    EXPECT_TRUE(chain.shared->is_playing());
}

} // namespace
} // namespace pel
