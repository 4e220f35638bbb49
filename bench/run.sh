#!/usr/bin/env bash
# Times weavelot-merge against cat of the same pages in the same order, on the same disk and the
# same two processors, into a new document and over an existing one, with the system calls per
# page of each and the merger's peak resident memory. The corpora: 1000 generated pages of
# 512 KiB and 10000 of 4 KiB (about 0.55 GiB, made in DIR and kept there for the next run, or,
# without DIR, in a temporary folder removed at the end), and the HTML pages of postgresql-doc-15.
# The merge runs with two worker threads, with one, with the portable block copy, on one
# processor, and as WEAVELOT_BASELINE if given.
#
#   bench/run.sh [DIR]
#   WEAVELOT_BASELINE=OTHER-MERGER bench/run.sh [DIR]
#   BENCH_ROUNDS=3 BENCH_CPUS=6,7 bench/run.sh [DIR]    # fewer rounds, two chosen processors
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
# The defaults are the processor's and the machine's; an older baseline still reads WRITER.
unset WEAVELOT_BLOCK_COPY WEAVELOT_WORKERS WEAVELOT_WRITER

rounds=${BENCH_ROUNDS:-10}
if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
    echo "run.sh: BENCH_ROUNDS must be a positive whole number, not '$rounds'" >&2
    exit 2
fi

# allowed_cpus: prints the processors this process may run on, one a line.
allowed_cpus() {
    awk '/^Cpus_allowed_list:/ {
        n = split($2, parts, ",")
        for (i = 1; i <= n; i++) {
            if (split(parts[i], range, "-") == 1) range[2] = range[1]
            for (c = range[1]; c <= range[2]; c++) print c
        }
    }' /proc/$$/status
}

