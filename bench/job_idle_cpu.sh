#!/bin/bash
# CPU used by the whole app process while nothing moves but a background download: the real
# binary under Xvfb with a PulseAudio null sink, as scripts/screenshots.sh starts it. Four
# spells without input, each read from utime + stime of /proc/PID/stat (all threads):
#   1. empty state, no job;
#   2. a 5-minute MP3 open and paused, no job;
#   3. a download running with the "Open from URL" sheet closed;
#   4. the same download with the sheet open again (its spinner row showing).
# The download goes through the app's real download path to the test suite's stand-ins for "uv"
# and "yt-dlp" (tests/support/stubs), put first on PATH; the stand-in downloader holds until the
# benchmark ends and then fails, so nothing gets opened.
#
# Usage: bash bench/job_idle_cpu.sh [build-folder] [seconds]
# Run it under the shared end-to-end lock: flock /tmp/pel-e2e.lock bash bench/job_idle_cpu.sh
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-10}
app="$here/$build/pellorin"
[ -x "$app" ] || { echo "no $app" >&2; exit 1; }
. "$here/scripts/desktop.sh"
desktop_start

export PATH="$here/tests/support/stubs:$PATH"
# The stand-in downloader waits while this folder exists; removing it lets it fail.
export PEL_STUB_HOLD_DIR="$DESK/hold"
export PEL_STUB_DOWNLOAD_FAIL="the benchmark's stand-in fetches nothing"
mkdir -p "$PEL_STUB_HOLD_DIR"

cleanup() {
    rm -rf "$PEL_STUB_HOLD_DIR"
    desktop_stop
}
trap cleanup EXIT

track="$HOME/Music/five minutes.mp3"
desktop_make_mp3 "$track" 300

tick=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rows=()
idle() { # label
    sleep 1
    local a b
    a=$(cpu_ticks "$APP_PID")
    sleep "$seconds"
    b=$(cpu_ticks "$APP_PID")
    rows+=("$(awk -v d=$((b - a)) -v t="$tick" -v s="$seconds" -v l="$1" \
        'BEGIN { printf "| %s | %.2f s | %.1f %% |", l, d / t, 100 * d / t / s }')")
    echo "${rows[-1]}"
}
download_running() {
    [ -e "$PEL_STUB_HOLD_DIR/download.reached" ] && pgrep -f "stubs/yt-dlp" >/dev/null || {
        echo "the download is not running" >&2
        exit 1
    }
}
# One pixel of the window, as ImageMagick's text form of its colour.
pixel() { # x y
    import -window "$WIN" -crop "1x1+$1+$2" txt:- | tail -n1 | awk '{ print $3 }'
}

desktop_app "$app" "$track"
# The sheet is centred in the window; places in it are offsets from the centre.
eval "$(xdotool getwindowgeometry --shell "$WIN")"
cx=$((WIDTH / 2)) cy=$((HEIGHT / 2))
field_x=$cx field_y=$((cy - 31))          # the address field
blank_x=$((cx + 150)) blank_y=$field_y    # in the field, right of any text
submit_x=$((cx - 150)) submit_y=$((cy + 79)) # "Download & Open"
close_x=$((cx + 206)) close_y=$((cy - 93))   # the title bar's close control

idle "empty state, no job"
desktop_open_recent
# The load stores the file's peaks: proof that the file is open.
grep -q "five minutes" "$XDG_CONFIG_HOME/pellorin/waveform_cache.json" || {
    echo "the file did not open" >&2
    exit 1
}
idle "MP3 open and paused, no job"

xdotool key ctrl+shift+o
sleep 0.5
xdotool mousemove --window "$WIN" "$field_x" "$field_y" click 1
sleep 0.2
xdotool type "https://example.com/practice-take"
sleep 0.2
xdotool mousemove --window "$WIN" "$submit_x" "$submit_y" click 1
for _ in $(seq 100); do
    [ -e "$PEL_STUB_HOLD_DIR/download.reached" ] && break
    sleep 0.05
done
download_running
desktop_mouse_away
shown=$(pixel "$blank_x" "$blank_y")
xdotool mousemove --window "$WIN" "$close_x" "$close_y" click 1
desktop_mouse_away
[ "$(pixel "$blank_x" "$blank_y")" != "$shown" ] || {
    echo "the sheet did not close" >&2
    exit 1
}
idle "download running, sheet closed"
download_running

xdotool key ctrl+shift+o
desktop_mouse_away
[ "$(pixel "$blank_x" "$blank_y")" = "$shown" ] || {
    echo "the sheet did not open again" >&2
    exit 1
}
idle "download running, sheet shown"
download_running

echo
echo "| state | CPU in $seconds s | of one core |"
echo "|---|---|---|"
printf '%s\n' "${rows[@]}"
