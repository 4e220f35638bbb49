#!/usr/bin/env bash
# Times weavelot-merge against cat of the same pages on the same disk, in the same run, both into
# a new document and over an existing one, and measures the merger's peak resident memory. The
# merge runs with the document written behind on a second thread and written as it is made, with
# the portable block copy, and on one processor, so that all compare on one machine. The corpora
# (about 1.1 GiB in all) are made in DIR and kept there for the next run, or, without DIR, in a
# temporary folder removed at the end.
#
#   bench/run.sh [DIR]
#   WEAVELOT_BASELINE=OTHER-MERGER bench/run.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
unset WEAVELOT_BLOCK_COPY WEAVELOT_WRITER # the defaults are the processor's and the machine's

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

# The merges timed against cat, each a name and the command that runs the merger: written behind
# on a thread of its own and as it is made, the portable block copy, and on one processor (where
# the merger chooses for itself). WEAVELOT_BASELINE names another merger (an earlier build, say)
# to time beside them.
variants=(
    "thread|env WEAVELOT_WRITER=thread $merge"
    "inline|env WEAVELOT_WRITER=inline $merge"
    "portable|env WEAVELOT_WRITER=thread WEAVELOT_BLOCK_COPY=portable $merge"
    "one-core|taskset -c 0 $merge"
)
if [ -n "${WEAVELOT_BASELINE:-}" ]; then
    variants+=("baseline|$(realpath "$WEAVELOT_BASELINE")")
fi

# peak_rss DIR COMMAND: the merger's peak resident memory in KiB, merging DIR into $out/doc.htm
# as it is, run by COMMAND.
peak_rss() {
    /usr/bin/time -v $2 -o "$out/doc.htm" "$1"/*.htm 2>&1 >/dev/null |
        awk '/Maximum resident set size/ { print $NF }'
}

# run NAME PREPARE COMMAND...: runs PREPARE untimed, then COMMAND, and appends NAME with its
# wall, user and system seconds to $times.
run() {
    local name=$1 prepare=$2
    shift 2
    eval "$prepare"
    local TIMEFORMAT="$name %3R %3U %3S"
    { time "$@" >/dev/null; } 2>>"$times"
}

summary=()
# measure LABEL PAGES PAGE_BYTES RUNS
measure() {
    local label=$1 dir runs=$4
    dir=$(corpus "$2" "$3")
    local bytes
    bytes=$(find "$dir" -name '*.htm' -printf '%s\n' | awk '{ s += $1 } END { print s }')
    echo "== $label: $2 pages, $bytes bytes, $runs rounds"
    local previous=$work/previous.htm doc=$out/doc.htm
    "$merge" -o "$previous" "$dir"/*.htm >/dev/null
    times=$work/times
    : >"$times"
    # Alternating rounds: each runs cat and every merge once, so that what the machine does
    # meanwhile falls on all alike. The sync before each run keeps the write-back of one run out
    # of the next one's time. Over an existing document the like-for-like copy is cat into that
    # file, then an fsync of it (GNU sync FILE); each run finds the previous merged document in
    # place, copied there and synced before the clock starts.
    local round variant name command
    for ((round = 0; round < runs; round++)); do
        run cat-new "rm -f '$out'/*; sync" sh -c 'cat "$@" > "$0"' "$doc" "$dir"/*.htm
        run cat-fsync "rm -f '$out'/*; cp '$previous' '$doc'; sync" \
            sh -c 'cat "$@" > "$0" && sync "$0"' "$doc" "$dir"/*.htm
        for variant in "${variants[@]}"; do
            name=${variant%%|*} command=${variant#*|}
            run "$name-new" "rm -f '$out'/*; sync" $command -o "$doc" "$dir"/*.htm
            run "$name-replace" "rm -f '$out'/*; cp '$previous' '$doc'; sync" \
                $command -o "$doc" "$dir"/*.htm
        done
    done

    local rss_new rss
    for variant in "${variants[@]}"; do
        name=${variant%%|*} command=${variant#*|}
        rm -f "$out"/*
        rss_new=$(peak_rss "$dir" "$command")
        cp "$previous" "$doc"
        rss=$(peak_rss "$dir" "$command")
        rss=$((rss_new > rss ? rss_new : rss))
        summary+=("$(awk -v label="$label" -v name="$name" -v rss="$rss" '
            function median(key,    n, i, j, v, t) {
                n = split(values[key], v, " ")
                for (i = 2; i <= n; i++)
                    for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) {
                        t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
                    }
                return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
            }
            { for (f = 2; f <= 4; f++) values[$1 "," f] = values[$1 "," f] " " $f }
            END {
                cn = median("cat-new,2"); cf = median("cat-fsync,2")
                mn = median(name "-new,2"); mr = median(name "-replace,2")
                printf "%-24s %-9s %7.3f %7.3f %6.2fx %6.3f %6.3f %9.3f %7.3f %6.2fx %6.3f %6.3f %6.1f\n",
                    label, name, cn, mn, mn / cn, median(name "-new,3"), median(name "-new,4"),
                    cf, mr, mr / cf, median(name "-replace,3"), median(name "-replace,4"),
                    rss / 1024
            }' "$times")")
    done
    rm -f "$out"/* "$previous"
}

measure "64 MiB (128 x 512 KiB)" 128 524288 10
measure "1 GiB (2000 x 512 KiB)" 2000 524288 10
measure "10000 pages of 4 KiB" 10000 4096 10

echo
echo "Seconds, medians of alternating rounds: wall time of cat and of the merge, the merge's as a"
echo "multiple of cat's, and the merge's user and system time. new: into a file that does not exist"
echo "(cat > FILE); replace: over the previous merged document (cat > FILE && sync FILE). thread:"
echo "written behind on a second thread; inline: written as it is made; portable: the portable"
echo "block copy, written behind; one-core: on processor 0 alone, where the merger chooses inline."
echo "peak: the merger's peak resident memory in MiB, the larger of the two cases."
printf "%-24s %-9s %7s %7s %7s %6s %6s %9s %7s %7s %6s %6s %6s\n" corpus merge cat merge "m/cat" \
    user sys cat+fsync merge "m/(c+f)" user sys peak
printf "%s\n" "${summary[@]}"
