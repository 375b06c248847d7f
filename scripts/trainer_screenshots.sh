#!/bin/bash
# Screenshots of the Trainer and Count-in cards and the loop counter, light and dark: a drum-like
# loop at 120 BPM whose saved region plays with the trainer running and the count-in on, the
# detected tempo shown beside the count-in's own. The real app under Xvfb with a PulseAudio null
# sink; the file's settings and practice tools come back when it is opened from Recent.
#
# Usage: bash scripts/trainer_screenshots.sh [build-folder] [out-folder]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/desktop.sh"
screenshots_start "${1:-build}" "${2:-$here/docs/screenshots}"

track="$HOME/Music/groove at 120.wav"
# Kick on the beat, a hat on the off-beat, over a low tone: a steady beat to detect.
ffmpeg -nostdin -v error -y -f lavfi \
    -i "aevalsrc=0.15*sin(2*PI*110*t)+0.8*lt(mod(t\,0.5)\,0.04)*sin(2*PI*60*t)*exp(-mod(t\,0.5)*40)+0.3*lt(mod(t+0.25\,0.5)\,0.01)*(random(0)-0.5):s=44100:d=30" \
    -ac 2 "$track"

# Region 4 s to 6 s at the trainer's start; the trainer climbs 60 % to 100 % by 5 % every
# pass, and four clicks at the user's 118 BPM come before each pass.
python3 - "$track" "$XDG_CONFIG_HOME/pellorin" <<'PY'
import json, sys
track, folder = sys.argv[1], sys.argv[2]
record = {"regionStart": 4.0, "regionEnd": 6.0, "speed": 60.0, "speedStep": 5.0,
          "pitch": 0.0, "pitchUnit": "semitones", "eqEnabled": False,
          "eqGains": [0.0, 0.0, 0.0, 0.0, 0.0], "loopEnabled": True,
          "loopDelaySeconds": 0, "loopDelayMilliseconds": 0}
text = json.dumps(record, separators=(",", ":")).encode()
json.dump({"settings." + track: list(text)}, open(folder + "/settings.json", "w"))
practice = {"markers": [], "loops": [],
            "trainer": {"enabled": True, "startSpeed": 60.0, "targetSpeed": 100.0, "step": 5.0,
                        "passesPerStep": 1, "stopAtTarget": False},
            "countIn": {"enabled": True, "beats": 4, "bpm": 118.0}}
json.dump({"practice." + track: practice}, open(folder + "/practice.json", "w"))
PY

cards() { # theme
    printf '{"themePreference":"%s"}' "$1" >"$XDG_CONFIG_HOME/pellorin/ui_settings.json"
    desktop_app "$app" "$track"
    desktop_open_recent
    # Play long enough for a few passes, so the counter and the rung have moved.
    xdotool key --clearmodifiers space
    sleep 14
    # The cards scrolled down to the trainer and the count-in.
    xdotool mousemove --window "$WIN" 300 700
    for _ in $(seq 8); do xdotool click 5; sleep 0.05; done
    desktop_mouse_away
    shot "trainer-cards-$1.png"
    desktop_stop_app
}

cards light
cards dark
