// Practice flows through the real main window frame: keys, clicks and drags on a loaded file,
// with the commands they push and the settings file they write.
#include "app_frame.hpp"
#include "transport_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pel::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppRig;
using test::ChooserStub;
using test::Kind;
using test::describe;
using test::find_text;
using test::Media;
using testing::ElementsAre;
using testing::IsEmpty;

// Turns each queued command into its text form with describe, so a whole drain can be matched with
// ElementsAre against strings such as "SetSpeed 110".
std::vector<std::string> described(const std::vector<AudioCommand>& cmds) {
    std::vector<std::string> out;
    for (const AudioCommand& c : cmds)
        out.push_back(describe(c));
    return out;
}

// Loaded, past the start-up redraws, with nothing left in the queue.
void ready(AppRig& rig, const fs::path& file) {
    rig.open(file, false);
    for (int i = 0; i < 4; ++i)
        rig.frame();
    // Throws away the commands the load queued, so each test's later drains hold only what its own
    // input caused.
    rig.drain();
}

// Clicks the speed field (it shows "100" at first) and checks that it is being edited.
void edit_speed_field(AppRig& rig) {
    rig.click("100");
    // An ASSERT leaves only this helper and the calling test keeps running, so a missed click also
    // shows up as failures in the caller's own checks.
    ASSERT_TRUE(rig.state().speed_field.editing) << "the click did not land on the speed field";
    // WantTextInput is Dear ImGui's own flag for a focused text field, which the focused-field
    // tests below rely on.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
}

TEST(PracticeFlow, SpeedChangesInQuickSuccessionAreWrittenOnceAfterTheLast) {
    Media m;
    AppRig rig;
    // The app reads time from rig.clock, so the test moves time by assignment and checks the save
    // delay to the millisecond without waiting.
    const persistence::Clock::time_point t0 = persistence::Clock::now();
    rig.clock = t0;
    ready(rig, m.a);
    const fs::path file = rig.store() / "settings.json";
    ASSERT_FALSE(fs::exists(file));

    // Three Up taps at 0, 100 and 200 ms, each adding the default step of 5: 100 → 105 → 110 →
    // 115.
    for (int i = 0; i < 3; ++i) {
        rig.clock = t0 + i * 100ms;
        rig.tap(SDL_SCANCODE_UP);
    }
    EXPECT_EQ(rig.transport().speed(), 115.0);
    // repaint.after holds the delay the frame asks to be woken after. With the last change at 200
    // ms, the save is due at 200 + 300 = 500 ms after t0.
    ASSERT_TRUE(rig.repaint.after);
    EXPECT_EQ(*rig.repaint.after, 300ms) << "the wake counts from the last change";

    // 300 ms after the first change is too early: each change restarts the delay.
    for (auto at : {300ms, 499ms}) {
        rig.clock = t0 + at;
        rig.frame();
        // Each check comes after flush, so a file that is still missing means no save was made
        // yet.
        rig.app.persistence.flush();
        EXPECT_FALSE(fs::exists(file)) << at.count() << " ms";
    }
    // 500 ms is exactly the deadline: the save fires at it, not only after it.
    rig.clock = t0 + 500ms;
    rig.frame();
    rig.app.persistence.flush();
    ASSERT_TRUE(fs::exists(file));
    const auto saved = rig.app.persistence.settings.load(m.a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->speed, 115.0);
    // After the write the deadline is cleared and no wake is requested, so an idle app schedules
    // no further redraws for saving.
    EXPECT_FALSE(rig.state().save_deadline);
    EXPECT_FALSE(rig.repaint.after);

    // Nothing further is written while nothing changes.
    fs::remove(file);
    for (auto at : {600ms, 900ms, 5000ms}) {
        rig.clock = t0 + at;
        rig.frame();
    }
    rig.app.persistence.flush();
    EXPECT_FALSE(fs::exists(file));
}

