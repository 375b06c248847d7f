// Markers, sections and saved loops through the real main window frame: the keys, the
// Sections card, the handles on the strip, and what the practice store keeps for the file.
#include "app_frame.hpp"
#include "transport_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pel/ui/kit/font_atlas.hpp>
#include <pel/ui/panels/sections.hpp>

namespace pel::ui::sections_frame_test {
namespace {

namespace fs = std::filesystem;
using test::AppRig;
using test::describe;
using testing::ElementsAre;

// Ten seconds: marker times read as whole seconds on the strip and in the card.
struct Track {
    // Both media files are generated inside this directory when a `Track` is built.
    pel::test::TempDir dir;
    // `file` is ten seconds long and takes every mark. `other` is only four seconds and is opened
    // to check that a second file starts with no marks of its own.
    fs::path file = dir / "etude.wav";
    fs::path other = dir / "scales.wav";
    Track() {
        // EXPECT rather than ASSERT: a failed generation is reported, but the constructor goes on
        // and later steps fail with their own messages.
        EXPECT_TRUE(
            pel::test::make_media(file, "sine=frequency=330:duration=10:sample_rate=22050"));
        EXPECT_TRUE(
            pel::test::make_media(other, "sine=frequency=220:duration=4:sample_rate=22050"));
    }
};

// Must agree with duration=10 in the filter string above. It maps times to x on the strip and is
// the region end when the whole track is selected.
constexpr double track_length = 10.0;

// Renders each drained command as text such as "SetRegion 3 7", so the expected command lists can
// be written as plain strings.
std::vector<std::string> described(const std::vector<AudioCommand>& cmds) {
    std::vector<std::string> out;
    for (const AudioCommand& c : cmds)
        out.push_back(describe(c));
    return out;
}

void ready(AppRig& rig, const fs::path& file) {
    // Tall enough that the card at the foot of its column is on screen without scrolling.
    ImGui::GetIO().DisplaySize = {1200.0f, 1400.0f};
    rig.open(file, true);
    // Several frames are run and the queue is drained afterwards, so commands queued while opening
    // and laying out never reach a test's expectations.
    for (int i = 0; i < 4; ++i)
        rig.frame();
    rig.drain();
}

// Where `text` was drawn in one font only: the same words are on the strip's flags (small),
// in the card's fields (body) and as times (monospace).
std::optional<ImVec2> text_in_font(const ImDrawData* data, const std::string& text,
                                   theme::TextStyle style, int nth = 1) {
    // Returns the `nth` place where `text` was drawn with that style's font, or nothing if it was
    // not drawn.
    return test::find_text_in(data, text, theme::font(style), nth);
}

// Two frames first, so the draw data in `rig.last` shows any state a test just changed. On a miss
// it returns a point far outside the 1200 by 1400 display, so a click there lands on nothing.
ImVec2 shown(AppRig& rig, const std::string& text, theme::TextStyle style, int nth = 1) {
    rig.frame();
    rig.frame();
    const auto at = text_in_font(rig.last, text, style, nth);
    EXPECT_TRUE(at) << "\"" << text << "\" #" << nth << " is not drawn";
    return at.value_or(ImVec2{-1000.0f, -1000.0f});
}

// Reduces markers to (position, name) pairs that gmock can compare and print.
std::vector<std::pair<double, std::string>> markers_of(const std::vector<Marker>& markers) {
    std::vector<std::pair<double, std::string>> out;
    for (const Marker& m : markers)
        out.emplace_back(m.position, m.name);
    return out;
}

// A section's row in the card, on its start time: the name is a field there, and the same
// times are listed both as starts and as lengths.
ImVec2 section_row(AppRig& rig, const std::string& name) {
    // The y comes from the name field in the body font, the x from the start-time column. The
    // click therefore lands on the row's time and not in the editable name field.
    const float y = shown(rig, name, theme::TextStyle::Body).y;
    const float x = shown(rig, "00:00.000", theme::TextStyle::Monospace).x; // the first start
    return {x, y};
}

// What the store holds for the file once every write has landed.
PracticeRecord stored(AppRig& rig, const fs::path& file) {
    // Flushing first makes pending writes visible to `load`. On a missing record the function
    // returns an empty one, so the caller's comparisons still fail with readable output.
    rig.app.persistence.flush();
    std::optional<PracticeRecord> record = rig.app.persistence.practice.load(file);
    EXPECT_TRUE(record) << "nothing stored for " << file;
    return record ? std::move(*record) : PracticeRecord{};
}

// Markers at 3 s and 7 s put there with M, the cursor back at 0.
void two_markers(AppRig& rig) {
    // Each marker is added by pressing M with the cursor at its place, so they get default names
    // in creation order: 3 s is "Marker 1", 7 s is "Marker 2".
    for (double at : {3.0, 7.0}) {
        rig.transport().seek(at);
        rig.tap(SDL_SCANCODE_M);
    }
    // The seek back, the frame and the drain leave a quiet queue with the cursor at 0, so later
    // command checks see only what the test itself causes.
    rig.transport().seek(0.0);
    rig.frame();
    rig.drain();
}

// Replaces the focused field's text and presses Enter.
void retype(AppRig& rig, const char* text) {
    ImGuiIO& io = ImGui::GetIO();
    // Maps ImGui's A key to the SDL scancode, so the Ctrl+A tap below is seen as select-all in the
    // field.
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyCtrl = true;
    rig.tap(SDL_SCANCODE_A); // select all
    // Ctrl is released before typing, so the new text goes in as plain characters.
    io.KeyCtrl = false;
    rig.type(text);
    // One frame lets the field take in the typed text before Enter commits it.
    rig.frame();
    rig.tap(SDL_SCANCODE_RETURN);
}

// Names markers m1, m2, … by their order in the list, so a section's name shows which marker
// started it.
std::vector<Marker> at_times(std::initializer_list<double> times) {
    std::vector<Marker> out;
    for (double t : times)
        out.push_back(Marker{.position = t, .name = "m" + std::to_string(out.size() + 1)});
    return out;
}

// Each marker starts a section that runs to the next marker or the track end. For example, markers
// at {3, 12} with a length of 10 give (0,3), (3,10) and (10,10), because 12 is clamped to the end.
// A marker at 0 replaces the first section instead of leaving an empty one.
TEST(SectionsRules, TheTrackIsCutAtTheMarkers) {
    using Bounds = std::vector<std::pair<double, double>>;
    struct Case {
        const char* name;
        std::vector<Marker> markers;
        Bounds sections;
    };
    const Case cases[] = {
        {"no markers: the whole track", {}, {{0, 10}}},
        {"one marker", at_times({4}), {{0, 4}, {4, 10}}},
        {"a marker at the start leaves no empty first section",
         at_times({0, 6}),
         {{0, 6}, {6, 10}}},
        {"two markers at one place keep a row each", at_times({5, 5}), {{0, 5}, {5, 5}, {5, 10}}},
        {"a marker past the end of a shorter file", at_times({3, 12}), {{0, 3}, {3, 10}, {10, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bounds got;
        for (const sections::Section& s : sections::split(c.markers, 10.0))
            got.emplace_back(s.start, s.end);
        EXPECT_EQ(got, c.sections);
    }
    const auto named = sections::split(at_times({2}), 10.0);
    // The first section has no marker and takes the fixed name "Beginning". Later sections hold
    // the index of their marker, so `named[1].marker` being 0 points at `markers[0]`.
    EXPECT_EQ(named[0].name, "Beginning");
    EXPECT_FALSE(named[0].marker);
    EXPECT_EQ(named[1].name, "m1");
    EXPECT_EQ(named[1].marker, 0u);
}

TEST(SectionsRules, JumpTargetsAndDefaultNames) {
    const auto m = at_times({2, 5});
    // `next_marker` looks strictly after the cursor: from exactly 2 it goes to 5, and from 5 there
    // is none.
    EXPECT_EQ(sections::next_marker(m, 2.0), 5.0) << "from a marker to the next";
    EXPECT_EQ(sections::next_marker(m, 5.0), std::nullopt);
    EXPECT_EQ(sections::previous_marker(m, 5.0, false), 2.0);
    // Playing changes `previous_marker` only for a marker close behind the cursor. At 5.3 the
    // marker at 5 counts as just passed and is skipped, giving 2. At 5.6 it is returned.
    EXPECT_EQ(sections::previous_marker(m, 5.3, false), 5.0) << "paused: the one just behind";
    EXPECT_EQ(sections::previous_marker(m, 5.3, true), 2.0)
        << "playing: one just passed is skipped";
    EXPECT_EQ(sections::previous_marker(m, 5.6, true), 5.0);

    const std::vector<std::string> taken{"Marker 1", "Marker 3"};
    // The new number is one above the highest in use, not the first gap: with 1 and 3 taken the
    // result is 4, not 2. Names without the prefix, such as "Verse", do not count.
    EXPECT_EQ(sections::default_name("Marker", taken), "Marker 4") << "never one in use";
    const std::vector<std::string> renamed{"Verse", "Marker 2"};
    EXPECT_EQ(sections::default_name("Marker", renamed), "Marker 3");
    EXPECT_EQ(sections::default_name("Loop", {}), "Loop 1");

    // Whitespace is trimmed from both ends. A name that is only whitespace keeps the old one.
    EXPECT_EQ(sections::committed_name("  Chorus\t", "Old"), "Chorus");
    EXPECT_EQ(sections::committed_name(" \t ", "Old"), "Old");
}

TEST(SectionsFrame, MAndTheButtonAddMarkersAtTheCursorKeptForTheFile) {
    Track track;
    AppRig rig;
    ready(rig, track.file);
    two_markers(rig);
    const auto& s = rig.state().sections;
    EXPECT_THAT(markers_of(s.markers), ElementsAre(std::pair{3.0, std::string("Marker 1")},
                                                   std::pair{7.0, std::string("Marker 2")}));

    // One marker per place; a marker added before the others takes its place in order.
    rig.transport().seek(7.0);
    rig.tap(SDL_SCANCODE_M);
    // The button adds a marker at 1.5. It sorts first by time but is numbered 3, the next free
    // number.
    rig.transport().seek(1.5);
    rig.click("Add marker");
    rig.frame(); // the strip is drawn before the card
    EXPECT_THAT(markers_of(s.markers), ElementsAre(std::pair{1.5, std::string("Marker 3")},
                                                   std::pair{3.0, std::string("Marker 1")},
                                                   std::pair{7.0, std::string("Marker 2")}));
    EXPECT_EQ(rig.transport().position(), 1.5) << "adding a marker does not move the cursor";
    // After the flush, the stored markers match the on-screen state in order, names and times.
    EXPECT_EQ(markers_of(stored(rig, track.file).markers), markers_of(s.markers));

    // Listed as sections, on the strip as flags.
    for (const char* name : {"Beginning", "Marker 3", "Marker 1", "Marker 2"})
        EXPECT_TRUE(text_in_font(rig.last, name, theme::TextStyle::Body)) << name;
    for (const char* name : {"Marker 3", "Marker 1", "Marker 2"})
        EXPECT_TRUE(text_in_font(rig.last, name, theme::TextStyle::Small)) << name;
}

TEST(SectionsFrame, AMarkerIsRenamedInlineAndAnEmptyNameKeepsTheOldOne) {
    Track track;
    AppRig rig;
    ready(rig, track.file);
    two_markers(rig);

    // Clicks the name in the card (body font), not the flag, which opens the inline field.
    rig.click_at(shown(rig, "Marker 1", theme::TextStyle::Body));
    // ASSERT, because without focus the keys below would go elsewhere and the rest of the test
    // would mean nothing.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the click did not land in the name field";
    // The spaces around the name are trimmed on commit, as `committed_name` does.
    retype(rig, "  Chorus ");
    const auto& s = rig.state().sections;
    EXPECT_EQ(s.markers[0].name, "Chorus");
    EXPECT_EQ(stored(rig, track.file).markers[0].name, "Chorus");
    EXPECT_TRUE(text_in_font(rig.last, "Chorus", theme::TextStyle::Small)) << "the flag follows";
    // Renaming keeps the marker's time.
    EXPECT_EQ(s.markers[0].position, 3.0);

    rig.click_at(shown(rig, "Chorus", theme::TextStyle::Body));
    // A name of only spaces is refused, both on screen and in the store.
    retype(rig, "   ");
    EXPECT_EQ(s.markers[0].name, "Chorus");
    EXPECT_EQ(stored(rig, track.file).markers[0].name, "Chorus");
}

TEST(SectionsFrame, DraggingAHandleMovesTheMarkerAndNotTheRegion) {
    Track track;
    AppRig rig;
    ready(rig, track.file);
    two_markers(rig);
    const test::Box strip = rig.strip();
    const auto& s = rig.state().sections;
    // Converts a time to x on the strip, using the ten-second length.
    auto x_at = [&](double t) { return AppRig::at_time(strip, t, track_length).x; };

    // The flag is held where it was pressed: the line moves as far as the pointer does.
    const ImVec2 flag = shown(rig, "Marker 1", theme::TextStyle::Small);
    // The drag starts on the flag's label, not on the line, and moves by the on-screen distance
    // from 3 s to 5 s. The marker follows that offset. The 0.01 tolerance allows for pixel
    // rounding.
    rig.drag(flag, {flag.x + (x_at(5.0) - x_at(3.0)), flag.y});
    ASSERT_EQ(s.markers.size(), 2u);
    EXPECT_NEAR(s.markers[0].position, 5.0, 0.01);
    EXPECT_EQ(s.markers[0].name, "Marker 1");
    // Dragging a marker changes neither the whole-track region nor the queue.
    EXPECT_EQ(rig.transport().region_start(), 0.0);
    EXPECT_EQ(rig.transport().region_end(), track_length);
    EXPECT_TRUE(rig.drain().empty()) << "no region change, no seek";
    EXPECT_NEAR(stored(rig, track.file).markers[0].position, 5.0, 0.01);

    // Past its neighbour, and beyond the strip's end: the order follows, the track bounds it.
    const ImVec2 again = shown(rig, "Marker 1", theme::TextStyle::Small);
    // Dropped 200 px past the strip's end, the marker is clamped to the track length and re-sorted
    // after "Marker 2", which becomes index 0.
    rig.drag(again, {strip.x1 + 200.0f, again.y});
    EXPECT_THAT(markers_of(s.markers),
                ElementsAre(std::pair{7.0, std::string("Marker 2")},
                            std::pair{track_length, std::string("Marker 1")}));
    EXPECT_EQ(markers_of(stored(rig, track.file).markers), markers_of(s.markers));

    // A click on a flag without moving goes to its marker.
    rig.click_at(shown(rig, "Marker 2", theme::TextStyle::Small));
    // The click seeks to 7. `markers[0]` is now "Marker 2", and checking that it is still at 7
    // shows the click did not drag it.
    EXPECT_EQ(rig.transport().position(), 7.0);
    EXPECT_EQ(s.markers[0].position, 7.0);
}

TEST(SectionsFrame, DeletingAMarkerJoinsItsSectionToThePreviousOne) {
    Track track;
    AppRig rig;
    ready(rig, track.file);
    two_markers(rig);

    rig.click_at(shown(rig, "\xC3\x97", theme::TextStyle::Body, 1)); // the first marker's row
    // One more frame, so the deletion is applied and the strip redrawn before the checks.
    rig.frame();
    const auto& s = rig.state().sections;
    EXPECT_THAT(markers_of(s.markers), ElementsAre(std::pair{7.0, std::string("Marker 2")}));
    EXPECT_EQ(markers_of(stored(rig, track.file).markers), markers_of(s.markers));
    // The deleted marker's flag is gone from the strip.
    EXPECT_FALSE(text_in_font(rig.last, "Marker 1", theme::TextStyle::Small));

    // With the first marker gone, the remaining marker's row holds the first match.
    rig.click_at(shown(rig, "\xC3\x97", theme::TextStyle::Body, 1));
    rig.frame();
    EXPECT_TRUE(s.markers.empty());
    EXPECT_TRUE(stored(rig, track.file).markers.empty());
    // `split` would still give one whole-track section here, but the card lists none when there
    // are no markers.
    EXPECT_FALSE(text_in_font(rig.last, "Beginning", theme::TextStyle::Body))
        << "without markers there are no sections to list";
}

TEST(SectionsFrame, ClickingASectionSelectsItAsTheRegion) {
    Track track;
    AppRig rig;
    ready(rig, track.file);
    two_markers(rig);
    const Transport& t = rig.transport();

    struct Case {
        const char* name;
        const char* row;             // the section's name as listed
        // Set through `shared`, as if the audio thread had reported this position while playing.
        std::optional<double> heard; // playing, the audio thread's report; paused when absent
        double start, end;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"paused: only the region", "Marker 1", {}, 3.0, 7.0, {"SetRegion 3 7"}},
        {"the first section, from the track start", "Beginning", {}, 0.0, 3.0, {"SetRegion 0 3"}},
        {"the last section, to the track end", "Marker 2", {}, 7.0, 10.0, {"SetRegion 7 10"}},
        {"playing inside it: playback runs on", "Marker 1", 4.0, 3.0, 7.0, {"SetRegion 3 7"}},
        {"playing outside it: playback goes to its start",
         "Marker 2",
         4.0,
         7.0,
         10.0,
         {"SetRegion 7 10", "SetRegion 7 10", "Play 7"}},
    };
    // Each case starts from a stopped transport with the whole track as the region, so the
    // previous case's selection cannot carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.transport().stop();
        rig.transport().set_region(0.0, track_length);
        rig.frame();
        if (c.heard) {
            // Space starts playback. The shared state then reports the case's position, and the
            // frame lets the transport pick that up.
            rig.tap(SDL_SCANCODE_SPACE);
            rig.shared->set_position(*c.heard);
            rig.shared->set_playing(true);
            rig.frame();
        }
        // Clears everything queued so far, so only the click's commands are compared.
        rig.drain();
        // Worked cases: playing at 4 and clicking "Marker 1" (3 to 7) only sets the region.
        // Clicking "Marker 2" (7 to 10) leaves 4 outside the new region, so the expected list also
        // holds "Play 7".
        rig.click_at(section_row(rig, c.row));
        EXPECT_EQ(t.region_start(), c.start);
        EXPECT_EQ(t.region_end(), c.end);
        EXPECT_EQ(described(rig.drain()), c.commands);
    }

    // The selected section is highlighted across its span on the strip.
    rig.transport().stop();
    rig.transport().set_region(0.0, track_length);
    rig.frame();
    const test::Box strip = rig.strip();
    rig.click_at(section_row(rig, "Marker 1"));
    rig.frame();
    const ImGuiWindow* central = ImGui::FindWindowByName("##central");
    const theme::Palette& p = theme::of_ctx();
    // Collects the vertices drawn in the accent blue at 0.9 alpha in the central window. Their
    // span must match the strip x of 3 s and 7 s to within one pixel.
    const test::Box band = test::vertices_of(*central->DrawList, p.accent_blue.u32(0.9f));
    ASSERT_GT(band.vertices, 0) << "no highlight";
    EXPECT_NEAR(band.x0, AppRig::at_time(strip, 3.0, track_length).x, 1.0);
    EXPECT_NEAR(band.x1, AppRig::at_time(strip, 7.0, track_length).x, 1.0);
}

TEST(SectionsFrame, BracketsJumpToThePreviousAndNextMarker) {
    Track track;
    AppRig rig;
    ready(rig, track.file);
    two_markers(rig);
    Transport& t = rig.transport();

    struct Case {
        const char* name;
        int key;
        double from;
        double to;
    };
    // While paused: from a marker, ] goes to the next one and [ to the one before. With no marker
    // in the chosen direction, the cursor stays where it is, as at 8 for ] and at 2 for [.
    const Case paused[] = {
        {"] from the start", SDL_SCANCODE_RIGHTBRACKET, 0.0, 3.0},
        {"] from a marker goes to the next", SDL_SCANCODE_RIGHTBRACKET, 3.0, 7.0},
        {"] after the last stays", SDL_SCANCODE_RIGHTBRACKET, 8.0, 8.0},
        {"[ between markers", SDL_SCANCODE_LEFTBRACKET, 5.0, 3.0},
        {"[ from a marker goes to the one before", SDL_SCANCODE_LEFTBRACKET, 7.0, 3.0},
        {"[ before the first stays", SDL_SCANCODE_LEFTBRACKET, 2.0, 2.0},
    };
    for (const Case& c : paused) {
        SCOPED_TRACE(c.name);
        t.seek(c.from);
        rig.drain();
        rig.tap(c.key);
        EXPECT_EQ(t.position(), c.to);
        // Paused jumps only move the cursor and send nothing to the audio side.
        EXPECT_TRUE(rig.drain().empty()) << "paused, only the cursor moves";
    }

    // Playing: the jump restarts there, as a seek does; a marker just played through is
    // skipped by [, so pressing it again goes further back.
    rig.tap(SDL_SCANCODE_SPACE);
    rig.shared->set_position(7.2);
    rig.shared->set_playing(true);
    rig.frame();
    rig.drain();
    rig.tap(SDL_SCANCODE_LEFTBRACKET);
    EXPECT_THAT(described(rig.drain()), ElementsAre("SetRegion 0 10", "Play 3"));
    rig.shared->set_position(3.1);
    rig.frame();
    rig.tap(SDL_SCANCODE_RIGHTBRACKET);
    EXPECT_THAT(described(rig.drain()), ElementsAre("SetRegion 0 10", "Play 7"));
}

TEST(SectionsFrame, ASavedLoopIsRecalledWithOneClickAndCanBeDeleted) {
    Track track;
    AppRig rig;
    ready(rig, track.file);
    Transport& t = rig.transport();
    const auto& s = rig.state().sections;

    t.set_region(2.0, 4.0);
    // Each "Save loop" stores the current region under the next default name: "Loop 1" for 2 to 4,
    // then "Loop 2" for 5 to 9.5.
    rig.click("Save loop");
    t.set_region(5.0, 9.5);
    rig.click("Save loop");
    ASSERT_EQ(s.loops.size(), 2u);
    EXPECT_EQ(s.loops[0].name, "Loop 1");
    EXPECT_EQ(s.loops[1].name, "Loop 2");
    EXPECT_EQ(stored(rig, track.file).loops, s.loops);

    rig.drain();
    // The loop's row shows its range as monospace start and end times. Clicking it while paused
    // selects the range with a single SetRegion.
    rig.click_at(shown(rig, "00:02.000 \xE2\x80\x93 00:04.000", theme::TextStyle::Monospace));
    EXPECT_EQ(t.region_start(), 2.0);
    EXPECT_EQ(t.region_end(), 4.0);
    EXPECT_THAT(described(rig.drain()), ElementsAre("SetRegion 2 4"));

    rig.click_at(shown(rig, "Loop 2", theme::TextStyle::Body));
    retype(rig, "Bridge");
    EXPECT_EQ(s.loops[1].name, "Bridge");

    // This test adds no markers, so the card lists no sections, and the first match is in Loop 1's
    // row. Loop 1 is removed and "Bridge" remains.
    rig.click_at(shown(rig, "\xC3\x97", theme::TextStyle::Body, 1));
    ASSERT_EQ(s.loops.size(), 1u);
    EXPECT_EQ(s.loops[0].name, "Bridge");
    EXPECT_EQ(stored(rig, track.file).loops, s.loops);
    EXPECT_EQ(t.region_start(), 2.0) << "deleting a loop leaves the region alone";
}

TEST(SectionsFrame, MarkerLinesAreDrawnInTheThemesColourAtTheirTimes) {
    Track track;
    AppRig rig;
    ready(rig, track.file);
    two_markers(rig);
    const test::Box strip = rig.strip();
    for (ThemeChoice choice : {ThemeChoice::Light, ThemeChoice::Dark}) {
        SCOPED_TRACE(choice == ThemeChoice::Dark ? "dark" : "light");
        // Switches the theme, then runs two frames, so the palette in use and the drawn lines both
        // reflect the new choice.
        theme::set_preference(rig.ctx, choice);
        rig.frame();
        rig.frame();
        const theme::Palette& p = theme::of_ctx();
        // The context's palette must be the very palette for this choice, so the colour compared
        // below is the right one.
        ASSERT_EQ(&p, &theme::palette(choice == ThemeChoice::Dark));
        // Below the flags only the lines are left in the marker colour, their edges
        // anti-aliased 1.5 points either side.
        const float below_flags = strip.y0 + 40.0f;
        std::vector<float> xs;
        for (const ImDrawVert& v : ImGui::FindWindowByName("##central")->DrawList->VtxBuffer)
            if (v.col == p.purple.u32() && v.pos.y > below_flags) xs.push_back(v.pos.x);
        ASSERT_FALSE(xs.empty()) << "no marker lines";
        for (double at : {3.0, 7.0}) {
            const float x = AppRig::at_time(strip, at, track_length).x;
            EXPECT_TRUE(std::any_of(xs.begin(), xs.end(),
                                    [&](float vx) { return std::abs(vx - x) <= 2.0f; }))
                << "no line at " << at << " s";
        }
        for (float vx : xs)
            EXPECT_TRUE(std::abs(vx - AppRig::at_time(strip, 3.0, track_length).x) <= 2.0f ||
                        std::abs(vx - AppRig::at_time(strip, 7.0, track_length).x) <= 2.0f)
                << "a marker line at x " << vx;
        EXPECT_TRUE(text_in_font(rig.last, "Marker 1", theme::TextStyle::Small));
    }
}

TEST(SectionsFrame, EachFileOpensWithItsOwnMarksAndTheRestOfItsRecordIsKept) {
    Track track;
    AppRig rig;
    PracticeRecord kept;
    // A full record is stored before the file is opened: one marker, one loop, trainer settings
    // and an `extra` entry the sections code does not touch.
    kept.markers = {Marker{.position = 6.0, .name = "Solo"}};
    kept.loops = {SavedLoop{.name = "Intro", .start = 0.0, .end = 2.5}};
    kept.trainer.on = true;
    kept.trainer.start_percent = 70.0;
    kept.extra["fromNewerVersion"] = 1;
    rig.app.persistence.practice.save(kept, track.file);

    // Opening the file loads its stored markers and loops into the sections state.
    ready(rig, track.file);
    const auto& s = rig.state().sections;
    EXPECT_EQ(s.markers, kept.markers);
    EXPECT_EQ(s.loops, kept.loops);

    rig.transport().seek(1.0);
    rig.tap(SDL_SCANCODE_M);
    PracticeRecord want = kept;
    // The new marker at 1.0 sorts before "Solo" at 6.0. Loops, trainer and `extra` must come back
    // exactly as saved.
    want.markers.insert(want.markers.begin(), Marker{.position = 1.0, .name = "Marker 2"});
    EXPECT_EQ(stored(rig, track.file), want) << "only the markers changed";

    // The other file has nothing stored, so it opens with no marks. Reopening the first file
    // brings back the added marker.
    ready(rig, track.other);
    EXPECT_TRUE(s.markers.empty());
    EXPECT_TRUE(s.loops.empty());
    ready(rig, track.file);
    EXPECT_EQ(s.markers, want.markers);
}

} // namespace
} // namespace pel::ui::sections_frame_test
