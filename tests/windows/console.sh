#!/usr/bin/env bash
# weavelot-merge writing to a console, under wine: wine gives a program a console when its
# standard streams are a terminal, so it runs here in one made by script(1), which keeps what
# the terminal was sent. The messages must reach it as the characters they hold, not as their
# UTF-8 bytes read in the console's code page.
set -uo pipefail
[ -n "${WINEPREFIX:-}" ] || { echo "set WINEPREFIX to a wine prefix of this build's"; exit 1; }
merger=$(realpath "$1")
command -v script >/dev/null || { echo "no script(1) to give the program a terminal"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
WINEDEBUG=-all script -qec "wine '$merger' -o 'Zoë' 'gone 日本.htm'" "$dir/tty" \
    </dev/null >/dev/null
status=$?
failed=0
[ "$status" -eq 1 ] || { echo "exit status $status, not 1"; failed=1; }
for seen in 'weavelot-merge: cannot read "gone 日本.htm": ' 'Zoë.htm'; do
    grep -qF "$seen" "$dir/tty" || { echo "the console did not show: $seen"; failed=1; }
done
[ "$failed" -eq 0 ] || cat -v "$dir/tty"
exit "$failed"
