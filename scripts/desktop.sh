# Sourced by bench/idle_cpu.sh and scripts/screenshots.sh: a private X display (Xvfb), a
# private PulseAudio daemon with a null sink, and the real app started in a temporary home.
# Everything started here is stopped by desktop_stop, by process id. With PEL_DESKTOP_BUS=1
# a private session bus (dbus-daemon) too; otherwise the app sees no session bus.

desktop_start() {
    DESK=$(mktemp -d /tmp/pel-desktop-XXXXXX)
    mkdir -p "$DESK/home/.config/pellorin" "$DESK/runtime" "$DESK/home/Music"
    chmod 700 "$DESK/runtime"
    local n=90
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    export DISPLAY=":$n" HOME="$DESK/home" XDG_CONFIG_HOME="$DESK/home/.config" \
        XDG_RUNTIME_DIR="$DESK/runtime" TMPDIR="$DESK" NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 \
        SDL_AUDIODRIVER=pulseaudio PULSE_SERVER="unix:$DESK/runtime/pulse/native" \
        PEL_UPDATE_FEED_URL="${PEL_UPDATE_FEED_URL:-http://127.0.0.1:9/}"
    # The update check above stays on this machine unless the caller names a feed.
    # -noreset: otherwise the server resets when its last client (an xdotool poll) leaves.
    Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$DESK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --load=module-null-sink \
        --load=module-native-protocol-unix >"$DESK/pulse.log" 2>&1 &
    PULSE_PID=$!
    BUS_PID=""
    if [ "${PEL_DESKTOP_BUS:-0}" = 1 ]; then
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$DESK/runtime/bus"
        dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
            >"$DESK/bus.log" 2>&1 &
        BUS_PID=$!
    elif [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
        # Not the caller's bus: the app would hand its file to a copy already running there.
        export DBUS_SESSION_BUS_ADDRESS=""
    fi
    # Ready when each answers a client; their socket files appear before that.
    for _ in $(seq 150); do
        xdpyinfo >/dev/null 2>&1 && pactl info >/dev/null 2>&1 &&
            { [ -z "$BUS_PID" ] || dbus-send --session --print-reply --dest=org.freedesktop.DBus \
                /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1; } && return 0
        sleep 0.1
    done
    echo "display, sound server or bus did not start" >&2
    return 1
}

# A stereo MP3 of `seconds` seconds: a tone and its octave under swelling and fading
# envelopes, so the waveform has a shape.
desktop_make_mp3() { # path seconds
    local env='(0.55+0.45*sin(2*PI*t/23))*(0.6+0.4*abs(sin(2*PI*t/3.1)))'
    ffmpeg -nostdin -v error -y -f lavfi \
        -i "aevalsrc=$env*(0.4*sin(2*PI*220*t)+0.2*sin(2*PI*440*t)):s=44100:d=$2" \
        -ac 2 -c:a libmp3lame -b:a 192k "$1"
}

# Starts the app with `file` as its only recent file; APP_PID and WIN are set once the window
# is visible.
desktop_app() { # binary file
    printf '{"recentFiles":["%s"]}' "$2" >"$XDG_CONFIG_HOME/pellorin/recent_files.json"
    "$1" >"$DESK/app.log" 2>&1 &
    APP_PID=$!
    WIN=""
    for _ in $(seq 600); do
        WIN=$(xdotool search --onlyvisible --name '^Pellorin$' 2>/dev/null | head -n1)
        if [ -n "$WIN" ]; then
            # No window manager: the window gets the input focus only when asked. Without it
            # the pointer position is not followed between clicks.
            xdotool windowfocus --sync "$WIN"
            return 0
        fi
        sleep 0.02
    done
    echo "no window" >&2
    return 1
}

# Clicks the recent-files link of the empty state and waits for the load to settle.
desktop_open_recent() {
    sleep 1
    xdotool mousemove --window "$WIN" 600 401 click 1
    sleep 3
    desktop_mouse_away
}

# The pointer off every widget, so no hover look or tooltip is left.
desktop_mouse_away() {
    xdotool mousemove --window "$WIN" 1190 850
    sleep 0.3
    xdotool mousemove --window "$WIN" 1185 845
    sleep 0.5
}

desktop_stop_app() {
    [ -n "${APP_PID:-}" ] || return 0
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    APP_PID=""
}

desktop_stop() {
    desktop_stop_app
    kill "$PULSE_PID" "$XVFB_PID" ${BUS_PID:+"$BUS_PID"} 2>/dev/null
    wait "$PULSE_PID" "$XVFB_PID" ${BUS_PID:+"$BUS_PID"} 2>/dev/null
    rm -rf "$DESK"
}

# For the screenshot scripts: `app` and `out` (created) set, the desktop started and stopped
# on exit. `shot NAME` saves the window as out/NAME.
screenshots_start() { # build-folder out-folder
    app="$here/$1/pellorin"
    [ -x "$app" ] || { echo "no $app" >&2; exit 1; }
    out=$(realpath -m "$2")
    mkdir -p "$out"
    desktop_start
    trap desktop_stop EXIT
}

shot() { # name
    import -window "$WIN" "$out/$1"
    echo "$out/$1"
}
