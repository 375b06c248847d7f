// The interface's mirror of playback: what each operation pushes, how it clamps, and how the
// per-frame synchronisation reads the audio thread's record.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <pel/audio/transport.hpp>

#include "playback_helpers.hpp"

namespace pel {
namespace {

std::string describe(const AudioCommand& c) {
    using K = AudioCommand::Kind;
    switch (c.kind) {
    case K::LoadSingle: return "LoadSingle";
    case K::LoadStems: return "LoadStems";
    case K::SetStemMuted: return fmt::format("SetStemMuted({},{})", c.index, c.on);
    case K::SetRegion: return fmt::format("SetRegion({},{})", c.a, c.b);
    case K::SetHold: return fmt::format("SetHold({},{},{})", c.on, c.a, c.b);
    case K::SetSpeed: return fmt::format("SetSpeed({})", c.a);
    case K::SetPitchCents: return fmt::format("SetPitchCents({})", c.a);
    case K::SetLoop: return fmt::format("SetLoop({})", c.on);
    case K::SetLoopDelay: return fmt::format("SetLoopDelay({})", c.a);
    case K::SetEqEnabled: return fmt::format("SetEqEnabled({})", c.on);
    case K::SetEqBand: return fmt::format("SetEqBand({},{})", c.index, c.a);
    case K::Play: return fmt::format("Play({})", c.a);
    case K::Pause: return "Pause";
    case K::Stop: return "Stop";
    }
    return "?";
}

using Lines = std::vector<std::string>;

struct Bench {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    Transport t{std::move(channel.sink), shared};
    CommandSource& queue = channel.source;

