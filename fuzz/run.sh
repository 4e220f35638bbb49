#!/usr/bin/env bash
# Builds a fuzzer and runs it for the given number of seconds (default 60): body (the default),
# the differential fuzzer of the body copy; css, the tokenizer; url, the URL parser.
# New inputs go to build-fuzz/corpus (corpus-css, corpus-url); the seeds in fuzz/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
which=${2:-body}
case $which in
body) target=weavelot-fuzz corpus=corpus options=(-max_len=16384 -dict=fuzz/body.dict) ;;
css) target=weavelot-fuzz-css corpus=corpus-css options=(-max_len=4096 -dict=fuzz/css.dict) ;;
url) target=weavelot-fuzz-url corpus=corpus-url options=(-max_len=512 -dict=fuzz/url.dict) ;;
*) echo "run.sh: unknown fuzzer: $which (body, css or url)" >&2; exit 2 ;;
esac
scripts/deps.sh fuzz
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DWEAVELOT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j 2 --target "$target"
mkdir -p "build-fuzz/$corpus"
"build-fuzz/fuzz/$target" -max_total_time="$seconds" "${options[@]}" \
    -artifact_prefix=build-fuzz/ -print_final_stats=1 "build-fuzz/$corpus" "fuzz/$corpus"
