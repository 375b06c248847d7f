#!/bin/bash
# Screenshots of sections, markers and saved loops, light and dark: the waveform with its marker
# flags and the selected section, and the Sections card scrolled into view. The real app under
# Xvfb with a PulseAudio null sink; the markers, loops and region are the ones saved for the file.
#
# Usage: bash scripts/sections_screenshots.sh [build-folder] [out-folder]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/desktop.sh"
screenshots_start "${1:-build}" "${2:-$here/docs/screenshots}"

track="$HOME/Music/Etude in four sections.mp3"
desktop_make_mp3 "$track" 75

# Three markers, two saved loops, and the region on the second section ("Verse").
python3 - "$track" "$XDG_CONFIG_HOME/pellorin" <<'PY'
import json, sys
track, folder = sys.argv[1], sys.argv[2]
record = {"regionStart": 18.5, "regionEnd": 37.0, "speed": 100.0, "speedStep": 5.0,
          "pitch": 0.0, "pitchUnit": "semitones", "eqEnabled": False,
          "eqGains": [0.0, 0.0, 0.0, 0.0, 0.0], "loopEnabled": True,
          "loopDelaySeconds": 0, "loopDelayMilliseconds": 0}
text = json.dumps(record, separators=(",", ":")).encode()
json.dump({"settings." + track: list(text)}, open(folder + "/settings.json", "w"))
practice = {"markers": [{"position": 18.5, "name": "Verse"},
                        {"position": 37.0, "name": "Chorus"},
                        {"position": 55.25, "name": "Guitar solo"}],
            "loops": [{"name": "Chorus run-in", "start": 34.0, "end": 45.5},
                      {"name": "Solo ending", "start": 62.0, "end": 72.75}]}
json.dump({"practice." + track: practice}, open(folder + "/practice.json", "w"))
PY

for theme in light dark; do
    printf '{"themePreference":"%s"}' "$theme" >"$XDG_CONFIG_HOME/pellorin/ui_settings.json"
    desktop_app "$app" "$track"
    desktop_open_recent
    shot "sections-waveform-$theme.png"
    # The cards scrolled down to the Sections card at the foot of the left column.
    xdotool mousemove --window "$WIN" 300 600
    for _ in $(seq 10); do xdotool click 5; sleep 0.05; done
    desktop_mouse_away
    shot "sections-card-$theme.png"
    desktop_stop_app
done
