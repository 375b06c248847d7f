#!/bin/bash
# Screenshots of the practice view at the window's smallest size with a long file name: the name
# cut in the middle before the Help and Settings buttons, the switches on their titles' line, the
# captions over their numbers, the equaliser's filled sliders and the transport symbols; light
# and dark, and scrolled down to the equaliser. Also the help window's shortcut list, and the
# window title as the window manager reads it. The real app under Xvfb with a PulseAudio null
# sink; the file's saved settings (region, equaliser, loop pause) come back when it is opened.
#
# Usage: bash scripts/practice_screenshots.sh [build-folder] [out-folder]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/desktop.sh"
screenshots_start "${1:-build}" "${2:-$here/docs/screenshots}"

track="$HOME/Music/Steely Dan - Kid Charlemagne (isolated guitar solo, Larry Carlton, 1976 session) slowed practice copy.mp3"
desktop_make_mp3 "$track" 75

# The record the app would have saved: region 0:48.250 to 1:02.500, equaliser on, a pause of
# 1 s 500 ms before each repeat. Stored as the bytes of its JSON text.
python3 - "$track" "$XDG_CONFIG_HOME/pellorin/settings.json" <<'PY'
import json, sys
record = {"regionStart": 48.25, "regionEnd": 62.5, "speed": 85.0, "speedStep": 5.0,
          "pitch": 0.0, "pitchUnit": "semitones", "eqEnabled": True,
          "eqGains": [4.0, -3.5, 0.0, 2.5, -6.0], "loopEnabled": True,
          "loopDelaySeconds": 1, "loopDelayMilliseconds": 500}
text = json.dumps(record, separators=(",", ":")).encode()
json.dump({"settings." + sys.argv[1]: list(text)}, open(sys.argv[2], "w"))
PY

practice() { # theme
    printf '{"themePreference":"%s"}' "$1" >"$XDG_CONFIG_HOME/pellorin/ui_settings.json"
    desktop_app "$app" "$track"
    desktop_open_recent
    xdotool windowsize "$WIN" 900 640
    sleep 1
    desktop_mouse_away
}

practice light
echo "title: $(xprop -id "$WIN" _NET_WM_NAME)"
shot practice-min-width-light.png
# The cards scrolled to the equaliser.
xdotool mousemove --window "$WIN" 660 560
for _ in $(seq 8); do xdotool click 5; sleep 0.05; done
desktop_mouse_away
shot practice-equaliser-light.png
# Help: "?" sits left of the gear at the right end of the bar; scroll to the shortcuts.
xdotool mousemove --window "$WIN" 820 21 click 1
sleep 0.5
xdotool mousemove --window "$WIN" 450 300
for _ in $(seq 12); do xdotool click 5; sleep 0.05; done
sleep 0.5
shot practice-help-shortcuts-light.png
desktop_stop_app

practice dark
shot practice-min-width-dark.png
desktop_stop_app
