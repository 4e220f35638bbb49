#!/usr/bin/env bash
# Runs the built program on GNOME's compositor, mutter headless on a virtual 1280 x 800 monitor
# with XWayland, as its session starts a program (QT_QPA_PLATFORM unset): the window goes through
# XWayland, opens 214 x 195 centred in mutter's frame, and on Esc and Yes its picture leaves the
# screen, past an edge that mutter keeps managed windows inside, before the program ends with
# status 0.
# Usage: mutter_window.sh WEAVELOT
set -euo pipefail

# mutter wants a session bus of its own: the script runs again inside one.
if [ -z "${_weavelot_mutter_session:-}" ]; then
    _weavelot_mutter_session=1 exec dbus-run-session -- bash "$0" "$@"
fi

weavelot=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

own_session

# mutter's session program tells the X display and the key to it that mutter made, and waits.
printf '#!/bin/sh\nenv | grep -E "^(DISPLAY|XAUTHORITY)=" >%s/env.new && mv %s/env.new %s/env\nexec sleep 120\n' \
    "$work" "$work" "$work" >"$work/session"
chmod +x "$work/session"
mutter --headless --wayland --virtual-monitor 1280x800 --wayland-display weavelot-mutter \
    -- "$work/session" >"$work/mutter.log" 2>&1 &
pids+=($!)
within 15 test -s "$work/env" || fail "mutter did not start its session"
set -a
source "$work/env"
set +a
export WAYLAND_DISPLAY=weavelot-mutter
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 10 wm_ready || fail "mutter's X11 window manager did not start"

"$weavelot" >"$work/weavelot.log" 2>&1 &
app=$!
pids+=("$app")
window_id() { xdotool search --onlyvisible --name '^Weavelot$' 2>/dev/null | head -1; }
appears() { [ -n "$(window_id)" ]; }
within 15 appears || fail "no X11 window \"Weavelot\": the program did not use XWayland"
main=$(window_id)
within 10 framed_as 214x195+533+302 ||
    fail "the window's frame is $(frame_geometry), not 214x195+533+302"
quit_off_the_screen 1280 800
echo "mutter window: 214x195+533+302, the picture seen off the screen ($beyond)"
