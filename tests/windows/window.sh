#!/usr/bin/env bash
# Drives weavelot.exe under wine on an X display of its own (Xvfb, no window manager), in a wine
# prefix of the suite's own, by one wineserver kept up for the run: the driver (a Windows
# program) does what a user would, and this script reads what the X server shows when the
# driver asks, as wine's own GetPixel cannot: the list's pulse colours and its yellow text, and a
# picture of the window.
#   window.sh DRIVER.exe PREFIX SCREENSHOT.png [DRIVER-OPTION...]
set -uo pipefail
driver=$(realpath "$1") prefix=$(realpath -m "$2") screenshot=$(realpath -m "$3")
shift 3
for tool in Xvfb wine wineserver import convert; do
    command -v "$tool" >/dev/null || { echo "window.sh: no $tool"; exit 77; }
done
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY DISPLAY
mkdir -p "$WINEPREFIX"
source "$(dirname "${BASH_SOURCE[0]}")/../window/common.sh"
trap 'wineserver -k 2>/dev/null; stop_all' EXIT

start_xvfb || fail "Xvfb did not start"
export DISPLAY=$xvfb_display

wineserver -p
# The first program makes the prefix. Without a window manager, wine's unmanaged windows are
# placed, sized and shown at once.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    </dev/null >"$work/prefix.log" 2>&1 || fail "wine could not set up its prefix"

# One pixel of the screen as "R G B".
pixel() {
    import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
        sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p'
}

# What the screen shows while the driver waits: every colour of the list's empty part is one of
# the pulse's (red L, green 2L, blue 4L - 1, for even L from 32 to 64), and it moves; the text
# is yellow. The answer goes to the driver.
read_screen() {
    read -r _ form_left form_top form_width form_height < <(grep '^form' "$work/screen/shown")
    read -r _ list_left list_top list_width list_height < <(grep '^list' "$work/screen/shown")
    local x=$((list_left + list_width - 6)) y=$((list_top + list_height - 6))
    local seen=() problems=() i r g b
    for i in $(seq 12); do
        read -r r g b < <(pixel "$x" "$y")
        if [ -z "${r:-}" ] || ((r % 2 || r < 32 || r > 64 || g != 2 * r || b != 4 * r - 1)); then
            problems+=("not a colour of the pulse: ${r:-?} ${g:-?} ${b:-?}")
        fi
        seen+=("$r $g $b")
        sleep 0.15
    done
    (($(printf '%s\n' "${seen[@]}" | sort -u | wc -l) >= 4)) ||
        problems+=("the list did not pulse: ${seen[*]}")
    import -window root -crop "${form_width}x${form_height}+$form_left+$form_top" +repage \
        "$screenshot" 2>"$work/import.log" || problems+=("no picture of the window")
    convert "$screenshot" -crop \
        "${list_width}x${list_height}+$((list_left - form_left))+$((list_top - form_top))" \
        +repage -format %c histogram:info:- 2>>"$work/import.log" | grep -qi '#FFFF00' ||
        problems+=("no yellow text in the list")
    if ((${#problems[@]})); then
        printf '%s\n' "${problems[@]}" >"$work/screen/seen.part"
    else
        echo ok >"$work/screen/seen.part"
    fi
    mv "$work/screen/seen.part" "$work/screen/seen"
}

mkdir "$work/screen"
WEAVELOT_SCREEN_DIR="$work/screen" wine "$driver" "$@" </dev/null >"$work/driver.out" \
    2>"$work/driver.err" &
driver_pid=$!
while kill -0 "$driver_pid" 2>/dev/null; do
    if [ -e "$work/screen/shown" ] && [ ! -e "$work/screen/seen" ]; then
        read_screen
    fi
    sleep 0.1
done
wait "$driver_pid"
status=$?
cat "$work/driver.out"
cat "$work/driver.err" >&2
exit "$status"
