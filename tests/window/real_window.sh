#!/usr/bin/env bash
# Drives the built program in a real X server as a person would: adds two pages through the open
# dialog and drops a third from a stand-in file manager, merges them, answers the questions from
# the keyboard, merges again with a large page added and clicks during that merge, and quits. A stand-in xdg-open records what the program asked the desktop to open.
# Usage: real_window.sh WEAVELOT DRAG-SOURCE [SCREENSHOT.png]
set -euo pipefail

weavelot=$(realpath "$1")
drag_source=$(realpath "$2")
screenshot=$(realpath -m "${3:-weavelot-window.png}")
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The id of a visible window with exactly this title other than $2, waiting for it.
await_window() {
    local id
    id=$(timeout 15 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null |
        grep -vx "${2:-none}" | head -1) || true
    if [ -z "$id" ]; then
        within 15 bash -c "xdotool search --onlyvisible --name '^$1\$' | grep -vqx '${2:-none}'" ||
            fail "no window \"$1\""
        id=$(xdotool search --onlyvisible --name "^$1\$" | grep -vx "${2:-none}" | head -1)
    fi
    xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
    echo "$id"
}

gone() { ! xdotool getwindowname "$1" >/dev/null 2>&1; }
# Whether the program asked the desktop to open this many documents so far.
documents_opened() { [ "$(wc -l <"$work/opened")" -eq "$1" ]; }

mkdir -p "$work/bin" "$work/home" "$work/wm-home" "$work/run" "$work/pages" "$work/out"
chmod 700 "$work/run"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
EOF
chmod +x "$work/bin/xdg-open"
printf '<html><head><title>One</title></head><body bgcolor=white>\nfirst page\n</body></html>\n' \
    >"$work/pages/one.htm"
printf '<HTML><BODY>second & last</BODY></HTML>' >"$work/pages/two.html"
printf '<body>third</body>' >"$work/pages/three.htm"

# A display of our own, on a number the server picks, with a window manager.
start_xvfb || fail "Xvfb did not start"
export DISPLAY=$xvfb_display
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PATH="$work/bin:$PATH"
unset QT_QPA_PLATFORMTHEME XDG_CURRENT_DESKTOP DESKTOP_SESSION SESSION_MANAGER
export QT_QPA_PLATFORM=xcb
# Openbox runs its start-up command once it is ready; a window mapped before that can be lost.
HOME="$work/wm-home" openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
pids+=($!)
within 10 test -e "$work/wm-ready" || fail "the window manager did not start"

"$weavelot" >"$work/weavelot.log" 2>&1 &
app=$!
pids+=($app)
main=$(await_window Weavelot)

# The program gives the window its outer size once the frame is known, centred on the screen.
within 10 framed_as 214x195+405+286 ||
    fail "the window's frame is $(frame_geometry), not 214x195+405+286"
read -r width height < <(xwininfo -id "$main" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')

click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }
# The bottom row keeps its distance to the client area's bottom edge (designed 171 high).
bottom_row=$((150 + height - 171 + 10))

# Adds pages of the pages folder through the open dialog, named as the dialog takes them.
add_pages() {
    click 50 8
    dialog=$(await_window Open)
    xdotool type --delay 10 "$work/pages/"
    # Return on a folder enters it before the dialog reads the next key: no wait between.
    xdotool key Return
    xdotool type --delay 10 "$1"
    xdotool key Return
    within 10 gone "$dialog" || fail "the open dialog stayed"
}
# Presses Merge and chooses the output in the save dialog.
merge_into() {
    click $((96 + (width - 206 + 109) / 2)) "$bottom_row"
    dialog=$(await_window "Save As")
    xdotool type --delay 10 "$1"
    xdotool key Return
}

# Add: both pages in one go through the open dialog.
add_pages '"one.htm" "two.html"'

# Whether the list shows an entry in row $1 (from 0), of 13 pixels each: yellow text there.
entry_shows() {
    local yellow
    yellow=$(import -window "$main" -crop "160x9+20+$((16 + 13 * $1 + 2))" +repage png:- |
        convert png:- -fx 'min(r, g) - b' -format '%[fx:int(100 * maxima)]' info:)
    ((yellow >= 40))
}

