#!/usr/bin/env bash
# Times weavelot-merge against cat of the same pages into a file on the same disk, in the same
# run, and measures the merger's peak resident memory. The corpora (about 1.1 GiB in all) are made
# in DIR and kept there for the next run, or, without DIR, in a temporary folder removed at the end.
#
#   bench/run.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench

if [ $# -gt 0 ]; then
    work=$(realpath "$1")
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
out=$work/out
mkdir -p "$out"

build=build-bench
cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build $build -j 2 --target weavelot-merge >/dev/null
c++ -O2 -std=c++17 -o $build/make-corpus bench/make_corpus.cpp
merge=$PWD/$build/cli/weavelot-merge

# corpus PAGES PAGE_BYTES: prints the folder of that corpus, made on first use.
corpus() {
    local dir=$work/corpus-$1x$2
    if [ ! -e "$dir/made" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        $build/make-corpus "$dir" "$1" "$2"
        touch "$dir/made"
    fi
    echo "$dir"
}

# peak_rss DIR: the merger's peak resident memory in KiB.
peak_rss() {
    /usr/bin/time -v "$merge" -o "$out/merged.htm" "$1"/*.htm 2>&1 >/dev/null |
        awk '/Maximum resident set size/ { print $NF }'
}

summary=()
# measure LABEL PAGES PAGE_BYTES RUNS
measure() {
    local label=$1 dir
    dir=$(corpus "$2" "$3")
    local bytes
    bytes=$(find "$dir" -name '*.htm' -printf '%s\n' | awk '{ s += $1 } END { print s }')
    echo "== $label: $2 pages, $bytes bytes"
    # The merger syncs its document before renaming it into place; cat followed by a sync of
    # its file is the like-for-like copy, and eatmydata shows the merge without its sync.
    hyperfine --style basic --warmup 1 --runs "$4" --prepare "rm -f '$out'/*; sync" \
        --export-csv "$work/times.csv" \
        -n cat "cat '$dir'/*.htm > '$out/cat.htm'" \
        -n cat-sync "cat '$dir'/*.htm > '$out/cat.htm' && sync '$out/cat.htm'" \
        -n merge "'$merge' -o '$out/merged.htm' '$dir'/*.htm" \
        -n merge-nosync "eatmydata '$merge' -o '$out/merged.htm' '$dir'/*.htm"
    local rss
    rss=$(peak_rss "$dir")
    summary+=("$(awk -F, -v label="$label" -v bytes="$bytes" -v rss="$rss" '
        NR > 1 { t[$1] = $4 }
        END {
            printf "%-24s %7.3f %9.3f %7.3f %8.3f %8.2fx %8.2fx %8.2fx %7.0f %6.1f\n", label,
                t["cat"], t["cat-sync"], t["merge"], t["merge-nosync"],
                t["merge"] / t["cat"], t["merge"] / t["cat-sync"], t["merge-nosync"] / t["cat"],
                bytes / 1048576 / t["merge-nosync"], rss / 1024
        }' "$work/times.csv")")
}

measure "64 MiB (128 x 512 KiB)" 128 524288 10
measure "1 GiB (2000 x 512 KiB)" 2000 524288 10
measure "10000 pages of 4 KiB" 10000 4096 10

echo
echo "Seconds (medians, steadier than means on a shared machine), merge time as multiples of cat's, the merge's throughput without its sync"
echo "(MiB/s of input), and its peak resident memory (MiB)."
printf "%-24s %7s %9s %7s %8s %9s %9s %9s %7s %6s\n" corpus cat cat+sync merge "no sync" \
    "m/cat" "m/cat+s" "nosync/c" "MiB/s" "peak"
printf "%s\n" "${summary[@]}"
