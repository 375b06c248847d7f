// The device callback must never touch the heap, from its first call on: the whole chain
// (installs of any rate, channel count and kind, commands, stem mixing, stretcher, equaliser,
// loop pause, hold, resampler, speed trainer, count-in clicks) is driven here while every allocation and free on this thread is
// counted. Engines are built before the counting starts, as the load worker builds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <pel/audio/sample_window.hpp>
#include <pel/audio/stream.hpp>

#include "audio_fixtures.hpp"
#include "playback_helpers.hpp"

namespace pel {
namespace {

using playtest::make_audio;

struct Chain {
    static constexpr std::uint32_t device_rate = 48000;
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    StreamRenderer renderer{Scheduler(std::move(channel.source), shared), device_rate, 2};
    playtest::EngineMaker engines{nullptr, 0, device_rate};
    std::vector<float> buffer = std::vector<float>(512 * 2);

    void push(AudioCommand c) { ASSERT_TRUE(channel.sink.push(std::move(c))); }
    /// Device buffers; returns the heap calls made while filling them.
    std::size_t fill(int buffers) {
        testing::AllocationCounter counter;
        for (int i = 0; i < buffers; ++i) renderer.fill_interleaved(buffer, 2);
        return counter.count();
    }
    /// Like `fill`, also returning the loudest left-channel sample.
    std::pair<std::size_t, float> fill_peak(int buffers) {
        testing::AllocationCounter counter;
        float peak = 0.0f;
        for (int i = 0; i < buffers; ++i) {
            renderer.fill_interleaved(buffer, 2);
            for (std::size_t f = 0; f < buffer.size(); f += 2) peak = std::max(peak, std::abs(buffer[f]));
        }
        return {counter.count(), peak};
    }
    Scheduler& scheduler() { return renderer.scheduler(); }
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
    chain.push(chain.engines.load_stems({stereo(220), mono, stereo(330)}, {false, false, true}));
    configure(chain, 0.6);
    EXPECT_EQ(chain.fill(1), 0u) << "first install";

    for (const auto& [speed, cents] : settings) {
        chain.push(cmd::SetSpeed{speed});
        chain.push(cmd::SetPitchCents{cents});
        chain.push(cmd::SetStemMuted{2, speed > 100});
        chain.push(cmd::Play{0.2});
        EXPECT_EQ(chain.fill(120), 0u) << speed << "% " << cents << " cents";
    }