TEST(PracticeFlow, WaveformClickWhilePlayingRestartsThere) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    rig.tap(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(rig.transport().playing());
    // The drain clears the Play that Space queued, so the click's commands are read on their own.
    rig.drain();

    const test::Box strip = rig.strip();
    // at_time maps a time to a point in the strip for a track of the given length: 1.0 s on the 2
    // s file is its midpoint.
    rig.click_at(AppRig::at_time(strip, 1.0, 2.0));
    const auto cmds = rig.drain();
    // While playing, a click sends the region first (here the whole 0–2 s file), then a Play at
    // the clicked time.
    ASSERT_THAT(test::kinds(cmds),
                ElementsAre(Kind{"SetRegion"}, Kind{"Play"}));
    EXPECT_EQ(std::get<cmd::SetRegion>(cmds[0]).start, 0.0);
    EXPECT_EQ(std::get<cmd::SetRegion>(cmds[0]).end, 2.0);
    EXPECT_NEAR(std::get<cmd::Play>(cmds[1]).position, 1.0, 0.01);
    EXPECT_TRUE(rig.transport().playing());

    // Paused, a click moves only the cursor.
    rig.tap(SDL_SCANCODE_SPACE);
    rig.drain();
    rig.click_at(AppRig::at_time(strip, 0.5, 2.0));
    // Paused, the cursor moves to 0.5 s and the audio thread is sent nothing.
    EXPECT_NEAR(rig.transport().position(), 0.5, 0.01);
    EXPECT_THAT(rig.drain(), IsEmpty());
}

TEST(PracticeFlow, RightToLeftDragOnTheWaveformDrawsTheRegion) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    const test::Box strip = rig.strip();
    // The drag is pressed at 1.5 s and released at 0.5 s. The region comes out ordered low to
    // high, whichever way the drag runs.
    rig.drag(AppRig::at_time(strip, 1.5, 2.0), AppRig::at_time(strip, 0.5, 2.0));

    const Transport& t = rig.transport();
    EXPECT_NEAR(t.region_start(), 0.5, 0.01);
    EXPECT_NEAR(t.region_end(), 1.5, 0.01);
    EXPECT_FALSE(rig.state().waveform_drag) << "the gesture ends with the release";
    EXPECT_EQ(t.position(), 0.0) << "a drag does not seek";
    EXPECT_FALSE(t.playing());
    const auto cmds = rig.drain();
    ASSERT_FALSE(cmds.empty());
    // A drag may send several SetRegion commands as it moves. Every one must be a SetRegion, never
    // a Play, and only the last must match the final region.
    for (const AudioCommand& c : cmds)
        EXPECT_EQ(command_name(c), Kind{"SetRegion"}) << describe(c);
    EXPECT_EQ(std::get<cmd::SetRegion>(cmds.back()).start, t.region_start());
    EXPECT_EQ(std::get<cmd::SetRegion>(cmds.back()).end, t.region_end());
}

TEST(PracticeFlow, PlusTenTypedIntoTheSpeedFieldAddsToTheShownSpeed) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    edit_speed_field(rig);
    EXPECT_EQ(rig.state().speed_field.text, "") << "the field empties when clicked";
    rig.type("+10");
    rig.frame();
    EXPECT_EQ(rig.transport().speed(), 100.0) << "nothing is taken while typing";
    rig.tap(SDL_SCANCODE_RETURN);
    // The +10 is added to the 100 shown when the field was clicked, giving 110.
    EXPECT_EQ(rig.transport().speed(), 110.0);
    EXPECT_THAT(described(rig.drain()), ElementsAre("SetSpeed 110"));
    // The next frame draws the committed value back into the field.
    EXPECT_TRUE(find_text(rig.frame(), "110"));
}

TEST(PracticeFlow, CtrlShiftOOpensTheUrlSheetAndCtrlOTheFileDialog) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    // The stub answers any dialog request with m.b and counts the requests in ChooserStub::calls.
    ChooserStub dialog(m.b);
    // A stale error is planted so the next check shows that opening the URL sheet clears it.
    rig.state().url_error = "old error";
    ImGuiIO& io = ImGui::GetIO();

    // Modifiers are set straight on the ImGui IO and stay held across the tap, as a real chord
    // would.
    io.KeyCtrl = io.KeyShift = true;
    rig.tap(SDL_SCANCODE_O);
    EXPECT_TRUE(rig.state().show_url_sheet);
    EXPECT_FALSE(rig.state().url_error);
    EXPECT_EQ(ChooserStub::calls, 0);

    // The sheet is closed by hand so the later check shows that Ctrl+O alone does not open it.
    rig.state().show_url_sheet = false;
    io.KeyShift = false;
    rig.tap(SDL_SCANCODE_O);
    io.KeyCtrl = false;
    EXPECT_EQ(ChooserStub::calls, 1);
    EXPECT_FALSE(rig.state().show_url_sheet);
    // wait_loaded lets the open finish before the path and restore flag are checked.
    rig.wait_loaded();
    EXPECT_EQ(rig.state().current_path, m.b) << "the chosen file opens";
    EXPECT_TRUE(rig.state().restore_on_load) << "with the settings saved for it, if any";
}