# Two processors, so that the two-worker merge, cat and the rest all get the same room whatever
# else the machine is running; the last two by default, as the first ones tend to be busiest.
mapfile -t allowed < <(allowed_cpus)
if [ -n "${BENCH_CPUS:-}" ]; then
    if ! [[ $BENCH_CPUS =~ ^[0-9]+,[0-9]+$ ]]; then
        echo "run.sh: BENCH_CPUS must name two processors, as 6,7, not '$BENCH_CPUS'" >&2
        exit 2
    fi
    cpu_a=${BENCH_CPUS%,*} cpu_b=${BENCH_CPUS#*,}
else
    if [ ${#allowed[@]} -lt 2 ]; then
        echo "run.sh: needs two processors, and this process may use only ${allowed[*]}" >&2
        exit 2
    fi
    cpu_a=${allowed[-2]} cpu_b=${allowed[-1]}
fi
for cpu in "$cpu_a" "$cpu_b"; do
    if ! printf '%s\n' "${allowed[@]}" | grep -qx "$cpu"; then
        echo "run.sh: processor $cpu is not among those this process may use (${allowed[*]})" >&2
        exit 2
    fi
done
if [ "$cpu_a" = "$cpu_b" ]; then
    echo "run.sh: BENCH_CPUS must name two different processors" >&2
    exit 2
fi
pair=$cpu_a,$cpu_b
model=$(awk -F': *' -v cpu="$cpu_a" '
    /^processor/ { this = $2 == cpu }
    this && /^model name/ { print $2; exit }' /proc/cpuinfo)
model=${model:-$(uname -m)}

if [ $# -gt 0 ]; then
    work=$(realpath "$1")
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
out=$work/out trace=$work/strace.txt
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

# page_list LIST DIR PATTERN: writes to LIST the files in DIR matching PATTERN, NUL-ended, in
# the order of their names byte by byte, so that every run and every machine merge alike.
page_list() {
    find "$2" -maxdepth 1 -type f -name "$3" -print0 | LC_ALL=C sort -z >"$1"
}

# The merges timed against cat, each a name, the processors it is pinned to, its settings and
# the merger with its options: two worker threads, the readable document (with two), one worker
# (all on the calling thread), the portable block copy, and
# one processor (where the merger chooses for itself). WEAVELOT_BASELINE names another merger (an
# earlier build, say) to time beside them, on the two processors and on one.
variants=(
    "two-workers|$pair|WEAVELOT_WORKERS=2|$merge"
    "readable|$pair||$merge --readable"
    "one-worker|$pair|WEAVELOT_WORKERS=1|$merge"
    "portable|$pair|WEAVELOT_BLOCK_COPY=portable|$merge"
    "one-core|$cpu_a||$merge"
)
if [ -n "${WEAVELOT_BASELINE:-}" ]; then
    baseline=$(realpath "$WEAVELOT_BASELINE")
    variants+=("baseline|$pair||$baseline" "base-1-core|$cpu_a||$baseline")
fi

# variant SPEC: sets name and program (the merger and its options) from SPEC, and pin to the
# command that runs a program pinned and set as SPEC says, so that tools put between (strace,
# time) see only the merger.
variant() {
    local cpus settings command
    IFS='|' read -r name cpus settings command <<<"$1"
    # shellcheck disable=SC2206 # the settings and the options are words without spaces
    pin=(taskset -c "$cpus" env $settings)
    # shellcheck disable=SC2206
    program=($command)
}

# calls_per_page PAGES OUTPUT COMMAND...: runs COMMAND, which is to count its system calls into
# $trace with strace -c, with its output to OUTPUT, and prints the count divided by PAGES.
calls_per_page() {
    local pages=$1 output=$2
    shift 2
    rm -f "$out"/*
    "$@" >"$output"
    awk -v pages="$pages" '$NF == "total" { printf "%.2f\n", $4 / pages }' "$trace"
}

# cat_copy LIST: says how cat copies the first few pages of LIST into a file, from the bytes
# each call moved: copy_file_range, sendfile and splice leave the copy to the kernel.
cat_copy() {
    local few
    mapfile -t -d '' -n 3 few <"$1"
    taskset -c "$pair" strace -o "$trace" -e trace=copy_file_range,sendfile,splice,read,write \
        cat "${few[@]}" >"$out/doc.htm"
    rm -f "$out"/*
    awk -v version="$(cat --version | head -n 1)" '
        match($0, /^[a-z_0-9]+\(/) {
            call = substr($0, 1, RLENGTH - 1)
            if ($(NF - 1) == "=" && $NF ~ /^[0-9]+$/) bytes[call] += $NF
            else if (/= -1 /) refused[call]++
        }
        END {
            how = "read/write"; most = bytes["write"]
            split("copy_file_range sendfile splice", kernel, " ")
            for (k in kernel) if (bytes[kernel[k]] > most) { how = kernel[k]; most = bytes[how] }
            note = ""
            for (call in refused) note = note sprintf(" (%s refused %d times)", call, refused[call])
            printf "%s copies with %s%s\n", version, how, note
        }' "$trace"
}

# peak_rss: the merger's peak resident memory in KiB, merging $files into $out/doc.htm as it is,
# run as the last variant() set.
peak_rss() {
    "${pin[@]}" /usr/bin/time -v "${program[@]}" -o "$out/doc.htm" "${files[@]}" 2>&1 \
        >/dev/null | awk '/Maximum resident set size/ { print $NF }'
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
# measure LABEL LIST
measure() {
    local label=$1 list=$2 pages bytes
    pages=$(tr -cd '\0' <"$list" | wc -c)
    if [ "$pages" -eq 0 ]; then
        echo "run.sh: no pages for $label" >&2
        exit 1
    fi
    bytes=$(du -cb --files0-from="$list" | tail -n 1 | cut -f 1)
    echo "== $label: $pages pages, $bytes bytes"
    cat_copy "$list"
    local previous=$work/previous.htm doc=$out/doc.htm
    # Both take the pages as arguments, as a user would give them.
    mapfile -d '' -t files <"$list"
    local cat_new=(taskset -c "$pair" sh -c 'cat "$@" >"$0"' "$doc" "${files[@]}")
    local cat_fsync=(taskset -c "$pair" sh -c 'cat "$@" >"$0" && sync "$0"' "$doc" "${files[@]}")
    taskset -c "$pair" "$merge" -o "$previous" "${files[@]}" >/dev/null
    times=$work/times
    : >"$times"
    # Alternating rounds: each runs cat and every merge once, so that what the machine does
    # meanwhile falls on all alike. The sync before each run keeps the write-back of one run out
    # of the next one's time. Over an existing document the like-for-like copy is cat into that
    # file, then an fsync of it (GNU sync FILE); each run finds the previous merged document in
    # place, copied there and synced before the clock starts.
    local round spec name pin
    local -a program
    for ((round = 0; round < rounds; round++)); do
        run cat-new "rm -f '$out'/*; sync" "${cat_new[@]}"
        run cat-fsync "rm -f '$out'/*; cp '$previous' '$doc'; sync" "${cat_fsync[@]}"
        for spec in "${variants[@]}"; do
            variant "$spec"
            run "$name-new" "rm -f '$out'/*; sync" "${pin[@]}" "${program[@]}" -o "$doc" "${files[@]}"
            run "$name-replace" "rm -f '$out'/*; cp '$previous' '$doc'; sync" \
                "${pin[@]}" "${program[@]}" -o "$doc" "${files[@]}"
        done
    done

    # strace goes inside taskset and env, and cat's count has no sh, so that only the copy's own
    # calls count.
    local cat_calls calls rss_new rss
    cat_calls=$(calls_per_page "$pages" "$doc" taskset -c "$pair" strace -f -c -o "$trace" \
        cat "${files[@]}")
    for spec in "${variants[@]}"; do
        variant "$spec"
        calls=$(calls_per_page "$pages" /dev/null "${pin[@]}" strace -f -c -o "$trace" \
            "${program[@]}" -o "$doc" "${files[@]}")
        rm -f "$out"/*
        rss_new=$(peak_rss)
        cp "$previous" "$doc"
        rss=$(peak_rss)
        rss=$((rss_new > rss ? rss_new : rss))
        summary+=("$(awk -v label="$label" -v name="$name" -v rss="$rss" -v calls="$calls" \
            -v cat_calls="$cat_calls" '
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
                printf "%-30s %-11s %7.3f %7.3f %6.2fx %6.3f %6.3f %7.2f %7.2f " \
                    "%9.3f %7.3f %6.2fx %6.3f %6.3f %6.1f\n",
                    label, name, cn, mn, mn / cn, median(name "-new,3"), median(name "-new,4"),
                    calls, cat_calls, cf, mr, mr / cf, median(name "-replace,3"),
                    median(name "-replace,4"), rss / 1024
            }' "$times")")
    done
    rm -f "$out"/* "$previous" "$trace"
}

echo "Processor: $model; pinned to processors $pair (one-core: $cpu_a); rounds: $rounds"
lists=$work/lists
mkdir -p "$lists"
page_list "$lists/512k.lst" "$(corpus 1000 524288)" '*.htm'
measure "500 MiB (1000 x 512 KiB)" "$lists/512k.lst"
page_list "$lists/4k.lst" "$(corpus 10000 4096)" '*.htm'
measure "10000 pages of 4 KiB" "$lists/4k.lst"
# The package's folder holds its pictures and style sheet beside the pages.
page_list "$lists/postgresql.lst" /usr/share/doc/postgresql-doc-15/html '*.html'
if [ ! -s "$lists/postgresql.lst" ]; then
    echo "run.sh: postgresql-doc-15 has no pages here; does a dpkg path-exclude leave out docs?" >&2
    exit 1
fi
measure "postgresql-doc-15 ($(tr -cd '\0' <"$lists/postgresql.lst" | wc -c) pages)" \
    "$lists/postgresql.lst"

echo
echo "Processor: $model; every run pinned to processors $pair, one-core to $cpu_a alone."
echo "Seconds, medians of alternating rounds ($rounds): wall time of cat and of the merge, the"
echo "merge's as a multiple of cat's, and the merge's user and system time. new: into a file that"
echo "does not exist (cat > FILE); replace: over the previous merged document (cat > FILE && sync"
echo "FILE). two-workers, one-worker: WEAVELOT_WORKERS=2, =1; readable: --readable, with the"
echo "processors' default; portable: the portable block copy;"
echo "one-core: on one processor, where the merger chooses for itself; baseline, base-1-core:"
echo "WEAVELOT_BASELINE on both processors and on one. calls/page: system calls"
echo "of the merge and of cat, new document, per page. peak: the merger's peak"
echo "resident memory in MiB, the larger of the two cases."
printf "%-30s %-11s %7s %7s %7s %6s %6s %7s %7s %9s %7s %7s %6s %6s %6s\n" corpus merge \
    cat merge "m/cat" user sys calls/p "cat c/p" cat+fsync merge "m/(c+f)" user sys peak
printf "%s\n" "${summary[@]}"
