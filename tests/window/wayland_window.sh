#!/usr/bin/env bash
# Runs the built program on a Wayland desktop as a person would, with QT_QPA_PLATFORM unset:
# first on weston with XWayland, where it goes through X11 and must keep its designed client
# area, show every caption, sit in the middle of the screen and open "Quit?" above itself; then on
# weston at scale 2, where it takes Wayland though XWayland is there; then on weston without
# XWayland, where it runs on Wayland itself, 214 x 195 with Qt's decoration, and Esc and Yes end
# it. The westons with keys to type run in a window of a display of our own, so that keys typed
# there reach the program on Wayland too.
# Usage: wayland_window.sh WEAVELOT [SCREENSHOT.png]
set -euo pipefail

weavelot=$(realpath "$1")
screenshot=$(realpath -m "${2:-weavelot-xwayland.png}")
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

compositor=""
fail() {
    echo "FAIL: $*" >&2
    if [ -n "$compositor" ]; then
        echo "--- scene graph of $compositor" >&2
        scene "$compositor" >&2 || true
    fi
    if [ -n "${DISPLAY:-}" ]; then
        echo "--- windows of $DISPLAY" >&2
        xwininfo -root -tree >&2 || true
    fi
    if [ -n "${client:-}" ]; then
        echo "--- the program's last Wayland messages but drawing" >&2
        grep "client $client" "$proto" | grep -Ev "wl_(surface|buffer|callback|shm)" | tail -n 40 >&2
    fi
    print_logs
    exit 1
}

# What the compositor shows, from its debug stream: outputs, layers and their views, top first.
scene() { WAYLAND_DISPLAY=$1 weston-debug scene-graph 2>/dev/null; }
# The titles of the compositor's top-level windows, topmost first.
toplevels() { scene "$1" | sed -n "s/.*top-level window '\([^']*\)'.*/\1/p"; }
on_top() { [ "$(toplevels "$1" | head -2 | paste -sd ' ')" = "$2 $3" ]; }
hidden() { ! toplevels "$1" | grep -qx "$2"; }
# A window of the program's own on Wayland, not one that XWayland made for it.
native() { scene "$1" | grep -q "role xdg_toplevel,.* top-level window 'Weavelot'"; }
running() { scene "$1" | grep -q '^Output'; }
# The size of the program's main window as the compositor shows it, WIDTHxHEIGHT.
view_size() {
    scene "$1" | grep -A1 "top-level window 'Weavelot'" |
        sed -n 's/.*position: (\(-\?[0-9]*\), \(-\?[0-9]*\)) -> (\(-\?[0-9]*\), \(-\?[0-9]*\)).*/\1 \2 \3 \4/p' |
        awk '{printf "%dx%d\n", $3 - $1, $4 - $2}'
}
view_is() { [ "$(view_size "$1")" = "$2" ]; }

# Starts weston in a window of our display, with a socket of the given name.
start_weston() {
    local name=$1
    shift
    DISPLAY=$host weston --backend=x11-backend.so --use-pixman --no-config --debug \
        --width=1024 --height=768 --socket="$name" "$@" >"$work/$name.log" 2>&1 &
    weston=$!
    pids+=("$weston")
    compositor=$name
    within 10 running "$name" || fail "weston ($name) did not start"
}

mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
start_xvfb || fail "Xvfb did not start"
host=$xvfb_display
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_SESSION_TYPE=wayland
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP \
    DESKTOP_SESSION SESSION_MANAGER

# --- Through XWayland.
start_weston weavelot-x --xwayland
xwayland=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weavelot-x.log")
[ -n "$xwayland" ] || fail "weston did not offer XWayland"
export DISPLAY=$xwayland
# XWayland starts with its first client; windows are framed once the window manager is there.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 10 wm_ready || fail "XWayland's window manager did not start"

WAYLAND_DISPLAY=weavelot-x "$weavelot" >"$work/weavelot-x11.log" 2>&1 &
app=$!
pids+=("$app")
window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
appears() { [ -n "$(window_id "$1")" ]; }
gone() { ! appears "$1"; }
within 15 appears Weavelot || fail "no X11 window \"Weavelot\": the program did not use XWayland"
main=$(window_id Weavelot)

client_geometry() {
    xwininfo -id "$main" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
        /Width:/ {w = $2} /Height:/ {h = $2} END {printf "%d %d %d %d\n", w, h, x, y}'
}
client_is() { [ "$(client_geometry | cut -d' ' -f1-2)" = "$1 $2" ]; }
# Weston reports no frame extents, and its frame window takes in a shadow too wide to leave the
# window its outer size: the client area keeps the size the form was designed with.
within 10 client_is 206 171 ||
    fail "the client area is $(client_geometry | cut -d' ' -f1-2), not 206 171"
read -r width height left top < <(client_geometry)
# Centred on the 1024 x 768 screen, give or take the frame, which is thicker on top.
dx=$((left + width / 2 - 512)) dy=$((top + height / 2 - 384))
((dx * dx <= 16 * 16 && dy * dy <= 24 * 24)) ||
    fail "the client area's centre is $dx, $dy pixels off the screen's"

# Each caption is drawn in black on its button, where the layout puts it in the designed client
# area (XWayland's coordinates are the compositor's, and weston's window shows them one to one).
captions='>>Add 53 8, Rem>> 160 8, ^ 8 49, v 8 117, Clear 24 160, Sort 72 160, >>Merge<< 150 160'
captions_show() {
    import -display "$host" -window root -crop "${width}x${height}+${left}+${top}" +repage \
        "$screenshot"
    local caption x y darkest
    while read -r caption x y; do
        darkest=$(convert "$screenshot" -crop 9x7+$((x - 4))+$((y - 3)) -colorspace gray \
            -format '%[fx:int(100 * minima)]' info:)
        if ((darkest >= 40)); then
            missing="\"$caption\" at $x, $y"
            return 1
        fi
    done < <(tr ',' '\n' <<<"$captions")
}
within 5 captions_show || fail "no caption $missing in the client area (see $screenshot)"

