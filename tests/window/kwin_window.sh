#!/usr/bin/env bash
# Runs the built program on KDE's compositor, kwin_wayland on a virtual 1280 x 800 output with
# XWayland, as its session starts a program (QT_QPA_PLATFORM unset): the window goes through
# XWayland, opens 214 x 195 centred, and on Esc and Yes its picture leaves the screen, past an edge
# that KWin keeps managed windows inside, before the program ends with status 0. Then at scale 2,
# where XWayland's windows would be drawn blurred, the program takes Wayland directly, 214 x 195
# in Qt's own decoration, which KWin asks for when it has no frame plugin of its own.
# Usage: kwin_window.sh WEAVELOT
set -euo pipefail

# KWin wants a session bus of its own: the script runs again inside one.
if [ -z "${_weavelot_kwin_session:-}" ]; then
    _weavelot_kwin_session=1 exec dbus-run-session -- bash "$0" "$@"
fi

weavelot=$(realpath "$1")
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

own_session
# The installed binary has a file capability, which a container refuses to run; a copy has none.
# Its name tells KWin's own Qt platform that it is KWin.
cp "$(command -v kwin_wayland)" "$work/kwin_wayland"
# Breeze, KDE's frame, is not installed; the fallback that KWin tries fails to load and keeps
# windows from showing. The windows get no frame.
mkdir -p "$HOME/.config"
printf '[org.kde.kdecoration2]\nNoPlugin=true\n' >"$HOME/.config/kwinrc"

# Starts KWin with the given scale; its session program tells the X display and waits.
start_kwin() {
    rm -f "$work/display"
    printf '#!/bin/sh\necho "$DISPLAY" >%s/display.new && mv %s/display.new %s/display\nexec sleep 120\n' \
        "$work" "$work" "$work" >"$work/session"
    chmod +x "$work/session"
    "$work/kwin_wayland" --virtual --xwayland --socket weavelot-kwin --width 1280 --height 800 \
        --scale "$1" --no-lockscreen --no-global-shortcuts --no-kactivities \
        --exit-with-session "$work/session" >"$work/kwin-$1.log" 2>&1 &
    kwin=$!
    pids+=("$kwin")
    within 15 test -s "$work/display" || fail "KWin at scale $1 did not start its session"
    export DISPLAY WAYLAND_DISPLAY=weavelot-kwin
    DISPLAY=$(cat "$work/display")
    wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    within 10 wm_ready || fail "KWin's X11 window manager did not start"
}

# --- Scale 1: through XWayland.
start_kwin 1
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
echo "kwin window: 214x195+533+302, the picture seen off the screen ($beyond)"
stop "$kwin"

# --- Scale 2: on Wayland, told by the program's own protocol log.
start_kwin 2
WAYLAND_DEBUG=client "$weavelot" >"$work/weavelot-scale2.log" 2>&1 &
app=$!
pids+=("$app")
on_wayland() { grep -q 'xdg_toplevel@[0-9]*\.set_title("Weavelot")' "$work/weavelot-scale2.log"; }
within 15 on_wayland || fail "at scale 2 the window is not on Wayland"
! appears || fail "at scale 2 the window is on X11 too"
# Without a frame plugin KWin asks the program to draw its own frame, so Qt's decoration is the
# frame, and the window, decoration included, has the outer size (logical pixels).
geometry() {
    sed -n 's/.*xdg_surface@[0-9]*\.set_window_geometry(0, 0, \([0-9]*\), \([0-9]*\)).*/\1x\2/p' \
        "$work/weavelot-scale2.log" | tail -1
}
outer() { [ "$(geometry)" = 214x195 ]; }
within 10 outer || fail "at scale 2 the window is $(geometry), not 214x195"
echo "kwin window: at scale 2 the program is on Wayland, in its own decoration $(geometry)"
