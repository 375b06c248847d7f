// Whole frames of the main window without a window or GPU, against real stores in a temporary
// folder, real decoding of files made by ffmpeg, and an audio host whose queue the test reads
// in place of the audio thread. Input is injected as mouse moves and clicks on drawn text.
#include "app_frame.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <optional>
#include <pel/app/app.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/frame/startup_error.hpp>
#include <pel/ui/windows/settings.hpp>
#include <pel/ui/kit/theme.hpp>
#include <string>
#include <thread>

namespace pel::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Kind;
using pel::test::TempDir;
using test::find_text;
using test::kinds;
using test::Media;
using Rig = test::AppRig;

TEST(MainWindow, EmptyStateWithoutRecentFilesThenPracticeViewOnceLoaded) {
    Media m;
    Rig rig;
    // With no recent files, the empty state shows the prompt and the open button, and draws
    // neither the Recent files list nor the Recent drop-down.
    EXPECT_TRUE(rig.shows("Open an audio file to start practicing."));
    EXPECT_TRUE(find_text(rig.last, "Open file\xE2\x80\xA6"));
    EXPECT_FALSE(find_text(rig.last, "Recent files"));
    EXPECT_FALSE(find_text(rig.last, "Recent"));

    // open_path starts the load without waiting for it. The Loading text and a repaint deadline
    // keep frames coming until wait_loaded sees the load finish.
    open_path(rig.state(), rig.app.audio, rig.app.persistence, m.a, false);
    EXPECT_TRUE(rig.shows("Loading\xE2\x80\xA6"));
    EXPECT_TRUE(rig.repaint.after.has_value()) << "a running load keeps frames coming";
    rig.wait_loaded();

    EXPECT_EQ(rig.state().current_path, m.a);
    EXPECT_EQ(rig.state().file_label, "first take.wav");
    EXPECT_FALSE(rig.state().peaks.empty());
    // The opened file goes into the recent list, and its generated peaks go into the waveform
    // cache as a single entry.
    EXPECT_EQ(rig.state().recent_files, std::vector<fs::path>{m.a});
    EXPECT_EQ(rig.app.persistence.waveform_cache.entry_count(), 1u);
    EXPECT_EQ(rig.app.persistence.waveform_cache.get(m.a), rig.state().peaks)
        << "generated peaks go to the cache";
    EXPECT_FALSE(rig.state().save_deadline) << "a fresh load schedules no save";

    rig.frame();
    EXPECT_TRUE(find_text(rig.last, "first take.wav"));
    for (const char* title : {"Speed", "Region", "Hold", "Stems", "Loop", "Pitch", "Equalizer"})
        EXPECT_TRUE(find_text(rig.last, title)) << title;
    EXPECT_TRUE(find_text(rig.last, "00:00.000"));
    // The total reads 00:02.000 because this file lasts two seconds, and the cursor starts at
    // zero.
    EXPECT_TRUE(find_text(rig.last, "/ 00:02.000"));
    EXPECT_FALSE(find_text(rig.last, "Open an audio file to start practicing."));
}

TEST(MainWindow, PlayAndStopButtonsPushTheirCommands) {
    Media m;
    Rig rig;
    rig.open(m.a, false);
    rig.frame();
    // drain() empties the audio queue, so whatever the next click pushes can be read on its own.
    rig.drain();

    rig.click("\xE2\x96\xB6"); // ▶
    EXPECT_TRUE(rig.transport().playing());
    auto cmds = rig.drain();
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(command_name(cmds.back()), Kind{"Play"});
    // The Play command carries the start position, which is zero for a freshly opened file.
    EXPECT_EQ(std::get<cmd::Play>(cmds.back()).position, 0.0);
    EXPECT_TRUE(rig.repaint.motion) << "playing frames keep coming";

    // Seeking to one second and draining first shows that Stop brings the position back to zero
    // and pushes a single Stop command.
    rig.transport().seek(1.0);
    rig.drain();
    rig.click("\xE2\x8F\xB9"); // ⏹
    EXPECT_EQ(kinds(rig.drain()), std::vector<Kind>{Kind{"Stop"}});
    EXPECT_FALSE(rig.transport().playing());
    EXPECT_EQ(rig.transport().position(), 0.0);
    rig.frame();
    EXPECT_TRUE(find_text(rig.last, "\xE2\x96\xB6")) << "the play symbol is back";
}

