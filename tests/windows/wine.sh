#!/usr/bin/env bash
# Runs a Windows program under wine for ctest. Wine's console handling garbles output written to
# a pipe, so the program writes to files, which are passed on once it ends; its exit status is
# kept. WINEPREFIX is the caller's (scripts/test.sh makes a private one).
set -uo pipefail
# Tests change a prefix's settings and leave files in it: never the user's own ~/.wine.
if [ -z "${WINEPREFIX:-}" ]; then
    echo "wine.sh: set WINEPREFIX to a wine prefix of this build's (scripts/test.sh does)" >&2
    exit 1
fi
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
run() {
    WINEDEBUG=${WINEDEBUG:--all} wine "$@" </dev/null >"$out" 2>"$err"
}
run "$@"
status=$?
# Now and then, under load, wine ends at once, before the program has run: every program run
# here writes something, so a failure without a byte is wine's, and the program gets one more go.
if [ $status -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    echo "wine.sh: wine ended with status $status before $1 wrote anything; running it again" >&2
    run "$@"
    status=$?
fi
cat "$out"
cat "$err" >&2
exit $status
