/*
 * Builds the Help window from a fixed table of titled sections. Most sections are drawn as wrapped
 * paragraphs; the shortcuts section is drawn as a two-column key and description grid with dimmed
 * notes under it. window() sets the window's size and position, then draws content() inside a
 * child region. That region's height is the content height measured on the previous frame, capped
 * at max_scroll_height, so short help fits without a scrollbar and long help scrolls. Shortcut
 * keys start as templates whose "{}" is filled with a modifier name, and a centred footer with the
 * version closes the content.
 */
#include <pel/ui/windows/help.hpp>

#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>

#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

namespace pel::ui::help {
namespace {

// Built once on first call as a function-local static, so the span that sections() returns stays
// valid for the rest of the program. Entries are drawn in this order. For the Shortcuts entry, its
// labels appear as dimmed notes below the key grid rather than as paragraphs.
const std::vector<Section>& section_table() {
    static const std::vector<Section> table{
        {"Getting started",
         BodyKind::Labels,
         {"Open an audio file, then select a region to practice. Adjust the speed without "
          "changing pitch, shift the pitch without changing speed, shape the tone with the EQ, and "
          "loop the region to repeat it."}},
        {"Waveform",
         BodyKind::Labels,
         {"Drag the green start line or the red end line to move that edge (grab within a few "
          "pixels of the line). Click and drag anywhere else to draw a new region from where you "
          "pressed.",
          "Zoom with the Zoom plus and minus buttons, from 1x up to 50x. When zoomed in, pan with "
          "the chevron buttons. Fit Track shows the whole file; Fit Region frames the current "
          "selection."}},
        {"Region",
         BodyKind::Labels,
         {"Set the start and end precisely with the numeric fields (minutes, seconds, "
          "milliseconds). Click a field to clear it, type a value, and press Enter. Editing the "
          "region while playing restarts playback from the new start."}},
        {"Speed",
         BodyKind::Labels,
         {"Range 5% to 300%, with the original pitch preserved. Pick a step size of 1, 2, 5, 10, "
          "or 25 percent, or set a custom step. The text field accepts a plain number, or a "
          "relative change: type +N or -N to add or subtract from the value shown when you "
          "clicked the field."}},
        {"Pitch",
         BodyKind::Labels,
         {"Range -12 to +12 semitones (one octave each way), independent of speed. Switch the "
          "unit between semitones and cents (100 cents is one semitone); the buttons step by one "
          "of whichever unit is shown, and a dimmed line echoes the same shift in the other unit. "
          "The text field uses the same +N and -N relative entry as speed."}},
        {"EQ",
         BodyKind::Labels,
         {"Five parametric bands at 60 Hz, 250 Hz, 1 kHz, 4 kHz, and 12 kHz. Each band gain ranges "
          "from -12 to +12 dB in 0.5 dB steps. The on/off toggle bypasses the EQ entirely."}},
        {"Loop and hold",
         BodyKind::Labels,
         {"With loop on, playback returns to the region start after reaching the end, pausing for "
          "the optional loop delay (seconds and milliseconds) first. With loop off, playback "
          "stops at the region end. Hold mode narrows playback to a small window inside the "
          "region so you can drill a phrase."}},
        {"Keyboard shortcuts",
         BodyKind::Shortcuts,
         {"Plain keys are ignored while a text field is focused."}},
        {"Saved settings",
         BodyKind::Labels,
         {"Each file's region, speed, pitch, EQ, and loop settings save automatically as you "
          "work. Opening a file again, from Recent, the file picker or a download, restores its "
          "saved settings."}},
    };
    return table;
}

// A shortcut row before the modifier is filled in. Both views point at string literals, so they
// stay valid for the whole run.
struct ShortcutTemplate {
    std::string_view key; // "{}" stands for the modifier name
    std::string_view description;
};

// The order here is the row order of the grid. Only keys that contain "{}" go through fmt; every
// other key is copied as it stands.
constexpr std::array<ShortcutTemplate, 16> shortcut_templates{{
    {"Space", "Play or pause"},
    {"0", "Go to region start"},
    {"H", "Toggle hold"},
    {"Left / Right", "Seek back / forward by step"},
    {"Up / Down", "Speed down / up by step"},
    {"{} + Up / Down", "Pitch up / down by step"},
    {"{} + O", "Open file"},
    {"{} + Shift + O", "Open from URL"},
    {"{} + L", "Toggle loop"},
    {"{} + R", "Stop and reset"},
    {"A / B", "Set region start / end at the cursor"},
    {"+ / -", "Zoom in / out"},
    {"F", "Fit the region"},
    {"M", "Add a marker at the cursor"},
    {"[ / ]", "Previous / next marker"},
    {"T", "Tap the count-in tempo"},
}};

// Space after the item spacing, so "a space of 6" reads as 6 more than the default gap.
void space(float points) { theme::add_space(points); }

// A wrap position of 0 wraps at the right edge of the current content region, so paragraphs reflow
// with the window width. The push and pop must pair, or later text would inherit the wrap.
void wrapped(std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

// Draws one table row per shortcut template. RowBg stripes alternate rows, SizingFixedFit sizes
// each column to its widest cell, and NoPadOuterX keeps the key column flush with the section
// heading.
void shortcut_grid() {
    // Cell padding counts on both sides of a column: 12 + 12 between columns, 3 + 3 between rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {12.0f, 3.0f});
    constexpr ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX;
    // EndTable runs only when BeginTable returned true, but the cell-padding push is popped either
    // way below.
    if (ImGui::BeginTable("help_shortcuts", 2, flags)) {
        for (const auto& r : shortcut_rows()) row(r.key, r.description);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

} // namespace

// Views the static vector as a span. The table never changes, so the span never dangles.
std::span<const Section> sections() { return section_table(); }

std::string_view modifier_name() {
#ifdef __APPLE__
    return "Cmd";
#else
    return "Ctrl";
#endif
}

// Example: with modifier "Cmd", "{} + Shift + O" becomes "Cmd + Shift + O", while "Space" is
// copied unchanged. fmt::runtime is required because the format string comes from a loop variable,
// not a compile-time literal.
std::vector<ShortcutRow> shortcut_rows(std::string_view modifier) {
    std::vector<ShortcutRow> rows;
    rows.reserve(shortcut_templates.size());
    for (const auto& t : shortcut_templates) {
        std::string key = t.key.find("{}") == std::string_view::npos
                              ? std::string(t.key)
                              : fmt::format(fmt::runtime(t.key), modifier);
        rows.push_back({std::move(key), t.description});
    }
    return rows;
}

std::string footer_text(std::string_view version) { return fmt::format("Pellorin {}", version); }

// Fills one table row: the key in the strong text style in the first column, and the description
// as plain unwrapped text in the second. It must be called between BeginTable and EndTable of a
// table with two columns.
void row(std::string_view key, std::string_view description) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    theme::strong_text(key);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(description.data(), description.data() + description.size());
}

// Draws every section in table order with fixed gaps: 2 after the heading, then 6, a separator and
// 6 after the body. The shortcuts section also gets an extra 4 between its grid and its notes.
void content(std::string_view version) {
    for (const Section& s : sections()) {
        theme::strong_text(s.heading);
        space(2);
        if (s.kind == BodyKind::Shortcuts) {
            shortcut_grid();
            space(4);
            for (auto note : s.labels) {
                // The disabled text colour is pushed for each note so notes read as secondary, and
                // it is popped before the next note or heading is drawn.
                ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
                wrapped(note);
                ImGui::PopStyleColor();
            }
        } else {
            for (auto label : s.labels) wrapped(label);
        }
        space(6);
        theme::separator(6);
        space(6);
    }
    const std::string footer = footer_text(version);
    const float width = ImGui::CalcTextSize(footer.c_str()).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Centring example: with 340 available and a footer 100 wide, the cursor moves right by (340 -
    // 100) / 2 = 120. If the text is wider than the space, the offset is clamped to 0, so the text
    // starts at the left edge instead of being pushed off it.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - width) / 2));
    theme::weak_text(footer);
}

void window(bool& open, std::string_view version) {
    // Returns at once when closed, so no size or position is queued for a window that is not drawn
    // this frame.
    if (!open) return;
    // Width fixed; height follows the content (0 = fit), the scroll area caps it.
    ImGui::SetNextWindowSize({window_width, 0.0f}, ImGuiCond_Always);
    // First shown centred near the top unless the caller placed it; later where the user left it.
    if (!(ImGui::GetCurrentContext()->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasPos)) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        // Pivot (0.5, 0) anchors the window's top centre at this point: horizontally centred, 60
        // below the top of the work area. FirstUseEver applies it only while no position is
        // remembered for the window.
        ImGui::SetNextWindowPos({vp->WorkPos.x + vp->WorkSize.x / 2, vp->WorkPos.y + 60.0f},
                                ImGuiCond_FirstUseEver, {0.5f, 0.0f});
    }
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize;
    // ImGui::End() below runs whichever way this returns.
    if (theme::begin_window("Help", &open, flags)) {
        // Height of the content as last drawn; the first frame assumes the cap.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        // The ID is hashed within the Help window's ID stack, so the stored height belongs to this
        // window alone.
        const ImGuiID height_id = ImGui::GetID("help_content_height");
        const float measured = storage->GetFloat(height_id, max_scroll_height);
        // The child's height is last frame's content height, capped. For example, content measured
        // at 250 with a cap of 400 gives a 250-high child and no scrollbar, while 900 gives 400
        // and scrolls. Width 0 takes the full window width.
        ImGui::BeginChild("help_scroll", {0.0f, std::min(measured, max_scroll_height)});
        content(version);
        // The cursor Y after the last item, minus the item spacing that follows it, is the
        // content's own height in child coordinates. It is stored for the next frame, so a change
        // in content shows its new height one frame later.
        const float height = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
        ImGui::EndChild();
        storage->SetFloat(height_id, height);
    }
    ImGui::End();
}

} // namespace pel::ui::help