TEST(MainWindow, TransportRowIsDisabledForAZeroLengthTrack) {
    Media m;
    Rig rig;
    rig.open(m.a, false);
    // A file without a single frame.
    rig.transport().install_file(cmd::LoadSingle{std::make_shared<DecodedAudio>()});
    rig.frame();
    rig.drain();
    // A click on the disabled play button must reach neither the transport nor the queue.
    rig.click("\xE2\x96\xB6");
    EXPECT_TRUE(rig.drain().empty());
    EXPECT_FALSE(rig.transport().playing());
}

TEST(MainWindow, SwitchingSavesAndTheRecentDropDownAndThePickerRestoreSavedSettings) {
    Media m;
    Rig rig;
    rig.open(m.a, false);
    // The user changes the first file's speed and region, then opens another file at once.
    rig.transport().set_speed(80.0);
    rig.transport().set_region(0.5, 1.5);
    rig.frame();
    // The change arms the autosave deadline. Opening another file before the deadline passes must
    // still write the first file's settings.
    EXPECT_TRUE(rig.state().save_deadline);
    rig.open(m.b, false);
    const auto saved = rig.app.persistence.settings.load(m.a);
    ASSERT_TRUE(saved) << "switching files writes the previous file's settings";
    EXPECT_EQ(saved->speed, 80.0);
    // The second file opens with defaults: 100% speed and its whole length, which ends at 3
    // seconds.
    EXPECT_EQ(rig.transport().speed(), 100.0);
    EXPECT_EQ(rig.transport().region_end(), 3.0) << "the new file plays whole";

    // Recent drop-down: the first file comes back with its settings.
    rig.click("Recent");
    rig.click("first take.wav");
    rig.wait_loaded();
    EXPECT_EQ(rig.state().current_path, m.a);
    EXPECT_EQ(rig.transport().speed(), 80.0);
    EXPECT_EQ(rig.transport().region_start(), 0.5);
    EXPECT_EQ(rig.transport().region_end(), 1.5);
    EXPECT_TRUE(rig.state().restore_on_load);

    // From the picker ("Open…" in the top bar): the saved settings come back as well.
    rig.open(m.b, false);
    EXPECT_EQ(rig.transport().speed(), 100.0);
    {
        // The stub answers the file dialog with m.a and counts calls in its static member. The
        // block limits the stub's lifetime to the click.
        test::ChooserStub dialog(m.a);
        rig.click("Open\xE2\x80\xA6");
        EXPECT_EQ(test::ChooserStub::calls, 1);
    }
    rig.wait_loaded();
    EXPECT_EQ(rig.state().current_path, m.a);
    EXPECT_EQ(rig.transport().speed(), 80.0);
    EXPECT_EQ(rig.transport().region_start(), 0.5);
    EXPECT_EQ(rig.transport().region_end(), 1.5);
}

