/*
 * Checks the rules behind the practice controls (speed, pitch, EQ, loop delay, hold window and
 * cursor jumps) and the commands Transport queues when they are applied. The pure rule functions
 * are called with numbers and their results compared directly. Transport cases use test::Rig: its
 * t is the Transport, and its drain empties the queue and returns the commands as strings such as
 * "SetSpeed 85". A rig is built with a track length and a region, so Rig(100, 10, 20) gives a
 * 10–20 s region on a 100 s track. Tests drain after setup so only the call under test is counted.
 */
#include "transport_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <pel/ui/frame/practice_rules.hpp>

namespace pel::ui {
namespace {

using test::Rig;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr double inf = std::numeric_limits<double>::infinity();

// stepped adds the step and clamps to 5..300: 298 + 5 gives 300, not 303, and 7 − 5 gives 5, not
// 2.
TEST(SpeedRules, StepsStayWithinFiveAndThreeHundred) {
    EXPECT_EQ(speed::stepped(298, 5), 300);
    EXPECT_EQ(speed::stepped(300, 5), 300);
    EXPECT_EQ(speed::stepped(7, -5), 5);
    EXPECT_EQ(speed::stepped(100, -25), 75);
    EXPECT_EQ(speed::stepped(100, 7), 107); // a custom step
}

TEST(SpeedRules, TypedEntryIsRelativeToTheValueShownWhenClicked) {
    // The field showed 80 when clicked, whatever the speed is by the time it commits.
    EXPECT_EQ(speed::typed("+10", 80), 90);
    EXPECT_EQ(speed::typed("-10", 80), 70);
    // A percent entry is absolute: 50% means 50, whatever the shown 80.
    EXPECT_EQ(speed::typed("50%", 80), 50);
    // Text that does not parse, or empty text, gives nullopt rather than a speed.
    EXPECT_EQ(speed::typed("abc", 80), std::nullopt);
    EXPECT_EQ(speed::typed("", 80), std::nullopt);
}

TEST(SpeedRules, DisplayAndStepMenu) {
    // display drops a zero fraction but keeps a half: 75, 72.5, 100.
    EXPECT_EQ(speed::display(75), "75");
    EXPECT_EQ(speed::display(72.5), "72.5");
    EXPECT_EQ(speed::display(100), "100");

    struct Case {
        bool chosen;
        double step;
        bool custom;
        const char* label;
    };
    // The label is Custom whenever the chosen flag is set, or when the step is none of the presets
    // shown here (1, 5, 25).
    const Case cases[] = {
        {false, 5, false, "5%"},      {false, 1, false, "1%"},
        {false, 25, false, "25%"},    {true, 5, true, "Custom"}, // chosen, even on a preset value
        {false, 7, true, "Custom"}, // restored step 7 with the flag clear
        {false, 2.5, true, "Custom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chosen << " " << c.step);
        EXPECT_EQ(speed::custom_mode(c.chosen, c.step), c.custom);
        EXPECT_EQ(speed::step_label(c.chosen, c.step), c.label);
    }
}

TEST(SpeedRules, CustomStepIsANumberFromOneToHundred) {
    struct Case {
        const char* text;
        std::optional<double> expect;
    };
    // Text is trimmed and clamped to 1..100: 250 → 100, 0.5 and −3 → 1, and the infinities go to
    // the nearer bound. nan, empty text, letters and a percent sign give nullopt.
    const Case cases[] = {
        {"7", 7},           {" 12.5 ", 12.5},      {"250", 100},          {"0.5", 1},
        {"-3", 1},          {"inf", 100},          {"-infinity", 1},      {"abc", std::nullopt},
        {"", std::nullopt}, {"nan", std::nullopt}, {"NaN", std::nullopt}, {"5%", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(speed::typed_custom_step(c.text), c.expect);
    }
}

TEST(SpeedRules, ResetOnlyAwayFromHundred) {
    // Reset is offered only away from the neutral value: 100 for speed, 0 cents for pitch.
    EXPECT_FALSE(speed::reset_enabled(100));
    EXPECT_TRUE(speed::reset_enabled(99.5));
    EXPECT_FALSE(pitch::reset_enabled(0));
    EXPECT_TRUE(pitch::reset_enabled(-1));
}

TEST(SpeedRules, SettingWritesTheMirrorAndPushesOnce) {
    Rig rig(10, 0, 10);
    // set_speed changes the value the UI reads at once and queues exactly one SetSpeed.
    rig.t.set_speed(85);
    EXPECT_EQ(rig.t.speed(), 85);
    EXPECT_THAT(rig.drain(), ElementsAre("SetSpeed 85"));
}

TEST(PitchRules, StepsFollowTheUnitAndStopAtTwelveSemitones) {
    struct Case {
        double cents;
        PitchUnit unit;
        int direction;
        double expect;
    };
    // Cents step by 1 and semitones by 100 cents, both clamped to ±1200. 1150 + 100 would be 1250,
    // so it stops at 1200, and 50 − 1 gives 49.
    const Case cases[] = {
        {1199, PitchUnit::Cents, +1, 1200},       {1200, PitchUnit::Cents, +1, 1200},
        {1150, PitchUnit::Semitones, +1, 1200},   {0, PitchUnit::Semitones, +1, 100},
        {-1150, PitchUnit::Semitones, -1, -1200}, {-1200, PitchUnit::Cents, -1, -1200},
        {50, PitchUnit::Cents, -1, 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cents << " " << c.direction);
        EXPECT_EQ(pitch::stepped(c.cents, c.unit, c.direction), c.expect);
    }
}

TEST(PitchRules, TypedEntryAndEchoRow) {
    // Semitone entries are scaled by 100 and added to the current cents, so −2 from 300 gives 100.
    // In cents, +2 adds just 2.
    EXPECT_EQ(pitch::typed("+2", 0, PitchUnit::Semitones), 200);
    EXPECT_EQ(pitch::typed("-2", 300, PitchUnit::Semitones), 100);
    EXPECT_EQ(pitch::typed("+2", 0, PitchUnit::Cents), 2);
    EXPECT_EQ(pitch::typed("5%", 0, PitchUnit::Semitones), std::nullopt);

    // The echo row gives the value in the other unit and is absent at 0. In semitone mode, 150
    // cents echo as "+150 cents".
    EXPECT_EQ(pitch::echo(0, PitchUnit::Semitones), std::nullopt);
    EXPECT_EQ(pitch::echo(0, PitchUnit::Cents), std::nullopt);
    EXPECT_EQ(pitch::echo(150, PitchUnit::Semitones), "= +150 cents");
    // +300 cents after switching to cents: the field reads +300, the echo +3 semitones.
    EXPECT_EQ(pitch::echo(300, PitchUnit::Cents), "= +3 semitones");
    EXPECT_EQ(pitch::echo(-150, PitchUnit::Cents), "= -1.5 semitones");
}

TEST(EqRules, GainsSnapToHalfDecibelsWithinTwelve) {
    struct Case {
        double in, snapped;
        const char* text;
    };
    // Gains snap to the nearest 0.5 dB, with halves rounding away from zero (0.25 → 0.5, −0.25 →
    // −0.5, ±0.2 → 0), then clamp to ±12. gain_text snaps the raw input too and prints it without
    // a trailing .0.
    const Case cases[] = {
        {3.3, 3.5, "3.5"},  {-0.25, -0.5, "-0.5"}, {0.2, 0, "0"},     {-0.2, 0, "0"},
        {0.25, 0.5, "0.5"}, {-3, -3, "-3"},        {1.5, 1.5, "1.5"}, {-2.5, -2.5, "-2.5"},
        {12.4, 12, "12"},   {40, 12, "12"},        {-99, -12, "-12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(eq::snap_gain(c.in), c.snapped);
        EXPECT_EQ(eq::gain_text(c.in), c.text);
    }
}

TEST(EqRules, BandLabels) {
    std::vector<std::string> labels;
    for (double hz : eq::band_hz)
        labels.push_back(eq::band_label(hz));
    // Thousands are shortened with k.
    EXPECT_THAT(labels, ElementsAre("60", "250", "1k", "4k", "12k"));
}

TEST(EqRules, ResetFlattensEveryBandInOrder) {
    Rig rig;
    EXPECT_FALSE(eq::reset_enabled(rig.t.eq_gains()));
    // set_band snaps before it stores and pushes (3.3 → 3.5, −7.76 → −8). Index 5 lies past bands
    // 0..4, so it changes and pushes nothing.
    eq::set_band(rig.t, 1, 3.3);
    eq::set_band(rig.t, 4, -7.76);
    eq::set_band(rig.t, 5, 3); // no such band: nothing
    EXPECT_EQ(rig.t.eq_gains()[1], 3.5);
    EXPECT_EQ(rig.t.eq_gains()[4], -8);
    EXPECT_TRUE(eq::reset_enabled(rig.t.eq_gains()));
    EXPECT_THAT(rig.drain(), ElementsAre("SetEqBand 1 3.5", "SetEqBand 4 -8"));

    // reset_eq pushes all five bands in index order, even those already at 0.
    rig.t.reset_eq();
    EXPECT_FALSE(eq::reset_enabled(rig.t.eq_gains()));
    EXPECT_THAT(rig.drain(), ElementsAre("SetEqBand 0 0", "SetEqBand 1 0", "SetEqBand 2 0",
                                         "SetEqBand 3 0", "SetEqBand 4 0"));
}

TEST(EqRules, SwitchingOffKeepsTheGains) {
    Rig rig;
    rig.t.set_eq_enabled(true);
    eq::set_band(rig.t, 2, -3);
    // Switching EQ off and on pushes only the flag. The band gains are kept and are not sent
    // again.
    rig.t.set_eq_enabled(false);
    rig.t.set_eq_enabled(true);
    EXPECT_EQ(rig.t.eq_gains()[2], -3);
    EXPECT_THAT(rig.drain(), ElementsAre("SetEqEnabled true", "SetEqBand 2 -3",
                                         "SetEqEnabled false", "SetEqEnabled true"));
}

TEST(LoopRules, DelayPartsCombineWithoutCarrying) {
    Rig rig;
    // Each part change pushes the combined delay in seconds: 2 s, then 2 + 0.5 = 2.5.
    loop::set_delay_seconds(rig.t, 2);
    loop::set_delay_milliseconds(rig.t, 500);
    EXPECT_THAT(rig.drain(), ElementsAre("SetLoopDelay 2", "SetLoopDelay 2.5"));
    loop::set_delay_milliseconds(rig.t, 999);
    // Milliseconds never carry into seconds: 999 s and 999 ms give 999.999, and both fields stay
    // at 999.
    loop::set_delay_seconds(rig.t, 999);
    EXPECT_EQ(rig.t.loop_delay_seconds(), 999);
    EXPECT_EQ(rig.t.loop_delay_milliseconds(), 999);
    EXPECT_THAT(rig.drain(), ElementsAre("SetLoopDelay 2.999", "SetLoopDelay 999.999"));
    rig.t.set_loop_enabled(false);
    EXPECT_FALSE(rig.t.loop_enabled());
    EXPECT_THAT(rig.drain(), ElementsAre("SetLoop false"));
}

TEST(HoldRules, StepStartsStayInsideTheTrack) {
    struct Case {
        double start, window_s;
        bool forward;
        double expect;
        double duration = 10.0;
    };
    // A step moves the start by one window and keeps it within 0..length − window. 0.05 − 0.1
    // becomes 0, and 9.85 + 0.1 = 9.95 becomes 9.9. A 2 s window on a 1 s track clamps to 0.
    const Case cases[] = {
        {0.05, 0.1, false, 0.0},
        {1.0, 0.1, false, 0.9},
        {9.85, 0.1, true, 9.9},
        {1.0, 0.1, true, 1.1},
        // A window longer than the track never starts before 0.
        {0.0, 2.0, true, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.forward ? " forward" : " back"));
        Rig rig(c.duration, 0, c.duration);
        rig.t.set_hold_window_ms(static_cast<std::int64_t>(c.window_s * 1000));
        rig.t.seek(c.start);
        rig.t.toggle_hold();
        c.forward ? rig.t.hold_step_forward() : rig.t.hold_step_back();
        EXPECT_DOUBLE_EQ(rig.t.hold_start(), c.expect);
    }
}

TEST(HoldRules, StepWhilePausedStartsPlaybackAtTheNewWindow) {
    Rig rig(10, 0, 10);
    rig.t.set_hold_window_ms(100);
    rig.t.seek(9.85);
    rig.t.toggle_hold();
    rig.t.toggle_play_pause(); // paused
    rig.drain();
    // Stepping while paused pushes the moved window (start 9.9, length 0.1 s), then a Play at its
    // start.
    rig.t.hold_step_forward();
    EXPECT_DOUBLE_EQ(rig.t.hold_start(), 9.9);
    EXPECT_TRUE(rig.t.playing());
    EXPECT_THAT(rig.drain(), ElementsAre("SetHold true 9.9 0.1", "Play 9.9"));
    rig.t.sync(); // the audio thread has not applied it yet: still playing
    EXPECT_TRUE(rig.t.playing());

    rig.t.seek(0.05); // the window moves to 0.05 and plays
    rig.drain();
    // From 0.05, a back step clamps to 0 and again plays from there.
    rig.t.hold_step_back();
    EXPECT_THAT(rig.drain(), ElementsAre("SetHold true 0 0.1", "Play 0"));
}

TEST(HoldRules, StepButtonsDoNothingWhileHoldIsOff) {
    Rig rig(10, 0, 10);
    rig.t.seek(3);
    rig.t.toggle_hold(); // the window at 3
    rig.t.toggle_play_pause();
    rig.t.toggle_hold(); // off again, paused
    rig.drain();
    // With hold off, both steps are ignored: the start stays at 3, nothing plays and nothing is
    // pushed.
    rig.t.hold_step_forward();
    rig.t.hold_step_back();
    EXPECT_EQ(rig.t.hold_start(), 3);
    EXPECT_FALSE(rig.t.playing());
    EXPECT_THAT(rig.drain(), IsEmpty());
}

TEST(HoldRules, WindowLengthIsClampedAndSentOnlyWhileHoldIsOn) {
    Rig rig(10, 0, 10);
    // The window length is clamped to 20..2000 ms. While hold is off, a change is stored but not
    // pushed.
    hold::set_window(rig.t, 5);
    EXPECT_EQ(rig.t.hold_window_ms(), 20);
    hold::set_window(rig.t, 2500);
    EXPECT_EQ(rig.t.hold_window_ms(), 2000);
    EXPECT_THAT(rig.drain(), IsEmpty());

    rig.t.seek(4);
    rig.t.toggle_hold(); // the window at 4
    rig.t.toggle_play_pause();
    rig.drain();
    // With hold on, the new length goes out in seconds (250 ms → 0.25), and the start is
    // unchanged.
    hold::set_window(rig.t, 250);
    EXPECT_EQ(rig.t.hold_start(), 4);
    EXPECT_FALSE(rig.t.playing()); // resizing never restarts playback
    EXPECT_THAT(rig.drain(), ElementsAre("SetHold true 4 0.25"));
}

TEST(CursorJumps, StepForwardStopsAtTheRegionEndWithoutRestarting) {
    Rig rig(100, 10, 20);
    // From 19.6 a step would pass the region end, so the cursor stops at 20, nothing is pushed and
    // playback is not restarted.
    rig.play_from(19.6);
    rig.t.step_forward();
    EXPECT_DOUBLE_EQ(rig.t.position(), 20);
    EXPECT_THAT(rig.drain(), IsEmpty());

    rig.play_from(12);
    // Inside the region, a step moves 1 s ahead (12 → 13). While playing, it sends the region
    // again and then plays from there.
    rig.t.step_forward();
    EXPECT_DOUBLE_EQ(rig.t.position(), 13);
    EXPECT_THAT(rig.drain(), ElementsAre("SetRegion 10 20", "Play 13"));
}

TEST(CursorJumps, StepBackStopsAtTheRegionStart) {
    Rig rig(100, 10, 20);
    rig.t.seek(4); // before the region
    // From before the region, a step back lands on the region start, 10, not on 3.
    rig.t.step_back();
    EXPECT_DOUBLE_EQ(rig.t.position(), 10);
    EXPECT_THAT(rig.drain(), IsEmpty()); // paused: only the cursor moves
}

TEST(CursorJumps, GoToStartAndStop) {
    Rig rig(100, 10, 20);
    rig.t.seek(15);
    rig.t.go_to_region_start();
    EXPECT_DOUBLE_EQ(rig.t.position(), 10);
    EXPECT_THAT(rig.drain(), IsEmpty());

    rig.play_from(15);
    rig.t.go_to_region_start();
    // While playing, the jump restarts playback: the region first, then a Play at 10.
    EXPECT_THAT(rig.drain(), ElementsAre("SetRegion 10 20", "Play 10"));

    rig.t.seek(17);
    rig.drain();
    // stop pauses, returns the cursor to the region start and queues a single Stop.
    rig.t.stop();
    EXPECT_FALSE(rig.t.playing());
    EXPECT_DOUBLE_EQ(rig.t.position(), 10);
    EXPECT_THAT(rig.drain(), ElementsAre("Stop"));
}

} // namespace
} // namespace pel::ui
