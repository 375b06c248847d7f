#pragma once
// Keyboard shortcuts: the table, the matching rule, and the actions applied to the transport.
// Runs once per frame before any panel is drawn. [ui thread]
//
// [SECTION] Keys and presses
// [SECTION] The table and matching
// [SECTION] Applying actions
// [SECTION] Reading the frame's presses from ImGui

#include <array>
#include <optional>
#include <pel/core/pitch_unit.hpp>
#include <span>
#include <string>
#include <vector>

struct ImGuiContext;

namespace pel {
class Transport;
}

namespace pel::ui::shortcuts {

// [SECTION] Keys and presses

/// Logical keys the shortcuts name; everything else is Other.
enum class Key {
    Other, Space, H, Digit0, O, L, R, Left, Right, Up, Down, A, B, Plus, Minus, F,
    M, LeftBracket, RightBracket, T,
};

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false; ///< Command on macOS, the Windows/Super key elsewhere
};

/// The platform's command modifier: Command on macOS, Ctrl elsewhere.
bool has_command(const Modifiers& m);

struct Press {
    Key key = Key::Other;
    Modifiers mods;
};

// [SECTION] The table and matching

enum class Action {
    TogglePlayPause,
    ToggleHold,
    GoToRegionStart,
    OpenUrlSheet,
    OpenFile,
    StepForward,
    StepBack,
    SpeedUp,
    SpeedDown,
    PitchUp,
    PitchDown,
    ToggleLoop,
    StopAndReset,
    RegionStartAtCursor,
    RegionEndAtCursor,
    ZoomIn,
    ZoomOut,
    FitRegion,
    AddMarker,
    PreviousMarker,
    NextMarker,
    TapTempo,
};

struct Shortcut {
    Key key;
    bool command; ///< requires Cmd (Ctrl on Linux)
    bool shift;   ///< requires Shift
    bool plain;   ///< not tested while a text field has focus
    Action action;
};

/// In the order they are tested: an earlier row consumes its presses before later rows look.
inline constexpr std::array<Shortcut, 22> table{{
    {Key::Space, false, false, false, Action::TogglePlayPause},
    {Key::H, false, false, true, Action::ToggleHold},
    {Key::Digit0, false, false, true, Action::GoToRegionStart},
    {Key::O, true, true, false, Action::OpenUrlSheet},
    {Key::O, true, false, false, Action::OpenFile},
    {Key::Right, false, false, true, Action::StepForward},
    {Key::Left, false, false, true, Action::StepBack},
    {Key::Up, false, false, true, Action::SpeedUp},
    {Key::Down, false, false, true, Action::SpeedDown},
    {Key::Up, true, false, false, Action::PitchUp},
    {Key::Down, true, false, false, Action::PitchDown},
    {Key::L, true, false, false, Action::ToggleLoop},
    {Key::R, true, false, false, Action::StopAndReset},
    {Key::A, false, false, true, Action::RegionStartAtCursor},
    {Key::B, false, false, true, Action::RegionEndAtCursor},
    {Key::Plus, false, false, true, Action::ZoomIn},
    {Key::Minus, false, false, true, Action::ZoomOut},
    {Key::F, false, false, true, Action::FitRegion},
    {Key::M, false, false, true, Action::AddMarker},
    {Key::LeftBracket, false, false, true, Action::PreviousMarker},
    {Key::RightBracket, false, false, true, Action::NextMarker},
    {Key::T, false, false, true, Action::TapTempo},
}};

/// A required Shift must be held, an unrequired Shift or Alt is ignored; a required Cmd must be
/// held, and a shortcut without Cmd matches only when neither Cmd nor Ctrl is held.
bool matches(const Shortcut& s, const Press& p);

struct Matched {
    std::vector<Action> actions; ///< in table order, each at most once
    std::vector<bool> consumed;  ///< per press: taken by a shortcut, hidden from widgets
};

/// Walks the table over the frame's presses. While a text field has focus the plain rows are
/// skipped and their presses stay in the input.
Matched match(std::span<const Press> presses, bool text_field_focused);

// [SECTION] Applying actions

/// What the caller does after the transport has been changed.
struct Requests {
    bool open_file = false;
    bool open_url_sheet = false;
    bool zoom_in = false;
    bool zoom_out = false;
    bool fit_region = false;
    bool add_marker = false;
    bool previous_marker = false;
    bool next_marker = false;
    bool tap_tempo = false;
};

/// Applies the actions in order. `speed_step` steps the speed; `unit` picks the pitch step.
Requests apply(std::span<const Action> actions, Transport& t, double speed_step, PitchUnit unit);

// [SECTION] Reading the frame's presses from ImGui

/// The waveform's view as the zoom keys change it, like its buttons do. `width` is the strip's
/// width as last drawn.
struct ViewRefs {
    double& zoom;
    double& view_start;
    double width;
};

/// The zoom keys' requests applied to the view; nothing without a track.
void apply_view(const Requests& r, const Transport& t, ViewRefs view);

/// One frame: reads the presses of the frame, consumes the matched ones (their typed characters
/// and keyboard-navigation effects included), applies the actions, opens the URL sheet
/// (`show_url_sheet` set, `url_error` cleared), zooms the view. True when the open-file shortcut
/// was pressed; the caller then shows the dialog. `requests`, when given, receives what the
/// caller is left to do (the marker keys and the tempo tap among them).
bool handle(ImGuiContext* ctx, Transport& t, double speed_step, PitchUnit unit,
            bool& show_url_sheet, std::optional<std::string>& url_error, ViewRefs view,
            Requests* requests = nullptr);
/// The same without a waveform on screen: the zoom keys are consumed and change nothing.
bool handle(ImGuiContext* ctx, Transport& t, double speed_step, PitchUnit unit,
            bool& show_url_sheet, std::optional<std::string>& url_error);

/// Logical key of an SDL scancode under the current keyboard layout.
Key key_of_scancode(int scancode);

} // namespace pel::ui::shortcuts