TEST(PracticeFlow, InAFocusedFieldHTypesAndSpaceStillPlays) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    edit_speed_field(rig);

    // The backend reports the key and the character it typed in the same frame.
    rig.key(SDL_SCANCODE_H, true);
    rig.type("h");
    rig.frame();
    rig.key(SDL_SCANCODE_H, false);
    rig.frame();
    // H is the hold shortcut. In a focused field it must not toggle hold; the character lands in
    // the text instead.
    EXPECT_FALSE(rig.transport().hold_enabled());
    EXPECT_EQ(rig.state().speed_field.text, "h");
    EXPECT_THAT(rig.drain(), IsEmpty());

    rig.key(SDL_SCANCODE_SPACE, true);
    rig.type(" ");
    rig.frame();
    rig.key(SDL_SCANCODE_SPACE, false);
    rig.frame();
    // Space is the key the field gives up. Playback starts from 0 with hold off and the whole 0–2
    // s region sent first, while the text still holds only "h".
    EXPECT_TRUE(rig.transport().playing());
    EXPECT_EQ(rig.state().speed_field.text, "h") << "the Space played and typed nothing";
    EXPECT_TRUE(rig.state().speed_field.editing) << "the field keeps its half-typed text";
    EXPECT_THAT(described(rig.drain()),
                ElementsAre("SetHold false 0 0", "SetRegion 0 2", "Play 0"));
}

TEST(PracticeFlow, ReopenedFromRecentWithAStepOfSevenShowsCustom) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    rig.open(m.b, false); // writes the first file's settings (step 5)
    // The first file's saved record is edited to a step of 7, which is no preset, before it is
    // reopened.
    FileSettings s = *rig.app.persistence.settings.load(m.a);
    s.speed_step = 7.0;
    rig.app.persistence.settings.save(s, m.a);
    // The second file is open with the default step, so the menu still reads 5%.
    EXPECT_TRUE(rig.shows("5%"));
    EXPECT_FALSE(find_text(rig.last, "Custom"));

    rig.click("Recent");
    // The entry named here is the first file, m.a.
    rig.click("first take.wav");
    rig.wait_loaded();
    ASSERT_EQ(rig.state().current_path, m.a);
    EXPECT_EQ(rig.state().speed_step, 7.0);
    // custom_step stays false as saved, yet the menu shows Custom because 7 matches no preset.
    // speed::step_label follows the same rule in the rules tests.
    EXPECT_FALSE(rig.state().custom_step);
    EXPECT_TRUE(rig.shows("Custom"));
    EXPECT_FALSE(find_text(rig.last, "5%"));
    EXPECT_EQ(rig.state().custom_step_field.text, "7");
    EXPECT_TRUE(find_text(rig.last, "7"));

    // The Up arrow now steps by 7.
    rig.tap(SDL_SCANCODE_UP);
    // The restored step is in effect: 100 + 7 = 107.
    EXPECT_EQ(rig.transport().speed(), 107.0);
}

// [SECTION] A region set while playing takes over

// Ten seconds, so a region can lie far from the play position.
struct LongTrack {
    pel::test::TempDir dir;
    fs::path file = dir / "solo.wav";
    LongTrack() {
        // EXPECT_TRUE rather than ASSERT: a failed make_media records the failure, but the tests
        // still run on the file.
        EXPECT_TRUE(
            pel::test::make_media(file, "sine=frequency=330:duration=10:sample_rate=22050"));
    }
};

// The audio thread's report: playing at `seconds`.
void heard_at(AppRig& rig, double seconds) {
    // Writes what the audio thread would report into the shared state. The frame that follows is
    // what makes the UI read it.
    rig.shared->set_position(seconds);
    rig.shared->set_playing(true);
    rig.frame();
}