# Drop: the third page and a folder, dragged from the stand-in file manager; the folder is skipped.
"$drag_source" "$work/pages/three.htm" "$work/pages" >"$work/drag.out" 2>"$work/drag.log" &
pids+=($!)
source=$(await_window "Drag source")
xdotool windowmove --sync "$source" 100 100
xdotool mousemove --window "$source" 60 60 mousedown 1
within 10 grep -q dragging "$work/drag.out" || fail "the drag did not begin"
for step in 0 1 2 3; do
    xdotool mousemove --window "$main" $((100 + 10 * step)) 80
done
# Released before the list has answered, the drag would end with nothing to drop on.
within 10 grep -qx 'target: copy' "$work/drag.out" || fail "the list did not take the drag as a copy"
xdotool mouseup 1
within 10 grep -qxE 'copied|moved|refused' "$work/drag.out" || fail "the drag did not end"
[ "$(tail -1 "$work/drag.out")" = copied ] || fail "the drop was $(tail -1 "$work/drag.out"), not a copy"
within 10 entry_shows 2 || fail "the list does not show the dropped page"
import -window root -crop 214x195+405+286 +repage "$screenshot"

# Merge: the output chosen as all.html becomes all.htm; bookmarks yes (Enter), lines no (Esc).
merge_into "$work/out/all.html"
box=$(await_window Confirm "$dialog")
xdotool key Return
within 10 gone "$box" || fail "the bookmarks question stayed"
box=$(await_window Confirm "$box")
xdotool key Escape
within 10 test -s "$work/opened" || fail "nothing was opened"

[ "$(cat "$work/opened")" = "file://$work/out/all.htm" ] ||
    fail "opened $(cat "$work/opened"), not the document"
document="$work/out/all.htm"
head -c 45 "$document" | grep -q '^<html><head><title>Tarnwick - Weavelot,   ' ||
    fail "the header is wrong"
printf '%s\r\n' '</title></head><body>' \
    '  <li><a href="#a0"><b>one.htm</b></a></li>' \
    '  <li><a href="#a1"><b>two.html</b></a></li>' \
    '  <li><a href="#a2"><b>three.htm</b></a></li>' '' '' \
    '<a name="a0"></a>' '' ' ' 'first page' '' '' \
    '<a name="a1"></a>' '' ' second & last' '' \
    '<a name="a2"></a>' '' ' third' >"$work/expected"
printf '</body></html>' >>"$work/expected"
title_end=$(grep -abo '</title>' "$document" | head -1 | cut -d: -f1)
tail -c +$((title_end + 1)) "$document" >"$work/actual"
cmp "$work/expected" "$work/actual" || fail "the document differs: $(od -c "$work/actual")"

