#!/usr/bin/env bash
# Checks that the Windows merger writes the bytes that the Linux merger writes, the timestamp in
# the title aside: every hand-worked page and the pages of every fuzz seed, merged into one
# document, with bookmarks and lines and without. The Windows merger runs through RUNNER (wine).
#   same_bytes.sh LINUX_MERGER PAGE_WRITER CORPUS WINDOWS_MERGER RUNNER
set -euo pipefail
linux=$1 writer=$2 corpus=$3 windows=$4 runner=$5
for program in "$linux" "$writer"; do
    if [ ! -x "$program" ]; then
        echo "same_bytes.sh: no $program: build the Linux tree named by WEAVELOT_LINUX_BUILD" >&2
        exit 1
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$writer" "$work/pages" "$corpus"
# Bare names, so that each merger shows the same file names.
cd "$work/pages"
pages=(*)
header='^<html><head><title>Tarnwick - Weavelot,   [^<]*</title></head><body>'$'\r''$'
status=0
for flags in "" "-b -l"; do
    # shellcheck disable=SC2086 # the flags are words
    "$linux" $flags -o ../linux.htm "${pages[@]}" >/dev/null
    # shellcheck disable=SC2086
    "$runner" "$windows" $flags -o windows.htm "${pages[@]}" >/dev/null
    for side in linux windows; do
        document=../$side.htm
        [ $side = windows ] && document=windows.htm
        if ! head -n 1 "$document" | grep -q "$header"; then
            echo "same_bytes.sh: the $side merger's header (flags '$flags') is not a header:" >&2
            head -c 200 "$document" | od -c | head -5 >&2
            status=1
        fi
    done
    if ! cmp <(tail -n +2 ../linux.htm) <(tail -n +2 windows.htm) >&2; then
        echo "same_bytes.sh: the documents differ after the header (flags '$flags'), of ${#pages[@]} pages" >&2
        status=1
    fi
    rm -f ../linux.htm windows.htm
done
[ $status = 0 ] && echo "${#pages[@]} pages, both ways: the same bytes"
exit $status
