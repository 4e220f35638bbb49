# What the scripts that drive the built program share. Sourced, it gives the script a folder of
# its own, $work, which the exit trap removes after ending the processes in $pids.

work=$(mktemp -d)
pids=()
trap stop_all EXIT

# Runs a command until it succeeds, at most $1 seconds.
within() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

ended() { ! kill -0 "$1" 2>/dev/null; }

# Takes a process that ended off $pids, so that its number is never signalled again.
forget() {
    local kept=() pid
    for pid in "${pids[@]}"; do
        [ "$pid" = "$1" ] || kept+=("$pid")
    done
    pids=("${kept[@]}")
}

# Ends a process of the test's, forcibly when it does not go within 5 seconds.
stop() {
    if kill "$1" 2>/dev/null; then
        within 5 ended "$1" || kill -9 "$1" 2>/dev/null || true
    fi
    wait "$1" 2>/dev/null || true
    forget "$1"
}

# Ends the processes in $pids, the last started first, and removes $work: the scripts' exit trap.
stop_all() {
    while ((${#pids[@]})); do
        stop "${pids[-1]}"
    done
    rm -rf "$work"
}

# Starts an X server of the test's own, on a display number the server picks, and sets
# $xvfb_display to it (":N"); false when it did not start.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    within 10 test -s "$work/display" || return 1
    xvfb_display=":$(cat "$work/display")"
}

# A home and a runtime folder of the test's own, and nothing of the desktop the test was started
# from, as a desktop's session starts a program.
own_session() {
    mkdir -p "$work/home" "$work/run"
    chmod 700 "$work/run"
    export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME QT_SCALE_FACTOR \
        XDG_CURRENT_DESKTOP DESKTOP_SESSION SESSION_MANAGER
}

# Ends the test as failed, with the windows on the X display, where there is one, and the logs.
# A script with more to tell defines its own.
fail() {
    echo "FAIL: $*" >&2
    [ -n "${DISPLAY:-}" ] && { xwininfo -root -tree >&2 || true; }
    print_logs
    exit 1
}

# Prints the logs that the programs of the test wrote, for a failure's report.
print_logs() {
    local log
    for log in "$work"/*.log; do
        echo "--- $(basename "$log")" >&2
        cat "$log" >&2
    done
}

# The outer (frame) geometry of the window $main as WIDTHxHEIGHT+X+Y, once the window manager
# framed it and told the frame.
frame_geometry() {
    local extents
    extents=$(xprop -id "$main" _NET_FRAME_EXTENTS | grep -o '[0-9]\+, [0-9]\+, [0-9]\+, [0-9]\+') ||
        return 1
    xwininfo -id "$main" | awk -v e="$extents" '
        /Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
        /Width:/ {w = $2} /Height:/ {h = $2}
        END {split(e, f, ", "); printf "%dx%d+%d+%d\n", w + f[1] + f[2], h + f[3] + f[4], x - f[1], y - f[3]}'
}
framed_as() { [ "$(frame_geometry)" = "$1" ]; }

# Esc and Yes to "Quit?" on the window $main of the program $app, on a screen of $1 x $2 pixels:
# the window's picture must be seen past the screen's edge, in a window of the root that no
# window manager handles, before the program ends with status 0. Sets $beyond to where it was
# seen.
quit_off_the_screen() {
    local screen_width=$1 screen_height=$2
    focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$main" ]; }
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    within 5 focused || fail "the main window did not get the focus"
    xdotool key Escape
    asked() { xdotool search --onlyvisible --name '^Confirm$' >/dev/null 2>&1; }
    within 10 asked || fail "Esc did not ask \"Quit?\""
    xdotool key Return

    beyond=""
    picture_beyond() {
        local id geometry w h x y
        while read -r id geometry; do
            IFS='x+' read -r w h x y <<<"$geometry"
            if ((x < 0 || y < 0 || x + w > screen_width || y + h > screen_height)) &&
                xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes'; then
                beyond="$w x $h at $x, $y"
                return 0
            fi
        done < <(xwininfo -root -children 2>/dev/null |
            sed -n 's/^ *\(0x[0-9a-f]*\) "Weavelot":.* \([0-9]*x[0-9]*+-\?[0-9]*+-\?[0-9]*\) .*/\1 \2/p')
        ended "$app" && fail "the program ended before its picture was seen off the screen"
        return 1
    }
    within 10 picture_beyond || fail "the window's picture was never seen beyond the screen's edge"
    within 10 ended "$app" || fail "the program did not end at Yes"
    local status=0
    wait "$app" || status=$?
    ((status == 0)) || fail "the program ended with status $status"
}