# A merge long enough to show its progress: a large page whose every "<" goes through the tag
# check, so that it takes a few seconds. The answered question is gone from the screen while it
# copies, a progress window of the main window shows, and a click on Clear meanwhile is dropped
# instead of asking "Remove all files?" once the merge is over.
{
    printf '<body>'
    head -c 120M < <(yes '</bod' | tr -d '\n')
    printf '</body>'
} >"$work/pages/large.htm"
add_pages '"large.htm"'
merge_into "$work/out/large.html"
box=$(await_window Confirm "$box")
xdotool key Escape
box=$(await_window Confirm "$box")
# The middle of the question as the screen shows it; once answered, the window below shows there.
middle=$(xwininfo -id "$box" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
    /Width:/ {w = $2} /Height:/ {h = $2} END {printf "16x16+%d+%d\n", x + w / 2 - 8, y + h / 2 - 8}')
shown() { import -window root -crop "$middle" -depth 8 rgb:- | md5sum; }
# The box is drawn mostly in greys; until it is, its place shows the list's blue.
drawn() {
    local saturation
    saturation=$(import -window root -crop "$middle" png:- |
        convert png:- -colorspace HSL -channel G -separate -format '%[fx:int(100 * mean)]' info:)
    ((saturation < 20))
}
within 10 drawn || fail "the lines question is not drawn"
asked=$(shown)
xdotool key Escape
within 10 gone "$box" || fail "the answered question is still mapped during the copy"
changed() { [ "$(shown)" != "$asked" ]; }
within 10 changed || fail "the answered question stays on the screen during the copy"
documents_opened 1 || fail "the large merge was over before the question left the screen"
progress=$(await_window Merging)
xprop -id "$progress" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$main")\$" ||
    fail "the progress window is not the main window's: $(xprop -id "$progress" WM_TRANSIENT_FOR)"
[ -z "$(xdotool search --onlyvisible --name '^Confirm$')" ] || fail "a Confirm box shows during the copy"
# Moved off the main window, as a user may do, so that it cannot take the click.
xdotool windowmove --sync "$progress" 0 0
click 20 "$bottom_row"
! gone "$progress" || fail "the copy was over before the click; the page is too small"
within 60 documents_opened 2 || fail "the large merge did not end"
[ "$(tail -1 "$work/opened")" = "file://$work/out/large.htm" ] ||
    fail "opened $(tail -1 "$work/opened"), not the large document"
gone "$progress" || fail "the progress window stayed after the copy"
# A click kept from the copy would be handled before a later one: once a click on Add has opened
# the open dialog, a Clear click kept would have asked "Remove all files?", and its box would
# keep the open dialog from showing.
click 50 8
shows() { [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; }
within 15 shows '^(Open|Confirm)$' || fail "a click on Add did nothing after the merge"
! shows '^Confirm$' || fail "the click during the merge was handled after it"
dialog=$(await_window Open)
xdotool key Escape
within 10 gone "$dialog" || fail "the open dialog stayed"
[ "$(stat -c %s "$work/out/large.htm")" -gt $((120 << 20)) ] ||
    fail "the large document is too short"
[ "$(tail -c 14 "$work/out/large.htm")" = '</body></html>' ] || fail "the large document has no end"

# Esc asks "Quit?": No (Esc) keeps the window, Yes (Enter) plays an exit animation and ends the
# program with status 0.
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key Escape
box=$(await_window Confirm "$box")
xdotool key Escape
within 10 gone "$box" || fail "the quit question stayed"
# Asked again, the program either asks or has ended at No.
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key Escape
asked_or_ended() { ended "$app" || [ -n "$(xdotool search --onlyvisible --name '^Confirm$' | grep -vx "$box")" ]; }
within 15 asked_or_ended || fail "Esc did not ask \"Quit?\" again"
! ended "$app" || fail "the program ended at No"
box=$(await_window Confirm "$box")
xdotool key Return
within 15 ended "$app" || fail "the program did not end"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ -z "$(ls -A "$HOME")" ] || fail "the program left files in its home: $(find "$HOME" -type f)"

# At scale 2 the window keeps its outer size and its place in logical pixels: 428 x 390 device
# pixels, centred. The frame is openbox's own, in device pixels; an odd side of it cannot be
# halved, so each number may be one device pixel off.
QT_SCALE_FACTOR=2 "$weavelot" >"$work/weavelot-scale2.log" 2>&1 &
app=$!
pids+=($app)
main=$(await_window Weavelot)
near() {
    local got=$1 want=$2
    ((got - want <= 1 && want - got <= 1))
}
centred_at_scale_2() {
    local w h x y
    IFS='x+' read -r w h x y < <(frame_geometry) || return 1
    near "$w" 428 && near "$h" 390 && near "$x" $((2 * ((512 - 214) / 2))) &&
        near "$y" $((2 * ((384 - 195) / 2)))
}
within 10 centred_at_scale_2 ||
    fail "at scale 2 the window's frame is $(frame_geometry), not 428x390+298+188"
scaled=$(frame_geometry)
xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key Escape
box=$(await_window Confirm)
xdotool key Return
within 15 ended "$app" || fail "the program did not end at scale 2"
wait "$app" || fail "the program ended with status $? at scale 2"
echo "real window: at scale 2 the frame is $scaled"
echo "real window: all checks passed; screenshot in $screenshot"
