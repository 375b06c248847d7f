/*
 * Checks the keyboard shortcut layer in two stages. `match` takes the presses seen in one frame,
 * each a key with its modifiers, plus whether a text field has focus, and returns the actions to
 * run and a consumed flag per press. `apply` runs actions on a `Transport` and returns `Requests`
 * for what the transport cannot do itself, such as opening a file or the url sheet. The
 * transport's audio commands are read back as strings through the rig's `drain`, so each test
 * compares exactly what reached the audio side. The number passed to `apply` acts as the speed
 * step, as the clamping cases show.
 */
#include "transport_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pel/ui/frame/shortcuts.hpp>
#include <vector>

namespace pel::ui::shortcuts {
namespace {

using test::Rig;
using testing::ElementsAre;
using testing::IsEmpty;

// Modifier sets for the cases. Designated initialisers leave any unnamed modifier false.
constexpr Modifiers none{};
constexpr Modifiers ctrl{.ctrl = true};
constexpr Modifiers shift{.shift = true};
constexpr Modifiers alt{.alt = true};
constexpr Modifiers ctrl_shift{.ctrl = true, .shift = true};

// Rules the table fixes: Shift or Alt on top of a plain shortcut is ignored, but Ctrl makes it a
// different press. In a text field, plain letters, digits, minus, brackets and arrows are left for
// typing, while Space and Ctrl shortcuts still fire.
TEST(ShortcutMatching, OnePressAgainstTheTable) {
    struct Case {
        const char* name;
        Press press;
        bool text_field_focused;
        std::vector<Action> expect;
    };
    const Case cases[] = {
        {"space", {Key::Space, none}, false, {Action::TogglePlayPause}},
        {"shift+space still plays", {Key::Space, shift}, false, {Action::TogglePlayPause}},
        {"ctrl+space does nothing", {Key::Space, ctrl}, false, {}},
        {"space in a text field", {Key::Space, none}, true, {Action::TogglePlayPause}},
        {"h", {Key::H, none}, false, {Action::ToggleHold}},
        {"h in a text field types", {Key::H, none}, true, {}},
        {"alt+h ignores alt", {Key::H, alt}, false, {Action::ToggleHold}},
        {"ctrl+h is not h", {Key::H, ctrl}, false, {}},
        {"0", {Key::Digit0, none}, false, {Action::GoToRegionStart}},
        {"0 in a text field types", {Key::Digit0, none}, true, {}},
        {"ctrl+shift+o opens only the url sheet",
         {Key::O, ctrl_shift},
         false,
         {Action::OpenUrlSheet}},
        {"ctrl+o opens only the file dialog", {Key::O, ctrl}, false, {Action::OpenFile}},
        {"ctrl+o works in a text field", {Key::O, ctrl}, true, {Action::OpenFile}},
        {"plain o is nothing", {Key::O, none}, false, {}},
        {"shift+o is nothing", {Key::O, shift}, false, {}},
        {"right", {Key::Right, none}, false, {Action::StepForward}},
        {"left", {Key::Left, none}, false, {Action::StepBack}},
        {"shift+left ignores shift", {Key::Left, shift}, false, {Action::StepBack}},
        {"ctrl+left is nothing", {Key::Left, ctrl}, false, {}},
        {"up", {Key::Up, none}, false, {Action::SpeedUp}},
        {"down", {Key::Down, none}, false, {Action::SpeedDown}},
        {"ctrl+up changes only the pitch", {Key::Up, ctrl}, false, {Action::PitchUp}},
        {"ctrl+down changes only the pitch", {Key::Down, ctrl}, false, {Action::PitchDown}},
        {"up in a text field", {Key::Up, none}, true, {}},
        {"ctrl+up in a text field", {Key::Up, ctrl}, true, {Action::PitchUp}},
        {"ctrl+l", {Key::L, ctrl}, false, {Action::ToggleLoop}},
        {"l", {Key::L, none}, false, {}},
        {"ctrl+r", {Key::R, ctrl}, false, {Action::StopAndReset}},
        {"ctrl+shift+r ignores shift", {Key::R, ctrl_shift}, false, {Action::StopAndReset}},
        {"other key", {Key::Other, none}, false, {}},
        {"a", {Key::A, none}, false, {Action::RegionStartAtCursor}},
        {"b", {Key::B, none}, false, {Action::RegionEndAtCursor}},
        {"a in a text field types", {Key::A, none}, true, {}},
        {"ctrl+a is select-all, not a region", {Key::A, ctrl}, false, {}},
        {"shift+b ignores shift", {Key::B, shift}, false, {Action::RegionEndAtCursor}},
        {"plus", {Key::Plus, none}, false, {Action::ZoomIn}},
        {"shift+= is plus", {Key::Plus, shift}, false, {Action::ZoomIn}},
        {"minus", {Key::Minus, none}, false, {Action::ZoomOut}},
        {"minus in a text field types", {Key::Minus, none}, true, {}},
        {"ctrl+minus is nothing", {Key::Minus, ctrl}, false, {}},
        {"f", {Key::F, none}, false, {Action::FitRegion}},
        {"f in a text field types", {Key::F, none}, true, {}},
        {"m", {Key::M, none}, false, {Action::AddMarker}},
        {"m in a text field types", {Key::M, none}, true, {}},
        {"ctrl+m is nothing", {Key::M, ctrl}, false, {}},
        {"[", {Key::LeftBracket, none}, false, {Action::PreviousMarker}},
        {"shift+[ ignores shift", {Key::LeftBracket, shift}, false, {Action::PreviousMarker}},
        {"]", {Key::RightBracket, none}, false, {Action::NextMarker}},
        {"] in a text field types", {Key::RightBracket, none}, true, {}},
        {"t taps the tempo", {Key::T, none}, false, {Action::TapTempo}},
        {"t in a text field types", {Key::T, none}, true, {}},
        {"ctrl+t is nothing", {Key::T, ctrl}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `match` takes a frame's presses as a sequence, here a single one.
        const Press presses[] = {c.press};
        const Matched m = match(presses, c.text_field_focused);
        EXPECT_EQ(m.actions, c.expect);
        // A press is consumed only when it produced an action, so unmatched keys still reach the
        // focused widget.
        EXPECT_EQ(m.consumed[0], !c.expect.empty()) << "only matched presses are consumed";
    }
}

TEST(ShortcutMatching, SeveralPressesInOneFrame) {
    // Both zeros (main row and keypad) fire the shortcut once and are both consumed.
    {
        // Two presses that map to the same key and modifiers fire the action once, and both are
        // consumed.
        const Press p[] = {{Key::Digit0, none}, {Key::Digit0, none}};
        const Matched m = match(p, false);
        EXPECT_THAT(m.actions, ElementsAre(Action::GoToRegionStart));
        EXPECT_THAT(m.consumed, ElementsAre(true, true));
    }
    // Up and Down together: both steps, up first, in table order whatever the press order.
    {
        // Actions come out in table order, not in press order.
        const Press p[] = {{Key::Down, none}, {Key::Up, none}};
        EXPECT_THAT(match(p, false).actions, ElementsAre(Action::SpeedUp, Action::SpeedDown));
    }
    // In a text field, Space is taken and H stays in the input for the field.
    {
        const Press p[] = {{Key::H, none}, {Key::Space, none}};
        const Matched m = match(p, true);
        EXPECT_THAT(m.actions, ElementsAre(Action::TogglePlayPause));
        // H is left unconsumed, so the text field still receives it.
        EXPECT_THAT(m.consumed, ElementsAre(false, true));
    }
}

TEST(ShortcutActions, SpeedAndPitchStepsAreClamped) {
    Rig rig(100, 0, 100);
    // With a step of 5, 298 goes to 303 and is clamped at 300. A second step at 300 still pushes
    // "SetSpeed 300".
    rig.t.set_speed(298);
    rig.drain();
    apply(std::vector{Action::SpeedUp}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_EQ(rig.t.speed(), 300);
    apply(std::vector{Action::SpeedUp}, rig.t, 5, PitchUnit::Semitones);
    // Unchanged targets push the same value again.
    EXPECT_THAT(rig.drain(), ElementsAre("SetSpeed 300", "SetSpeed 300"));
    // Down from 7 would give 2, which is clamped to 5.
    rig.t.set_speed(7);
    rig.drain();
    apply(std::vector{Action::SpeedDown}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_EQ(rig.t.speed(), 5);
    EXPECT_THAT(rig.drain(), ElementsAre("SetSpeed 5"));

    // A semitone step is 100 cents: 1150 would become 1250 and is clamped at 1200. In cents the
    // step is 1 (10 to 11). Two semitone steps down give -89, then -189.
    rig.t.set_pitch(1150);
    rig.drain();
    apply(std::vector{Action::PitchUp}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_EQ(rig.t.pitch(), 1200);
    EXPECT_THAT(rig.drain(), ElementsAre("SetPitchCents 1200"));
    rig.t.set_pitch(10);
    rig.drain();
    apply(std::vector{Action::PitchUp}, rig.t, 5, PitchUnit::Cents);
    EXPECT_EQ(rig.t.pitch(), 11);
    apply(std::vector{Action::PitchDown, Action::PitchDown}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_EQ(rig.t.pitch(), -189);
    EXPECT_THAT(rig.drain(),
                ElementsAre("SetPitchCents 11", "SetPitchCents -89", "SetPitchCents -189"));
}

TEST(ShortcutActions, ArrowsMoveTheCursorWithinTheRegion) {
    Rig rig(100, 10, 20);
    // Seek steps are given in milliseconds: 1000 from 19.6 would pass the region end of 20 and is
    // clamped there, with no restart.
    rig.t.set_seek_step_ms(1000);
    rig.play_from(19.6);
    apply(std::vector{Action::StepForward}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_DOUBLE_EQ(rig.t.position(), 20);
    EXPECT_THAT(rig.drain(), IsEmpty()) << "at the region end playback is not restarted";

    rig.t.set_seek_step_ms(3000);
    // 3000 ms back from 20 is 17, inside the region. Since it is playing, the region is resent and
    // playback restarts there.
    apply(std::vector{Action::StepBack}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_DOUBLE_EQ(rig.t.position(), 17);
    EXPECT_THAT(rig.drain(), ElementsAre("SetRegion 10 20", "Play 17"));

    rig.t.toggle_play_pause(); // paused
    // Paused at 5, before the region: 5 - 3 is 2, which is clamped to the region start of 10, and
    // nothing is sent.
    rig.t.seek(5);
    rig.drain();
    apply(std::vector{Action::StepBack}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_DOUBLE_EQ(rig.t.position(), 10);
    EXPECT_THAT(rig.drain(), IsEmpty());
}

TEST(ShortcutActions, LoopToggleWhilePlayingKeepsPlaying) {
    Rig rig(100, 10, 20);
    rig.play_from(10);
    // Turning looping off while playing only sends the loop flag; playback goes on.
    apply(std::vector{Action::ToggleLoop}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_FALSE(rig.t.loop_enabled());
    EXPECT_TRUE(rig.t.playing());
    EXPECT_THAT(rig.drain(), ElementsAre("SetLoop false"));
}

TEST(ShortcutActions, PlayHoldGoToStartStopAndRequests) {
    Rig rig(100, 10, 20);
    rig.t.seek(12);
    // Starting playback from 12 sends hold off, the region, then Play at the cursor.
    apply(std::vector{Action::TogglePlayPause}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_THAT(rig.drain(), ElementsAre("SetHold false 0 0", "SetRegion 10 20", "Play 12"));

    apply(std::vector{Action::GoToRegionStart}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_THAT(rig.drain(), ElementsAre("SetRegion 10 20", "Play 10"));

    // Seeking while playing restarts there; that output is drained so the hold toggle's commands
    // are checked alone.
    rig.t.seek(11); // while playing: restarts there
    rig.drain();
    apply(std::vector{Action::ToggleHold}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_TRUE(rig.t.hold_enabled());
    EXPECT_THAT(rig.drain(), ElementsAre("SetHold true 11 0.08", "Play 11"));

    // Stop resets the cursor to the region start (10) and sends only "Stop".
    apply(std::vector{Action::StopAndReset}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_FALSE(rig.t.playing());
    EXPECT_DOUBLE_EQ(rig.t.position(), 10);
    EXPECT_THAT(rig.drain(), ElementsAre("Stop"));

    // File and url requests come back as flags in `Requests` and send nothing to the audio side.
    const Requests r = apply(std::vector{Action::OpenUrlSheet}, rig.t, 5, PitchUnit::Semitones);
    EXPECT_TRUE(r.open_url_sheet);
    EXPECT_FALSE(r.open_file);
    EXPECT_TRUE(apply(std::vector{Action::OpenFile}, rig.t, 5, PitchUnit::Semitones).open_file);
    EXPECT_THAT(rig.drain(), IsEmpty());
}

} // namespace
} // namespace pel::ui::shortcuts
