// Playback scheduling: tempo and pitch through the real stretcher, the heard position, the
// region end in all its forms, and the block arithmetic behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>

#include <pel/audio/stream.hpp>

#include "playback_helpers.hpp"

namespace pel {
namespace {

using playtest::make_audio;
using playtest::Rig;

// One sample rate serves every source built here, so frame counts such as 3 * rate / 4 or 0.08 *
// rate are counted at this rate.
constexpr std::uint32_t rate = 48000;

// ---------------------------------------------------------------------------------------------
// Through the real stretcher

struct ToneCase {
    double speed;
    double cents;
};
// gtest prints a parameter with this operator, so a failing case is named by its speed and cents
// rather than by raw bytes.
std::ostream& operator<<(std::ostream& os, const ToneCase& c) {
    return os << c.speed << "% " << c.cents << " cents";
}

class ToneThroughStretcher : public ::testing::TestWithParam<ToneCase> {};

// Speed must leave the tone's frequency alone, and cents must scale it by 2^(cents / 1200). For
// 700 cents that is 440 * 1.4983, about 659.3 Hz, which must be met within 0.5%.
TEST_P(ToneThroughStretcher, KeepsOrShiftsFrequencyAsAsked) {
    const auto [speed, cents] = GetParam();
    Rig rig;
    rig.load_and_play(make_audio({playtest::sine(440.0, 6.0, rate)}, rate), speed, cents);
    const auto out = rig.render(2 * rate);

    // The first half second is skipped, so only one second of settled output is measured and not
    // the stretcher's start.
    const std::span<const float> steady(out[0].data() + rate / 2, rate);
    const double expected = 440.0 * std::pow(2.0, cents / 1200.0);
    EXPECT_NEAR(playtest::measure_frequency(steady, rate), expected, expected * 0.005);
}

INSTANTIATE_TEST_SUITE_P(SpeedsAndPitches, ToneThroughStretcher,
                         ::testing::Values(ToneCase{50, 0}, ToneCase{100, 0}, ToneCase{200, 0},
                                           ToneCase{100, 700}, ToneCase{100, -1200},
                                           ToneCase{50, 700}));

class ClickTrain : public ::testing::TestWithParam<double> {};

// Clicks every 0.25 s of source must come out every 0.25 * rate * 100 / speed output frames. That
// is 24000 frames at 50% and 6000 frames at 200%.
TEST_P(ClickTrain, SpacingScalesWithTheInverseOfTheSpeed) {
    const double speed = GetParam();
    std::vector<double> times;
    for (double t = 0.25; t < 8.0; t += 0.25) times.push_back(t);
    Rig rig;
    rig.load_and_play(make_audio({playtest::clicks(times, 8.0, rate)}, rate), speed);
    const auto out = rig.render(3 * rate);

    const auto found = playtest::onsets(out[0], 0.2f, rate / 20);
    const double expected = 0.25 * rate * 100.0 / speed;
    // A steady train, not one lucky pair: every click of the three seconds came out.
    ASSERT_GE(found.size(), std::size_t(3.0 * rate / expected) - 1);
    // The mean is taken over the whole run from the first onset to the last, so it must hold
    // within 1%. Each single gap only has to hold within 5%. At 200% the assert above asks for 3 *
    // 48000 / 6000 - 1 = 23 onsets.
    const double mean = double(found.back() - found.front()) / double(found.size() - 1);
    EXPECT_NEAR(mean, expected, expected * 0.01);
    for (std::size_t i = 1; i < found.size(); ++i)
        EXPECT_NEAR(double(found[i] - found[i - 1]), expected, expected * 0.05) << i;
}

INSTANTIATE_TEST_SUITE_P(Speeds, ClickTrain, ::testing::Values(50.0, 100.0, 200.0));

class HeardPosition : public ::testing::TestWithParam<double> {};

// The cursor must show the click when the click is heard, not when it was read: the published
// position is taken after the device buffer that carries the click, less the time still to be
// played in that buffer after the click.
TEST_P(HeardPosition, MatchesTheClickLeavingTheRenderer) {
    // A renderer is built by hand here, with a 44100 Hz source and a 48000 Hz device, so the heard
    // position is checked across a rate change. All commands are queued before the first buffer is
    // filled.
    const double speed = GetParam();
    constexpr std::uint32_t source_rate = 44100, device_rate = 48000;
    constexpr std::size_t buffer = 512;
    auto channel = make_command_channel();
    auto shared = std::make_shared<SharedPlayback>();
    StreamRenderer renderer(Scheduler(std::move(channel.source), shared), device_rate, 2);
    auto audio = make_audio({playtest::clicks({1.0}, 3.0, source_rate)}, source_rate);
    channel.sink.push(cmd::LoadSingle{audio, Engine::for_single(audio, device_rate)});
    channel.sink.push(cmd::SetRegion{0.0, 3.0});
    channel.sink.push(cmd::SetSpeed{speed});
    channel.sink.push(cmd::Play{0.0});

    std::vector<float> out(buffer * 2);
    std::vector<float> left(buffer);
    // 2000 buffers of 512 frames make about 21 s of device time. That is far more than the 2 s the
    // click needs to arrive at 50%.
    for (int i = 0; i < 2000; ++i) {
        renderer.fill_interleaved(out, 2);
        for (std::size_t f = 0; f < buffer; ++f) left[f] = out[2 * f];
        const auto found = playtest::onsets(left, 0.2f, 1);
        if (found.empty()) continue;
        // This is the source time still to be played in this buffer after the click. It is the
        // device frames left, converted to seconds and scaled by speed. With 400 frames left that
        // is 8.3 ms at 100% and 16.7 ms at 200%.
        const double after_click = double(buffer - found.front()) / device_rate * speed / 100.0;
        EXPECT_NEAR(shared->position() - after_click, 1.0, 0.020);
        // Only the first buffer that carries the click is judged. Later buffers would hold a
        // position that has moved on.
        return;
    }
    FAIL() << "the click never came out";
}

INSTANTIATE_TEST_SUITE_P(Speeds, HeardPosition, ::testing::Values(50.0, 100.0, 200.0));

// ---------------------------------------------------------------------------------------------
// Region end

std::size_t longest_zero_run(std::span<const float> x, std::size_t* run_end = nullptr) {
    // The length of the longest run of exact zeros. On each new best, run_end is set to one past
    // the run's last index, so run_end - best is the run's start. An equal later run does not
    // replace the first. For empty input this returns 0 and leaves *run_end unchanged.
    std::size_t best = 0, run = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        run = x[i] == 0.0f ? run + 1 : 0;
        if (run > best) {
            best = run;
            if (run_end) *run_end = i + 1;
        }
    }
    return best;
}

class LoopDelay : public ::testing::TestWithParam<double> {};

// The pause is counted in output frames: two seconds of silence at any speed.
TEST_P(LoopDelay, IsSilenceOfThatLengthWithTheCursorAtTheEnd) {
    const double speed = GetParam();
    Rig rig;
    // The region is 1.0 s to 2.0 s. The render covers 3 * rate + 100 * rate / speed frames, which
    // is 240000 frames (5 s) at 50%. That holds a whole pass, the 2 s pause and the start of the
    // next pass.
    rig.load_and_play(make_audio({playtest::sine(440.0, 3.0, rate)}, rate), speed, 0.0, 1.0, 2.0);
    rig.push(cmd::SetLoopDelay{2.0});
    constexpr std::size_t block = 480;
    std::vector<std::pair<std::size_t, double>> published;
    const auto out = rig.render(std::size_t(3 * rate + 100 * rate / speed), 1, block,
                                [&](std::size_t end, double pos) {
                                    published.emplace_back(end, pos);
                                });

    std::size_t run_end = 0;
    const std::size_t run = longest_zero_run(out[0], &run_end);
    EXPECT_GE(run, 2 * rate);
    EXPECT_LE(run, 2 * rate + block); // allowing for the stretcher's own start-up silence
    const std::size_t run_start = run_end - run;
    for (const auto& [end, pos] : published) {
        // Blocks lying wholly inside the silence, with one block of margin at each side, must
        // publish the region end, 2.0.
        if (end > run_start + block && end <= run_end - block) {
            EXPECT_EQ(pos, 2.0) << end;
        }
        // Within the block that ends the pause: at most that block's audio past the start.
        if (end > run_end && end <= run_end + block) {
            EXPECT_GE(pos, 1.0) << end;
            // At 200% this bound is 1.0 + 480 / 48000 * 2 = 1.02.
            EXPECT_LE(pos, 1.0 + double(block) / rate * speed / 100.0 + 1e-9) << end;
        }
    }
    // The loop stays on, so the pause is followed by another pass and not by a stop.
    EXPECT_TRUE(rig.shared->is_playing());
}

INSTANTIATE_TEST_SUITE_P(Speeds, LoopDelay, ::testing::Values(50.0, 100.0, 200.0));

TEST(RegionEnd, LoopOffStopsAndReturnsToTheRegionStart) {
    Rig rig;
    rig.load_and_play(make_audio({playtest::sine(440.0, 2.0, rate)}, rate), 100.0, 0.0, 0.25, 0.75);
    rig.push(cmd::SetLoop{false});
    const auto out = rig.render(rate);

    // Both the shared state and the scheduler itself must report the stop. The cursor returns to
    // the region start, 0.25, and not to where playback ended.
    EXPECT_FALSE(rig.shared->is_playing());
    EXPECT_FALSE(rig.scheduler.playing());
    EXPECT_DOUBLE_EQ(rig.shared->position(), 0.25);
    // Half a second of audio, then silence to the end of the block that hit the end.
    EXPECT_EQ(std::count(out[0].begin() + 3 * rate / 4, out[0].end(), 0.0f), rate / 4);
}

// The click at 0.54 s lies inside the hold window of 0.5 s plus 0.08 s. Each repeat must therefore
// bring it back every 3840 frames (within 1%) even though loop is off and a 2 s delay is set. One
// second of output holds about 12 repeats, and at least 8 are asked for.
TEST(RegionEnd, HoldWindowRepeatsWithoutPauseIgnoringLoopAndDelay) {
    Rig rig;
    auto audio = make_audio({playtest::clicks({0.54}, 2.0, rate)}, rate);
    rig.load_and_play(audio, 100.0, 0.0, 0.0, 2.0);
    rig.push(cmd::SetLoop{false});
    rig.push(cmd::SetLoopDelay{2.0});
    rig.push(cmd::SetHold{true, 0.5, 0.08});
    rig.push(cmd::Play{0.5});
    double lowest = 1e9, highest = -1e9;
    const auto out = rig.render(rate, 1, 256, [&](std::size_t, double pos) {
        lowest = std::min(lowest, pos);
        highest = std::max(highest, pos);
    });

    EXPECT_TRUE(rig.shared->is_playing());
    EXPECT_GE(lowest, 0.5);
    EXPECT_LE(highest, 0.58);
    const auto found = playtest::onsets(out[0], 0.2f, rate / 100);
    ASSERT_GE(found.size(), 8u);
    for (std::size_t i = 1; i < found.size(); ++i)
        EXPECT_NEAR(double(found[i] - found[i - 1]), 0.08 * rate, 0.08 * rate * 0.01);
}

// The region is half a frame long, 1.0 s to 1.0 + 0.5 / rate. Playback must produce nothing, stop,
// and leave the cursor at the region start.
TEST(RegionEnd, RegionShorterThanOneFrameStopsAtOnce) {
    Rig rig;
    rig.load_and_play(make_audio({playtest::sine(440.0, 2.0, rate)}, rate), 100.0, 0.0, 1.0,
                      1.0 + 0.5 / rate);
    const auto out = rig.render(1024);

    EXPECT_FALSE(rig.shared->is_playing());
    EXPECT_EQ(std::count(out[0].begin(), out[0].end(), 0.0f), 1024);
    EXPECT_DOUBLE_EQ(rig.shared->position(), 1.0);
}

struct BeyondCase {
    bool loop;
    bool still_playing;
};
std::ostream& operator<<(std::ostream& os, const BeyondCase& c) {
    return os << (c.loop ? "loop on" : "loop off");
}

class PlayBeyondRegionEnd : public ::testing::TestWithParam<BeyondCase> {};

// Play is asked for at 0.8 s, past the region end of 0.5 s. With loop on, every published position
// must fall back inside 0.2 to 0.5. With loop off, playback stops and every position reads the
// region start, 0.2.
TEST_P(PlayBeyondRegionEnd, WrapsWithLoopStopsWithout) {
    const auto [loop, still_playing] = GetParam();
    Rig rig;
    rig.load_and_play(make_audio({playtest::sine(440.0, 2.0, rate)}, rate), 100.0, 0.0, 0.2, 0.5);
    rig.push(cmd::SetLoop{loop});
    rig.push(cmd::Play{0.8});
    double lowest = 1e9, highest = -1e9;
    rig.render(rate / 10, 1, 512, [&](std::size_t, double pos) {
        lowest = std::min(lowest, pos);
        highest = std::max(highest, pos);
    });

    EXPECT_EQ(rig.shared->is_playing(), still_playing);
    EXPECT_GE(lowest, 0.2);
    EXPECT_LE(highest, still_playing ? 0.5 : 0.2);
}

INSTANTIATE_TEST_SUITE_P(LoopOnOff, PlayBeyondRegionEnd,
                         ::testing::Values(BeyondCase{true, true}, BeyondCase{false, false}));

// ---------------------------------------------------------------------------------------------
// Block arithmetic and mixing, observed through a pass-through stretcher

struct ConsumeCase {
    double speed;
    std::size_t out;
    std::size_t fed;
};
std::ostream& operator<<(std::ostream& os, const ConsumeCase& c) {
    return os << c.speed << "% " << c.out << " frames";
}

class SourceFramesPerCallback : public ::testing::TestWithParam<ConsumeCase> {};

// The first render lets the queued commands take effect, so the second render measures one steady
// callback. The cursor gain times rate gives the source frames fed, which should be out * speed /
// 100: 1024 at 25% gives 256, and 1024 at 300% gives 3072.
TEST_P(SourceFramesPerCallback, FollowTheSpeed) {
    const auto [speed, out, fed] = GetParam();
    Rig rig(0);
    rig.load_and_play(make_audio({playtest::constant(0.5f, 10 * rate)}, rate), speed);
    rig.render(out, 1, out); // settles the commands
    // Read from the cursor: at normal speed the source goes past the stretcher.
    const double before = rig.shared->position();
    rig.render(out, 1, out);
    EXPECT_NEAR((rig.shared->position() - before) * rate, double(fed), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SourceFramesPerCallback,
                         ::testing::Values(ConsumeCase{25, 1024, 256}, ConsumeCase{50, 100, 50},
                                           ConsumeCase{100, 1024, 1024},
                                           ConsumeCase{300, 1024, 3072},
                                           ConsumeCase{100, 20000, 20000}));

// The region is 1000 source frames played at 200%. Exactly those 1000 frames may be fed, and they
// give 500 output frames. The other 524 frames of the 1024-frame callback are silence. The fade
// covers half its source frames in output because of the double speed.
TEST(WindowEnd, NoSourceFrameBeyondTheEndIsFedAndTheRunIsShortened) {
    Rig rig(0);
    auto audio = make_audio({playtest::constant(0.5f, rate)}, rate);
    rig.load_and_play(audio, 200.0, 0.0, 0.0, 1000.0 / rate);
    rig.push(cmd::SetLoop{false});
    const auto out = rig.render(1024, 1, 1024);

    EXPECT_EQ(rig.stats->fed, 1000u);
    EXPECT_EQ(rig.stats->produced, 500u);
    // The run ends in a fade (half the fade's source frames at double speed), never a cut.
    const std::size_t fade = Scheduler::fade_frames_at(rate) / 2;
    EXPECT_EQ(std::count(out[0].begin(), out[0].begin() + 500 - fade, 0.5f), 500 - fade);
    // With std::greater, is_sorted checks that the fade never rises. The frame at 499 must still
    // be above zero, so the run ends in the fade rather than in a cut.
    EXPECT_TRUE(std::is_sorted(out[0].begin() + 500 - fade, out[0].begin() + 500,
                               std::greater<float>()));
    EXPECT_GT(out[0][499], 0.0f);
    EXPECT_EQ(std::count(out[0].begin() + 500, out[0].end(), 0.0f), 524);
}

// The stems are a stereo stem (0.1, 0.2), a mono stem (0.4) and a stereo stem (0.01, 0.02) that
// starts muted. Each check reads the last frame of a fresh 256-frame render, so a mute sent before
// a render shows in that render.
TEST(Stems, UnmutedStemsAreSummedAndMutesApplyFromTheNextRender) {
    Rig rig(0);
    const std::size_t n = rate;
    auto a = make_audio({playtest::constant(0.1f, n), playtest::constant(0.2f, n)}, rate);
    auto mono = make_audio({playtest::constant(0.4f, n)}, rate);
    auto c = make_audio({playtest::constant(0.01f, n), playtest::constant(0.02f, n)}, rate);
    rig.push(rig.load_stems({a, mono, c}, {false, false, true}));
    rig.push(cmd::SetRegion{0.0, 1.0});
    rig.push(cmd::Play{0.0});
    auto last = [&] {
        const auto out = rig.render(256, 2, 256);
        return std::pair{out[0].back(), out[1].back()};
    };

    // The mono stem is heard on the first channel only; the muted one not at all.
    EXPECT_EQ(last(), std::pair(0.1f + 0.4f, 0.2f));
    rig.push(cmd::SetStemMuted{1, true});
    EXPECT_EQ(last(), std::pair(0.1f, 0.2f));
    rig.push(cmd::SetStemMuted{2, false});
    rig.push(cmd::SetStemMuted{9, false}); // no such stem: ignored
    EXPECT_EQ(last(), std::pair(0.1f + 0.01f, 0.2f + 0.02f));
}

// The region asks for 1 s, which is 48000 frames, but the stems are 4000 and 3000 frames long. The
// shorter stem caps the length at 3000. Frames before the fade hold the sum 0.1 + 0.2, fade frames
// stay nonzero, and the last 5000 frames are silence.
TEST(Stems, TheShortestStemSetsTheLength) {
    Rig rig(0);
    auto longer = make_audio({playtest::constant(0.1f, 4000)}, rate);
    auto shorter = make_audio({playtest::constant(0.2f, 3000)}, rate);
    rig.push(rig.load_stems({longer, shorter}, {false, false}));
    rig.push(cmd::SetRegion{0.0, 1.0});
    rig.push(cmd::SetLoop{false});
    rig.push(cmd::Play{0.0});
    const auto out = rig.render(8000, 1, 1024);
    EXPECT_EQ(rig.scheduler.total_frames(), 3000u);
    // Both stems up to the shorter one's end (fading out before it), then nothing.
    const std::size_t fade = Scheduler::fade_frames_at(rate);
    EXPECT_EQ(std::count(out[0].begin(), out[0].begin() + 3000 - fade, 0.3f), 3000 - fade);
    EXPECT_EQ(std::count(out[0].begin() + 3000 - fade, out[0].begin() + 3000, 0.0f), 0);
    EXPECT_EQ(std::count(out[0].begin() + 3000, out[0].end(), 0.0f), 5000);
    EXPECT_FALSE(rig.scheduler.playing());
}

// Half a second of output after Play at 1.0 s, with a stretcher 0.1 s behind.
TEST(PublishedPosition, SubtractsTheStretcherLatencyInsideTheWindow) {
    // Rig(4800) is the stretcher latency of 0.1 s at 48000 Hz. At 50%, half a second of output
    // reads 0.25 s of source, giving 1.0 + 0.25 - 0.1 = 1.15. At 100% with 100 cents it gives 1.5
    // - 0.1 = 1.4.
    struct Case {
        double speed;
        double cents;
        double heard;
    };
    const Case cases[] = {
        {50.0, 0.0, 1.15},
        {100.0, 100.0, 1.4},
        {100.0, 0.0, 1.5}, // the stretcher is bypassed: nothing to subtract
    };
    for (const auto& c : cases) {
        Rig rig(4800);
        rig.load_and_play(make_audio({playtest::constant(0.5f, 3 * rate)}, rate), c.speed, c.cents,
                          1.0, 3.0);
        rig.render(0, 1, 1);
        EXPECT_DOUBLE_EQ(rig.shared->position(), 1.0) << c.speed; // clamped, not 0.9
        rig.render(rate / 2, 1, 480);
        EXPECT_NEAR(rig.shared->position(), c.heard, 1e-9) << c.speed << "% " << c.cents;
    }
}

// The pitch is sent before the load, and again through load_and_play. It must still apply after a
// later load at another rate installs a new source. The band index 7 and the stem index 0 point at
// nothing, and they must not disturb the other commands.
TEST(Commands, PlayAndStopBumpTheGenerationAndPitchSurvivesReinstall) {
    Rig rig(0);
    auto audio = make_audio({playtest::constant(0.5f, rate)}, rate);
    rig.push(cmd::SetPitchCents{300.0});
    rig.load_and_play(audio, 100.0, 300.0);
    rig.push(cmd::SetHold{true, 0.25, 0.1});
    rig.push(cmd::Stop{});
    rig.push(cmd::SetEqBand{7, 12.0}); // no such band: ignored
    rig.push(cmd::SetStemMuted{0, true}); // no stems: ignored
    rig.render(0, 1, 1);

    // One Play and one Stop give generation 2. Stop sends the cursor to the hold start, not to the
    // region start.
    EXPECT_EQ(rig.shared->generation(), 2u);
    EXPECT_EQ(rig.stats->resets, 1u);
    EXPECT_FALSE(rig.shared->is_playing());
    EXPECT_DOUBLE_EQ(rig.shared->position(), 0.25); // stop goes to the hold start
    rig.push(rig.load_single(make_audio({playtest::constant(0.5f, 100)}, 22050)));
    rig.render(0, 1, 1);
    EXPECT_EQ(rig.stats->pitch, 300.0);
    EXPECT_EQ(rig.scheduler.sample_rate(), 22050.0);
}

// An engine sized for another source would be read out of bounds: the load is refused, its
// source and engine go back to the interface thread, and what played plays on.
TEST(Commands, ALoadWhoseEngineDoesNotFitIsHandedBackAndPlaybackGoesOn) {
    // The first source plays a constant 0.5, so any frame that is not 0.5 would show that a
    // refused load leaked into the output.
    Rig rig(0);
    rig.load_and_play(make_audio({playtest::constant(0.5f, rate)}, rate));
    rig.render(256, 1, 256);
    struct Case {
        const char* what;
        bool engine;
        Engine::Shape shape;
    };
    const Case cases[] = {
        {"no engine", false, {}},
        {"another rate", true, {22050.0, 1, false}},
        {"more channels", true, {double(rate), 2, false}},
        {"a stems engine", true, {double(rate), 1, true}},
    };
    for (const auto& c : cases) {
        auto other = make_audio({playtest::constant(-0.25f, rate)}, rate);
        std::weak_ptr<const DecodedAudio> watch = other;
        rig.push(cmd::LoadSingle{std::move(other),
                                           c.engine ? rig.engines(c.shape) : nullptr});
        const auto out = rig.render(256, 1, 256);
        EXPECT_EQ(std::count(out[0].begin(), out[0].end(), 0.5f), 256) << c.what;
        EXPECT_TRUE(rig.shared->is_playing()) << c.what;
        // installs() stays at 1 across all four cases, so no refused load ever replaced the
        // playing source. The weak_ptr expires only after release_retired(), which shows that the
        // source came back through the channel's sink.
        EXPECT_EQ(rig.scheduler.installs(), 1u) << c.what;
        rig.channel.sink.release_retired();
        EXPECT_TRUE(watch.expired()) << c.what << ": handed back and freed there";
    }
}

// A source with no channels and a rate of 0 never plays. The scheduler reports a rate of 1.0 and
// one channel instead of zeros. An empty stem set likewise gives silence and feeds no source
// frames.
TEST(Commands, EmptyOrChannellessSourcesNeverPlay) {
    Rig rig(0);
    rig.push(rig.load_single(make_audio({}, 0)));
    rig.push(cmd::SetRegion{0.0, 1.0});
    rig.push(cmd::Play{0.0});
    auto out = rig.render(512, 1, 512);
    EXPECT_FALSE(rig.shared->is_playing());
    EXPECT_EQ(rig.scheduler.sample_rate(), 1.0);
    EXPECT_EQ(rig.scheduler.channels(), 1u);

    rig.push(rig.load_stems({}, {}));
    rig.push(cmd::Play{0.0});
    out = rig.render(512, 1, 512);
    EXPECT_FALSE(rig.shared->is_playing());
    EXPECT_EQ(std::count(out[0].begin(), out[0].end(), 0.0f), 512);
    EXPECT_EQ(rig.stats->fed, 0u);
}

} // namespace
} // namespace pel
