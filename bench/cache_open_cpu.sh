#!/bin/bash
# What opening an uncached file costs the running app when the waveform cache is full: the
# real binary under Xvfb with a PulseAudio null sink and a private session bus. The cache
# holds N entries of 2000 peaks (copies of a real entry under other keys); the app starts
# with a cached 10-second WAV open, sits for a few seconds (start-up reads the cache), then
# is asked over MPRIS (OpenUri) to open a new 10-second WAV. CPU is read from
# /proc/PID/task/*/schedstat (nanoseconds on the CPU): the interface thread (the main thread)
# and the whole process, over the seconds after the request, once with 1 entry and once with
# N, three runs each.
#
# Usage: bash bench/cache_open_cpu.sh [build-folder] [entries] [seconds]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
entries=${2:-1000}
seconds=${3:-4}
app="$here/$build/pellorin"
[ -x "$app" ] || { echo "no $app" >&2; exit 1; }
export PEL_DESKTOP_BUS=1
. "$here/scripts/desktop.sh"
desktop_start
trap desktop_stop EXIT

seed="$HOME/Music/seed.wav"
fresh="$HOME/Music/new track.wav"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=330:duration=10" -ac 2 "$seed"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=550:duration=10" -ac 2 "$fresh"
cache="$XDG_CONFIG_HOME/pellorin/waveform_cache.json"

# One real entry, made by the app itself.
desktop_app "$app" "$seed"
desktop_open_recent
desktop_stop_app
grep -q seed.wav "$cache" || { echo "the seed file did not open" >&2; exit 1; }
cp "$cache" "$DESK/one-entry.json"

# The same entry under other keys, up to `entries`.
python3 - "$DESK/one-entry.json" "$DESK/full.json" "$entries" <<'EOF'
import json, sys
src, dst, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
store = json.load(open(src))
key = next(k for k in store if k.startswith("waveformCache.") and k.endswith("seed.wav"))
for i in range(n - 1):
    store[key.replace("seed.wav", f"archive/take {i:04d}.wav")] = store[key]
json.dump(store, open(dst, "w"))
EOF

ns() { awk '{ print $1 }' "$1" 2>/dev/null || echo 0; }
process_ns() {
    local sum=0 t
    for t in /proc/"$APP_PID"/task/*/schedstat; do sum=$((sum + $(ns "$t"))); done
    echo "$sum"
}

run() { # label store
    cp "$2" "$cache"
    desktop_app "$app" "$seed"
    desktop_open_recent
    sleep 3
    local ui0 all0 ui1 all1
    ui0=$(ns "/proc/$APP_PID/task/$APP_PID/schedstat")
    all0=$(process_ns)
    gdbus call --session --dest org.mpris.MediaPlayer2.pellorin \
        --object-path /org/mpris/MediaPlayer2 \
        --method org.mpris.MediaPlayer2.Player.OpenUri "file://$fresh" >/dev/null
    sleep "$seconds"
    ui1=$(ns "/proc/$APP_PID/task/$APP_PID/schedstat")
    all1=$(process_ns)
    grep -q "new track.wav" "$cache" || { echo "the new file did not open" >&2; exit 1; }
    awk -v u=$((ui1 - ui0)) -v a=$((all1 - all0)) -v l="$1" -v s="$seconds" \
        'BEGIN { printf "  %s: interface thread %.1f ms, whole process %.1f ms CPU in the %d s after the open\n", l, u / 1e6, a / 1e6, s }'
    desktop_stop_app
}

echo "opening an uncached 10-second WAV ($entries cached entries: $(du -h "$DESK/full.json" | cut -f1)):"
for i in 1 2 3; do
    run "run $i, 1 entry" "$DESK/one-entry.json"
    run "run $i, $entries entries" "$DESK/full.json"
done
