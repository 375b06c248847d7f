#!/bin/bash
# The screenshots in docs/screenshots: the real app under Xvfb with a PulseAudio null sink and a
# 3-minute MP3 open: practice view light and dark, the settings and the help window over the
# practice view (light).
#
# Usage: bash scripts/screenshots.sh [build-folder] [out-folder]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/desktop.sh"
screenshots_start "${1:-build}" "${2:-$here/docs/screenshots}"

track="$HOME/Music/Etude in A minor.mp3"
desktop_make_mp3 "$track" 185

# Starts the app in `theme` with the track open and a practice region set.
practice() { # theme
    printf '{"themePreference":"%s"}' "$1" >"$XDG_CONFIG_HOME/pellorin/ui_settings.json"
    desktop_app "$app" "$track"
    desktop_open_recent
    # A region over the middle of the track, typed into the region fields: start 0:40,
    # end 2:10.
    local at
    for at in "178 522 40" "67 597 2" "178 597 10"; do
        set -- $at
        xdotool mousemove --window "$WIN" "$1" "$2" click 1
        sleep 0.2
        xdotool type "$3"
        xdotool key Return
        sleep 0.2
    done
    desktop_mouse_away
}
practice light
shot app-practice-light.png
xdotool mousemove --window "$WIN" "${GEAR_X:-1172}" "${GEAR_Y:-21}" click 1
sleep 0.3
# A click on the empty background takes the pointer off the button and its tooltip.
xdotool mousemove --window "$WIN" 300 800 click 1
sleep 0.8
shot app-settings-light.png
desktop_stop_app

practice light
xdotool mousemove --window "$WIN" "${HELP_X:-1130}" "${HELP_Y:-21}" click 1
sleep 0.3
# A click on the empty background takes the pointer off the button and its tooltip.
xdotool mousemove --window "$WIN" 300 800 click 1
sleep 0.8
shot app-help-light.png
desktop_stop_app

practice dark
shot app-practice-dark.png
desktop_stop_app
