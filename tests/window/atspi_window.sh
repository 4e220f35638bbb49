#!/usr/bin/env bash
# Reads the built program through AT-SPI, as a screen reader does, in a real X server with a
# session bus of its own: atspi_check.py drives it with xdotool and checks the list's selection,
# what the list tells after each change and the entry that gets the focus; then the program is
# asked to quit and must end with status 0.
# Usage: atspi_window.sh WEAVELOT
set -euo pipefail

weavelot=$(realpath "$1")
check="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/atspi_check.py"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

mkdir -p "$work/home" "$work/wm-home" "$work/run" "$work/pages"
chmod 700 "$work/run"
for page in one.htm two.html three.htm four.htm; do
    printf '<body>%s</body>' "$page" >"$work/pages/$page"
done

start_xvfb || fail "Xvfb did not start"
export DISPLAY=$xvfb_display
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP DESKTOP_SESSION SESSION_MANAGER
# A session bus of our own, which starts the accessibility bus and its registry when asked.
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
pids+=($!)
within 10 test -s "$work/bus" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
HOME="$work/wm-home" openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
pids+=($!)
within 10 test -e "$work/wm-ready" || fail "the window manager did not start"

# Qt speaks AT-SPI only when asked to: a desktop asks through its settings, this test directly.
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$weavelot" >"$work/weavelot.log" 2>&1 &
app=$!
pids+=($app)
main=$(timeout 15 xdotool search --sync --onlyvisible --name '^Weavelot$' | head -1) ||
    fail "no window \"Weavelot\""
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true

# Debian's pyatspi belongs to Debian's own Python, not to one earlier on the PATH.
/usr/bin/python3 "$check" "$work/pages" || fail "the window does not read as it should"

xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key Escape
within 15 bash -c "xdotool search --onlyvisible --name '^Confirm\$' >/dev/null" ||
    fail "Esc did not ask \"Quit?\""
xdotool key Return
within 15 ended "$app" || fail "the program did not end"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
