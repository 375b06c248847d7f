/*
 * Turns one ImGui frame's key presses into transport commands and view changes. handle collects
 * keys that went down or auto-repeated this frame from ImGui's per-scancode key state and names
 * them through the current SDL layout. match then pairs the presses with the shortcut table.
 * Consumed presses have their typed characters and keyboard-navigation effects taken back, so
 * widgets do not also act on them. apply runs the transport actions and gathers the rest as
 * Requests, apply_view carries out the zoom requests, and handle returns whether a file dialog was
 * asked for.
 */
#include <SDL.h>
#include <algorithm>
#include <cfloat>
#include <imgui.h>
#include <imgui_internal.h>
#include <pel/audio/transport.hpp>
#include <pel/ui/frame/practice_rules.hpp>
#include <pel/ui/frame/shortcuts.hpp>
#include <pel/ui/panels/waveform_view.hpp>

namespace pel::ui::shortcuts {

// The command modifier is Super (Cmd) on Apple and Ctrl elsewhere.
bool has_command(const Modifiers& m) {
#ifdef __APPLE__
    return m.super;
#else
    return m.ctrl;
#endif
}

bool matches(const Shortcut& s, const Press& p) {
    if (p.key != s.key) return false;
    if (s.shift && !p.mods.shift) return false;
    // Extra Shift on a press is tolerated, so Shift+Up still matches a plain Up shortcut. Once the
    // command key is held, a command shortcut ignores any other modifiers.
    if (s.command) return has_command(p.mods);
    // A non-command shortcut refuses both the command key and Ctrl, so on Apple Ctrl+key does not
    // fire it either.
    return !has_command(p.mods) && !p.mods.ctrl;
}

Matched match(std::span<const Press> presses, bool text_field_focused) {
    Matched m;
    // There is one flag per press, so a press fires at most one shortcut: the earliest table entry
    // that matches takes it.
    m.consumed.assign(presses.size(), false);
    for (const Shortcut& s : table) {
        // Entries marked plain are not tried while a text field has focus, so those keys go to the
        // field.
        if (s.plain && text_field_focused) continue;
        bool fired = false;
        for (std::size_t i = 0; i < presses.size(); ++i) {
            if (m.consumed[i] || !matches(s, presses[i])) continue;
            m.consumed[i] = true;
            fired = true;
        }
        // An entry adds its action once, however many presses matched it. Keyboard "+" and keypad
        // "+" in the same frame give a single SpeedUp.
        if (fired) m.actions.push_back(s.action);
    }
    return m;
}

// Actions run in the order match found them, which is table order. Transport actions take effect
// at once; window-level ones only set flags in the returned Requests.
Requests apply(std::span<const Action> actions, Transport& t, double speed_step, PitchUnit unit) {
    Requests r;
    for (Action a : actions) {
        switch (a) {
        case Action::TogglePlayPause:
            t.toggle_play_pause();
            break;
        case Action::ToggleHold:
            t.toggle_hold();
            break;
        case Action::GoToRegionStart:
            t.go_to_region_start();
            break;
        case Action::OpenUrlSheet:
            r.open_url_sheet = true;
            break;
        case Action::OpenFile:
            r.open_file = true;
            break;
        case Action::StepForward:
            t.step_forward();
            break;
        case Action::StepBack:
            t.step_back();
            break;
        case Action::SpeedUp:
            t.set_speed(speed::stepped(t.speed(), speed_step));
            break;
        case Action::SpeedDown:
            t.set_speed(speed::stepped(t.speed(), -speed_step));
            break;
        case Action::PitchUp:
            t.set_pitch(pitch::stepped(t.pitch(), unit, +1));
            break;
        case Action::PitchDown:
            t.set_pitch(pitch::stepped(t.pitch(), unit, -1));
            break;
        case Action::ToggleLoop:
            // The loop state is read and written back inverted, so two ToggleLoop actions in one
            // frame cancel out.
            t.set_loop_enabled(!t.loop_enabled());
            break;
        case Action::StopAndReset:
            t.stop();
            break;
        case Action::RegionStartAtCursor:
            region_change::start_at_cursor(t);
            break;
        case Action::RegionEndAtCursor:
            region_change::end_at_cursor(t);
            break;
        case Action::ZoomIn:
            r.zoom_in = true;
            break;
        case Action::ZoomOut:
            r.zoom_out = true;
            break;
        case Action::FitRegion:
            r.fit_region = true;
            break;
        case Action::AddMarker:
            r.add_marker = true;
            break;
        case Action::PreviousMarker:
            r.previous_marker = true;
            break;
        case Action::NextMarker:
            r.next_marker = true;
            break;
        case Action::TapTempo:
            r.tap_tempo = true;
            break;
        }
    }
    return r;
}

void apply_view(const Requests& r, const Transport& t, ViewRefs view) {
    const double d = t.duration();
    // Without a positive duration there is nothing to zoom; this also guards the division by d
    // below.
    if (!(d > 0.0)) return;
    // Each key judges from the view as it stands, as the buttons do.
    waveform::View v{0.0, view.width, view.zoom, view.view_start};
    // Button states are taken once from the starting view, so each later request also needs its
    // button enabled in that view.
    const waveform::Buttons on = waveform::enabled(v, d);
    // Zoom is anchored at the region start as a fraction of the track, so a start of 15 s in 60 s
    // gives 0.25.
    const double c = t.region_start() / d;
    auto set = [&](waveform::ZoomPan zp) {
        // The change is written both to the caller's view and to the local v, so the next request
        // in this frame builds on it.
        view.zoom = v.zoom = zp.zoom;
        view.view_start = v.view_start = zp.view_start;
    };
    if (r.zoom_in && on.zoom_in) set(waveform::zoom_in(v, c));
    if (r.zoom_out && on.zoom_out) set(waveform::zoom_out(v, c));
    if (r.fit_region && on.fit_region)
        set(waveform::fit_region(v, t.region_start(), t.region_end(), d));
}

namespace {

// Keys outside the shortcut set map to Other; the top-row and keypad variants of 0, + and - share
// one Key.
Key key_of_keycode(SDL_Keycode k) {
    switch (k) {
    case SDLK_SPACE:
        return Key::Space;
    case SDLK_h:
        return Key::H;
    case SDLK_0:
    case SDLK_KP_0:
        return Key::Digit0;
    case SDLK_o:
        return Key::O;
    case SDLK_l:
        return Key::L;
    case SDLK_r:
        return Key::R;
    case SDLK_LEFT:
        return Key::Left;
    case SDLK_RIGHT:
        return Key::Right;
    case SDLK_UP:
        return Key::Up;
    case SDLK_DOWN:
        return Key::Down;
    case SDLK_a:
        return Key::A;
    case SDLK_b:
        return Key::B;
    case SDLK_f:
        return Key::F;
    case SDLK_m:
        return Key::M;
    case SDLK_LEFTBRACKET:
        return Key::LeftBracket;
    case SDLK_RIGHTBRACKET:
        return Key::RightBracket;
    case SDLK_t:
        return Key::T;
    // "+" shares its key with "=" on many layouts; Shift is ignored anyway.
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS:
        return Key::Plus;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        return Key::Minus;
    default:
        return Key::Other;
    }
}

// Characters a press may have typed in the same frame; a consumed press takes them along.
bool typed_by(Key k, ImWchar c) {
    // The shifted characters are listed, so a consumed press drops its character whether or not
    // Shift was held. Keys outside the list leave the character queue alone.
    switch (k) {
    case Key::Space:
        return c == ' ';
    case Key::H:
        return c == 'h' || c == 'H';
    case Key::Digit0:
        return c == '0';
    case Key::A:
        return c == 'a' || c == 'A';
    case Key::B:
        return c == 'b' || c == 'B';
    case Key::F:
        return c == 'f' || c == 'F';
    case Key::M:
        return c == 'm' || c == 'M';
    case Key::LeftBracket:
        return c == '[' || c == '{';
    case Key::RightBracket:
        return c == ']' || c == '}';
    case Key::T:
        return c == 't' || c == 'T';
    case Key::Plus:
        return c == '+' || c == '=';
    case Key::Minus:
        return c == '-' || c == '_';
    default:
        return false;
    }
}

} // namespace

Key key_of_scancode(int scancode) {
    // Out-of-range values are rejected before the cast to SDL_Scancode.
    if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return Key::Other;
    const auto sc = static_cast<SDL_Scancode>(scancode);
    // The key is named by the current layout, so a shortcut follows the label on the key rather
    // than its position.
    SDL_Keycode k = SDL_GetKeyFromScancode(sc);
    // Before SDL's keyboard is set up (tests without a display) there is no layout yet: take
    // the default one, where these keys are named after their place.
    if (k == SDLK_UNKNOWN) {
        switch (sc) {
        case SDL_SCANCODE_SPACE:
            k = SDLK_SPACE;
            break;
        case SDL_SCANCODE_H:
            k = SDLK_h;
            break;
        case SDL_SCANCODE_0:
            k = SDLK_0;
            break;
        case SDL_SCANCODE_O:
            k = SDLK_o;
            break;
        case SDL_SCANCODE_L:
            k = SDLK_l;
            break;
        case SDL_SCANCODE_R:
            k = SDLK_r;
            break;
        case SDL_SCANCODE_A:
            k = SDLK_a;
            break;
        case SDL_SCANCODE_B:
            k = SDLK_b;
            break;
        case SDL_SCANCODE_F:
            k = SDLK_f;
            break;
        case SDL_SCANCODE_M:
            k = SDLK_m;
            break;
        case SDL_SCANCODE_LEFTBRACKET:
            k = SDLK_LEFTBRACKET;
            break;
        case SDL_SCANCODE_RIGHTBRACKET:
            k = SDLK_RIGHTBRACKET;
            break;
        case SDL_SCANCODE_T:
            k = SDLK_t;
            break;
        case SDL_SCANCODE_EQUALS:
            k = SDLK_EQUALS;
            break;
        case SDL_SCANCODE_MINUS:
            k = SDLK_MINUS;
            break;
        default:
            k = SDL_SCANCODE_TO_KEYCODE(sc);
            break; // arrows and keypad keys
        }
    }
    return key_of_keycode(k);
}

bool handle(ImGuiContext* ctx, Transport& t, double speed_step, PitchUnit unit,
            bool& show_url_sheet, std::optional<std::string>& url_error, ViewRefs view,
            Requests* requests) {
    ImGuiContext& g = *ctx;
    ImGuiIO& io = g.IO;
    const Modifiers mods{io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper};

    // The SDL backend of this ImGui keeps key states by scancode; a press is a key that went
    // down this frame or auto-repeats.
    std::vector<Press> presses;
    std::vector<int> scancodes;
    // The loop stays within both SDL's scancode count and the size of io.KeysDown.
    for (int sc = 0; sc < SDL_NUM_SCANCODES && sc < IM_ARRAYSIZE(io.KeysDown); ++sc) {
        if (!io.KeysDown[sc]) continue;
        const float d = io.KeysDownDuration[sc];
        // A press is a key whose down duration is still 0, or one past the repeat delay for which
        // ImGui counts at least one repeat between last frame's duration and this one. With a
        // delay of 0.3 s and a rate of 0.05 s, moving from 0.344 s to 0.36 s crosses one repeat
        // and fires.
        const bool pressed =
            d == 0.0f || (d > io.KeyRepeatDelay &&
                          ImGui::CalcTypematicRepeatAmount(d - io.DeltaTime, d, io.KeyRepeatDelay,
                                                           io.KeyRepeatRate) > 0);
        if (!pressed) continue;
        const Key k = key_of_scancode(sc);
        if (k == Key::Other) continue;
        presses.push_back({k, mods});
        scancodes.push_back(sc);
    }
    // With no press nothing is done, and false means no file dialog.
    if (presses.empty()) return false;

    // io.WantTextInput serves as the sign that a text field is focused.
    const Matched m = match(presses, io.WantTextInput);

    bool space = false, arrows = false;
    for (std::size_t i = 0; i < presses.size(); ++i) {
        if (!m.consumed[i]) continue;
        const Key k = presses[i].key;
        // A fresh press reads as held from here on; the next frame counts on from there as usual.
        if (io.KeysDownDuration[scancodes[i]] == 0.0f) io.KeysDownDuration[scancodes[i]] = FLT_MIN;
        auto& chars = io.InputQueueCharacters;
        // The loop walks backwards so that erasing a character does not skip the next one. Every
        // matching character is removed.
        for (int c = chars.Size - 1; c >= 0; --c)
            if (typed_by(k, chars[c])) chars.erase(chars.Data + c);
        space = space || k == Key::Space;
        arrows = arrows || k == Key::Left || k == Key::Right || k == Key::Up || k == Key::Down;
    }
    // Keyboard navigation has already read this frame's keys: take back what it did with them,
    // so Space does not also press the focused button and the arrows do not move the focus.
    if (space) {
        // Clearing these ids stops Space from also activating the focused widget this frame.
        g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = 0;
        // A text field reads Space's navigation press as "done": it would lose the focus and
        // take its half-typed text. Held from here on, the press is the shortcut's alone.
        float& d = io.NavInputsDownDuration[ImGuiNavInput_Activate];
        if (d == 0.0f) d = FLT_MIN;
    }
    if (arrows) {
        // Any pending arrow move is cancelled so the focus stays where it is.
        if (g.NavMoveSubmitted || g.NavMoveScoringItems) ImGui::NavMoveRequestCancel();
        // With nothing focused yet, an arrow asks for the window's first item instead.
        if (g.NavInitRequestFromMove) {
            g.NavInitRequest = g.NavInitRequestFromMove = false;
            g.NavInitResultId = 0;
        }
        // The "any request" flag is recomputed from whatever navigation request survives.
        g.NavAnyRequest = g.NavInitRequest;
        // The navigation highlight is hidden, since the arrows served as shortcuts here.
        g.NavDisableHighlight = true;
    }

    const Requests r = apply(m.actions, t, speed_step, unit);
    if (r.open_url_sheet) {
        show_url_sheet = true;
        // Opening the URL sheet clears the error from any earlier attempt.
        url_error.reset();
    }
    // This runs after apply, so FitRegion uses a region that a cursor shortcut in the same frame
    // may just have changed.
    apply_view(r, t, view);
    // requests may be null when the caller does not need them.
    if (requests) *requests = r;
    return r.open_file;
}

bool handle(ImGuiContext* ctx, Transport& t, double speed_step, PitchUnit unit,
            bool& show_url_sheet, std::optional<std::string>& url_error) {
    // This overload runs without a view: any zoom edits land in these locals with width 0 and are
    // dropped, leaving only the transport effects.
    double zoom = 1.0, view_start = 0.0;
    return handle(ctx, t, speed_step, unit, show_url_sheet, url_error, {zoom, view_start, 0.0});
}

} // namespace pel::ui::shortcuts
