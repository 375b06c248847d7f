#!/bin/bash
# The stem-mode screenshots in docs/screenshots, light and dark: the "Separate Stems" sheet in
# each of its states (idle, setting up, working, cancelling, failed), the Stems card in stem
# mode, both delete dialogs and the settings window's stems section. The real app runs under
# Xvfb with a PulseAudio null sink and the test stubs for uv and the separation script first on
# PATH; the stubs hold at each stage until this script has taken its picture.
#
# Usage: bash scripts/stem_screenshots.sh [build-folder] [out-folder]
# Needs the app and build/tests/pel_window_layout (which says where the controls are).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
out=$(realpath -m "${2:-$here/docs/screenshots}")
app="$here/$build/pellorin"
layout="$here/$build/tests/pel_window_layout"
for exe in "$app" "$layout"; do [ -x "$exe" ] || { echo "no $exe" >&2; exit 1; }; done
mkdir -p "$out"
. "$here/scripts/desktop.sh"
desktop_start
trap desktop_stop EXIT

# Short: six decoded stems of a long track would take hundreds of megabytes.
track="$HOME/Music/Etude in A minor.mp3"
desktop_make_mp3 "$track" 45
eval "$("$layout" "$track")"
export PATH="$here/tests/support/stubs:$PATH" PEL_STUB_LOG="$DESK/stubs.log"
hold="$DESK/hold"

click() { # x y
    xdotool mousemove --window "$WIN" "$1" "$2"
    sleep 0.2
    xdotool click 1
    sleep 0.2
}
shot() { # name
    desktop_mouse_away
    import -window "$WIN" "$out/$1"
    echo "$out/$1"
}
# Waits until the stubs have reached `point` (and hold there until the file `point` exists).
reached() { # point
    for _ in $(seq 1200); do
        [ -e "$hold/$1.reached" ] && return 0
        sleep 0.05
    done
    echo "the stubs never reached $1" >&2
    return 1
}
# Waits until the track's stems are loaded: their session is saved, then decoding takes a moment.
stems_saved() {
    for _ in $(seq 1200); do
        grep -q stemSession "$XDG_CONFIG_HOME/pellorin/stem_sessions.json" 2>/dev/null && {
            sleep 3
            return 0
        }
        sleep 0.05
    done
    echo "no stems were saved" >&2
    return 1
}
start() { # theme
    printf '{"themePreference":"%s"}' "$1" >"$XDG_CONFIG_HOME/pellorin/ui_settings.json"
    desktop_app "$app" "$track"
    # The recent-files link, where the layout puts it; then the load settles.
    sleep 1
    click "$RECENT_X" "$RECENT_Y"
    sleep 3
}

for theme in light dark; do
    # A first separation: a fresh environment, and nothing on disk yet.
    rm -rf "$HOME/.pellorin" "$hold" "$XDG_CONFIG_HOME/pellorin/stem_sessions.json"
    mkdir -p "$hold"
    # Slow steps, so the time estimate has something to go on.
    PEL_STUB_HOLD_DIR="$hold" PEL_STUB_STEP_SECONDS=1.5 PEL_STUB_LINGER=1 start "$theme"
    click "$MUTE_X" "$MUTE_Y"
    shot "stems-sheet-idle-$theme.png"
    click "$SEPARATE_X" "$SEPARATE_Y"
    reached setup
    shot "stems-sheet-setting-up-$theme.png"
    touch "$hold/setup"
    reached working
    shot "stems-sheet-working-$theme.png"
    click "$WORKING_CANCEL_X" "$WORKING_CANCEL_Y"
    shot "stems-sheet-cancelling-$theme.png"
    touch "$hold/linger"
    desktop_stop_app

    # The environment stays; this separation fails.
    rm -f "$hold"/*.reached
    touch "$hold/working"
    PEL_STUB_HOLD_DIR="$hold" \
        PEL_STUB_SEPARATE_FAIL="demucs could not read the input: Invalid data found when processing input" \
        start "$theme"
    click "$MUTE_X" "$MUTE_Y"
    click "$SEPARATE_X" "$SEPARATE_Y"
    reached working
    sleep 1
    shot "stems-sheet-failed-$theme.png"
    desktop_stop_app

    # A separation that succeeds, the drums muted, then "Delete stem files".
    start "$theme"
    click "$MUTE_X" "$MUTE_Y"
    click "$SEPARATE_X" "$SEPARATE_Y"
    stems_saved
    click "$DRUMS_X" "$DRUMS_Y"
    shot "stems-card-$theme.png"
    click "$DELETE_FILES_X" "$DELETE_FILES_Y"
    shot "stems-delete-files-$theme.png"
    desktop_stop_app

    # The stems section of the settings, with the stems above on disk, and "Delete all stems…".
    start "$theme"
    click "$GEAR_X" "$GEAR_Y"
    shot "stems-settings-$theme.png"
    click "$DELETE_ALL_X" "$DELETE_ALL_Y"
    shot "stems-delete-all-$theme.png"
    desktop_stop_app
done
