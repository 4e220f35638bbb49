#!/usr/bin/env bash
# Merges the fixture pages with --readable into a folder outside theirs and requires the document
# to read in Chromium as each page does alone. Usage: readable_test.sh WEAVELOT-MERGE OUT-FOLDER
set -euo pipefail
merge=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)

help=$("$merge" --help)
if [[ $help != *--readable* ]]; then
    echo "SKIP: this weavelot-merge has no --readable"
    exit 77
fi
rm -rf "$out"
mkdir -p "$out"
cd "$here/pages"
"$merge" --readable -b -l -o "$out/all.htm" --files-from=pages.txt
/usr/bin/python3 "$here/readable_check.py" --require --report "$out/misses.txt" \
    --pages-from pages.txt "$out/all.htm" || {
    status=$?
    echo "== misses ($out/misses.txt)"
    cat "$out/misses.txt" 2>/dev/null || true
    exit $status
}