TEST(MainWindow, RecentLinkInTheEmptyStateReopensWithRestoredSettings) {
    Media m;
    TempDir store;
    {
        // A separate Persistence on the same folder writes settings and recent entries, and goes
        // out of scope before the rig opens its own store there.
        Persistence p = Persistence::open_in(store.path());
        FileSettings s;
        s.speed = 65.0;
        s.pitch = -300.0;
        s.pitch_unit = PitchUnit::Cents;
        s.region_start = 0.25;
        s.region_end = 1.75;
        s.eq_enabled = true;
        s.loop_enabled = false;
        p.settings.save(s, m.b);
        p.recent.push(m.b);
        // Pushing b and then a makes a the newest entry. After b is reopened from the list, the
        // list reads b, a.
        p.recent.push(m.a);
    }
    Rig rig;
    rig.app.persistence = Persistence::open_in(store.path());
    // The rig's state is refreshed from the new store, so the empty state has recent files to
    // list.
    rig.state().recent_files = rig.app.persistence.recent.all();
    rig.frame();
    EXPECT_TRUE(find_text(rig.last, "Recent files"));
    rig.click("second.flac");
    rig.wait_loaded();
    ASSERT_EQ(rig.state().current_path, m.b);
    const Transport& t = rig.transport();
    EXPECT_EQ(t.speed(), 65.0);
    EXPECT_EQ(t.pitch(), -300.0);
    EXPECT_EQ(rig.state().pitch_unit, PitchUnit::Cents);
    EXPECT_EQ(t.region_start(), 0.25);
    EXPECT_EQ(t.region_end(), 1.75);
    EXPECT_TRUE(t.eq_enabled());
    EXPECT_FALSE(t.loop_enabled());
    EXPECT_EQ(rig.state().recent_files, (std::vector<fs::path>{m.b, m.a}));
    // saved_settings must equal what live_settings reads back from the transport straight after
    // the restore.
    EXPECT_TRUE(rig.state().saved_settings ==
                persistence::live_settings(t, rig.state().speed_step, rig.state().pitch_unit));
}

TEST(MainWindow, CachedPeaksAreNotRegenerated) {
    Media m;
    Rig rig;
    rig.open(m.a, false);
    const std::vector<float> first = rig.state().peaks;
    // Mark the cached peaks so a regeneration would show.
    std::vector<float> marked(2000, 0.25f);
    rig.app.persistence.waveform_cache.set(marked, m.a);
    rig.open(m.b, false);
    rig.open(m.a, false);
    EXPECT_EQ(rig.state().peaks, marked);
    EXPECT_FALSE(rig.state().cached_peaks);
}

TEST(MainWindow, FailedLoadKeepsTheOpenFileAndShowsTheMessageUntilTheNextLoad) {
    Media m;
    Rig rig;
    rig.open(m.a, false);
    // Moving the region start before the failed open shows that the open file's state survives the
    // failure.
    rig.transport().set_region(0.5, rig.transport().region_end());
    rig.frame();
    const fs::path missing = m.dir / "gone.wav";
    rig.open(missing, false);
    ASSERT_TRUE(rig.state().load_error);
    EXPECT_EQ(rig.state().current_path, m.a);
    EXPECT_EQ(rig.state().file_label, "first take.wav");
    EXPECT_EQ(rig.transport().region_start(), 0.5);
    rig.frame();
    EXPECT_TRUE(find_text(rig.last, *rig.state().load_error));
    EXPECT_TRUE(find_text(rig.last, "Speed")) << "still the practice view";

    // The next successful load clears the message.
    rig.open(m.b, false);
    EXPECT_FALSE(rig.state().load_error);
}

TEST(MainWindow, FailedFirstLoadShowsTheErrorInTheEmptyState) {
    Media m;
    Rig rig;
    const fs::path junk = m.dir / "junk.wav";
    // A .wav whose content is plain text fails in decoding, where the previous test's file did not
    // exist at all.
    pel::test::write_file(junk, "this is not audio");
    rig.open(junk, false);
    ASSERT_TRUE(rig.state().load_error);
    EXPECT_FALSE(rig.state().current_path);
    rig.frame();
    EXPECT_TRUE(find_text(rig.last, "Open file\xE2\x80\xA6"));
    EXPECT_TRUE(find_text(rig.last, *rig.state().load_error));
}

TEST(MainWindow, ExitWritesAChangeMadeWithinTheSaveDelay) {
    Media m;
    Rig rig;
    rig.open(m.a, false);
    rig.transport().set_speed(120.0);
    rig.frame();
    // While the save delay runs, the change exists only in memory.
    EXPECT_FALSE(rig.app.persistence.settings.load(m.a)) << "not before the delay has passed";
    ASSERT_TRUE(rig.repaint.after) << "the pending save wakes a frame";
    // The wake-up comes within 300 ms, and on_exit writes the pending change without waiting for
    // it.
    EXPECT_LE(*rig.repaint.after, 300ms);
    rig.app.on_exit();
    const auto saved = rig.app.persistence.settings.load(m.a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->speed, 120.0);
}

