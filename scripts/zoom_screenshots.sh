#!/bin/bash
# Screenshots of the waveform zoomed in to 50x with the mouse wheel: the strip drawn from the
# samples, the time ruler, the time under the pointer and the hold window as a band; light and
# dark. The real app under Xvfb with a PulseAudio null sink.
#
# Usage: bash scripts/zoom_screenshots.sh [build-folder] [out-folder]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/desktop.sh"
screenshots_start "${1:-build}" "${2:-$here/docs/screenshots}"

track="$HOME/Music/etude.mp3"
desktop_make_mp3 "$track" 75

# x, y: a point on the strip (the first card, below the view buttons).
x=420 y=${ZOOM_STRIP_Y:-150}

zoomed() { # theme
    printf '{"themePreference":"%s"}' "$1" >"$XDG_CONFIG_HOME/pellorin/ui_settings.json"
    desktop_app "$app" "$track"
    desktop_open_recent
    # Seek there, hold on (which plays), pause: the hold window starts under the pointer.
    xdotool mousemove --window "$WIN" "$x" "$y" click 1
    sleep 0.3
    xdotool key h
    sleep 0.3
    xdotool key space
    sleep 0.3
    # Twelve notches up: 50x around the pointer.
    for _ in $(seq 12); do xdotool click 4; sleep 0.05; done
    sleep 1
    xdotool mousemove --window "$WIN" $((x + 120)) "$y"
    sleep 0.5
    shot "waveform-zoom-$1.png"
    desktop_stop_app
}

zoomed light
zoomed dark
