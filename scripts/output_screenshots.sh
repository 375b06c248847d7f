#!/bin/bash
# Screenshots of the Output card (volume, channel mode, device) in both themes, with a saved
# volume and channel mode, and a saved device that is not there: the line saying the default
# plays instead. The real app under Xvfb with a PulseAudio null sink.
#
# Usage: bash scripts/output_screenshots.sh [build-folder] [out-folder]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/desktop.sh"
screenshots_start "${1:-build}" "${2:-$here/docs/screenshots}"

track="$HOME/Music/Etude in A.mp3"
desktop_make_mp3 "$track" 40

for theme in light dark; do
    printf '{"themePreference":"%s","outputVolumeDb":-6.5,"outputChannelMode":"centreRemoved","outputDevice":"USB Headset (unplugged)"}' \
        "$theme" >"$XDG_CONFIG_HOME/pellorin/ui_settings.json"
    desktop_app "$app" "$track"
    sleep 1
    desktop_mouse_away
    shot "output-missing-device-$theme.png"
    # The line above the recent files moves the link down by one line.
    xdotool mousemove --window "$WIN" 600 435 click 1
    sleep 3
    # The cards scrolled to the end, where the Output card closes the left column.
    xdotool mousemove --window "$WIN" 300 600
    for _ in $(seq 20); do xdotool click 5; sleep 0.05; done
    desktop_mouse_away
    shot "output-card-$theme.png"
    # The device list as SDL gives it (the null sink), over the card.
    xdotool mousemove --window "$WIN" 340 821 click 1
    sleep 0.5
    xdotool mousemove --window "$WIN" 1190 600
    sleep 0.5
    shot "output-devices-$theme.png"
    desktop_stop_app
done