TEST(MainWindow, AutosaveWritesOnceTheDelayHasPassed) {
    Media m;
    Rig rig;
    rig.open(m.a, false);
    const auto now = persistence::Clock::now();
    // Setting rig.clock drives the autosave clock, so moving it 350 ms ahead passes the delay
    // without sleeping.
    rig.clock = now;
    rig.transport().set_speed(90.0);
    rig.frame();
    EXPECT_FALSE(rig.app.persistence.settings.load(m.a)) << "not before the delay has passed";
    rig.clock = now + 350ms;
    rig.frame();
    const auto saved = rig.app.persistence.settings.load(m.a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->speed, 90.0);
    // A completed write clears the deadline.
    EXPECT_FALSE(rig.state().save_deadline);
}

TEST(MainWindow, FailedSavesShowALineUntilASaveSucceedsAgain) {
    Media m;
    Rig rig;
    rig.open(m.a, false);
    rig.app.persistence.flush(); // what opening wrote is on disk before the folder breaks
    const std::string line = "Settings could not be saved: Not a directory";
    EXPECT_FALSE(rig.shows(line));

    // The store folder becomes a plain file: every write fails.
    fs::remove_all(rig.store());
    // A plain file at the store's path makes every write fail with "Not a directory", the reason
    // the line reports.
    pel::test::write_file(rig.store(), "not a folder");
    auto now = persistence::Clock::now();
    rig.clock = now;
    rig.transport().set_speed(80.0);
    rig.frame();
    // 400 ms on the test clock passes the save delay. now is advanced in place, so the later step
    // starts from this point.
    rig.clock = now += 400ms;
    rig.frame();
    rig.app.persistence.flush(); // the failure is the writer thread's to find
    EXPECT_TRUE(rig.shows(line));
    // The app goes on from memory.
    EXPECT_EQ(persistence::live_settings(rig.transport(), rig.state().speed_step,
                                         rig.state().pitch_unit)
                  .speed,
              80.0);
    EXPECT_TRUE(rig.shows(line)) << "the line stays while nothing was saved";

    // Restoring the folder and making one more change lets the next autosave succeed, and that
    // success must clear the line.
    fs::remove(rig.store());
    fs::create_directories(rig.store());
    rig.transport().set_speed(85.0);
    rig.frame();
    rig.clock = now += 400ms;
    rig.frame();
    rig.app.persistence.flush();
    EXPECT_FALSE(rig.shows(line));
    const auto saved = rig.app.persistence.settings.load(m.a);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->speed, 85.0);
}

TEST(MainWindow, StartupRedrawsCountDownAndIdleFramesAskForNothing) {
    Rig rig;
    // Each of the first three frames asks for another. The fourth finds startup_redraws at zero
    // and asks for nothing.
    for (int i = 0; i < 3; ++i) {
        rig.frame();
        EXPECT_TRUE(rig.repaint.next_frame) << i;
    }
    rig.frame();
    EXPECT_EQ(rig.state().startup_redraws, 0u);
    EXPECT_FALSE(rig.repaint.next_frame);
    EXPECT_FALSE(rig.repaint.after);
}