    // Equaliser gains and the switch moving while playing: glides and fades under way across
    // buffer boundaries.
    for (std::uint32_t step = 0; step < 8; ++step) {
        for (std::uint32_t band = 0; band < 5; ++band)
            chain.push(cmd::SetEqBand{band, (step % 2 ? -0.5 : 0.5) * double(band + step)});
        if (step % 3 == 2) chain.push(cmd::SetEqEnabled{step % 2 == 0});
        EXPECT_EQ(chain.fill(1), 0u) << "equaliser moving, step " << step;
    }
    chain.push(cmd::SetEqEnabled{true});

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
    chain.push(chain.engines.load_single(make_audio({playtest::sine(440.0, 2.0, rate)}, rate)));
    configure(chain, 0.4);
    EXPECT_EQ(chain.fill(1), 0u) << "first install";
    for (const auto& [speed, cents] : settings) {
        chain.push(cmd::SetSpeed{speed});
        chain.push(cmd::SetPitchCents{cents});
        EXPECT_EQ(chain.fill(80), 0u) << speed << "% " << cents << " cents";
    }
}

// The device-rate converter, both ways and at uneven ratios, through device buffers of odd
// and large sizes (wider than one pass), speed changes and seeks.
TEST(RealTime, ConvertingToTheDeviceRateNeverAllocatesOnceInstalled) {
    struct Case {
        std::uint32_t source_rate;
        std::uint32_t device_rate;
        std::size_t channels;
    };
    constexpr Case cases[] = {
        {44100, 48000, 2}, {48000, 44100, 2}, {22050, 48000, 1},
        {96000, 44100, 2}, {8000, 48000, 1},
    };
    constexpr std::size_t buffer_frames[] = {512, 1, 441, 4800, 6000, 64, 1024};
    for (const auto& [source_rate, device_rate, channels] : cases) {
        CommandChannel channel = make_command_channel();
        StreamRenderer renderer{
            Scheduler(std::move(channel.source), std::make_shared<SharedPlayback>()), device_rate,
            2};
        const playtest::EngineMaker engines{nullptr, 0, device_rate};
        std::vector<std::vector<float>> samples;
        for (std::size_t ch = 0; ch < channels; ++ch)
            samples.push_back(playtest::sine(330.0 * double(ch + 1), 2.0, source_rate));
        auto audio = make_audio(std::move(samples), source_rate);
        ASSERT_TRUE(channel.sink.push(engines.load_single(std::move(audio))));
        ASSERT_TRUE(channel.sink.push(cmd::SetRegion{0.1, 1.5}));
        ASSERT_TRUE(channel.sink.push(cmd::SetLoop{true}));
        ASSERT_TRUE(channel.sink.push(cmd::Play{0.1}));
        std::vector<float> buffer(6000 * 2);

        std::size_t heap_calls = 0;
        for (std::size_t i = 0; i < 60; ++i) {
            // Pushing is the interface thread's side: not counted.
            if (i % 10 == 5) {
                channel.sink.push(cmd::SetSpeed{i % 20 == 5 ? 50.0 : 100.0});
                channel.sink.push(cmd::Play{0.2});
            }
            const std::size_t frames = buffer_frames[i % std::size(buffer_frames)];
            testing::AllocationCounter counter;
            renderer.fill_interleaved(std::span(buffer).first(frames * 2), 2);
            heap_calls += counter.count();
        }
        EXPECT_EQ(heap_calls, 0u) << source_rate << " to " << device_rate;
    }
}

// An engine built while the output was still on a device of another rate has no converter
// for this one; it plays on all the same without touching the heap.
TEST(RealTime, AnEngineBuiltForAnotherDeviceRateStillNeverAllocates) {
    Chain chain;
    constexpr std::uint32_t rate = 44100;
    const playtest::EngineMaker other_device{nullptr, 0, 22050};
    chain.push(other_device.load_single(make_audio({playtest::sine(440.0, 2.0, rate)}, rate)));
    configure(chain, 0.9);
    const auto [heap_calls, peak] = chain.fill_peak(60);
    EXPECT_EQ(heap_calls, 0u);
    EXPECT_GT(peak, 0.1f);

    // The next source built for this device brings its converter, at the same rate too.
    chain.push(chain.engines.load_single(make_audio({playtest::sine(440.0, 2.0, rate)}, rate)));
    configure(chain, 0.9);
    EXPECT_EQ(chain.fill(60), 0u);

    // A source at the device's own rate whose engine carries a converter to another rate is
    // played as it is: through that converter it would come out at the wrong pitch.
    const playtest::EngineMaker at_44100{nullptr, 0, 44100};
    chain.push(at_44100.load_single(
        make_audio({playtest::sine(480.0, 2.0, Chain::device_rate)}, Chain::device_rate)));
    configure(chain, 0.9);
    std::vector<float> left;
    left.reserve(40 * chain.buffer.size() / 2);
    testing::AllocationCounter counter;
    for (int i = 0; i < 40; ++i) {
        chain.renderer.fill_interleaved(chain.buffer, 2);
        for (std::size_t f = 0; f < chain.buffer.size(); f += 2) left.push_back(chain.buffer[f]);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_NEAR(playtest::measure_frequency(left, Chain::device_rate), 480.0, 1.0);
}

// One file after another while playing, each of another rate, channel count or kind, with the
// settings sent after each load as the interface sends them.
TEST(RealTime, InstallingSourcesOfOtherRatesAndChannelCountsNeverTouchesTheHeap) {
    struct Case {
        const char* what;
        std::uint32_t rate;
        std::size_t channels;
        std::size_t stems; // 0: a single file
    };
    constexpr Case cases[] = {
        {"mono 44.1 kHz file", 44100, 1, 0},
        {"stereo 22.05 kHz stems", 22050, 2, 3},
        {"mono 96 kHz file", 96000, 1, 0},
        {"mono 32 kHz stems", 32000, 1, 2},
        {"stereo 48 kHz file", 48000, 2, 0},
        {"the same shape again", 48000, 2, 0},
        {"stereo 44.1 kHz stems", 44100, 2, 6},
    };
    Chain chain;
    std::uint64_t installs = 0;
    for (const auto& c : cases) {
        std::vector<SharedAudio> tracks;
        for (std::size_t k = 0; k < std::max<std::size_t>(c.stems, 1); ++k) {
            std::vector<std::vector<float>> channels;
            for (std::size_t ch = 0; ch < c.channels; ++ch)
                channels.push_back(playtest::sine(220.0 * double(k + ch + 1), 1.0, c.rate));
            tracks.push_back(make_audio(std::move(channels), c.rate));
        }
        // Every stem but the first muted: what is heard must still come from the first.
        std::vector<bool> muted(tracks.size(), true);
        muted.front() = false;
        chain.push(c.stems ? chain.engines.load_stems(tracks, muted)
                           : chain.engines.load_single(tracks.front()));
        chain.push(cmd::SetSpeed{80.0});
        chain.push(cmd::SetPitchCents{-300.0});
        configure(chain, 0.8);
        chain.channel.sink.release_retired(); // as the interface does each frame

        const auto [heap_calls, peak] = chain.fill_peak(40);
        EXPECT_EQ(heap_calls, 0u) << c.what;
        EXPECT_GT(peak, 0.1f) << c.what << ": playing after the install";
        EXPECT_EQ(chain.scheduler().installs(), ++installs) << c.what;
        EXPECT_EQ(chain.scheduler().sample_rate(), double(c.rate)) << c.what;
        EXPECT_EQ(chain.scheduler().channels(), c.channels) << c.what;
    }
}

// The return ring holds 16 replaced engines. Loads beyond that wait in the queue, with every
// command behind them, until the interface thread has freed what came back: nothing is freed
// on the audio thread and no load is lost.
TEST(RealTime, AFullReturnRingHoldsTheLoadBackInsteadOfFreeing) {
    Chain chain;
    constexpr std::uint32_t rates[] = {44100, 22050};
    std::vector<std::weak_ptr<const DecodedAudio>> sent;
    constexpr std::size_t loads = CommandQueue::retired_slots + 4;
    for (std::size_t i = 0; i < loads; ++i) {
        const std::uint32_t rate = rates[i % 2];
        auto audio = make_audio({playtest::sine(330.0, 0.5, rate)}, rate);
        sent.push_back(audio);
        chain.push(chain.engines.load_single(std::move(audio)));
    }
    chain.push(cmd::SetSpeed{150.0}); // behind the loads: must wait with them

    EXPECT_EQ(chain.fill(3), 0u) << "ring filling up";
    EXPECT_EQ(chain.scheduler().installs(), CommandQueue::retired_slots);
    EXPECT_FALSE(sent[CommandQueue::retired_slots].expired()) << "the waiting load is kept";

    chain.channel.sink.release_retired();
    for (std::size_t i = 0; i + 1 < CommandQueue::retired_slots; ++i)
        EXPECT_TRUE(sent[i].expired()) << "source " << i << " freed by the interface thread";
    EXPECT_EQ(chain.fill(3), 0u) << "the rest of the loads";
    EXPECT_EQ(chain.scheduler().installs(), loads);
    EXPECT_EQ(chain.scheduler().sample_rate(), double(rates[(loads - 1) % 2]));

    // The speed behind the loads arrived after them: a second plays in two thirds of one.
    chain.push(cmd::SetRegion{0.0, 0.5});
    chain.push(cmd::SetLoop{false});
    chain.push(cmd::Play{0.0});
    // Counted in buffers that carry sound: the stretcher's start and tail are part of it.
    int buffers = 0, audible = 0;
    while (chain.shared->is_playing() || buffers == 0) {
        const auto [heap_calls, peak] = chain.fill_peak(1);
        EXPECT_EQ(heap_calls, 0u);
        if (peak > 0.05f) ++audible;
        if (++buffers > 200) break;
    }
    EXPECT_NEAR(audible * 512.0 / Chain::device_rate, 0.5 / 1.5, 0.06);
}

// Every joint: loop repeats with no pause (crossfaded), a loop pause after the stretcher's
// tail (the next pass fed ahead during it), hold windows short and long, seeks and pauses
// while playing, stem mutes ramping, and normal speed (no stretcher) left and rejoined while
// playing, at once or handed over. Each step plays long enough
// to pass several of its seams.
TEST(RealTime, SeamsFadesAndTheBypassNeverAllocate) {
    Chain chain;
    constexpr std::uint32_t rate = 44100;
    auto stereo = [&](double hz) {
        return make_audio({playtest::sine(hz, 3.0, rate), playtest::sine(hz * 1.5, 3.0, rate)},
                          rate);
    };
    chain.push(chain.engines.load_stems({stereo(220), stereo(330), stereo(110)},
                                        {false, true, false}));
    chain.push(cmd::SetRegion{0.1, 0.4});
    chain.push(cmd::Play{0.1});
    EXPECT_EQ(chain.fill(1), 0u) << "first install";

    auto step = [&](const char* what, auto... commands) {
        (chain.push(commands), ...);
        EXPECT_EQ(chain.fill(100), 0u) << what;
    };
    step("loop seams, bypassed", cmd::SetLoop{true}, cmd::SetLoopDelay{0.0});
    step("loop seams, stretched", cmd::SetSpeed{80.0});
    step("loop pause after the tail", cmd::SetLoopDelay{0.1});
    step("loop pause, bypassed", cmd::SetSpeed{100.0});
    step("hold 20 ms", cmd::SetHold{true, 0.2, 0.02}, cmd::Play{0.2});
    step("hold 300 ms, stretched", cmd::SetHold{true, 0.2, 0.3}, cmd::SetPitchCents{200.0});
    step("into the bypass", cmd::SetHold{false, 0.0, 0.0}, cmd::SetPitchCents{0.0});
    for (int i = 0; i < 6; ++i) {
        chain.push(cmd::SetStemMuted{std::uint32_t(i % 3), i % 2 == 0});
        chain.push(cmd::Play{0.1 + 0.03 * i});
        EXPECT_EQ(chain.fill(7), 0u) << "mute and seek " << i;
        chain.push(cmd::SetSpeed{i % 2 ? 100.0 : 90.0});
        EXPECT_EQ(chain.fill(7), 0u) << "speed " << i;
    }
    // A long region: the bypass plays on while the stretcher is fed ahead, then hands over.
    step("out of the bypass, handed over", cmd::SetRegion{0.0, 2.9}, cmd::SetSpeed{100.0},
         cmd::SetPitchCents{0.0}, cmd::Play{0.1});
    step("handing over", cmd::SetSpeed{85.0});
    step("volume and channel mode gliding", cmd::SetVolume{-12.0},
         cmd::SetChannelMode{ChannelMode::CentreRemoved});
    step("back to full stereo", cmd::SetVolume{3.0}, cmd::SetChannelMode{ChannelMode::Stereo});
    step("pause while playing", cmd::Pause{});
    step("stop", cmd::Play{0.2}, cmd::Stop{});
    step("loop off at the end", cmd::SetLoop{false}, cmd::SetSpeed{70.0}, cmd::Play{0.3});
}

// The trainer stepping at pass ends (in and out of normal speed, up and down, stopping at its
// target) and the count-in's clicks before Play and before each repeat, made the first time
// an engine counts in.
TEST(RealTime, TrainerStepsAndCountInClicksNeverAllocate) {
    Chain chain;
    constexpr std::uint32_t rate = 44100;
    auto stereo = make_audio({playtest::sine(220.0, 2.0, rate), playtest::sine(330.0, 2.0, rate)},
                             rate);
    chain.push(chain.engines.load_single(stereo));
    configure(chain, 0.3);
    EXPECT_EQ(chain.fill(1), 0u) << "first install";

    auto step = [&](const char* what, auto... commands) {
        (chain.push(commands), ...);
        const auto [heap_calls, peak] = chain.fill_peak(150);
        EXPECT_EQ(heap_calls, 0u) << what;
        EXPECT_GT(peak, 0.1f) << what;
        EXPECT_GE(chain.shared->progress().passes, 2u) << what << ": passes ended";
    };
    step("trainer through normal speed, loop pause", cmd::SetTrainer{true, 80, 120, 10, 1, false},
         cmd::Play{0.1});
    step("trainer, seamless loop", cmd::SetTrainer{true, 90, 110, 10, 1, false},
         cmd::SetLoopDelay{0.0}, cmd::Play{0.1});
    step("count-in before each repeat", cmd::SetCountIn{true, 2, 400.0}, cmd::Play{0.1});
    step("count-in, trainer going down", cmd::SetTrainer{true, 130, 70, 30, 1, false},
         cmd::Play{0.15});
    step("count-in at normal speed", cmd::SetTrainer{false, 0, 0, 0, 0, false},
         cmd::SetSpeed{100.0}, cmd::SetCountIn{true, 2, 300.0}, cmd::Play{0.1});
    step("count-in off", cmd::SetCountIn{false, 4, 120.0}, cmd::Play{0.1});

    // Stopping at the target, and the clicks at Play after it.
    chain.push(cmd::SetCountIn{true, 1, 400.0});
    chain.push(cmd::SetTrainer{true, 90, 100, 10, 1, true});
    chain.push(cmd::Play{0.1});
    EXPECT_EQ(chain.fill(300), 0u) << "up to the target";
    EXPECT_FALSE(chain.shared->is_playing()) << "stopped there";
    chain.push(cmd::Play{0.2});
    EXPECT_EQ(chain.fill(60), 0u) << "played again";
    EXPECT_TRUE(chain.shared->is_playing());
}

// A long file played through its window of pages: reads across pages, at the seams, through
// the stretcher, and seeks to pages not there (silence, the position held) until the worker
// brings them.
TEST(RealTime, PlayingFromAWindowWithPagesMissingNeverAllocates) {
    Chain chain;
    constexpr std::uint32_t rate = 44100;
    const auto audio =
        make_audio({playtest::sine(440.0, 3.0, rate), playtest::sine(660.0, 3.0, rate)}, rate);
    constexpr std::size_t page = 4096;
    auto window = std::make_shared<SampleWindow>(2, rate, audio->frames(), page, 40);
    auto fill = [&](std::size_t p) {
        const std::size_t first = p * page;
        const std::size_t n = std::min(page, audio->frames() - first);
        const float* planar[] = {audio->channels[0].data() + first,
                                 audio->channels[1].data() + first};
        window->fill(p, planar, n);
    };
    for (std::size_t p = 0; p < 20; ++p) fill(p); // the first 1.86 s
    chain.push(cmd::LoadSingle{nullptr, chain.engines(Engine::shape_of(*window)), window});
    configure(chain, 1.5);
    EXPECT_EQ(chain.fill(1), 0u) << "first install";

    for (const auto& [speed, cents] : settings) {
        chain.push(cmd::SetSpeed{speed});
        chain.push(cmd::SetPitchCents{cents});
        chain.push(cmd::Play{0.2});
        const auto [heap_calls, peak] = chain.fill_peak(80);
        EXPECT_EQ(heap_calls, 0u) << speed << "% " << cents << " cents";
        EXPECT_GT(peak, 0.1f) << speed << "% " << cents << " cents";
    }
    chain.push(cmd::SetRegion{2.0, 2.9});
    chain.push(cmd::Play{2.5}); // past what is resident
    EXPECT_EQ(chain.fill(4), 0u) << "what played fading out";
    const auto [heap_calls, peak] = chain.fill_peak(20);
    EXPECT_EQ(heap_calls, 0u) << "waiting";
    EXPECT_LT(peak, 0.01f) << "silent but for the equaliser's ringing";
    EXPECT_TRUE(chain.shared->progress().waiting);
    for (std::size_t p = 0; p < 20; ++p) window->evict(p);
    for (std::size_t p = 21; p * page < audio->frames(); ++p) fill(p);
    const auto [after_calls, after_peak] = chain.fill_peak(80);
    EXPECT_EQ(after_calls, 0u) << "brought in";
    EXPECT_GT(after_peak, 0.1f);
    EXPECT_FALSE(chain.shared->progress().waiting);
}

// The paths a lost output takes: silence while the device is gone, then the same scheduler in
// a renderer for the device that replaces it.
TEST(RealTime, ALostOutputAndTheRendererOfItsNewDeviceNeverAllocate) {
    Chain chain;
    constexpr std::uint32_t rate = 44100;
    chain.push(chain.engines.load_single(
        make_audio({playtest::sine(440.0, 2.0, rate), playtest::sine(660.0, 2.0, rate)}, rate)));
    configure(chain, 0.9);
    EXPECT_EQ(chain.fill(1), 0u) << "first install";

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
