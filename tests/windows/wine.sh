#!/usr/bin/env bash
# Runs a Windows program under wine for ctest. Wine's console handling garbles output written to
# a pipe, so the program writes to files, which are passed on once it ends; its exit status is
# kept. WINEPREFIX is the caller's (scripts/test.sh makes a private one).
set -uo pipefail
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
WINEDEBUG=${WINEDEBUG:--all} wine "$@" </dev/null >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
exit $status
