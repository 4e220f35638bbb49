#!/usr/bin/env bash
# Builds a fuzzer and runs it for the given number of seconds (default 60): body (the default),
# the differential fuzzer of the body copy; html, the HTML tokenizer; readable, the readable
# merge; css, the CSS tokenizer; url, the URL parser. New inputs go to build-fuzz/corpus
# (corpus-html, corpus-readable, corpus-css, corpus-url); the seeds in fuzz/ (and, for html and
# readable, the pages of tests/merge/html_pages) are only read.
#   fuzz/run.sh [SECONDS] [body|html|readable|css|url]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
which=${2:-body}
case $which in
body) target=weavelot-fuzz corpus=corpus seeds=(fuzz/corpus)
    options=(-max_len=16384 -dict=fuzz/body.dict) ;;
html) target=weavelot-fuzz-html corpus=corpus-html seeds=(fuzz/corpus tests/merge/html_pages)
    options=(-max_len=16384 -dict=fuzz/html.dict) ;;
readable) target=weavelot-fuzz-readable corpus=corpus-readable
    seeds=(fuzz/corpus tests/merge/html_pages) options=(-max_len=16384 -dict=fuzz/html.dict) ;;
css) target=weavelot-fuzz-css corpus=corpus-css seeds=(fuzz/corpus-css)
    options=(-max_len=4096 -dict=fuzz/css.dict) ;;
url) target=weavelot-fuzz-url corpus=corpus-url seeds=(fuzz/corpus-url)
    options=(-max_len=512 -dict=fuzz/url.dict) ;;
*) echo "run.sh: unknown fuzzer: $which (body, html, readable, css or url)" >&2; exit 2 ;;
esac
scripts/deps.sh fuzz
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DWEAVELOT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j 2 --target "$target"
mkdir -p "build-fuzz/$corpus"
"build-fuzz/fuzz/$target" -max_total_time="$seconds" "${options[@]}" \
    -artifact_prefix="build-fuzz/$which-" -print_final_stats=1 "build-fuzz/$corpus" "${seeds[@]}"
