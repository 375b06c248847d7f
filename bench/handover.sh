#!/bin/bash
# Time from a second start (`pellorin FILE` while a copy runs) to FILE playing in the first
# copy: the real binary under Xvfb with a PulseAudio null sink and a private session bus.
# Per run: t0 at the second start; "loaded" when the first copy's MPRIS Metadata names FILE;
# then Play over the bus, "playing" when PlaybackStatus reads Playing. Polled with dbus-send
# every 10 ms, so each figure carries up to about 15 ms of polling.
#
# Usage: bash bench/handover.sh [build-folder] [runs]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-5}
app="$here/$build/pellorin"
[ -x "$app" ] || { echo "no $app" >&2; exit 1; }
PEL_DESKTOP_BUS=1
. "$here/scripts/desktop.sh"
desktop_start
trap desktop_stop EXIT

for n in a b; do desktop_make_mp3 "$HOME/Music/track-$n.mp3" 60; done
desktop_app "$app" "$HOME/Music/track-a.mp3"

player() { # method-or-property...
    dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.pellorin \
        /org/mpris/MediaPlayer2 "$@" 2>/dev/null
}
prop() { player org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player "string:$1"; }
ms() { echo $((($(date +%s%N) - $1) / 1000000)); }

echo "second start -> loaded in the first copy -> playing (ms):"
for i in $(seq "$runs"); do
    track="$HOME/Music/track-$([ $((i % 2)) = 1 ] && echo b || echo a).mp3"
    player org.mpris.MediaPlayer2.Player.Stop >/dev/null || true
    t0=$(date +%s%N)
    "$app" "$track" >/dev/null 2>&1 || { echo "second start failed" >&2; exit 1; }
    exited=$(ms "$t0")
    until prop Metadata | grep -qF "$(basename "$track")"; do sleep 0.01; done
    loaded=$(ms "$t0")
    player org.mpris.MediaPlayer2.Player.Play >/dev/null
    until prop PlaybackStatus | grep -q '"Playing"'; do sleep 0.01; done
    echo "  run $i: second copy exited $exited, loaded $loaded, playing $(ms "$t0")"
done