    Bench() {
        t.duration = 10.0;
        t.region_start = 2.0;
        t.region_end = 6.0;
    }
    Lines drain() {
        Lines out;
        AudioCommand c;
        while (queue.pop(c)) out.push_back(describe(c));
        return out;
    }
};

TEST(Transport, StartsInTheDocumentedState) {
    auto ch = make_command_channel();
    Transport t(std::move(ch.sink), std::make_shared<SharedPlayback>());
    EXPECT_EQ(t.speed, 100.0);
    EXPECT_EQ(t.hold_window_ms, 80);
    EXPECT_EQ(t.seek_step_ms, 1000);
    EXPECT_TRUE(t.loop_enabled);
    EXPECT_FALSE(t.playing || t.eq_enabled || t.hold_enabled || t.stem_mode);
}

TEST(Transport, PlayWithAnEmptyOrInvertedRegionDoesNothing) {
    for (auto [start, end] : {std::pair(0.0, 0.0), std::pair(3.0, 1.0)}) {
        Bench b;
        b.t.region_start = start;
        b.t.region_end = end;
        b.t.toggle_play_pause();
        EXPECT_FALSE(b.t.playing);
        EXPECT_TRUE(b.drain().empty());
    }
}

TEST(Transport, PlayStartsAtTheCursorLimitedToTheRegion) {
    struct Case {
        double cursor;
        std::string play;
    };
    for (const auto& [cursor, play] : {Case{1.0, "Play(2)"}, Case{3.5, "Play(3.5)"},
                                       Case{9.0, "Play(6)"}}) {
        Bench b;
        b.shared->seek_generation = 7;
        b.t.position = cursor;
        b.t.toggle_play_pause();
        EXPECT_TRUE(b.t.playing);
        EXPECT_EQ(b.t.seen_seek_generation, 7u);
        EXPECT_EQ(b.drain(), (Lines{"SetHold(false,0,0)", "SetRegion(2,6)", play})) << cursor;
    }
}

TEST(Transport, PauseTakesThePublishedPositionAndResumeClampsIt) {
    Bench b;
    b.t.position = 3.0;
    b.t.toggle_play_pause();
    b.drain();
    b.shared->set_position(4.25);
    b.t.toggle_play_pause();
    EXPECT_FALSE(b.t.playing);
    EXPECT_EQ(b.t.position, 4.25);
    EXPECT_EQ(b.drain(), Lines{"Pause"});

    b.t.region_end = 4.0; // the region shrank while paused
    b.t.toggle_play_pause();
    EXPECT_EQ(b.drain().back(), "Play(4)");
}

TEST(Transport, HoldOnNearTheEndKeepsTheWindowInsideTheFile) {
    Bench b;
    b.t.duration = 1.05;
    b.t.region_start = 0.0;
    b.t.region_end = 1.05;
    b.t.position = 1.0;
    b.t.toggle_hold();
    EXPECT_TRUE(b.t.hold_enabled);
    EXPECT_TRUE(b.t.playing);
    EXPECT_NEAR(b.t.hold_start, 0.97, 1e-12);
    const Lines pushed = b.drain();
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_TRUE(pushed[0].starts_with("SetHold(true,0.97")) << pushed[0];
    EXPECT_TRUE(pushed[0].ends_with(",0.08)")) << pushed[0];
    EXPECT_TRUE(pushed[1].starts_with("Play(0.97")) << pushed[1];
}

TEST(Transport, HoldOffWhilePausedStopsAtTheHoldStart) {
    Bench b;
    b.t.position = 4.0;
    b.t.toggle_hold();
    b.t.toggle_play_pause(); // pause
    b.drain();
    b.t.toggle_hold();
    EXPECT_FALSE(b.t.hold_enabled);
    EXPECT_FALSE(b.t.playing);
    EXPECT_EQ(b.t.position, 4.0);
    EXPECT_EQ(b.drain(), Lines{"Stop"});
}

TEST(Transport, HoldOffWhilePlayingContinuesThroughTheRegion) {
    Bench b;
    b.t.position = 4.0;
    b.t.toggle_hold();
    b.drain();
    b.t.toggle_hold();
    EXPECT_TRUE(b.t.playing);
    EXPECT_EQ(b.drain(), (Lines{"SetHold(false,0,0)", "SetRegion(2,6)", "Play(4)"}));
}

TEST(Transport, PlayWithHoldOnStartsAtTheHoldStart) {
    Bench b;
    b.t.hold_enabled = true;
    b.t.hold_start = 5.0;
    b.t.hold_window_ms = 500;
    b.t.toggle_play_pause();
    EXPECT_EQ(b.drain(), (Lines{"SetHold(true,5,0.5)", "Play(5)"}));
}

TEST(Transport, SeekMovesTheCursorAndRestartsOnlyWhilePlayingBeforeTheRegionEnd) {
    Bench b;
    b.t.seek(12.0); // paused: clamped to the file, nothing sent
    EXPECT_EQ(b.t.position, 10.0);
    b.t.seek(-1.0);
    EXPECT_EQ(b.t.position, 0.0);
    EXPECT_TRUE(b.drain().empty());

    b.t.toggle_play_pause();
    b.drain();
    b.t.seek(1.0); // before the region start: plays from there
    EXPECT_EQ(b.drain(), (Lines{"SetRegion(2,6)", "Play(1)"}));
    b.t.seek(7.0); // at or after the region end: only the cursor moves
    EXPECT_EQ(b.t.position, 7.0);
    EXPECT_TRUE(b.drain().empty());
}

TEST(Transport, SeekWithHoldMovesTheWindowAndPlays) {
    Bench b;
    b.t.hold_enabled = true;
    b.t.hold_window_ms = 1000;
    b.t.seek(9.5);
    EXPECT_EQ(b.t.hold_start, 9.0);
    EXPECT_EQ(b.t.position, 9.0);
    EXPECT_TRUE(b.t.playing);
    EXPECT_EQ(b.drain(), (Lines{"SetHold(true,9,1)", "Play(9)"}));
}

TEST(Transport, FullConfigResendsTheWholeMirrorInOrder) {
    Bench b;
    b.t.speed = 75.0;
    b.t.pitch = -250.0;
    b.t.eq_enabled = true;
    b.t.eq_gains = {1.5, -3.0, 0.0, 12.0, -12.0};
    b.t.loop_enabled = false;
    b.t.loop_delay_seconds = 2;
    b.t.loop_delay_milliseconds = 500;
    b.t.hold_start = 1.0;
    b.t.hold_window_ms = 250;
    b.t.push_full_config();
    EXPECT_EQ(b.drain(),
              (Lines{"SetRegion(2,6)", "SetSpeed(75)", "SetPitchCents(-250)", "SetEqEnabled(true)",
                     "SetEqBand(0,1.5)", "SetEqBand(1,-3)", "SetEqBand(2,0)", "SetEqBand(3,12)",
                     "SetEqBand(4,-12)", "SetLoop(false)", "SetLoopDelay(2.5)",
                     "SetHold(false,1,0.25)"}));
}

TEST(Transport, SyncKeepsPlayingUntilTheSeekGenerationMoves) {
    Bench b;
    b.shared->seek_generation = 3;
    b.t.position = 3.0;
    b.t.toggle_play_pause();

    // The audio thread has not run yet: a false flag is stale, not a stop.
    b.t.sync();
    EXPECT_TRUE(b.t.playing);
    EXPECT_EQ(b.t.position, 3.0);

    b.shared->seek_generation = 4;
    b.shared->playing = true;
    b.shared->set_position(3.5);
    b.t.sync();
    EXPECT_TRUE(b.t.playing);
    EXPECT_EQ(b.t.position, 3.5);

    // Stopped by itself (region end with loop off): the cursor follows it back.
    b.shared->playing = false;
    b.shared->set_position(2.0);
    b.t.sync();
    EXPECT_FALSE(b.t.playing);
    EXPECT_EQ(b.t.position, 2.0);
}

TEST(Transport, FollowsARealSchedulerToTheRegionEndAndBack) {
    auto channel = make_command_channel();
    auto shared = std::make_shared<SharedPlayback>();
    Scheduler scheduler(std::move(channel.source), shared);
    Transport t(std::move(channel.sink), shared);
    constexpr std::uint32_t rate = 48000;
    auto audio = playtest::make_audio({playtest::sine(440.0, 1.0, rate)}, rate);

    t.duration = audio->duration_seconds();
    t.region_end = 0.5;
    t.loop_enabled = false;
    t.push(AudioCommand::load_single(audio, Engine::for_single(audio, 0)));
    t.push_full_config();
    t.toggle_play_pause();
    t.sync();
    EXPECT_TRUE(t.playing);

    std::vector<float> buf(480);
    const std::span<float> views[] = {buf};
    double last = -1.0;
    for (int i = 0; i < 60 && t.playing; ++i) {
        scheduler.render(views, buf.size());
        t.sync();
        if (t.playing) {
            EXPECT_GE(t.position, last);
            last = t.position;
        }
    }
    EXPECT_FALSE(t.playing);
    EXPECT_EQ(t.position, 0.0);
    EXPECT_GT(last, 0.3);
}

} // namespace
} // namespace pel
