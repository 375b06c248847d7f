/*
 * Checks the help window's content helpers. sections() must return nine headed sections in a fixed
 * order, and each label must be a whole sentence; a few bodies are pinned word for word.
 * shortcut_rows() must put a modifier name into the templated keys and nowhere else, and
 * footer_text() must join the product name and a version.
 */
#include <pel/ui/windows/help.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pel::ui::help {
namespace {

TEST(HelpText, SectionsInOrder) {
    std::vector<std::string_view> headings;
    for (const auto& s : sections()) headings.push_back(s.heading);
    EXPECT_EQ(headings, (std::vector<std::string_view>{
                            "Getting started", "Waveform", "Region", "Speed", "Pitch", "EQ",
                            "Loop and hold", "Keyboard shortcuts", "Saved settings"}));
    for (const auto& s : sections()) {
        SCOPED_TRACE(s.heading);
        // Both sides must agree, so the Shortcuts kind belongs to the Keyboard shortcuts heading
        // and to no other section.
        EXPECT_EQ(s.kind == BodyKind::Shortcuts, s.heading == "Keyboard shortcuts");
        // Waveform alone carries two labels; BodiesWordForWord reads its second one through
        // all[1].labels[1].
        EXPECT_EQ(s.labels.size(), s.heading == "Waveform" ? 2u : 1u);
        for (auto label : s.labels) {
            EXPECT_FALSE(label.empty());
            // Whole sentences; a lost piece of a joined literal shows up as a doubled or missing space.
            EXPECT_EQ(label.find("  "), std::string_view::npos);
            // Every label ends its last sentence with a full stop.
            EXPECT_EQ(label.back(), '.');
        }
    }
}

TEST(HelpText, BodiesWordForWord) {
    // The indexes follow the order pinned by SectionsInOrder: 1 is Waveform, 3 is Speed, 7 is
    // Keyboard shortcuts and 8 is Saved settings.
    const auto all = sections();
    EXPECT_EQ(all[1].labels[1],
              "Zoom with the Zoom plus and minus buttons, from 1x up to 50x. When zoomed in, pan "
              "with the chevron buttons. Fit Track shows the whole file; Fit Region frames the "
              "current selection.");
    EXPECT_EQ(all[3].labels[0],
              "Range 5% to 300%, with the original pitch preserved. Pick a step size of 1, 2, 5, "
              "10, or 25 percent, or set a custom step. The text field accepts a plain number, or a "
              "relative change: type +N or -N to add or subtract from the value shown when you "
              "clicked the field.");
    EXPECT_EQ(all[7].labels[0], "Plain keys are ignored while a text field is focused.");
    EXPECT_EQ(all[8].labels[0],
              "Each file's region, speed, pitch, EQ, and loop settings save automatically as you "
              "work. Opening a file again, from Recent, the file picker or a download, restores "
              "its saved settings.");
}

TEST(HelpText, ShortcutGridUsesThePlatformModifier) {
    // With no argument the grid uses the build's platform modifier, which this test expects to be
    // Ctrl.
    EXPECT_EQ(modifier_name(), "Ctrl");
    const std::vector<ShortcutRow> expected{
        {"Space", "Play or pause"},
        {"0", "Go to region start"},
        {"H", "Toggle hold"},
        {"Left / Right", "Seek back / forward by step"},
        {"Up / Down", "Speed down / up by step"},
        {"Ctrl + Up / Down", "Pitch up / down by step"},
        {"Ctrl + O", "Open file"},
        {"Ctrl + Shift + O", "Open from URL"},
        {"Ctrl + L", "Toggle loop"},
        {"Ctrl + R", "Stop and reset"},
        {"A / B", "Set region start / end at the cursor"},
        {"+ / -", "Zoom in / out"},
        {"F", "Fit the region"},
        {"M", "Add a marker at the cursor"},
        {"[ / ]", "Previous / next marker"},
        {"T", "Tap the count-in tempo"},
    };
    EXPECT_EQ(shortcut_rows(), expected);
}

TEST(HelpText, ModifierIsSubstitutedOnlyWhereTheTemplateAsksForIt) {
    // Rows 5, 7 and 9 are templated and take the passed name. Row 4 has no template and stays
    // unchanged.
    const auto rows = shortcut_rows("Cmd");
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[5].key, "Cmd + Up / Down");
    EXPECT_EQ(rows[7].key, "Cmd + Shift + O");
    EXPECT_EQ(rows[9].key, "Cmd + R");
    EXPECT_EQ(rows[4].key, "Up / Down");
    // Braces in a modifier name are text, not a format.
    EXPECT_EQ(shortcut_rows("{}")[6].key, "{} + O");
}

TEST(HelpText, FooterNamesTheProductAndVersion) {
    EXPECT_EQ(footer_text("0.1.3"), "Pellorin 0.1.3");
    // An empty version still keeps the separating space, so the footer is a plain join of name,
    // space and version.
    EXPECT_EQ(footer_text(""), "Pellorin ");
}

} // namespace
} // namespace pel::ui::help
