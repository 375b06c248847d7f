#!/bin/bash
# CPU while a 5-minute file plays, the real app against mpv on the same private sound server:
# Xvfb (software OpenGL through Mesa), a PulseAudio null sink, no input during the measurement.
# Runs the app and mpv at 100 % and at 50 % speed, three interleaved repeats, and prints the
# median of the whole process and of its threads grouped by what they do:
#   audio      the app's audio thread (SDL's "SDLAudioP…"); mpv's main thread, which decodes
#              and runs the audio filters with --no-video, and its "mpv/ao" thread
#   interface  the app's main thread (the window loop)
#   gl         Mesa's rasteriser threads ("llvmpipe-N")
#   other      everything else (sound-server client, workers, mpv's scripts)
# mpv plays with --ao=pulse --no-video --vo=null; "mpv-rb" adds --af=rubberband=pitch=quality
# (at 50 % also --speed=0.5), the stretcher the app's audio thread is to be held against.
# Each figure is utime + stime from /proc/PID/task/*/stat over the measured spell.
#
# Usage: bash bench/playing_cpu.sh [build-folder] [seconds] [repeats] [other-build-folder]
# With another build folder (say, one built from an earlier commit) its app runs in the same
# interleaved rounds under the label "other".
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-10}
repeats=${3:-3}
app="$here/$build/pellorin"
[ -x "$app" ] || { echo "no $app" >&2; exit 1; }
other=""
if [ -n "${4:-}" ]; then
    other="$here/$4/pellorin"
    [ -x "$other" ] || { echo "no $other" >&2; exit 1; }
fi
command -v mpv >/dev/null || { echo "mpv is not installed" >&2; exit 1; }
. "$here/scripts/desktop.sh"
desktop_start
MPV_PID=""
stop_all() {
    [ -n "$MPV_PID" ] && { kill "$MPV_PID" 2>/dev/null; wait "$MPV_PID" 2>/dev/null || true; }
    desktop_stop
}
trap stop_all EXIT

track="$HOME/Music/five minutes.mp3"
desktop_make_mp3 "$track" 300
tick=$(getconf CLK_TCK)
results="$DESK/results"
: >"$results"

# "tid comm ticks" for every thread of a process; comm may hold spaces, so the fields are
# counted from the closing parenthesis.
threads() { # pid
    local f
    for f in /proc/"$1"/task/*/stat; do
        awk -v tid="$(basename "$(dirname "$f")")" '{
            s = $0; i = index(s, "(") ; j = 0
            for (k = length(s); k > 0; k--) if (substr(s, k, 1) == ")") { j = k; break }
            comm = substr(s, i + 1, j - i - 1); gsub(/ /, "_", comm)
            n = split(substr(s, j + 2), a, " ")
            print tid, comm, a[12] + a[13]
        }' "$f" 2>/dev/null || true
    done
}

# Thread ticks over `seconds`, grouped; appends "label group percent" lines to $results.
measure() { # label pid main-group
    local label=$1 pid=$2 before after
    before=$(threads "$pid")
    sleep "$seconds"
    after=$(threads "$pid")
    awk -v label="$label" -v pid="$pid" -v main="$3" -v t="$tick" -v s="$seconds" '
        NR == FNR { b[$1] = $3; next }
        {
            d = $3 - ($1 in b ? b[$1] : 0); total += d
            g = "other"
            if ($1 == pid) g = main
            else if ($2 ~ /^llvmpipe/) g = "gl"
            else if ($2 ~ /^SDLAudioP/ || $2 == "mpv/ao") g = "audio"
            sum[g] += d
        }
        END {
            printf "%s total %.1f\n", label, 100 * total / t / s
            n = split("audio interface gl other", order, " ")
            for (i = 1; i <= n; i++) printf "%s %s %.1f\n", label, order[i], 100 * sum[order[i]] / t / s
        }' <(echo "$before") <(echo "$after") >>"$results"
    # The threads themselves, for the record.
    echo "  $label threads (ticks in ${seconds} s):"
    join <(echo "$before" | sort) <(echo "$after" | sort) |
        awk '{ d = $5 - $3; if (d > 0) printf "    %-18s %d\n", $2, d }'
}

run_app() { # speed-percent binary label
    desktop_app "$2" "$track"
    desktop_open_recent
    grep -q "five minutes" "$XDG_CONFIG_HOME/pellorin/waveform_cache.json" || {
        echo "the file did not open" >&2
        exit 1
    }
    # Down steps the speed by 5 %.
    local steps=$(((100 - $1) / 5)) i
    for ((i = 0; i < steps; i++)); do xdotool key Down; sleep 0.05; done
    xdotool key space
    sleep 2
    measure "$3-$1" "$APP_PID" interface
    desktop_stop_app
}

run_mpv() { # speed-percent [rubberband]
    local args=(--no-config --really-quiet --no-video --vo=null --ao=pulse) label="mpv-$1"
    [ "$1" != 100 ] && args+=("--speed=$(awk -v s="$1" 'BEGIN { print s / 100 }')")
    if [ -n "${2:-}" ]; then
        args+=(--af=rubberband=pitch=quality)
        label="mpv-rb-$1"
    fi
    mpv "${args[@]}" "$track" >"$DESK/mpv.log" 2>&1 &
    MPV_PID=$!
    sleep 3
    measure "$label" "$MPV_PID" audio
    kill "$MPV_PID" 2>/dev/null
    wait "$MPV_PID" 2>/dev/null || true
    MPV_PID=""
}

for r in $(seq "$repeats"); do
    echo "repeat $r"
    for speed in 100 50; do
        run_app "$speed" "$app" pellorin
        [ -n "$other" ] && run_app "$speed" "$other" other
        [ "$speed" = 100 ] && run_mpv "$speed"
        run_mpv "$speed" rubberband
    done
done

echo
echo "median % of one core over $repeats repeats of $seconds s:"
printf "%-14s %7s %7s %9s %7s %7s\n" "" total audio interface gl other
for label in pellorin-100 ${other:+other-100} mpv-100 mpv-rb-100 pellorin-50 ${other:+other-50} mpv-rb-50; do
    row=""
    for g in total audio interface gl other; do
        m=$(awk -v l="$label" -v g="$g" '$1 == l && $2 == g { print $3 }' "$results" | sort -g |
            awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
        row="$row $m"
    done
    # shellcheck disable=SC2086
    printf "%-14s %7s %7s %9s %7s %7s\n" "$label" $row
done