TEST(MainWindow, ALongFileNameIsCutInTheMiddleAndTheTitleNamesTheFile) {
    TempDir dir;
    const std::string name =
        "Steely Dan - Kid Charlemagne (isolated guitar solo, Larry Carlton, 1976 session) "
        "slowed practice copy.wav";
    const fs::path file = dir / name;
    ASSERT_TRUE(pel::test::make_media(file, "sine=frequency=440:duration=1:sample_rate=22050"));
    Rig rig;
    // With no file open, the title is the product name alone.
    EXPECT_EQ(window_title(rig.state()), "Pellorin");
    // The window at its smallest.
    ImGui::GetIO().DisplaySize = {900.0f, 640.0f};
    rig.open(file, false);
    // Once a file is open, the title adds a dash separator and the whole file name.
    EXPECT_EQ(window_title(rig.state()), "Pellorin \xE2\x80\x94 " + name);
    for (int i = 0; i < 4; ++i)
        rig.frame();

    const ImGuiWindow* bar = ImGui::FindWindowByName("##top_bar");
    ASSERT_TRUE(bar);
    // right is 12 pixels in from the bar's edge, and the gear must start at least 8 pixels further
    // left.
    const float right = bar->Pos.x + bar->Size.x - 12.0f; // inside the bar's margin
    const auto help = find_text(rig.last, "?");
    const auto gear = find_text(rig.last, "\xE2\x9A\x99");
    ASSERT_TRUE(help);
    ASSERT_TRUE(gear);
    EXPECT_LT(help->x, gear->x);
    EXPECT_LT(gear->x, right - 8.0f) << "the gear stays on screen";
    // The full name is never drawn as one run, yet both its start and its end with the extension
    // are, so the cut falls in the middle.
    EXPECT_FALSE(find_text(rig.last, name)) << "not drawn whole";
    const auto start = find_text(rig.last, "Steely Dan");
    const auto cut = find_text(rig.last, "copy.wav");
    ASSERT_TRUE(start);
    ASSERT_TRUE(cut) << "the end of the name and its extension stay";
    // At least 16 pixels must separate the end of the cut name from the help button.
    EXPECT_LT(cut->x, help->x - 16.0f) << "the name ends before the help button";

    // The whole name is the tooltip.
    ImGui::GetIO().MousePos = *start;
    EXPECT_TRUE(rig.shows(name));

    // A short name is drawn whole, with no tooltip.
    Media m;
    rig.open(m.a, false);
    // The pointer moves off the name, so no tooltip is drawn.
    ImGui::GetIO().MousePos = {0, 0};
    EXPECT_TRUE(rig.shows("first take.wav"));
    EXPECT_EQ(window_title(rig.state()), "Pellorin \xE2\x80\x94 first take.wav");
}

TEST(MainWindow, TopBarButtonsOpenSettingsAndHelp) {
    Rig rig;
    for (int i = 0; i < 4; ++i)
        rig.frame(); // past the start-up redraws
    const auto at = find_text(rig.last, "\xE2\x9A\x99");
    ASSERT_TRUE(at);
    ImGuiIO& io = ImGui::GetIO();
    // A click takes three frames: pointer over the gear, button down, button up. ImGui reports the
    // click on release.
    io.MousePos = *at;
    rig.frame();
    io.MouseDown[0] = true;
    rig.frame();
    io.MouseDown[0] = false;
    rig.frame();
    EXPECT_TRUE(rig.state().show_settings);
    // The new window takes one more frame, drawn hidden and then shown. After that, no extra frame
    // is asked for.
    EXPECT_TRUE(rig.repaint.next_frame) << "the new window is drawn hidden first";
    rig.frame();
    EXPECT_FALSE(rig.repaint.next_frame);
    // frame() returns that frame's draw data, so find_text can read it directly.
    EXPECT_TRUE(find_text(rig.frame(), "Appearance"));
    rig.click("?");
    EXPECT_TRUE(rig.state().show_help);
}

TEST(SettingsWindow, ShowsUsageAndClearEmptiesTheCache) {
    Media m;
    Rig rig;
    rig.open(m.a, false);
    rig.open(m.b, false);
    rig.state().show_settings = true;
    // Opening two files made two cache entries, so usage_text for 2 files and the cache's byte
    // total must match the drawn line.
    ASSERT_TRUE(rig.shows("6 months"));
    EXPECT_TRUE(find_text(rig.last, "100 MB"));
    const std::string usage =
        settings::usage_text(2, rig.app.persistence.waveform_cache.total_bytes());
    EXPECT_TRUE(find_text(rig.last, usage)) << usage;
    rig.click("Clear cache");
    EXPECT_EQ(rig.app.persistence.waveform_cache.entry_count(), 0u);
    // After clearing, the usage line reads zero files and 0.0 MB.
    EXPECT_TRUE(rig.shows("0 file(s) \xC2\xB7 0.0 MB"));
}

