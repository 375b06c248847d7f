#!/bin/bash
# Launch to visible window, and window close to process exit, of the real app under Xvfb with
# the start-up update check pointed at: a refused port, a feed that accepts and never answers,
# and a local feed that answers at once. The window must not wait for the check.
#
# Usage: bash bench/update_start.sh [build-folder] [runs]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-5}
app="$here/$build/pellorin"
[ -x "$app" ] || { echo "no $app" >&2; exit 1; }
. "$here/scripts/desktop.sh"
desktop_start
feed_dir=$(mktemp -d "$DESK/feed-XXXXXX")
printf '{"version": "0.1.3", "platforms": {}}' >"$feed_dir/latest.json"
python3 "$here/tests/support/feed_server.py" "$feed_dir" >"$DESK/port" &
FEED_PID=$!
trap 'kill $FEED_PID 2>/dev/null; wait $FEED_PID 2>/dev/null; desktop_stop' EXIT
for _ in $(seq 100); do [ -s "$DESK/port" ] && break; sleep 0.05; done
port=$(head -n1 "$DESK/port")

track="$HOME/Music/short.mp3"
desktop_make_mp3 "$track" 5

for feed in "http://127.0.0.1:9/" "http://127.0.0.1:$port/silent" "http://127.0.0.1:$port/latest.json"; do
    echo "PEL_UPDATE_FEED_URL=$feed"
    for i in $(seq "$runs"); do
        t0=$(date +%s%N)
        PEL_UPDATE_FEED_URL="$feed" desktop_app "$app" "$track"
        t1=$(date +%s%N)
        sleep 0.5
        t2=$(date +%s%N)
        desktop_stop_app # SIGTERM: SDL turns it into a quit, as closing the window does
        t3=$(date +%s%N)
        echo "  run $i: launch to window $(((t1 - t0) / 1000000)) ms, close to exit $(((t3 - t2) / 1000000)) ms"
    done
done
