#!/bin/bash
# Opening a long recording in the real app against mpv: resident memory and open-to-first-sound
# for 1-, 10-, 60- and 180-minute MP3 files (two channels of pink noise at 44.1 kHz, 192 kb/s,
# the same fixtures as long_file_bench, made once in /tmp/pellorin-long-bench). The app runs
# under Xvfb with a PulseAudio null sink and a private session bus; it is asked over MPRIS to
# open the file (OpenUri) and to play (Play, repeated until it plays), then to go 40 s before
# the end. mpv (--no-video --ao=pulse) is started on the same file and sent to the same place.
# bench/long_open.py does one measurement; each row is the median of `repeats`.
#
# Usage: bash bench/long_open.sh [build-folder] [repeats] [minutes...]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
repeats=${2:-3}
shift 2 || true
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(1 10 60 180)
app="$here/$build/pellorin"
[ -x "$app" ] || { echo "no $app" >&2; exit 1; }
command -v mpv >/dev/null || { echo "mpv is not installed" >&2; exit 1; }

fixtures=/tmp/pellorin-long-bench
mkdir -p "$fixtures"
for m in "${lengths[@]}"; do
    f="$fixtures/noise-${m}min.mp3"
    [ -e "$f" ] && continue
    s=$((m * 60))
    ffmpeg -nostdin -v error -y -f lavfi -i "anoisesrc=color=pink:amplitude=0.4:seed=1:d=$s" \
        -f lavfi -i "anoisesrc=color=pink:amplitude=0.4:seed=2:d=$s" \
        -filter_complex '[0:a][1:a]amerge=inputs=2[a]' -map '[a]' -ar 44100 \
        -c:a libmp3lame -b:a 192k "$fixtures/making.mp3"
    mv "$fixtures/making.mp3" "$f"
done

export PEL_DESKTOP_BUS=1
. "$here/scripts/desktop.sh"
desktop_start
trap desktop_stop EXIT
export DESK

# The floor every first-sound figure includes: raw noise played by pacat.
ffmpeg -nostdin -v error -y -f lavfi -i "anoisesrc=amplitude=0.4:d=2" -ac 2 -ar 48000 -f s16le \
    "$DESK/noise.raw"
floor=""
for _ in $(seq "$repeats"); do
    floor+="$(/usr/bin/python3 "$here/bench/long_open.py" pacat "$DESK/noise.raw" 0 | awk '{ print $2 }')"$'\n'
done

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

printf 'The sound server and the recording alone (pacat, raw noise): %.2f s to first sound\n\n' \
    "$(printf '%s' "$floor" | median)"
printf '| file | player | open to first sound | resident while playing near the end | peak resident |\n'
printf '|---|---|---|---|---|\n'
for m in "${lengths[@]}"; do
    f="$fixtures/noise-${m}min.mp3"
    : >"$DESK/app.txt"
    : >"$DESK/mpv.txt"
    for _ in $(seq "$repeats"); do
        # The app starts with nothing open, so the open is the measured one.
        rm -f "$XDG_CONFIG_HOME"/pellorin/*.json
        desktop_app "$app" "/nonexistent"
        /usr/bin/python3 "$here/bench/long_open.py" "$APP_PID" "$f" $((m * 60)) >>"$DESK/app.txt"
        desktop_stop_app
        /usr/bin/python3 "$here/bench/long_open.py" mpv "$f" $((m * 60)) >>"$DESK/mpv.txt"
    done
    for who in app mpv; do
        first=$(awk '{ print $2 }' "$DESK/$who.txt" | median)
        rss=$(awk '{ print $4 }' "$DESK/$who.txt" | median)
        hwm=$(awk '{ print $6 }' "$DESK/$who.txt" | median)
        printf '| %d min MP3 | %s | %.2f s | %.0f MiB | %.0f MiB |\n' "$m" \
            "$([ $who = app ] && echo Pellorin || echo mpv)" "$first" "$rss" "$hwm"
    done
done
