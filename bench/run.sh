#!/usr/bin/env bash
# Times weavelot-merge against cat of the same pages on the same disk, in the same run, both into
# a new document and over an existing one, and measures the merger's peak resident memory. The
# merge runs with its default block copy (the fastest the processor has) and with the portable
# one forced, so that the two compare on one machine. The corpora (about 1.1 GiB in all) are made
# in DIR and kept there for the next run, or, without DIR, in a temporary folder removed at the
# end.
#
#   bench/run.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
unset WEAVELOT_BLOCK_COPY # the default copy is the one the processor gets
default=$(grep -qw avx2 /proc/cpuinfo && echo avx2 || echo portable)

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
cmake --build $build -j 2 --target weavelot-merge make-corpus >/dev/null
merge=$PWD/$build/cli/weavelot-merge

# corpus PAGES PAGE_BYTES: prints the folder of that corpus, made on first use.
corpus() {
    local dir=$work/corpus-$1x$2
    if [ ! -e "$dir/made" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        $build/bench/make-corpus "$dir" "$1" "$2"
        touch "$dir/made"
    fi
    echo "$dir"
}

# peak_rss DIR [COPY]: the merger's peak resident memory in KiB, merging DIR into $out/doc.htm as
# it is, with the block copy COPY if given.
peak_rss() {
    env ${2:+WEAVELOT_BLOCK_COPY=$2} /usr/bin/time -v "$merge" -o "$out/doc.htm" "$1"/*.htm \
        2>&1 >/dev/null |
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
    local pages="'$dir'/*.htm" doc="'$out/doc.htm'" previous=$work/previous.htm

    # The merger syncs only when it replaces a document that has content. A new document is
    # written like cat writes a new file; the sync in each prepare keeps the write-back of one
    # run out of the next one's time.
    hyperfine --style basic --warmup 1 --runs "$4" --prepare "rm -f '$out'/*; sync" \
        --export-csv "$work/new.csv" \
        -n cat-new "cat $pages > $doc" \
        -n merge-new "'$merge' -o $doc $pages" \
        -n merge-new-portable "WEAVELOT_BLOCK_COPY=portable '$merge' -o $doc $pages"

    # Over an existing document the like-for-like copy is cat into that file, then an fsync of
    # it (GNU sync FILE). Each run finds the previous merged document in place, copied there and
    # synced before the clock starts.
    "$merge" -o "$previous" "$dir"/*.htm >/dev/null
    hyperfine --style basic --warmup 1 --runs "$4" \
        --prepare "rm -f '$out'/*; cp '$previous' $doc; sync" \
        --export-csv "$work/replace.csv" \
        -n cat-fsync "cat $pages > $doc && sync $doc" \
        -n merge-replace "'$merge' -o $doc $pages" \
        -n merge-replace-portable "WEAVELOT_BLOCK_COPY=portable '$merge' -o $doc $pages"

    # A row for each copy: the default, then the portable one forced (its runs' names end in
    # -portable).
    local forced suffix rss_new rss
    for forced in "" portable; do
        rm -f "$out"/*
        rss_new=$(peak_rss "$dir" "$forced")
        cp "$previous" "$out/doc.htm"
        rss=$(peak_rss "$dir" "$forced")
        rss=$((rss_new > rss ? rss_new : rss))
        suffix=${forced:+-$forced}
        summary+=("$(awk -F, -v label="$label" -v copy="${forced:-$default}" -v s="$suffix" \
            -v rss="$rss" '
            FNR > 1 { t[$1] = $4 }
            END {
                printf "%-24s %-8s %7.3f %9.3f %7.2fx %9.3f %13.3f %9.2fx %6.1f\n", label, copy,
                    t["cat-new"], t["merge-new" s], t["merge-new" s] / t["cat-new"], t["cat-fsync"],
                    t["merge-replace" s], t["merge-replace" s] / t["cat-fsync"], rss / 1024
            }' "$work/new.csv" "$work/replace.csv")")
    done
    rm -f "$out"/* "$previous"
}

measure "64 MiB (128 x 512 KiB)" 128 524288 10
measure "1 GiB (2000 x 512 KiB)" 2000 524288 10
measure "10000 pages of 4 KiB" 10000 4096 10

echo
echo "Seconds (medians, steadier than means on a shared machine), the merge's time as a multiple"
echo "of its like-for-like copy's, and the merger's peak resident memory (MiB, the larger of the"
echo "two cases). new: into a file that does not exist; replace: over the previous merged document."
echo "copy: the merge's block copy, the default ($default) or the portable one, forced; cat's"
echo "figures are the same in both rows, from the same run."
printf "%-24s %-8s %7s %9s %8s %9s %13s %10s %6s\n" corpus copy cat-new merge-new "m/cat" \
    cat+fsync merge-replace "m/(c+f)" peak
printf "%s\n" "${summary[@]}"
