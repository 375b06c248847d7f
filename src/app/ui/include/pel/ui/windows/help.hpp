#pragma once
// The help window: what each part of the practice view does, and the keyboard shortcuts.
// Texts are plain data so tests can read them; drawing runs on the ui thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pel::ui::help {

enum class BodyKind {
    Labels,    // wrapped labels, one after another
    Shortcuts, // the shortcut grid, then the note in weak text
};

struct Section {
    std::string_view heading;
    BodyKind kind;
    std::vector<std::string_view> labels; // for Shortcuts: the note under the grid
};

// The nine sections, top to bottom.
std::span<const Section> sections();

struct ShortcutRow {
    std::string key;
    std::string_view description;
    friend bool operator==(const ShortcutRow&, const ShortcutRow&) = default;
};

// The name of the command modifier in shortcut texts: "Ctrl" here, "Cmd" on macOS.
std::string_view modifier_name();

// The shortcut grid with `modifier` in the key texts that use one.
std::vector<ShortcutRow> shortcut_rows(std::string_view modifier = modifier_name());

// "Pellorin " followed by the version, e.g. "Pellorin 0.1.3".
std::string footer_text(std::string_view version);

inline constexpr float window_width = 420.0f;
inline constexpr float max_scroll_height = 560.0f;

// One row of the shortcut grid (inside an ImGui table): the key in strong text, then the
// description.
void row(std::string_view key, std::string_view description);

// The sections, the shortcut grid and the centred footer, in the current window.
void content(std::string_view version);

// The "Help" window: 420 wide, not collapsible or resizable, closable (clears `open`); its content
// scrolls once taller than 560. Does nothing while `open` is false.
void window(bool& open, std::string_view version);

} // namespace pel::ui::help