TEST(SettingsWindow, IndefiniteThenCustomSetsSixMonths) {
    Rig rig;
    rig.state().show_settings = true;
    rig.frame();
    // Each selector is a drop-down: the first click opens it and the second picks an entry.
    rig.click("6 months");
    rig.click("Indefinite");
    // Indefinite leaves the cache with no maximum age.
    EXPECT_FALSE(rig.app.persistence.waveform_cache.max_age_seconds());
    rig.click("Indefinite");
    rig.click("Custom");
    // Custom chosen from Indefinite starts at 15,552,000 seconds, which is 180 days of 86,400
    // seconds, shown as 6 months.
    EXPECT_EQ(rig.app.persistence.waveform_cache.max_age_seconds(), 15'552'000.0);
    EXPECT_TRUE(rig.shows("6 months"));
}

TEST(SettingsWindow, CustomChosenOnAPresetKeepsItAndOpensTheNumberField) {
    Rig rig;
    rig.state().show_settings = true;
    ASSERT_TRUE(rig.shows("100 MB"));
    // With a preset, only the selector shows 100 MB. A second 100 MB appears a frame after Custom
    // opens the number field.
    EXPECT_FALSE(find_text(rig.last, "100 MB", 2));
    rig.click("100 MB");
    rig.click("Custom");
    // Custom keeps the preset's byte limit as its starting value.
    EXPECT_EQ(rig.app.persistence.waveform_cache.max_total_bytes(), 100 * settings::bytes_per_mb);
    rig.frame();
    EXPECT_TRUE(find_text(rig.frame(), "100 MB", 2)) << "the selector and the field";
}

TEST(SettingsWindow, CustomLimitsShowTheirNumberFields) {
    Rig rig;
    // 3,888,000 seconds is 45 days of 86,400 seconds. Both limits come up as Custom, with fields
    // reading 45 days and 200 MB.
    rig.app.persistence.waveform_cache.set_max_age_seconds(3'888'000.0);
    rig.app.persistence.waveform_cache.set_max_total_bytes(200 * settings::bytes_per_mb);
    rig.state().show_settings = true;
    ASSERT_TRUE(rig.shows("45 days")); // the selector and the field
    EXPECT_TRUE(find_text(rig.last, "Custom"));
    EXPECT_TRUE(find_text(rig.last, "200 MB"));
}

TEST(SettingsWindow, ChoosingDarkStoresItAndSwitchesThePalette) {
    Rig rig;
    rig.state().show_settings = true;
    rig.frame();
    // The selector currently reads System, and clicking it opens the list that holds Dark.
    rig.click("System");
    rig.frame();
    const auto at = find_text(rig.frame(), "Dark");
    ASSERT_TRUE(at);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = *at;
    rig.frame();
    io.MouseDown[0] = true;
    rig.frame();
    io.MouseDown[0] = false;
    rig.frame();
    EXPECT_TRUE(rig.repaint.next_frame) << "the frame that switched is drawn again";
    EXPECT_EQ(rig.app.persistence.theme_choice(), ThemeChoice::Dark);
    EXPECT_EQ(theme::preference(rig.ctx), ThemeChoice::Dark);
    rig.frame();
    EXPECT_TRUE(theme::dark_in_use(rig.ctx));
    // A second Persistence sees the stored choice.
    rig.app.persistence.flush();
    // A fresh Persistence on the same store folder reads the choice from disk, which is why the
    // flush comes first.
    EXPECT_EQ(Persistence::open_in(rig.dir / "store").theme_choice(), ThemeChoice::Dark);
}

TEST(StartupError, ShowsHeadingMessageAndHint) {
    // The startup error screen is drawn in a bare headless context, with no rig, no app and no ini
    // file.
    ImGuiContext* ctx = test::headless_context();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {1200.0f, 860.0f};
    ImGui::NewFrame();
    StartupError::draw("Could not start audio output: no default output device");
    ImGui::Render();
    const ImDrawData* d = ImGui::GetDrawData();
    EXPECT_TRUE(find_text(d, "Pellorin"));
    EXPECT_TRUE(find_text(d, "Could not start audio output: no default output device"));
    EXPECT_TRUE(find_text(d, "Connect an audio output device and relaunch."));
    // No rig owns this context, so the test destroys it itself.
    ImGui::DestroyContext(ctx);
}

} // namespace
} // namespace pel::ui
