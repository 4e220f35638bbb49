#!/usr/bin/env bash
# Merges the HTML pages of installed Debian documentation packages (postgresql-doc-15,
# python3-doc, apache2-doc, ...) with --readable -b -l into a folder outside theirs, and prints
# the checker's figures over a sample of each package's pages. It installs nothing: a package
# that is not installed is told and left out. Not run by CI.
#
# Usage: survey.sh [--plain] [--sample K] [--seed S] [--out FOLDER] PACKAGE...
#   --plain       merge without --readable, to see what a plain merge loses
#   --sample K    the pages checked in each package (40), chosen with the seed S (1)
#   --out FOLDER  where each package's list, document and misses are kept (a new temporary one)
# WEAVELOT_MERGE names the merger (the tree's build/cli/weavelot-merge, else the one on PATH).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

plain=false sample=40 seed=1 out=""
while [ $# -gt 0 ]; do
    case $1 in
    --plain) plain=true ;;
    --sample) sample=$2; shift ;;
    --seed) seed=$2; shift ;;
    --out) out=$2; shift ;;
    -*) echo "survey.sh: unknown option: $1" >&2; exit 2 ;;
    *) break ;;
    esac
    shift
done
[ $# -gt 0 ] || { sed -n '7,11s/^# \?//p' "$0" >&2; exit 2; }

merge=${WEAVELOT_MERGE:-}
if [ -z "$merge" ]; then
    merge=$here/../../build/cli/weavelot-merge
    [ -x "$merge" ] || merge=$(command -v weavelot-merge) ||
        { echo "survey.sh: no weavelot-merge: build it or set WEAVELOT_MERGE" >&2; exit 2; }
fi
options=(-b -l)
$plain || options=(--readable -b -l)
[ -n "$out" ] || out=$(mktemp -d -t weavelot-survey.XXXXXX)
mkdir -p "$out"
echo "merger: $merge ${options[*]}; kept in $out"

status=0
for package in "$@"; do
    echo "== $package"
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        echo "not installed, left out"
        status=1
        continue
    fi
    dir=$out/$package
    mkdir -p "$dir"
    # Its pages as files of their own, in a fixed order; links to pages are left out, as
    # their targets are among the pages already.
    dpkg-query -L "$package" | grep -Ei '\.x?html?$' | LC_ALL=C sort |
        while IFS= read -r page; do
            [ -f "$page" ] && [ ! -L "$page" ] && printf '%s\n' "$page"
        done >"$dir/pages.txt" || true
    count=$(wc -l <"$dir/pages.txt")
    if [ "$count" -eq 0 ]; then
        echo "no HTML pages"
        continue
    fi
    echo "$count pages"
    merged=0
    "$merge" "${options[@]}" -o "$dir/all.htm" --files-from="$dir/pages.txt" >/dev/null || merged=$?
    if [ "$merged" -eq 2 ]; then
        echo "the merge failed"
        status=1
        continue
    fi
    /usr/bin/python3 "$here/readable_check.py" --sample "$sample" --seed "$seed" --timeout 600 \
        --report "$dir/misses.txt" --pages-from "$dir/pages.txt" "$dir/all.htm" || status=1
    echo "misses: $(wc -l <"$dir/misses.txt") in $dir/misses.txt"
done
exit $status