// AppRig::drag, with the audio thread's report before each frame: it keeps reading at `heard`
// but reports positions kept inside the region it has been given, as the scheduler does.
void drag_while_heard_at(AppRig& rig, ImVec2 from, ImVec2 to, double heard) {
    const Transport& t = rig.transport();
    auto frame = [&] {
        // With hold off, the report is clamped into the current region, which can move frame by
        // frame during the drag. With hold on, the heard position is reported unchanged.
        const double reported = t.hold_enabled()
                                    ? heard
                                    : std::clamp(heard, t.region_start(), t.region_end());
        rig.shared->set_position(reported);
        rig.frame();
    };
    // Five frames: hover, press, halfway, target and release. The halfway frame gives the app an
    // intermediate region, as a real drag would.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = from;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MousePos = {(from.x + to.x) / 2, (from.y + to.y) / 2};
    frame();
    io.MousePos = to;
    frame();
    io.MouseDown[0] = false;
    frame();
}

TEST(PracticeFlow, ARegionDrawnWhilePlayingTakesOverWhenThePlayPositionFallsOutside) {
    LongTrack track;
    // Each case sets a region and a play state, drags on the 10 s strip, and says whether exactly
    // one Play restarts at the new region start.
    struct Case {
        const char* name;
        bool play;
        double region_start, region_end; // set before the gesture
        double heard;                    // where the audio thread is playing
        bool hold;
        double from, to; // the drag, in seconds; 9.98 grabs the end line at the strip's edge
        std::optional<double> restart;   // where playback starts over, if it does
    };
    // In the first case the drag makes 6–8 s while 0.5 s is heard, outside it, so playback
    // restarts at 6. In the fourth, pulling the end to 5 leaves the heard 9 s outside, so it
    // restarts at the start, 0. In the sixth, the start stays at 4 and only the end moves, so
    // there is no restart.
    const Case cases[] = {
        {"new region far after the play position", true, 0, 10, 0.5, false, 6, 8, 6},
        {"new region before the play position", true, 0, 10, 7, false, 3, 1, 1},
        {"end moved while the position stays inside", true, 0, 10, 2, false, 9.98, 8, {}},
        {"end pulled back before the position", true, 0, 10, 9, false, 9.98, 5, 0},
        {"start moved past the position", true, 0, 10, 2, false, 0, 4, 4},
        {"pre-roll before an unmoved start", true, 4, 10, 2, false, 9.98, 9, {}},
        {"hold keeps its window", true, 0, 10, 0.5, true, 6, 8, {}},
        {"paused: only the region moves", false, 0, 10, 0.5, false, 6, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so no state carries over from an earlier case.
        AppRig rig;
        ready(rig, track.file);
        const test::Box strip = rig.strip(); // while the region is the whole track
        Transport& t = rig.transport();
        t.set_region(c.region_start, c.region_end);
        // Playing cases start playback at the heard position and report it. Hold, when asked for,
        // is switched on only after playback is running.
        if (c.play) {
            t.seek(c.heard);
            t.toggle_play_pause();
            heard_at(rig, c.heard);
            if (c.hold) t.toggle_hold();
        } else {
            t.seek(c.heard);
        }
        // Setup commands are dropped, so the drain after the drag holds only the gesture's
        // commands.
        rig.drain();

        drag_while_heard_at(rig, AppRig::at_time(strip, c.from, 10),
                            AppRig::at_time(strip, c.to, 10), c.heard);
        const auto cmds = rig.drain();
        ASSERT_FALSE(cmds.empty());
        std::vector<double> plays;
        for (const AudioCommand& cmd : cmds)
            if (const auto* p = std::get_if<cmd::Play>(&cmd)) plays.push_back(p->position);
        if (!c.restart) {
            EXPECT_THAT(plays, IsEmpty()) << "playback runs on untouched";
            // Paused, the cursor must stay exactly where it was put.
            if (!c.play) EXPECT_EQ(t.position(), c.heard);
            continue;
        }
        // Exactly one Play: the intermediate drag frames must not restart playback again and
        // again.
        ASSERT_EQ(plays.size(), 1u);
        EXPECT_NEAR(plays[0], *c.restart, 0.05);
        // EXPECT_EQ rather than NEAR: the Play position is the region start value itself, not a
        // reported position.
        EXPECT_EQ(plays[0], t.region_start()) << "at the new start exactly";
        EXPECT_EQ(t.position(), t.region_start()) << "shown where it is heard";
        EXPECT_TRUE(t.playing());
        // The new bounds reach the audio thread before the start.
        const auto* region = std::get_if<cmd::SetRegion>(&cmds[cmds.size() - 2]);
        ASSERT_TRUE(region);
        EXPECT_EQ(region->start, t.region_start());
        EXPECT_EQ(region->end, t.region_end());
    }
}

// [SECTION] Every open restores the saved setup

TEST(PracticeFlow, AFileOpenedByTheDialogKeepsItsSavedSetupThroughTheNextChange) {
    Media m;
    // A record with region, step, EQ and loop delay all set, saved before the file is opened.
    FileSettings saved;
    saved.region_start = 0.5;
    saved.region_end = 1.25;
    saved.speed_step = 7.0;
    saved.eq_enabled = true;
    saved.eq_gains = {3.0, 0.0, -2.5, 0.0, 1.0};
    saved.loop_delay_seconds = 2;
    saved.loop_delay_milliseconds = 250;
    AppRig rig;
    rig.app.persistence.settings.save(saved, m.a);
    const persistence::Clock::time_point t0 = persistence::Clock::now();
    rig.clock = t0;

    {
        // The stub lives only inside this block, long enough for the click to ask it for m.a.
        ChooserStub dialog(m.a);
        rig.click("Open file\xE2\x80\xA6");
        EXPECT_EQ(ChooserStub::calls, 1);
    }
    rig.wait_loaded();
    ASSERT_EQ(rig.state().current_path, m.a);
    const Transport& t = rig.transport();
    EXPECT_EQ(t.region_start(), 0.5);
    EXPECT_EQ(t.region_end(), 1.25);
    EXPECT_EQ(rig.state().speed_step, 7.0);
    EXPECT_TRUE(t.eq_enabled());
    EXPECT_EQ(t.eq_gains()[2], -2.5);
    EXPECT_EQ(t.loop_delay_seconds(), 2);
    EXPECT_EQ(t.loop_delay_milliseconds(), 250);

    // One change, then the autosave: the record keeps everything else.
    rig.tap(SDL_SCANCODE_UP);
    // Up adds the restored step of 7 (100 → 107). One second later is past the save delay, so this
    // frame saves the record.
    rig.clock = t0 + 1s;
    rig.frame();
    rig.app.persistence.flush();
    // Only the speed may differ from what was saved.
    FileSettings want = saved;
    want.speed = 107.0;
    EXPECT_EQ(rig.app.persistence.settings.load(m.a), want);
}

// [SECTION] Keys for the region and the view

TEST(PracticeFlow, AAndBSetTheRegionAtTheCursor) {
    LongTrack track;
    AppRig rig;
    ready(rig, track.file);
    Transport& t = rig.transport();

    // Playing: A then B around a phrase; playback is never restarted by them.
    rig.tap(SDL_SCANCODE_SPACE);
    // Space starts playback, and the report at 3 s puts the cursor there. A then takes 3 as the
    // start and keeps the track end, 10.
    heard_at(rig, 3.0);
    rig.drain();
    rig.tap(SDL_SCANCODE_A);
    EXPECT_EQ(t.region_start(), 3.0);
    EXPECT_EQ(t.region_end(), 10.0);
    // A report at 5.5 s. B then ends the region there and leaves the start untouched.
    heard_at(rig, 5.5);
    rig.tap(SDL_SCANCODE_B);
    EXPECT_EQ(t.region_start(), 3.0);
    EXPECT_EQ(t.region_end(), 5.5);
    EXPECT_THAT(described(rig.drain()), ElementsAre("SetRegion 3 10", "SetRegion 3 5.5"))
        << "the audio thread loops at the end it has just been given";
    // Paused again for the cursor cases below.
    rig.tap(SDL_SCANCODE_SPACE);

    struct Case {
        const char* name;
        int key;
        double cursor;
        double start, end; // the region after the key
    };
    // Cases run in order on one rig, each starting from the region the previous one left: 3–5.5,
    // then 4–5.5, 7–10, 7–8, 0–2 and 9.99–10. A at 10 would make an empty region, so the start
    // stays 0.01 s short of the end.
    const Case cases[] = {
        {"A inside the region", SDL_SCANCODE_A, 4.0, 4.0, 5.5},
        {"A past the end runs to the track end", SDL_SCANCODE_A, 7.0, 7.0, 10.0},
        {"B inside the region", SDL_SCANCODE_B, 8.0, 7.0, 8.0},
        {"B before the start starts at 0", SDL_SCANCODE_B, 2.0, 0.0, 2.0},
        {"A at the track end keeps the shortest region", SDL_SCANCODE_A, 10.0, 9.99, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.seek(c.cursor);
        // Clears anything the seek queued, so only the key's command is counted.
        rig.drain();
        rig.tap(c.key);
        EXPECT_NEAR(t.region_start(), c.start, 1e-9);
        EXPECT_NEAR(t.region_end(), c.end, 1e-9);
        EXPECT_EQ(t.position(), c.cursor) << "the cursor stays";
        EXPECT_THAT(test::kinds(rig.drain()), ElementsAre(Kind{"SetRegion"}));
    }
}

TEST(PracticeFlow, PlusMinusAndFZoomTheWaveformLikeItsButtons) {
    LongTrack track;
    AppRig rig;
    ready(rig, track.file);
    const test::Box strip = rig.strip();
    const float width = strip.x1 - strip.x0;
    rig.transport().set_region(4.0, 5.0);
    rig.drain();
    const theme::Palette& p = theme::of_ctx();
    // Where the region start line is drawn, from the strip's left edge.
    auto start_line = [&] {
        // The region start line is found as the bounding box of the green vertices in the central
        // window's draw list. Its centre is then measured from the strip's left edge.
        const ImGuiWindow* central = ImGui::FindWindowByName("##central");
        const test::Box b = test::vertices_of(*central->DrawList, p.green.u32());
        return (b.x0 + b.x1) / 2 - strip.x0;
    };

    // = and keypad + each double the zoom, 1 → 2 → 4. The frame after each tap redraws the view.
    for (int key : {SDL_SCANCODE_EQUALS, SDL_SCANCODE_KP_PLUS}) {
        rig.tap(key);
        rig.frame();
    }
    EXPECT_EQ(rig.state().zoom, 4.0);
    EXPECT_TRUE(find_text(rig.last, "4.0x"));
    // At 4× the view is 2.5 s wide. A start 5% in means the view begins 0.125 s before 4 s.
    EXPECT_NEAR(start_line(), 0.05 * width, 1.0) << "the region start just inside the view";

    rig.tap(SDL_SCANCODE_MINUS);
    EXPECT_EQ(rig.state().zoom, 2.0);
    // - and keypad - halve the zoom, 4 → 2 → 1. At 1 the whole track is shown, so the zoom stays 1
    // and the view starts at 0.
    rig.tap(SDL_SCANCODE_KP_MINUS);
    rig.tap(SDL_SCANCODE_MINUS); // already whole: nothing to undo
    EXPECT_EQ(rig.state().zoom, 1.0);
    EXPECT_EQ(rig.state().view_start, 0.0);

    // F frames the region as "Fit region" does.
    rig.tap(SDL_SCANCODE_F);
    const double zoom = rig.state().zoom, view_start = rig.state().view_start;
    // 9× leaves a view of 10/9 ≈ 1.11 s. With the start 5% in, the 1 s region fills 90% of it.
    EXPECT_EQ(zoom, 9.0);
    // A frame is needed before measuring, so that the draw list shows the new view.
    rig.frame();
    EXPECT_NEAR(start_line(), 0.05 * width, 1.0);
    rig.click("Fit track");
    EXPECT_EQ(rig.state().zoom, 1.0);
    // Fit track resets the zoom to 1. Fit region then reproduces exactly the zoom and view start
    // that F gave.
    rig.click("Fit region");
    EXPECT_EQ(rig.state().zoom, zoom);
    EXPECT_EQ(rig.state().view_start, view_start);
    EXPECT_THAT(rig.drain(), IsEmpty()) << "the view keys send nothing";
}

} // namespace
} // namespace pel::ui
