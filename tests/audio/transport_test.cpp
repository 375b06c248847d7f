// The interface's mirror of playback: what each operation pushes, how it clamps, and how the
// per-frame synchronisation reads the audio thread's record.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <pel/audio/transport.hpp>

#include "command_text.hpp"
#include "playback_helpers.hpp"

namespace pel {
namespace {

using test::describe;

/// A silent mono track `seconds` long at 100 frames per second: only its length matters here.
SharedAudio silence(double seconds) {
    // Samples are `seconds * 100` truncated toward zero, all 0.0f, in one channel at 100 Hz;
    // silence(1.05) holds 105 frames.
    return playtest::make_audio({std::vector<float>(static_cast<std::size_t>(seconds * 100))},
                                100);
}

using Lines = std::vector<std::string>;

// Wires a Transport to a fresh command channel and SharedPlayback, so a test can read what it
// pushes and play the audio thread's part.
struct Bench {
    CommandChannel channel = make_command_channel();
    std::shared_ptr<SharedPlayback> shared = std::make_shared<SharedPlayback>();
    // Declared after `channel`, so the sink is moved out only once the channel exists. The source
    // stays inside `channel`, and `queue` refers to it there.
    Transport t{std::move(channel.sink), shared};
    CommandSource& queue = channel.source;

