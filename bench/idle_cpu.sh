#!/bin/bash
# CPU used by the running app while it sits idle: the real binary under Xvfb with a PulseAudio
# null sink, a 5-minute MP3 open and paused, no input. Reads utime + stime of /proc/PID/stat
# (all threads: interface, audio, workers) before and after a quiet spell.
# Also times the launch to the window being visible (xdotool polled every 20 ms).
#
# Usage: bash bench/idle_cpu.sh [build-folder] [seconds]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-10}
app="$here/$build/pellorin"
[ -x "$app" ] || { echo "no $app" >&2; exit 1; }
. "$here/scripts/desktop.sh"
desktop_start
trap desktop_stop EXIT

track="$HOME/Music/five minutes.mp3"
desktop_make_mp3 "$track" 300

tick=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

echo "launch to visible window (ms):"
for i in 1 2 3 4 5; do
    t0=$(date +%s%N)
    desktop_app "$app" "$track"
    t1=$(date +%s%N)
    echo "  run $i: $(((t1 - t0) / 1000000))"
    desktop_stop_app
done

idle() { # label
    sleep 1
    local a b
    a=$(cpu_ticks "$APP_PID")
    sleep "$seconds"
    b=$(cpu_ticks "$APP_PID")
    awk -v d=$((b - a)) -v t="$tick" -v s="$seconds" -v l="$1" \
        'BEGIN { printf "%s: %.2f s CPU in %d s = %.1f %% of one core\n", l, d / t, s, 100 * d / t / s }'
}

desktop_app "$app" "$track"
idle "empty state, idle"
desktop_open_recent
# The load stores the file's peaks: proof that the file is open.
grep -q "five minutes" "$XDG_CONFIG_HOME/pellorin/waveform_cache.json" || {
    echo "the file did not open" >&2
    exit 1
}
idle "file open and paused, idle"