# Keys go where the input focus is, which the window manager moves after mapping a window.
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
# Esc asks "Quit?" in a box of the main window, above it; No (Esc) keeps the program.
quit_box() {
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
    within 5 focused "$main" || fail "the main window did not get the focus"
    xdotool key Escape
    within 10 appears Confirm || fail "Esc did not ask \"Quit?\""
    local box owner
    box=$(window_id Confirm)
    owner=$(xprop -id "$box" WM_TRANSIENT_FOR | grep -o '0x[0-9a-f]*$') || true
    [ "$owner" = "$(printf '0x%x' "$main")" ] || fail "the box belongs to ${owner:-no window}"
    within 5 on_top weavelot-x Confirm Weavelot ||
        fail "the box is not above the main window: $(toplevels weavelot-x | paste -sd ' ')"
    within 5 focused "$box" || fail "the box did not get the focus"
}
quit_box
xdotool key Escape
within 10 gone Confirm || fail "the quit question stayed"
ended "$app" && fail "the program ended at No"
# Yes (Enter) plays an exit animation and ends the program with status 0.
quit_box
xdotool key Return
within 15 ended "$app" || fail "the program did not end at Yes"
status=0
wait "$app" || status=$?
forget "$app"
((status == 0)) || fail "the program ended with status $status"

# The platform the user chose is kept: Wayland here, though XWayland is there.
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=weavelot-x "$weavelot" >"$work/weavelot-chosen.log" 2>&1 &
chosen=$!
pids+=("$chosen")
within 10 native weavelot-x || fail "with QT_QPA_PLATFORM=wayland the window is not on Wayland"
stop "$chosen"
stop "$weston"
unset DISPLAY

# --- At scale 2, where XWayland's windows would be drawn scaled up and blurred, the program
# takes Wayland directly, though XWayland is there, and keeps its outer size in logical pixels.
weston --backend=headless-backend.so --use-pixman --no-config --debug --xwayland --scale=2 \
    --width=1024 --height=768 --socket=weavelot-2 >"$work/weavelot-2.log" 2>&1 &
weston=$!
pids+=("$weston")
compositor=weavelot-2
within 10 running weavelot-2 || fail "weston at scale 2 did not start"
xwayland=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weavelot-2.log")
[ -n "$xwayland" ] || fail "weston at scale 2 did not offer XWayland"
DISPLAY=$xwayland WAYLAND_DISPLAY=weavelot-2 "$weavelot" >"$work/weavelot-scale2.log" 2>&1 &
app=$!
pids+=("$app")
within 15 native weavelot-2 || fail "at scale 2 the window is not on Wayland"
within 10 view_is weavelot-2 214x195 ||
    fail "at scale 2 the window is $(view_size weavelot-2) outside, not 214x195"
stop "$app"
stop "$weston"

# --- On Wayland alone: the program is given no X display.
start_weston weavelot-w
# The protocol, to see where the keyboard is; it logs its own requests once it listens.
proto="$work/wayland.proto"
WAYLAND_DISPLAY=weavelot-w weston-debug proto >"$proto" 2>&1 &
pids+=($!)
logging() { running weavelot-w && [ -s "$proto" ]; }
within 5 logging || fail "no protocol log from weston"
WAYLAND_DISPLAY=weavelot-w "$weavelot" >"$work/weavelot-wayland.log" 2>&1 &
app=$!
pids+=("$app")
within 15 native weavelot-w || fail "the program did not start on Wayland"
# Qt's own decoration is part of the outer size: the window's view is 214 x 195 in all.
within 10 view_is weavelot-w 214x195 ||
    fail "on Wayland the window is $(view_size weavelot-w) outside, not 214x195"
client=$(sed -n 's/.*client \(0x[0-9a-f]*\) rq xdg_toplevel@[0-9]*\.set_title("Weavelot").*/\1/p' \
    "$proto" | head -1)
# The program's surface that the keyboard entered last, the main window's being the first.
keyboard() {
    grep -o "client $client ev wl_keyboard@[0-9]*\.enter([0-9]*, wl_surface@[0-9]*" "$proto" |
        tail -1 | sed 's/.*@//'
}
within 10 test -n "$(keyboard)" || fail "the program's window never got the keyboard"
main=$(keyboard)
on_main() { [ "$(keyboard)" = "$main" ]; }
on_box() { [ -n "$(keyboard)" ] && ! on_main; }
# Keys typed into weston's window, which has our display's focus under the pointer, reach the
# program's surface that has the keyboard.
key() { DISPLAY=$host xdotool key "$1"; }
quit_box_on_wayland() {
    within 5 on_main || fail "the main window did not get the keyboard back"
    key Escape
    within 10 on_top weavelot-w Confirm Weavelot ||
        fail "Esc did not open \"Quit?\" above the window: $(toplevels weavelot-w | paste -sd ' ')"
    within 5 on_box || fail "the box did not get the keyboard"
}
quit_box_on_wayland
key Escape
within 10 hidden weavelot-w Confirm || fail "the quit question stayed"
ended "$app" && fail "the program ended at No"
quit_box_on_wayland
start=$(date +%s%N)
key Return
within 10 ended "$app" || fail "the program did not end at Yes"
status=0
wait "$app" || status=$?
forget "$app"
((status == 0)) || fail "the program ended with status $status"
echo "wayland window: all checks passed; on Wayland the program ended" \
    "$((($(date +%s%N) - start) / 1000000)) ms after Yes; screenshot in $screenshot"