    /// A 10 s file with the region 2..6, paused at 0, nothing queued.
    Bench() {
        t.install_file(cmd::LoadSingle{silence(10.0)});
        t.set_region(2.0, 6.0);
        // Discards the load and region commands from setup, so each test sees only the commands
        // its own calls push.
        drain();
    }
    // Pops every queued command and renders each one as text through `describe`, which empties the
    // queue.
    Lines drain() {
        Lines out;
        AudioCommand c;
        while (queue.pop(c)) out.push_back(describe(c));
        return out;
    }
    /// What the audio thread publishes once it has applied what was drained.
    void applied(std::uint64_t generation, bool playing) { shared->publish({generation, playing}); }
};

TEST(Transport, StartsInTheDocumentedState) {
    auto ch = make_command_channel();
    Transport t(std::move(ch.sink), std::make_shared<SharedPlayback>());
    EXPECT_EQ(t.speed(), 100.0);
    EXPECT_EQ(t.hold_window_ms(), 80);
    EXPECT_EQ(t.seek_step_ms(), 1000);
    EXPECT_TRUE(t.loop_enabled());
    EXPECT_FALSE(t.playing() || t.eq_enabled() || t.hold_enabled() || t.stem_mode());
}

// An empty region (0..0) and an inverted one (3..1) each refuse to play. The region command itself
// was drained beforehand, so nothing at all may follow.
TEST(Transport, PlayWithAnEmptyOrInvertedRegionDoesNothing) {
    for (auto [start, end] : {std::pair(0.0, 0.0), std::pair(3.0, 1.0)}) {
        Bench b;
        b.t.set_region(start, end);
        b.drain();
        b.t.toggle_play_pause();
        EXPECT_FALSE(b.t.playing());
        EXPECT_TRUE(b.drain().empty());
    }
}

TEST(Transport, PlayStartsAtTheCursorLimitedToTheRegion) {
    struct Case {
        double cursor;
        std::string play;
    };
    // The cursor is clamped into the region 2..6: 1.0 starts at 2, 3.5 stays put, and 9.0 starts
    // at 6. Every start first turns hold off and re-sends the region.
    for (const auto& [cursor, play] : {Case{1.0, "Play 2"}, Case{3.5, "Play 3.5"},
                                       Case{9.0, "Play 6"}}) {
        Bench b;
        b.t.seek(cursor);
        b.t.toggle_play_pause();
        EXPECT_TRUE(b.t.playing());
        EXPECT_EQ(b.drain(), (Lines{"SetHold false 0 0", "SetRegion 2 6", play})) << cursor;
    }
}

TEST(Transport, PauseTakesThePublishedPositionAndResumeClampsIt) {
    Bench b;
    b.t.seek(3.0);
    b.t.toggle_play_pause();
    b.drain();
    // Stands in for the audio thread having moved on: pausing must take the position from
    // `shared`, not from the cursor it last sent.
    b.shared->set_position(4.25);
    b.t.toggle_play_pause();
    EXPECT_FALSE(b.t.playing());
    EXPECT_EQ(b.t.position(), 4.25);
    EXPECT_EQ(b.drain(), Lines{"Pause"});

    // At 4.25, resuming with region 2..4 clamps the start to the new end, 4.
    b.t.set_region(2.0, 4.0); // the region shrank while paused
    b.t.toggle_play_pause();
    EXPECT_EQ(b.drain().back(), "Play 4");
}

// The file is 1.05 s and the default window is 80 ms. With the cursor at 1.0, the window would
// pass the end, so it starts at 1.05 - 0.08 = 0.97. Turning hold on also starts playback.
TEST(Transport, HoldOnNearTheEndKeepsTheWindowInsideTheFile) {
    Bench b;
    b.t.install_file(cmd::LoadSingle{silence(1.05)});
    b.drain();
    b.t.seek(1.0);
    b.t.toggle_hold();
    EXPECT_TRUE(b.t.hold_enabled());
    EXPECT_TRUE(b.t.playing());
    EXPECT_NEAR(b.t.hold_start(), 0.97, 1e-12);
    const Lines pushed = b.drain();
    ASSERT_EQ(pushed.size(), 2u);
    // Matched by prefix and suffix because the start is computed by subtraction. The window is
    // sent in seconds, so 80 ms appears as 0.08.
    EXPECT_TRUE(pushed[0].starts_with("SetHold true 0.97")) << pushed[0];
    EXPECT_TRUE(pushed[0].ends_with(" 0.08")) << pushed[0];
    EXPECT_TRUE(pushed[1].starts_with("Play 0.97")) << pushed[1];
}

// Turning hold off while paused sends Stop and leaves the cursor at the hold start, 4.0.
TEST(Transport, HoldOffWhilePausedStopsAtTheHoldStart) {
    Bench b;
    b.t.seek(4.0);
    b.t.toggle_hold();
    b.t.toggle_play_pause(); // pause
    b.drain();
    b.t.toggle_hold();
    EXPECT_FALSE(b.t.hold_enabled());
    EXPECT_FALSE(b.t.playing());
    EXPECT_EQ(b.t.position(), 4.0);
    EXPECT_EQ(b.drain(), Lines{"Stop"});
}

// Turning hold off while playing leaves hold and plays on through the region from the hold start.
TEST(Transport, HoldOffWhilePlayingContinuesThroughTheRegion) {
    Bench b;
    b.t.seek(4.0);
    b.t.toggle_hold();
    b.drain();
    b.t.toggle_hold();
    EXPECT_TRUE(b.t.playing());
    EXPECT_EQ(b.drain(), (Lines{"SetHold false 0 0", "SetRegion 2 6", "Play 4"}));
}

// Resuming with hold on re-sends the 0.5 s window before the Play at the hold start.
TEST(Transport, PlayWithHoldOnStartsAtTheHoldStart) {
    Bench b;
    b.t.set_hold_window_ms(500);
    b.t.seek(5.0);
    b.t.toggle_hold();
    b.t.toggle_play_pause(); // pause
    b.drain();
    b.t.toggle_play_pause();
    EXPECT_EQ(b.drain(), (Lines{"SetHold true 5 0.5", "Play 5"}));
}

TEST(Transport, HoldWindowStepsStayInsideTheFileAndStartPlayback) {
    struct Case {
        double start;
        bool forward;
        double expect;
    };
    // Each step moves the window by its own 100 ms length. From 9.85, forward would give 9.95,
    // past 10 - 0.1, so it clamps to 9.9.
    const Case cases[] = {
        {0.05, false, 0.0}, // never before 0
        {1.0, false, 0.9},
        {1.0, true, 1.1},
        {9.85, true, 9.9}, // never past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.forward ? " forward" : " back"));
        Bench b;
        b.t.set_hold_window_ms(100);
        b.t.seek(c.start);
        b.t.toggle_hold();
        b.t.toggle_play_pause(); // paused: a step starts playback again
        b.drain();
        c.forward ? b.t.hold_step_forward() : b.t.hold_step_back();
        EXPECT_TRUE(b.t.playing());
        EXPECT_NEAR(b.t.hold_start(), c.expect, 1e-12);
        const double h = b.t.hold_start();
        // The expected text is formatted from the stored start, so the comparison does not depend
        // on how the start prints.
        EXPECT_EQ(b.drain(), (Lines{fmt::format("SetHold true {} 0.1", h),
                                    fmt::format("Play {}", h)}));
    }

    // A window longer than the file never starts before 0.
    Bench b;
    // End minus window is 1 - 2 = -1, so the start is held at 0, and a forward step cannot move
    // it.
    b.t.install_file(cmd::LoadSingle{silence(1.0)});
    b.t.set_hold_window_ms(2000);
    b.t.toggle_hold();
    b.drain();
    b.t.hold_step_forward();
    EXPECT_EQ(b.t.hold_start(), 0.0);
}

// With hold off, the steps neither move the cursor into a window nor queue anything. The window
// length is only stored.
TEST(Transport, HoldStepsAndTheWindowLengthWhileHoldIsOff) {
    Bench b;
    b.t.seek(3.0);
    b.t.hold_step_forward();
    b.t.hold_step_back();
    b.t.set_hold_window_ms(250); // stored, not sent
    EXPECT_EQ(b.t.hold_window_ms(), 250);
    EXPECT_FALSE(b.t.playing());
    EXPECT_TRUE(b.drain().empty());

    b.t.toggle_hold();
    b.t.toggle_play_pause();
    b.drain();
    b.t.set_hold_window_ms(500); // resizing re-sends the window and never restarts playback
    EXPECT_FALSE(b.t.playing());
    EXPECT_EQ(b.drain(), Lines{"SetHold true 3 0.5"});
}

// A seek clamps to the file, 0..10, not to the region. While paused it pushes nothing.
TEST(Transport, SeekMovesTheCursorAndRestartsOnlyWhilePlayingBeforeTheRegionEnd) {
    Bench b;
    b.t.seek(12.0); // paused: clamped to the file, nothing sent
    EXPECT_EQ(b.t.position(), 10.0);
    b.t.seek(-1.0);
    EXPECT_EQ(b.t.position(), 0.0);
    EXPECT_TRUE(b.drain().empty());

    b.t.toggle_play_pause();
    b.drain();
    // While playing, a seek before the region start is not clamped to the region: playback
    // restarts from 1.
    b.t.seek(1.0); // before the region start: plays from there
    EXPECT_EQ(b.drain(), (Lines{"SetRegion 2 6", "Play 1"}));
    b.t.seek(7.0); // at or after the region end: only the cursor moves
    EXPECT_EQ(b.t.position(), 7.0);
    EXPECT_TRUE(b.drain().empty());
}

// With a 1 s window, seeking to 9.5 would pass the end, so the window starts at 9.0. The cursor
// goes there too, and playback continues.
TEST(Transport, SeekWithHoldMovesTheWindowAndPlays) {
    Bench b;
    b.t.set_hold_window_ms(1000);
    b.t.toggle_hold();
    b.t.toggle_play_pause();
    b.drain();
    b.t.seek(9.5);
    EXPECT_EQ(b.t.hold_start(), 9.0);
    EXPECT_EQ(b.t.position(), 9.0);
    EXPECT_TRUE(b.t.playing());
    EXPECT_EQ(b.drain(), (Lines{"SetHold true 9 1", "Play 9"}));
}

// Steps use the default 1000 ms seek step and are clamped to the region. A jump restarts playback
// only while playing, and only when it lands before the region end.
TEST(Transport, JumpsStayInsideTheRegionAndRestartOnlyWhilePlaying) {
    struct Case {
        const char* name;
        double cursor;
        bool playing;
        void (Transport::*jump)();
        double expect;
        Lines pushed;
    };
    const Case cases[] = {
        {"start, paused", 5.0, false, &Transport::go_to_region_start, 2.0, {}},
        {"start, playing", 5.0, true, &Transport::go_to_region_start, 2.0,
         {"SetRegion 2 6", "Play 2"}},
        {"forward", 3.0, true, &Transport::step_forward, 4.0, {"SetRegion 2 6", "Play 4"}},
        // At the end the audio thread would only loop or stop: the cursor alone moves.
        {"forward to the end", 5.6, true, &Transport::step_forward, 6.0, {}},
        {"back, paused, before the region", 1.0, false, &Transport::step_back, 2.0, {}},
        {"back, playing", 4.5, true, &Transport::step_back, 3.5, {"SetRegion 2 6", "Play 3.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.t.seek(c.cursor);
        if (c.playing) b.t.toggle_play_pause();
        b.drain();
        (b.t.*c.jump)();
        // DOUBLE_EQ allows for rounding in sums such as 4.5 - 1.0.
        EXPECT_DOUBLE_EQ(b.t.position(), c.expect);
        EXPECT_EQ(b.t.playing(), c.playing);
        EXPECT_EQ(b.drain(), c.pushed);
    }
}

// Stop sends Stop and puts the cursor back at region start 2, not where it paused.
TEST(Transport, StopGoesBackToTheRegionStart) {
    Bench b;
    b.t.seek(5.0);
    b.t.toggle_play_pause();
    b.drain();
    b.t.stop();
    EXPECT_FALSE(b.t.playing());
    EXPECT_EQ(b.t.position(), 2.0);
    EXPECT_EQ(b.drain(), Lines{"Stop"});
}

// Each setter pushes one command in call order. Band 5 is outside the five bands and pushes
// nothing. A delay of 2 s 500 ms goes out as 2.5.
TEST(Transport, EachSettingIsMirroredAndSentOnce) {
    Bench b;
    b.t.set_speed(85.0);
    b.t.set_pitch(-150.0);
    b.t.set_eq_enabled(true);
    b.t.set_eq_band(1, 3.5);
    b.t.set_eq_band(5, 3.0); // no such band
    b.t.set_loop_enabled(false);
    b.t.set_loop_delay(2, 500);
    b.t.set_region(1.0, 3.0);
    b.t.set_stem_muted(2, true);
    b.t.set_seek_step_ms(3000); // the interface's own: nothing to send
    EXPECT_EQ(b.drain(), (Lines{"SetSpeed 85", "SetPitchCents -150", "SetEqEnabled true",
                                "SetEqBand 1 3.5", "SetLoop false", "SetLoopDelay 2.5",
                                "SetRegion 1 3", "SetStemMuted 2 true"}));
    EXPECT_EQ(b.t.speed(), 85.0);
    EXPECT_EQ(b.t.pitch(), -150.0);
    EXPECT_EQ(b.t.eq_gains()[1], 3.5);
    EXPECT_EQ(b.t.loop_delay(), 2.5);
    EXPECT_EQ(b.t.seek_step_ms(), 3000);

    // Reset pushes all five bands at 0, including bands that were already 0.
    b.t.reset_eq();
    EXPECT_EQ(b.t.eq_gains(), (std::array<double, 5>{}));
    EXPECT_EQ(b.drain(), (Lines{"SetEqBand 0 0", "SetEqBand 1 0", "SetEqBand 2 0",
                                "SetEqBand 3 0", "SetEqBand 4 0"}));
}

// The full config is pushed in a fixed order: region, speed, pitch, EQ switch, bands 0 to 4, loop,
// loop delay, hold. That makes 12 commands; hold goes out off, with the stored 0.25 s window.
TEST(Transport, FullConfigResendsTheWholeMirrorInOrder) {
    Bench b;
    b.t.set_speed(75.0);
    b.t.set_pitch(-250.0);
    b.t.set_eq_enabled(true);
    const double gains[] = {1.5, -3.0, 0.0, 12.0, -12.0};
    for (std::size_t i = 0; i < 5; ++i) b.t.set_eq_band(i, gains[i]);
    b.t.set_loop_enabled(false);
    b.t.set_loop_delay(2, 500);
    b.t.set_hold_window_ms(250);
    b.drain();
    b.t.push_full_config();
    EXPECT_EQ(b.drain(),
              (Lines{"SetRegion 2 6", "SetSpeed 75", "SetPitchCents -250", "SetEqEnabled true",
                     "SetEqBand 0 1.5", "SetEqBand 1 -3", "SetEqBand 2 0", "SetEqBand 3 12",
                     "SetEqBand 4 -12", "SetLoop false", "SetLoopDelay 2.5",
                     "SetHold false 0 0.25"}));
}

TEST(Transport, InstallingResetsThePlaceAndKeepsTheSettings) {
    Bench b;
    b.t.set_speed(80.0);
    b.t.seek(3.0);
    b.t.toggle_hold();
    b.drain();

    // Installing pushes the load followed by the 12-command full config, 13 in all, so index 1 is
    // the region and index 2 the speed. Hold is cleared, and the cursor goes to region start 2.0.
    b.t.install_stems(cmd::LoadStems{{silence(10.0), silence(10.0)}, {false, true}});
    EXPECT_TRUE(b.t.stem_mode());
    EXPECT_FALSE(b.t.playing());
    EXPECT_EQ(b.t.position(), 2.0); // the region start; duration and region stay the file's
    EXPECT_EQ(b.t.region_end(), 6.0);
    Lines pushed = b.drain();
    ASSERT_EQ(pushed.size(), 13u);
    EXPECT_EQ(pushed[0], "LoadStems");
    EXPECT_EQ(pushed[2], "SetSpeed 80");

    b.t.return_to_file(cmd::LoadSingle{silence(10.0)});
    EXPECT_FALSE(b.t.stem_mode());
    EXPECT_EQ(b.t.region_start(), 2.0);
    EXPECT_EQ(b.drain().front(), "LoadSingle");

    // A file of a new length resets the region to the whole file, puts the cursor at 0 and clears
    // hold. Settings such as speed are kept.
    b.t.install_file(cmd::LoadSingle{silence(4.0)});
    EXPECT_EQ(b.t.duration(), 4.0);
    EXPECT_EQ(b.t.region_start(), 0.0);
    EXPECT_EQ(b.t.region_end(), 4.0);
    EXPECT_EQ(b.t.position(), 0.0);
    EXPECT_FALSE(b.t.hold_enabled());
    EXPECT_EQ(b.t.hold_start(), 0.0);
    EXPECT_EQ(b.t.speed(), 80.0);
    pushed = b.drain();
    ASSERT_EQ(pushed.size(), 13u);
    EXPECT_EQ(pushed[0], "LoadSingle");
    EXPECT_EQ(pushed[1], "SetRegion 0 4");
}

// The first Play is generation 1. Until a record with that generation is published, sync treats
// the published playing flag as stale.
TEST(Transport, SyncKeepsPlayingUntilTheAudioThreadHasAppliedThePlay) {
    Bench b;
    b.t.seek(3.0);
    b.t.toggle_play_pause();

    // The audio thread has not run yet: a false flag is stale, not a stop.
    b.t.sync();
    EXPECT_TRUE(b.t.playing());
    EXPECT_EQ(b.t.position(), 3.0);

    // Generation 1 and playing: sync now takes the published position.
    b.applied(1, true);
    b.shared->set_position(3.5);
    b.t.sync();
    EXPECT_TRUE(b.t.playing());
    EXPECT_EQ(b.t.position(), 3.5);

    // Stopped by itself (region end with loop off): the cursor follows it back.
    b.applied(1, false);
    b.shared->set_position(2.0);
    b.t.sync();
    EXPECT_FALSE(b.t.playing());
    EXPECT_EQ(b.t.position(), 2.0);
}

// A start queued behind other starts and stops is not over when one of those is applied.
TEST(Transport, SyncWaitsForTheLastOfSeveralQueuedStarts) {
    struct Case {
        const char* name;
        void (*before)(Transport&);
    };
    const Case cases[] = {
        {"play, pause, play", [](Transport& t) { t.toggle_play_pause(); t.toggle_play_pause(); }},
        {"stop, play", [](Transport& t) { t.stop(); }},
        {"play, seek", [](Transport& t) { t.toggle_play_pause(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.t.seek(3.0);
        c.before(b.t);
        // Ends each case on a fresh start: a seek if the case left it playing, a play otherwise.
        b.t.playing() ? b.t.seek(4.0) : b.t.toggle_play_pause();
        ASSERT_TRUE(b.t.playing());
        const Lines pushed = b.drain();
        // The audio thread has applied all but the last start, and published after a pause
        // or a stop: not playing, one generation short.
        std::uint64_t before_last = 0;
        // Counts every Play and Stop line before the last line; Pause lines are not counted. The
        // test publishes that count as the generation the audio thread has reached. In the "stop,
        // play" case, the count is 1, for the Stop.
        for (std::size_t i = 0; i + 1 < pushed.size(); ++i)
            before_last += pushed[i].starts_with("Play") || pushed[i] == "Stop";
        b.applied(before_last, false);
        b.t.sync();
        EXPECT_TRUE(b.t.playing()) << "a queued start was taken for a stop";

        b.applied(before_last + 1, false); // the last one applied, then the region end
        b.t.sync();
        EXPECT_FALSE(b.t.playing());
    }
}

TEST(Transport, AStartTheQueueDroppedIsNotWaitedForForever) {
    Bench b;
    b.t.seek(3.0);
    // Fills every command slot, so the push of the next Play fails.
    for (std::size_t i = 0; i < CommandQueue::command_slots; ++i) b.t.set_speed(100.0);
    b.t.toggle_play_pause(); // the queue is full: the Play is lost
    EXPECT_TRUE(b.t.playing());
    // sync does not wait for a generation that was never queued, and reports not playing.
    b.t.sync();
    EXPECT_FALSE(b.t.playing());
}

TEST(Transport, AppliesASavedRecordAndReadsItBack) {
    Bench b;
    FileSettings saved;
    saved.region_start = -3.0;
    saved.region_end = 20.0;
    saved.speed = 1000.0; // passed on unchanged
    saved.pitch = -250.0;
    saved.eq_enabled = true;
    saved.eq_gains = {13.2, -0.26, 0.24};
    saved.loop_enabled = false;
    saved.loop_delay_seconds = 1;
    saved.loop_delay_milliseconds = 250;
    // The region is clamped to the 10 s file. EQ gains are clamped to ±12 and rounded to halves,
    // so 13.2 becomes 12, -0.26 becomes -0.5 and 0.24 becomes 0. Only the three saved bands are
    // pushed. A delay of 1 s 250 ms is sent as 1.25.
    b.t.apply_settings(saved, true);
    EXPECT_EQ(b.drain(), (Lines{"SetRegion 0 10", "SetSpeed 1000", "SetPitchCents -250",
                                "SetEqEnabled true", "SetEqBand 0 12", "SetEqBand 1 -0.5",
                                "SetEqBand 2 0", "SetLoop false", "SetLoopDelay 1.25"}));

    FileSettings live = b.t.settings();
    EXPECT_EQ(live.region_start, 0.0);
    EXPECT_EQ(live.region_end, 10.0);
    EXPECT_EQ(live.speed, 1000.0);
    // The mirror always reports five bands; bands 3 and 4 keep their earlier 0.
    EXPECT_EQ(live.eq_gains, (std::vector<double>{12.0, -0.5, 0.0, 0.0, 0.0}));
    EXPECT_EQ(live.loop_delay_milliseconds, 250);

    // A region that would be empty inside the file is left alone, as is one not asked for.
    saved.region_start = 12.0;
    saved.region_end = 15.0;
    b.t.apply_settings(saved, true);
    EXPECT_EQ(b.drain().front(), "SetSpeed 1000");
    saved.region_start = 1.0;
    // With false, the region in the record is ignored and the earlier 0..10 stays.
    b.t.apply_settings(saved, false);
    EXPECT_EQ(b.t.region_start(), 0.0);
}

TEST(Transport, FollowsARealSchedulerToTheRegionEndAndBack) {
    auto channel = make_command_channel();
    auto shared = std::make_shared<SharedPlayback>();
    // A real Scheduler consumes the commands and publishes the records, in place of
    // `Bench::applied`.
    Scheduler scheduler(std::move(channel.source), shared);
    Transport t(std::move(channel.sink), shared);
    constexpr std::uint32_t rate = 48000;
    auto audio = playtest::make_audio({playtest::sine(440.0, 1.0, rate)}, rate);

    t.install_file(cmd::LoadSingle{audio, Engine::for_single(audio, 0)});
    t.set_region(0.0, 0.5);
    t.set_loop_enabled(false);
    t.toggle_play_pause();
    // Nothing has rendered yet, so the Play is unapplied, and the Transport still reports playing.
    t.sync();
    EXPECT_TRUE(t.playing());

    // Each block is 480 frames, 10 ms at 48 kHz. The 0.5 s region needs about 50 blocks, and the
    // loop allows 60.
    std::vector<float> buf(480);
    const std::span<float> views[] = {buf};
    double last = -1.0;
    for (int i = 0; i < 60 && t.playing(); ++i) {
        scheduler.render(views, buf.size());
        t.sync();
        if (t.playing()) {
            EXPECT_GE(t.position(), last);
            last = t.position();
        }
    }
    // With loop off, the scheduler stops at the region end, and the cursor follows it back to
    // region start 0.
    EXPECT_FALSE(t.playing());
    EXPECT_EQ(t.position(), 0.0);
    // A last position past 0.3 shows the cursor followed playback well into the 0.5 s region.
    EXPECT_GT(last, 0.3);
}

// The practice settings each push their one command. The speed follows the trainer only from
// records that have its latest command applied: an older one would pull it back for a frame,
// and a save then would store a speed that is not playing.
TEST(Transport, TheSpeedFollowsOnlyRecordsThatHaveTheTrainerApplied) {
    Bench b;
    b.t.set_count_in(true, 3, 96.0);
    b.t.set_trainer({true, 2.0, 100.0, 5.0, 2, true});
    EXPECT_EQ(b.drain(), (Lines{"SetCountIn true 3 96", "SetTrainer true 2 100 5 2 true"}));
    EXPECT_TRUE(b.t.count_in_enabled());
    EXPECT_EQ(b.t.count_in_beats(), 3u);
    // Turning the trainer on sets the mirrored speed to 5.0, and no published record has changed
    // it yet.
    EXPECT_EQ(b.t.speed(), 5.0) << "the start speed, as the audio thread keeps it";

    // Publishes a record with how many trainer commands the audio thread has applied, whether the
    // trainer is on, and its speed. Then syncs and returns the speed the Transport now shows.
    auto published = [&](std::uint64_t commands, bool on, double speed) {
        Progress p;
        p.trainer_commands = commands;
        p.trainer_on = on;
        p.speed = speed;
        b.shared->publish_progress(p);
        b.t.sync();
        return b.t.speed();
    };
    // Zero applied trainer commands is older than the one sent, so speed 100 is ignored.
    EXPECT_EQ(published(0, false, 100.0), 5.0) << "before the trainer was applied";
    EXPECT_EQ(published(1, true, 5.0), 5.0);
    EXPECT_EQ(published(1, true, 10.0), 10.0) << "a rung up";

    // Turning the trainer off is the second trainer command. Records that count only one are
    // ignored from then on.
    b.t.set_trainer({false, 2.0, 100.0, 5.0, 2, true});
    EXPECT_EQ(b.t.speed(), 10.0);
    EXPECT_EQ(published(1, true, 15.0), 10.0) << "the stop not yet applied";
    // The record that counts the stop is taken once; after that, the published speed is no longer
    // followed.
    EXPECT_EQ(published(2, false, 15.0), 15.0) << "where the trainer left it";
    EXPECT_EQ(published(2, false, 40.0), 15.0) << "no longer following";
    EXPECT_EQ(b.t.settings().speed, 15.0);
}

} // namespace
} // namespace pel
