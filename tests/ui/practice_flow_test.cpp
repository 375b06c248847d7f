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
using test::Kind;
using test::describe;
using test::find_text;
using test::Media;
using testing::ElementsAre;
using testing::IsEmpty;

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
    rig.drain();
}

// Clicks the speed field (it shows "100" at first) and checks that it is being edited.
void edit_speed_field(AppRig& rig) {
    rig.click("100");
    ASSERT_TRUE(rig.state().speed_field.editing) << "the click did not land on the speed field";
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
}

TEST(PracticeFlow, SpeedChangesInQuickSuccessionAreWrittenOnceAfterTheLast) {
    Media m;
    AppRig rig;
    const persistence::Clock::time_point t0 = persistence::Clock::now();
    rig.clock = t0;
    ready(rig, m.a);
    const fs::path file = rig.store() / "settings.json";
    ASSERT_FALSE(fs::exists(file));

    for (int i = 0; i < 3; ++i) {
        rig.clock = t0 + i * 100ms;
        rig.tap(SDL_SCANCODE_UP);
    }
    EXPECT_EQ(rig.transport().speed(), 115.0);
    ASSERT_TRUE(rig.repaint.after);
    EXPECT_EQ(*rig.repaint.after, 300ms) << "the wake counts from the last change";

    // 300 ms after the first change is too early: each change restarts the delay.
    for (auto at : {300ms, 499ms}) {
        rig.clock = t0 + at;
        rig.frame();
        rig.app.persistence.flush();
        EXPECT_FALSE(fs::exists(file)) << at.count() << " ms";
    }
    rig.clock = t0 + 500ms;
    rig.frame();
    rig.app.persistence.flush();
    ASSERT_TRUE(fs::exists(file));
    const auto saved = rig.app.persistence.settings.load(m.a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->speed, 115.0);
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
    rig.drain();

    const test::Box strip = rig.strip();
    rig.click_at(AppRig::at_time(strip, 1.0, 2.0));
    const auto cmds = rig.drain();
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
    EXPECT_NEAR(rig.transport().position(), 0.5, 0.01);
    EXPECT_THAT(rig.drain(), IsEmpty());
}

TEST(PracticeFlow, RightToLeftDragOnTheWaveformDrawsTheRegion) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    const test::Box strip = rig.strip();
    rig.drag(AppRig::at_time(strip, 1.5, 2.0), AppRig::at_time(strip, 0.5, 2.0));

    const Transport& t = rig.transport();
    EXPECT_NEAR(t.region_start(), 0.5, 0.01);
    EXPECT_NEAR(t.region_end(), 1.5, 0.01);
    EXPECT_FALSE(rig.state().waveform_drag) << "the gesture ends with the release";
    EXPECT_EQ(t.position(), 0.0) << "a drag does not seek";
    EXPECT_FALSE(t.playing());
    const auto cmds = rig.drain();
    ASSERT_FALSE(cmds.empty());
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
    EXPECT_EQ(rig.transport().speed(), 110.0);
    EXPECT_THAT(described(rig.drain()), ElementsAre("SetSpeed 110"));
    EXPECT_TRUE(find_text(rig.frame(), "110"));
}

// The open dialog's stand-in: counts its calls and chooses `chosen`.
struct ChooserStub {
    static inline int calls = 0;
    static inline std::optional<fs::path> chosen;
    static std::optional<fs::path> choose(std::string_view, std::string_view,
                                          std::span<const std::string_view>) {
        ++calls;
        return chosen;
    }
    FileChooser previous;
    explicit ChooserStub(std::optional<fs::path> file) : previous(replace_file_chooser(&choose)) {
        calls = 0;
        chosen = std::move(file);
    }
    ~ChooserStub() { replace_file_chooser(previous); }
};

TEST(PracticeFlow, CtrlShiftOOpensTheUrlSheetAndCtrlOTheFileDialog) {
    Media m;
    AppRig rig;
    ready(rig, m.a);
    ChooserStub dialog(m.b);
    rig.state().url_error = "old error";
    ImGuiIO& io = ImGui::GetIO();

    io.KeyCtrl = io.KeyShift = true;
    rig.tap(SDL_SCANCODE_O);
    EXPECT_TRUE(rig.state().show_url_sheet);
    EXPECT_FALSE(rig.state().url_error);
    EXPECT_EQ(ChooserStub::calls, 0);

    rig.state().show_url_sheet = false;
    io.KeyShift = false;
    rig.tap(SDL_SCANCODE_O);
    io.KeyCtrl = false;
    EXPECT_EQ(ChooserStub::calls, 1);
    EXPECT_FALSE(rig.state().show_url_sheet);
    rig.wait_loaded();
    EXPECT_EQ(rig.state().current_path, m.b) << "the chosen file opens";
    EXPECT_FALSE(rig.state().restore_on_load);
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
    EXPECT_FALSE(rig.transport().hold_enabled());
    EXPECT_EQ(rig.state().speed_field.text, "h");
    EXPECT_THAT(rig.drain(), IsEmpty());

    rig.key(SDL_SCANCODE_SPACE, true);
    rig.type(" ");
    rig.frame();
    rig.key(SDL_SCANCODE_SPACE, false);
    rig.frame();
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
    FileSettings s = *rig.app.persistence.settings.load(m.a);
    s.speed_step = 7.0;
    rig.app.persistence.settings.save(s, m.a);
    EXPECT_TRUE(rig.shows("5%"));
    EXPECT_FALSE(find_text(rig.last, "Custom"));

    rig.click("Recent");
    rig.click("first take.wav");
    rig.wait_loaded();
    ASSERT_EQ(rig.state().current_path, m.a);
    EXPECT_EQ(rig.state().speed_step, 7.0);
    EXPECT_FALSE(rig.state().custom_step);
    EXPECT_TRUE(rig.shows("Custom"));
    EXPECT_FALSE(find_text(rig.last, "5%"));
    EXPECT_EQ(rig.state().custom_step_field.text, "7");
    EXPECT_TRUE(find_text(rig.last, "7"));

    // The Up arrow now steps by 7.
    rig.tap(SDL_SCANCODE_UP);
    EXPECT_EQ(rig.transport().speed(), 107.0);
}

} // namespace
} // namespace pel::ui
